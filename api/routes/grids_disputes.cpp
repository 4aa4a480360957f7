// Grids (网格) and the register of disputes and requests (矛盾调解/诉求).
// A grid is a named set of whole buildings with users as its staff; a
// household lies in every grid that names its house's building. A dispute
// is a case record that may point at a household, a resident and a grid.
// The grid figures themselves live in api/register/grid_stats.h, which the
// dashboard, the screen and the workbench share.
#include "api/routes/grids_disputes.h"

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/body_references.h"
#include "api/register/grid_buildings.h"
#include "api/register/disputes_table.h"
#include "api/register/grid_stats.h"
#include "api/register/grids_table.h"
#include "api/register/record_text.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "common/text.h"

namespace helin::grids_disputes {

namespace {

// A TEXT column holds 65,535 bytes: this many characters of up to four
// bytes each always fit, on both stores alike.
constexpr size_t kTextChars = 16383;

// Text bounds follow the MySQL columns, so an over-long value is refused
// with 422 on both stores instead of failing the write on one of them.
// `buildings` is read by normalize_buildings before this table is applied.
const Schema GridIn = {
    // A name of blanks passes the body rule: creation refuses it in its own
    // words, an update stores it.
    text("name").required().max_chars(64).keep_blank(),
    text("code").max_chars(32),
    text("leader_name").max_chars(64),
    text("phone").max_chars(64),
    text("remark").max_chars(500),
    integer("leader_user_id"),
};
const Schema GridStaffIn = {
    integer("user_id").required(),
    boolean("is_leader").defaults_to(false),
};
const Schema DisputeIn = {
    text("title").required().max_chars(255).keep_blank(),
    text("category").defaults_to("矛盾调解").max_chars(64),
    text("status").defaults_to("待处理").max_chars(32),
    integer("household_id"),
    integer("resident_id"),
    integer("grid_id"),
    text("contact_name").max_chars(64),
    text("contact_phone").max_chars(64),
    text("content").max_chars(kTextChars),
    text("result").max_chars(kTextChars),
    text("handler_name").max_chars(64),
    text("remark").max_chars(500),
    // A blank date is refused rather than read as no date.
    date("occur_date").keep_blank(),
    date("close_date").keep_blank(),
};

std::string trimmed(const Json& rec, const char* field) { return trim_copy(as_text(rec[field])); }

// ---- grids ----

// A grid body as stored: the texts trimmed, the building list normalised.
struct GridValues {
  std::string name_as_sent;  // for the operation log
  std::string name, code, leader_name, phone, remark;
  Json leader_user_id;
  std::vector<std::string> buildings;
};

GridValues grid_values(const Json& body) {
  GridValues v;
  // The building list is normalised first: a body may send a list or a text.
  v.buildings = normalize_buildings(body.is_object() ? body.value("buildings", Json()) : Json());
  Json in = validate(body, GridIn);
  v.name_as_sent = as_text(in["name"]);
  v.name = trim_copy(v.name_as_sent);
  v.code = trimmed(in, "code");
  v.leader_name = trimmed(in, "leader_name");
  v.phone = trimmed(in, "phone");
  v.remark = trimmed(in, "remark");
  v.leader_user_id = in["leader_user_id"];
  return v;
}

// A grid's leader is an account of the register.
const std::vector<body_references::Reference> kGridReferences = {
    {"leader_user_id", body_references::Target::user}};

void refuse_missing_leader(Cursor& cur, const GridValues& v, const Json& stored) {
  body_references::refuse_missing(cur, Json{{"leader_user_id", v.leader_user_id}}, kGridReferences, stored);
}

Args grid_args(const GridValues& v) {
  return {v.name, v.code, join_buildings(v.buildings, ","), v.remark, v.leader_user_id, v.leader_name, v.phone};
}

std::int64_t create_grid(Cursor& cur, const GridValues& v) {
  refuse_missing_leader(cur, v, nullptr);
  std::int64_t id = grids_table::insert(cur, grid_args(v));
  grids_table::write_building_rows(cur, id, v.buildings);
  return id;
}

void update_grid(Cursor& cur, std::int64_t gid, const GridValues& v) {
  if (!grids_table::exists(cur, gid)) throw HttpError(404, "网格不存在");
  refuse_missing_leader(cur, v, body_references::stored_references(cur, "grids", gid, kGridReferences));
  grids_table::update(cur, gid, grid_args(v));
  grids_table::write_building_rows(cur, gid, v.buildings);
}

// A grid goes with its building and staff rows, so no later grid, list or
// report inherits them; disputes keep their grid_id.
void remove_grid(Cursor& cur, std::int64_t gid) {
  if (!grids_table::exists(cur, gid)) throw HttpError(404, "网格不存在");
  grids_table::remove(cur, gid);
}

// Adds the user to the grid's staff, or sets the mark of the pair that
// exists. A leader also becomes the grid's leader; earlier leaders keep
// their mark.
void add_staff(Cursor& cur, std::int64_t gid, std::int64_t uid, bool leader) {
  if (!grids_table::exists(cur, gid)) throw HttpError(404, "网格不存在");
  std::optional<std::string> display_name = grids_table::user_display_name(cur, uid);
  if (!display_name) throw HttpError(400, "用户不存在");
  grids_table::put_staff(cur, gid, uid, leader);
  if (leader) grids_table::set_leader(cur, gid, uid, *display_name);
}

// A missing pair is no error. The grid's leader fields stay as they are,
// even when the user was its leader.
void remove_staff(Cursor& cur, std::int64_t gid, std::int64_t uid) { grids_table::remove_staff(cur, gid, uid); }

Json list_grids(Cursor& cur, const RequestUser& user, bool mine, const std::string& month_start) {
  std::vector<Json> grids =
      grids_table::list_rows(cur, mine && user.role != "admin" ? std::optional<std::int64_t>(user.id) : std::nullopt);
  GridBuildingLists lists = grid_building_lists(cur, grids);
  std::map<std::int64_t, Json> staff;
  for (const auto& [gid, list] : lists) staff[gid] = Json::array();
  // Staff whose user is gone are not listed.
  for (Json& row : grids_table::staff_rows(cur)) {
    auto it = staff.find(as_int(row["grid_id"]));
    if (it == staff.end()) continue;
    it->second.push_back({{"user_id", row["user_id"]},
                          {"username", row["username"]},
                          {"display_name", row["display_name"]},
                          {"is_leader", as_int(row["is_leader"]) != 0}});
  }
  auto stats = grid_statistics(cur, lists, month_start);
  Json items = Json::array();
  for (Json& g : grids) {
    std::int64_t gid = as_int(g["id"]);
    const auto& list = lists[gid];
    g["buildings"] = join_buildings(list, "、");
    g["building_list"] = list;
    g["staff"] = std::move(staff[gid]);
    g["stats"] = stats[gid].to_json();
    items.push_back(std::move(g));
  }
  return {{"items", std::move(items)}};
}

Json grid_households(Cursor& cur, std::int64_t gid, const std::string& q, const Paging& pg) {
  std::vector<std::string> buildings = grid_building_list(cur, gid);
  if (buildings.empty()) return {{"total", 0}, {"items", Json::array()}, {"buildings", Json::array()}};
  // Households in the recycle bin are listed too: they still lie in the grid.
  auto page = grids_table::households_page(cur, buildings, q, pg);
  for (Json& row : page.rows)
    for (const char* key : {"created_at", "updated_at", "deleted_at"}) row[key] = timestamp_text(row[key]);
  return {{"total", page.total}, {"items", std::move(page.rows)}, {"buildings", buildings}};
}

// ---- disputes ----

// The dispute's stored columns but user_id, from a body: texts trimmed, a
// blank category or status as the default; the links and dates as sent.
Json dispute_values(const Json& in) {
  std::string category = trimmed(in, "category"), status = trimmed(in, "status");
  return {{"title", trimmed(in, "title")},
          {"category", category.empty() ? "矛盾调解" : category},
          {"status", status.empty() ? "待处理" : status},
          {"household_id", in["household_id"]},
          {"resident_id", in["resident_id"]},
          {"grid_id", in["grid_id"]},
          {"contact_name", trimmed(in, "contact_name")},
          {"contact_phone", trimmed(in, "contact_phone")},
          {"content", trimmed(in, "content")},
          {"result", trimmed(in, "result")},
          {"handler_name", trimmed(in, "handler_name")},
          {"remark", trimmed(in, "remark")},
          {"occur_date", in["occur_date"]},
          {"close_date", in["close_date"]}};
}

Args dispute_args(const Json& rec) {
  Args out;
  for (const char* c : disputes_table::kColumns) out.push_back(rec[c]);
  return out;
}

// A dispute's household and resident are live ones, its grid is there.
const std::vector<body_references::Reference> kDisputeReferences = {
    {"household_id", body_references::Target::household},
    {"resident_id", body_references::Target::resident},
    {"grid_id", body_references::Target::grid}};

std::int64_t create_dispute(Cursor& cur, const Json& rec, std::int64_t user_id) {
  body_references::refuse_missing(cur, rec, kDisputeReferences);
  return disputes_table::insert(cur, dispute_args(rec), user_id);
}

void update_dispute(Cursor& cur, std::int64_t did, const Json& rec) {
  if (!disputes_table::exists(cur, did)) throw HttpError(404, "记录不存在");
  body_references::refuse_missing(cur, rec, kDisputeReferences,
                                  body_references::stored_references(cur, "disputes", did, kDisputeReferences));
  disputes_table::update(cur, did, dispute_args(rec));
}

// Disputes are deleted for good; any writer may delete one.
void remove_dispute(Cursor& cur, std::int64_t did) {
  if (!disputes_table::exists(cur, did)) throw HttpError(404, "记录不存在");
  disputes_table::remove(cur, did);
}

Json list_disputes(Cursor& cur, const Request& req, const RequestUser& user, bool plain, const Paging& pg) {
  disputes_table::ListFilter filter;
  filter.q = query_text(req, "q");
  filter.status = query_text(req, "status");
  filter.category = query_text(req, "category");
  if (query_flag(req, "mine", false) && user.role != "admin") filter.mine_of = user.id;
  auto page = disputes_table::list_page(cur, filter, pg);
  for (Json& row : page.rows) {
    for (const char* key : {"occur_date", "close_date"}) row[key] = date_text(row[key]);
    // A complainant's number never reaches a viewer in clear, nor one typed
    // into the dispute's account.
    if (row["contact_phone"].is_string())
      row["contact_phone"] = mask_phone(row["contact_phone"].get<std::string>(), plain);
    mask_free_text(row, plain);
  }
  return {{"total", page.total}, {"items", std::move(page.rows)}, {"online", plain}};
}

// Who handles a new dispute: the body's handler, else the caller's display
// name, else the user name.
std::string handler_for(const Json& rec, const RequestUser& user) {
  std::string handler = as_text(rec["handler_name"]);
  if (handler.empty()) handler = trim_copy(user.display_name);
  if (handler.empty()) handler = trim_copy(user.username);
  return handler;
}

void require_grid_admin(const RequestUser& user, const char* refusal) {
  if (user.role != "admin") throw HttpError(403, refusal);
}

// ---- routes ----

Reply get_grids(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool mine = query_flag(req, "mine", false);
  std::string month_start = month_start_of(s.clock.today());
  return with_db(s.db, [&](Cursor& cur) { return list_grids(cur, user, mine, month_start); });
}

Reply get_grid_households(const Services& s, Request& req) {
  current_user(s, req);
  std::int64_t gid = req.int_param("gid");
  Paging pg = paging(req, 50, 200);
  std::string q = query_text(req, "q");
  return with_db(s.db, [&](Cursor& cur) { return grid_households(cur, gid, q, pg); });
}

Reply post_grid(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  require_grid_admin(user, "仅管理员可新建网格");
  GridValues v = grid_values(req.json());
  if (v.name.empty()) throw HttpError(400, "请填写网格名称");
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return create_grid(cur, v); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "grid", id, v.name_as_sent});
}

