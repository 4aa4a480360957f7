// Households: list, dossier, create, update with field history, land area,
// soft delete and the household-number check.
#include "api/core/households.h"

#include <map>
#include <optional>
#include <set>

#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/attachments_table.h"
#include "api/register/body_references.h"
#include "api/register/change_log.h"
#include "api/register/households_list.h"
#include "api/register/households_table.h"
#include "api/register/houses_table.h"
#include "api/register/record_text.h"
#include "api/register/resident_rows.h"
#include "api/register/residents_table.h"
#include "api/register/roster_table.h"
#include "api/register/visits_table.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin::core {

namespace {

const Schema HouseholdIn = {
    integer("house_id"),
    text("household_no").max_chars(64),
    text("head_name").max_chars(64),
    text("remark").max_chars(500),
    integer("group_id"),
    number("land_area").defaults_to(0.0).decimal(14, 6),
};
const Schema HouseholdLandIn = {
    number("land_area").defaults_to(0.0).decimal(14, 6),
};

const std::vector<std::string> kDiffFields = {"house_id", "household_no", "head_name",
                                              "remark",   "group_id",     "land_area"};

// The household routes' schema step, run at the server's start: the
// households and residents tables' upkeep (the land area column of
// registers made before it existed, the index that keeps the dossier's
// former-member reads off a full scan of the register, and on SQLite the
// indexes the list walks its page by, households_list.h), and the villager
// groups' order index.
SchemaOnce household_schema_step([](Cursor& cur) {
  upkeep::households_table(cur);
  upkeep::residents_table(cur);
  upkeep::village_groups_order_index(cur);
});

// A stored land area as a number: null, blank or unreadable text read as 0.
double fmt_land(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return 0.0;
  try {
    size_t used = 0;
    std::string s = trim_copy(v.get<std::string>());
    double d = std::stod(s, &used);
    return used == s.size() ? d : 0.0;
  } catch (...) {
    return 0.0;
  }
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "" : "、") + t;
  return out;
}

std::string flag_tags(const Json& row) {
  std::vector<std::string> tags;
  if (as_int(row.value("is_vacant", Json())) == 1) tags.push_back("空挂");
  if (as_int(row.value("is_separated", Json())) == 1) tags.push_back("人户分离");
  return join_tags(tags);
}

void refuse_duplicate_household(Cursor& cur, const Json& body, std::optional<std::int64_t> exclude_id) {
  households_table::refuse_number_dupe(cur, as_text(body["household_no"]), exclude_id);
}

households_table::FormValues form_values(const Json& body) {
  return {body["house_id"], body["household_no"], body["head_name"],
          body["remark"],   body["group_id"],     body["land_area"]};
}

void refuse_negative_land(double area) {
  if (area < 0) throw HttpError(400, "户主耕地面积不能为负");
}

Json with_text_stamps(Json row) {
  for (const char* key : {"created_at", "updated_at", "deleted_at"})
    if (row.contains(key)) row[key] = timestamp_text(row[key]);
  return row;
}

// Member rows as the resident list sends them: tags, age, masking.
std::vector<Json> decorated(Cursor& cur, std::vector<Json> rows, bool plain) {
  if (rows.empty()) return rows;
  std::vector<std::int64_t> ids;
  for (const Json& r : rows) ids.push_back(as_int(r["id"]));
  auto tags = resident_rows::resident_tags(cur, ids);
  for (Json& row : rows) resident_rows::decorate(row, tags[as_int(row["id"])], plain);
  return rows;
}

// The latest 80 change rows of the household and of every resident that
// is or was its member (soft-deleted ones included), with the acting user.
// ID and phone values, and the numbers in free text, are masked for callers
// who may not see plain ones.
std::vector<Json> household_changes(Cursor& cur, std::int64_t hid, bool plain) {
  auto rows = household_history(cur, hid, 80);
  for (Json& c : rows) {
    c["created_at"] = timestamp_text(c["created_at"]);
    mask_change_values(c, plain);
  }
  return rows;
}

