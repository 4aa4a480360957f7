// Village teams (村两委、驻村工作队、理财小组、网格员): the rosters of the four
// teams in `committee_members`. A member is normally a resident, whose name,
// ID number, phone and gender are copied in when added; a stationed cadre
// may also be an outsider entered by name.
#include "api/routes/village_teams.h"

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/record_text.h"
#include "api/register/residents_table.h"
#include "api/register/team_roster.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::village_teams {

namespace {


// Text bounds follow the MySQL columns. Name, ID number, phone and duty
// carry none here: the rules below cut them to their columns.
const Schema CommitteeMemberIn = {
    integer("resident_id").unsigned_int(),
    text("name"),
    text("id_card"),
    text("phone"),
    text("gender").max_chars(10),
    text("role_title").max_chars(50),
    text("duty_desc"),
    integer("grid_id").unsigned_int(),
    text("team_type"),
    date("term_start"),
    date("term_end"),
    boolean("is_current").defaults_to(true),
    text("address").max_chars(255),
    text("remark").max_chars(255),
    integer("sort_order").defaults_to(0),
};

// Column widths the stored values are cut to.
constexpr size_t kNameChars = 50, kIdCardChars = 32, kPhoneChars = 30, kGenderChars = 10, kDutyChars = 255;

// A validated body with the one thing validate() does not keep: which
// fields the request sent at all (an update keeps what a body leaves out).
struct MemberBody {
  Json in;
  Json raw;
  bool sent(const char* field) const { return raw.contains(field); }
  std::string text(const char* field) const { return trim_copy(as_text(in[field])); }
};

MemberBody member_body(const Request& req) {
  const Json& raw = req.json();
  return {validate(raw, CommitteeMemberIn), raw};
}

std::string cut(const std::string& s, size_t chars) { return utf8_prefix(s, chars); }

// Current members: is_current 1. On SQLite a value written as the text
// "true" (older rows) is current too; MySQL's TINYINT holds only numbers.
int current_flag(const Json& stored) {
  if (stored.is_boolean()) return stored.get<bool>() ? 1 : 0;
  if (stored.is_number()) return as_int(stored) == 1 ? 1 : 0;
  std::string s = as_text(stored);
  return s == "1" || s == "true" || s == "True" ? 1 : 0;
}

// Additions check for a current duplicate, then insert: they take a write
// lock of their own, so the check and the insert never interleave with
// another addition.
constexpr std::string_view kMemberAddLock = "committee_members.add";

// ---- listing ----

Json member_row(Json row, bool plain) {
  for (const char* key : {"term_start", "term_end"}) row[key] = date_text(row[key]);
  for (const char* key : {"created_at", "updated_at"}) row[key] = timestamp_text(row[key]);
  int current = current_flag(row["is_current"]);
  row["is_current"] = current;
  row["is_current_label"] = current ? "在任" : "卸任";
  row["team_type"] = team_of(row["team_type"]);
  row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
  row["phone"] = mask_phone(as_text(row["phone"]), plain);
  mask_free_text(row, plain);
  return row;
}

// The team a list asks for: nullopt for every team. An absent or empty
// value is the committee; "all", "*" or blanks only are every team; any
// other word that is no team type is the committee.
std::optional<std::string> team_filter(const Request& req) {
  std::string raw = req.query_or("team_type", "");
  if (raw.empty()) return TEAM_TYPES[0];
  std::string t = trim_copy(raw);
  if (t.empty() || t == "all" || t == "*") return std::nullopt;
  return team_of(t);
}

Json list_members(Cursor& cur, const Request& req, bool plain) {
  Paging pg = paging(req, 50, 500);
  std::optional<std::string> team = team_filter(req);
  bool current_only = query_flag(req, "current_only", true);
  auto page = members_page(cur, {team, current_only, query_text(req, "q"), plain}, pg);
  Json items = Json::array();
  for (Json& row : page.rows) items.push_back(member_row(std::move(row), plain));
  return {{"total", page.total},
          {"items", std::move(items)},
          {"online", plain},
          {"roles", team_roles(team.value_or(TEAM_TYPES[0]))}};
}

// ---- adding ----

// The stored values every addition shares: team, role, duty, grid, term,
// flags, address, remark and order. The person's own columns come after.
Json shared_values(const MemberBody& b, const std::string& team, Json grid_id) {
  std::string role = b.text("role_title");
  if (!b.sent("role_title") || role.empty()) role = default_team_role(team);
  return {{"team_type", team},
          {"role_title", role},
          {"duty_desc", cut(b.text("duty_desc"), kDutyChars)},
          {"grid_id", std::move(grid_id)},
          {"term_start", b.in["term_start"]},
          {"term_end", b.in["term_end"]},
          {"is_current", b.in["is_current"].is_boolean() && !b.in["is_current"].get<bool>() ? 0 : 1},
          {"address", b.text("address")},
          {"remark", b.text("remark")},
          {"sort_order", as_int(b.in["sort_order"])}};
}

// Only a grid worker keeps a grid, and a grid given (not null or 0) must exist.
Json addition_grid(Cursor& cur, const MemberBody& b, const std::string& team) {
  if (team != "grid" || b.in["grid_id"].is_null() || as_int(b.in["grid_id"]) == 0) return nullptr;
  if (!grid_exists(cur, b.in["grid_id"])) throw HttpError(400, "所选网格不存在");
  return b.in["grid_id"];
}

bool is_outside_cadre(const std::string& team, const Json& resident_id) {
  return team == "stationed" && (resident_id.is_null() || as_int(resident_id) == 0);
}

// Adds a member; returns its id and stored name.
std::pair<std::int64_t, std::string> add_member(Cursor& cur, const MemberBody& b) {
  std::string team = team_of(b.in["team_type"]);
  Json rec = shared_values(b, team, addition_grid(cur, b, team));
  if (is_outside_cadre(team, b.in["resident_id"])) {
    std::string name = cut(b.text("name"), kNameChars);
    if (name.empty()) throw HttpError(400, "请填写姓名");
    if (current_outside_cadre_listed(cur, name, team)) throw HttpError(400, "该驻村干部已在任，请勿重复添加");
    std::string gender = b.text("gender");
    rec.update({{"resident_id", nullptr},
                {"name", name},
                {"id_card", cut(b.text("id_card"), kIdCardChars)},
                {"phone", cut(b.text("phone"), kPhoneChars)},
                {"gender", gender.empty() ? "未知" : gender}});
  } else {
    const Json& rid = b.in["resident_id"];
    if (rid.is_null() || as_int(rid) == 0) throw HttpError(400, "请先选择户籍居民");
    // Any resident row, whatever its state.
    auto person = residents_table::find_person(cur, as_int(rid));
    if (!person) throw HttpError(400, "所选居民不存在");
    if (current_resident_listed(cur, rid, team)) throw HttpError(400, "该居民已是在任成员，请勿重复添加");
    // The register's columns are wider than the roster's: the copies are
    // cut to fit, so MySQL stores what SQLite stores instead of refusing.
    std::string gender = trim_copy(as_text((*person)["gender"]));
    rec.update({{"resident_id", rid},
                {"name", cut(trim_copy(as_text((*person)["name"])), kNameChars)},
                {"id_card", cut(trim_copy(as_text((*person)["id_card"])), kIdCardChars)},
                {"phone", cut(trim_copy(as_text((*person)["phone"])), kPhoneChars)},
                {"gender", gender.empty() ? "未知" : cut(gender, kGenderChars)}});
  }
  return {insert_member(cur, rec), rec["name"].get<std::string>()};
}

// ---- updating ----

// Rewrites a member from a body; returns the name for the log. The stored
// team governs (a member never changes team); a member taken from the
// register keeps the person's copied columns; an outside cadre's ID number
// is never changed here.
std::string update_member(Cursor& cur, std::int64_t mid, const MemberBody& b) {
  auto found = find_member(cur, mid);
  if (!found) throw HttpError(404, "记录不存在");
  const Json& stored = *found;
  std::string team = team_of(stored["team_type"]);

  std::string role = b.text("role_title");
  if (!b.sent("role_title") || role.empty()) role = trim_copy(as_text(stored["role_title"]));
  if (role.empty()) role = default_team_role(team);
  std::string duty = b.sent("duty_desc") ? cut(b.text("duty_desc"), kDutyChars) : as_text(stored["duty_desc"]);
  Json grid = nullptr;
  if (team == "grid") grid = b.sent("grid_id") ? b.in["grid_id"] : stored["grid_id"];

  std::string name = as_text(stored["name"]), phone = as_text(stored["phone"]), gender = as_text(stored["gender"]);
  if (is_outside_cadre(team, stored["resident_id"])) {
    std::string sent_name = b.text("name");
    name = cut(!sent_name.empty() ? sent_name : trim_copy(name), kNameChars);
    if (name.empty()) throw HttpError(400, "请填写姓名");
    phone = cut(trim_copy(b.sent("phone") ? as_text(b.in["phone"]) : phone), kPhoneChars);
    std::string sent_gender = b.sent("gender") ? b.text("gender") : "";
    gender = !sent_gender.empty() ? sent_gender : trim_copy(gender);
    if (gender.empty()) gender = "未知";
  }
  // Fields the body leaves out take the body's defaults: no term, current,
  // empty address and remark, order 0.
  helin::update_member(cur, mid,
                       {name, phone, gender, role, duty, grid, b.in["term_start"], b.in["term_end"],
                        b.in["is_current"].is_boolean() && !b.in["is_current"].get<bool>() ? 0 : 1,
                        b.text("address"), b.text("remark"), as_int(b.in["sort_order"])});
  return name;
}

std::string remove_member(Cursor& cur, std::int64_t mid) {
  auto found = find_member_name(cur, mid);
  if (!found) throw HttpError(404, "记录不存在");
  // User accounts tied to the member keep their link.
  delete_member(cur, mid);
  return as_text((*found)["name"]);
}

// ---- routes ----

Reply get_members(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return list_members(cur, req, plain); });
}

Reply post_member(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  MemberBody body = member_body(req);
  auto [id, name] = with_write_lock(s.db, kMemberAddLock, [&](Cursor& cur) { return add_member(cur, body); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "committee_members", id, name});
}

Reply put_member(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t mid = req.int_param("mid");
  MemberBody body = member_body(req);
  // A change keeps the stored value of every field not sent: read and
  // written under the members' lock, two changes at once never put back
  // what the other one changed.
  std::string name = with_write_lock(s.db, kMemberAddLock, [&](Cursor& cur) { return update_member(cur, mid, body); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "committee_members", mid, name});
}

Reply delete_member(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t mid = req.int_param("mid");
  std::string name = with_write_lock(s.db, kMemberAddLock, [&](Cursor& cur) { return remove_member(cur, mid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "committee_members", mid, name});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/committee_members", route_to(get_members, s));
  app.post("/api/committee_members", route_to(post_member, s));
  app.put("/api/committee_members/{mid:int}", route_to(put_member, s));
  app.del("/api/committee_members/{mid:int}", route_to(delete_member, s));
}

}  // namespace helin::village_teams