Reply put_grid(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  require_grid_admin(user, "仅管理员可修改网格");
  std::int64_t gid = req.int_param("gid");
  GridValues v = grid_values(req.json());
  // A grid's buildings, its rows and its staff change under the register's
  // lock, so the grid's text and its building rows stay in step and no
  // staff row outlives its grid.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_grid(cur, gid, v); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "grid", gid, v.name_as_sent});
}

Reply delete_grid(const Services& s, Request& req) {
  RequestUser user = require_admin(s, req);
  std::int64_t gid = req.int_param("gid");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { remove_grid(cur, gid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "grid", gid, ""});
}

Reply post_grid_staff(const Services& s, Request& req) {
  RequestUser user = require_admin(s, req);
  std::int64_t gid = req.int_param("gid");
  Json in = validate(req.json(), GridStaffIn);
  std::int64_t uid = as_int(in["user_id"]);
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { add_staff(cur, gid, uid, in["is_leader"].get<bool>()); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "grid", gid, "staff=" + std::to_string(uid)});
}

Reply delete_grid_staff(const Services& s, Request& req) {
  RequestUser user = require_admin(s, req);
  std::int64_t gid = req.int_param("gid"), uid = req.int_param("uid");
  with_db(s.db, [&](Cursor& cur) { remove_staff(cur, gid, uid); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "grid", gid, "remove_staff=" + std::to_string(uid)});
}