Json dossier(Cursor& cur, std::int64_t hid, bool plain) {
  auto found = households_list::find_live_with_place(cur, hid);
  if (!found) throw HttpError(404, "户籍户不存在");
  Json household = with_text_stamps(std::move(*found));
  mask_free_text(household, plain);
  household["land_area"] = fmt_land(household["land_area"]);
  household["special_tags"] = household_tags(cur, hid);

  Json house = nullptr;
  if (as_int(household["house_id"]) != 0) {
    if (auto h = houses_table::find(cur, as_int(household["house_id"])))
      house = std::move(*h);
  }
  auto members = decorated(cur, residents_table::living_members(cur, hid), plain);
  auto deceased = decorated(cur, residents_table::deceased_of_household(cur, hid), plain);
  auto roster_row = [&](const char* table) -> Json {
    auto r = roster_table::first_of_household(cur, table, hid);
    return r ? resident_rows::serialize_row(std::move(*r), plain, true) : Json();
  };
  Json visits = Json::array();
  for (Json& v : visits_table::newest_of_household(cur, hid)) {
    mask_free_text(v, plain);
    visits.push_back(std::move(v));
  }
  Json attachments = Json::array();
  for (Json& a : attachments_table::of_entity(cur, "household", hid)) {
    mask_free_text(a, plain);
    attachments.push_back(with_text_stamps(std::move(a)));
  }
  Json changes = Json::array();
  for (Json& c : household_changes(cur, hid, plain)) changes.push_back(std::move(c));

  household["member_count"] = members.size();
  return Json{{"household", std::move(household)},
              {"house", std::move(house)},
              {"members", std::move(members)},
              {"deceased_members", std::move(deceased)},
              {"dibao", roster_row("dibao_households")},
              {"tekun", roster_row("tekun_households")},
              {"visits", std::move(visits)},
              {"attachments", std::move(attachments)},
              {"changes", std::move(changes)}};
}

// --- statements ---

// Inserts the household and its change row; returns the new id. Runs under
// the register's write lock, so the number check and the insert are one step.
// The house a household lives in and its villager group are there.
const std::vector<body_references::Reference> kHouseholdReferences = {
    {"house_id", body_references::Target::house}, {"group_id", body_references::Target::village_group}};

std::int64_t insert_household(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, const Json& body) {
  body_references::refuse_missing(cur, body, kHouseholdReferences);
  refuse_duplicate_household(cur, body, std::nullopt);
  refuse_negative_land(body["land_area"].get<double>());
  std::int64_t id = households_table::insert_form(cur, form_values(body));
  if (changes.write_change) {
    std::string name = as_text(body["head_name"]);
    changes.write_change(
        cur, ChangeRow{user_id, "household", id, "create", "", "", "", name.empty() ? as_text(body["household_no"]) : name});
  }
  return id;
}

void update_household(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t hid,
                      const Json& body) {
  refuse_duplicate_household(cur, body, hid);
  auto old = households_table::find(cur, hid);
  if (!old) throw HttpError(404, "户籍户不存在");
  body_references::refuse_missing(cur, body, kHouseholdReferences, *old);
  refuse_negative_land(body["land_area"].get<double>());
  households_table::update_form(cur, hid, form_values(body));
  if (changes.diff_and_log) {
    // Compared as numbers, so a stored 3.000000 against a sent 3 is no change.
    (*old)["land_area"] = fmt_land((*old)["land_area"]);
    changes.diff_and_log(cur, user_id, "household", hid, *old, body, kDiffFields, "update");
  }
}

void set_land_area(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t hid, double area) {
  auto old = households_table::live_land_area(cur, hid);
  if (!old) throw HttpError(404, "户籍户不存在");
  households_table::set_land_area(cur, hid, area);
  if (changes.write_change)
    changes.write_change(cur, ChangeRow{user_id, "household", hid, "update", "land_area", as_text(fmt_land(*old)),
                                        as_text(area), "户主耕地面积"});
}

// The household and its live members go to the recycle bin with one stamp,
// so the bin restores them together; members deleted earlier keep theirs.
void soft_delete_household(Cursor& cur, std::int64_t hid) {
  if (!households_table::soft_delete(cur, hid, now_local_text())) throw HttpError(404, "户籍户不存在或已在回收站");
}

// --- routes ---

Reply household_list_route(const Services& s, Request& req) {
  auto user = current_user(s, req);
  HouseholdFilter f{req.query_or("q", ""),    req.query_or("building", ""), req.query_or("special", ""),
                    req.query_or("flag", ""), req.query_or("group_id", ""), paging(req, 20, 2000)};
  f.plain = can_see_plain(user, online_flag(req));
  return list_households(s, f);
}

Reply household_dossier_route(const Services& s, Request& req) {
  auto user = current_user(s, req);
  bool plain = can_see_plain(user, online_flag(req));
  std::int64_t hid = req.int_param("hid");
  return with_db(s.db, [&](Cursor& cur) { return dossier(cur, hid, plain); });
}

Reply household_create_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  Json body = validate(req.json(), HouseholdIn);
  std::int64_t id =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_household(cur, changes, user.id, body); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "household", id, as_text(body["head_name"])});
}

Reply household_update_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  Json body = validate(req.json(), HouseholdIn);
  std::int64_t hid = req.int_param("hid");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_household(cur, changes, user.id, hid, body); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "household", hid, ""});
}

Reply household_land_area_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  double area = validate(req.json(), HouseholdLandIn)["land_area"].get<double>();
  refuse_negative_land(area);
  std::int64_t hid = req.int_param("hid");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { set_land_area(cur, changes, user.id, hid, area); });
  return Reply(Json{{"ok", true}, {"land_area", area}}).log({user.id, "update", "household_land", hid, as_text(area)});
}

Reply household_delete_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  // The household and its members leave together under the register's
  // lock: a split or a move of its members at the same moment runs before
  // or after, never between (on MySQL the two deadlocked).
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { soft_delete_household(cur, hid); });
  return Reply(Json{{"ok", true}, {"soft", true}}).log({user.id, "soft_delete", "household", hid, ""});
}

Reply household_check_number_route(const Services& s, Request& req) {
  current_user(s, req);
  auto exclude = query_optional_int(req, "exclude_id");
  std::string no = req.query_or("household_no", "");
  auto items = with_db(s.db, [&](Cursor& cur) { return households_table::find_number_dupes(cur, no, exclude); });
  return Json{{"exists", !items.empty()}, {"items", items}};
}

}  // namespace

std::string household_tags(Cursor& cur, std::int64_t household_id) {
  std::vector<std::string> tags;
  if (roster_table::household_listed(cur, "dibao_households", household_id)) tags.push_back("低保户");
  if (roster_table::household_listed(cur, "tekun_households", household_id)) tags.push_back("特困户");
  return join_tags(tags);
}

Json list_households(const Services& s, const HouseholdFilter& f) {
  return with_db(s.db, [&](Cursor& cur) {
    households_list::Where where = households_list::where_of(cur, {f.q, f.building, f.special, f.flag, f.group_id});
    std::int64_t total = households_list::count(cur, where);
    std::vector<std::int64_t> page = households_list::page_ids(cur, where, total, f.paging);
    Json items = Json::array();
    if (page.empty()) return Json{{"total", total}, {"items", std::move(items)}};

    // The page's rows, then their counts and tags, one statement each.
    Args ids(page.begin(), page.end());
    std::map<std::int64_t, Json> rows = households_list::rows_of(cur, ids);
    std::map<std::int64_t, std::int64_t> members = households_list::living_member_counts(cur, ids);
    auto dibao = roster_table::households_listed(cur, "dibao_households", ids);
    auto tekun = roster_table::households_listed(cur, "tekun_households", ids);

    for (std::int64_t id : page) {
      auto found = rows.find(id);
      if (found == rows.end()) continue;
      Json row = with_text_stamps(std::move(found->second));
      std::vector<std::string> tags;
      if (dibao.count(id)) tags.push_back("低保户");
      if (tekun.count(id)) tags.push_back("特困户");
      row["member_count"] = members.count(id) ? members[id] : 0;
      row["special_tags"] = join_tags(tags);
      row["flag_tags"] = flag_tags(row);
      row["land_area"] = fmt_land(row["land_area"]);
      mask_free_text(row, f.plain);
      items.push_back(std::move(row));
    }
    return Json{{"total", total}, {"items", std::move(items)}};
  });
}

void register_household_routes(App& app, Services& services) {
  const Services& s = services;
  const ChangeHooks& changes = change_hooks(app);  // published later, by the change-history module
  app.get("/api/households", route_to(household_list_route, s));
  app.get("/api/households/{hid:int}/dossier", route_to(household_dossier_route, s));
  app.post("/api/households", route_to(household_create_route, s, changes));
  app.put("/api/households/{hid:int}", route_to(household_update_route, s, changes));
  app.put("/api/households/{hid:int}/land-area", route_to(household_land_area_route, s, changes));
  app.del("/api/households/{hid:int}", route_to(household_delete_route, s));
  app.get("/api/check/household_no", route_to(household_check_number_route, s));
}

}  // namespace helin::core