Reply get_disputes(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool plain = can_see_plain(user, online_flag(req));
  Paging pg = paging(req, 50, 200);
  return with_db(s.db, [&](Cursor& cur) { return list_disputes(cur, req, user, plain, pg); });
}

Reply post_dispute(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json in = validate(req.json(), DisputeIn);
  Json rec = dispute_values(in);
  if (rec["title"].get<std::string>().empty()) throw HttpError(400, "请填写标题");
  rec["handler_name"] = handler_for(rec, user);
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return create_dispute(cur, rec, user.id); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "dispute", id, as_text(in["title"])});
}

Reply put_dispute(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t did = req.int_param("did");
  Json in = validate(req.json(), DisputeIn);
  Json rec = dispute_values(in);  // no title check, no handler fallback
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_dispute(cur, did, rec); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "dispute", did, as_text(in["title"])});
}

Reply delete_dispute(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t did = req.int_param("did");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { remove_dispute(cur, did); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "dispute", did, ""});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/grids", route_to(get_grids, s));
  app.get("/api/grids/{gid:int}/households", route_to(get_grid_households, s));
  app.post("/api/grids", route_to(post_grid, s));
  app.put("/api/grids/{gid:int}", route_to(put_grid, s));
  app.del("/api/grids/{gid:int}", route_to(delete_grid, s));
  app.post("/api/grids/{gid:int}/staff", route_to(post_grid_staff, s));
  app.del("/api/grids/{gid:int}/staff/{uid:int}", route_to(delete_grid_staff, s));
  app.get("/api/disputes", route_to(get_disputes, s));
  app.post("/api/disputes", route_to(post_dispute, s));
  app.put("/api/disputes/{did:int}", route_to(put_dispute, s));
  app.del("/api/disputes/{did:int}", route_to(delete_dispute, s));
}

}  // namespace helin::grids_disputes
