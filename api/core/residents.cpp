// Resident routes: the paged list, one resident, create, update, soft delete
// and the ID-number check. A save is one transaction on one cursor: the
// duplicate search, the row, its rosters, its subsidy records and its change
// rows stand or fall together, under the register's write lock.
#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/body_references.h"
#include "api/register/change_log.h"
#include "api/register/record_text.h"
#include "api/register/resident_rows.h"
#include "api/register/residents_table.h"
#include "api/register/roster_table.h"
#include "api/register/roster_sync.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/store/schema_upkeep.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::core {

namespace {

// ResidentIn. A blank value takes the field's default, so a blank amount is
// 0 and a blank status the usual one. Bounds follow the columns each value
// is stored in: the resident's own, or its roster row's (veteran_*,
// party_*, disability_*, dibao_*, tekun_*).
Schema resident_schema() {
  auto amount = [](const char* name) { return number(name).defaults_to(0.0).decimal(12, 2); };
  return {
      integer("household_id"),
      text("name").required().max_chars(64),
      text("id_card").max_chars(32),
      text("phone").max_chars(64),
      text("gender").defaults_to("未知").among({"男", "女", "未知"}),
      date("birth_date"),
      text("relation").max_chars(32),
      text("ethnicity").max_chars(32),
      text("education").max_chars(32),
      text("identity_info").max_chars(255),
      text("work_info").max_chars(255),
      text("remark").max_chars(500),

      boolean("is_veteran").defaults_to(false),
      text("veteran_service_status").defaults_to("退役军人").max_chars(32),
      date("veteran_enlist_date"),
      date("veteran_discharge_date"),
      text("veteran_military_type").max_chars(64),
      text("veteran_rank_title").max_chars(64),
      text("veteran_disability_level").max_chars(64),
      text("veteran_merit_info").max_chars(500),
      text("veteran_address").max_chars(255),
      text("veteran_remark").max_chars(500),

      boolean("is_party_member").defaults_to(false),
      integer("party_branch_id"),
      text("party_branch").max_chars(100),  // may name a branch to create
      date("party_join_date"),
      date("party_apply_date"),
      date("party_activist_date"),
      date("party_probation_date"),
      date("party_confirmation_date"),
      text("party_status").defaults_to("正式党员").max_chars(32),
      text("party_duty").max_chars(64),
      text("party_introducer").max_chars(100),
      text("party_address").max_chars(255),
      text("party_remark").max_chars(500),

      boolean("is_disabled").defaults_to(false),
      text("disability_type").max_chars(64),
      text("disability_level").max_chars(64),
      text("disability_certificate_no").max_chars(64),
      amount("disability_nursing_amount"),
      amount("disability_living_amount"),
      text("disability_address").max_chars(255),
      text("disability_remark").max_chars(500),

      boolean("is_dibao").defaults_to(false),
      integer("dibao_member_count").defaults_to(1),
      text("dibao_category").max_chars(64),
      amount("dibao_monthly_amount"),
      date("dibao_start_date"),
      text("dibao_address").max_chars(255),
      text("dibao_remark").max_chars(500),

      boolean("is_tekun").defaults_to(false),
      text("tekun_support_type").max_chars(64),
      amount("tekun_monthly_amount"),
      date("tekun_start_date"),
      text("tekun_address").max_chars(255),
      text("tekun_remark").max_chars(500),
  };
}

Json resident_in(const Json& raw) {
  static const Schema schema = resident_schema();
  return id_card_util::apply_id_card_to_resident_body(validate(raw, schema));
}

Json nullable_id(const Json& v) { return v.is_null() ? Json() : Json(as_int(v)); }

// The form's columns' values (residents_table::kFormColumns' order).
Args saved_values(const Json& body) {
  Args out;
  for (const char* c : residents_table::kFormColumns) {
    std::string col = c;
    if (col == "household_id" || col == "birth_date") {
      out.push_back(col == "household_id" ? nullable_id(body[col]) : body[col]);
    } else if (col == "ethnicity" || col == "education" || col == "identity_info" || col == "work_info") {
      out.push_back(trim_copy(as_text(body[col])));
    } else {
      out.push_back(as_text(body[col]));
    }
  }
  return out;
}

void refuse_duplicate_resident(Cursor& cur, const Json& body, std::optional<std::int64_t> exclude) {
  resident_rows::refuse_id_card_dupe(cur, as_text(body["id_card"]), exclude);
}


// --- statements ---

void soft_delete_resident(Cursor& cur, std::int64_t rid) {
  if (!residents_table::soft_delete(cur, rid, now_local_text())) throw HttpError(404, "居民不存在或已在回收站");
}

// {item, specials}: the resident (soft-deleted ones too) with its household,
// house and group, and its first row on each per-resident roster.
Json resident_detail(Cursor& cur, std::int64_t rid, bool plain) {
  auto row = residents_table::find_with_household(cur, rid);
  if (!row) throw HttpError(404, "居民不存在");
  Json specials = Json::object();
  const std::pair<const char*, const char*> rosters[] = {
      {"veteran", "veterans"}, {"party_member", "party_members"}, {"disabled", "disabled_persons"}};
  for (const auto& [key, table] : rosters) {
    auto found = roster_table::first_of_resident(cur, table, rid);
    if (found) specials[key] = resident_rows::serialize_row(std::move(*found), plain, true);
  }
  Json item = std::move(*row);
  Json stored_status = item["life_status"];
  resident_rows::decorate(item, resident_rows::resident_tags(cur, rid), plain);
  item["life_status"] = stored_status;
  return Json{{"item", std::move(item)}, {"specials", std::move(specials)}};
}

// Inserts the resident, its roster rows and subsidy records and its change
// rows; returns the new id. Runs under the register's write lock, so the
// duplicate search and the insert are one step.
// The household a resident is filed under is a live one.
const std::vector<body_references::Reference> kResidentReferences = {
    {"household_id", body_references::Target::household}};

std::int64_t insert_resident(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, const Json& body) {
  body_references::refuse_missing(cur, body, kResidentReferences);
  refuse_duplicate_resident(cur, body, std::nullopt);
  std::int64_t id = residents_table::insert_form(cur, saved_values(body));
  roster_sync::sync_resident_specials(cur, id, body);
  if (changes.write_change) {
    const std::string name = as_text(body["name"]);
    changes.write_change(cur, {user_id, "resident", id, "create", "", "", "", name});
    if (!body["household_id"].is_null())
      changes.write_change(cur, {user_id, "household", as_int(body["household_id"]), "move_in", "member", "", name,
                                 "新增成员"});
  }
  return id;
}

// The change rows of an update: one per changed field, and the household
// moves and relation change it amounts to.
void log_resident_update(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t rid,
                         const Json& old, const Json& fresh) {
  if (!changes.diff_and_log) return;
  changes.diff_and_log(cur, user_id, "resident", rid, old, fresh,
                       {"household_id", "name", "id_card", "phone", "gender", "relation", "ethnicity", "education",
                        "identity_info", "work_info", "remark"},
                       "update");
  if (!changes.write_change) return;
  const std::string name = as_text(fresh["name"]);
  const std::string old_hh = as_text(old["household_id"]), new_hh = as_text(fresh["household_id"]);
  if (old_hh != new_hh) {
    const std::string action = new_hh.empty() ? "move_out" : "move_in";
    if (!old_hh.empty())
      changes.write_change(cur, {user_id, "household", as_int(old["household_id"]), action, "member", name, "", "成员变更"});
    if (!new_hh.empty())
      changes.write_change(cur,
                           {user_id, "household", as_int(fresh["household_id"]), action, "member", "", name, "成员变更"});
  }
  const std::string old_rel = as_text(old["relation"]), new_rel = as_text(fresh["relation"]);
  if (old_rel != new_rel)
    changes.write_change(cur, {user_id, "resident", rid, "relation_change", "relation", old_rel, new_rel, "与户主关系变更"});
}

void update_resident(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t rid,
                     const Json& body) {
  refuse_duplicate_resident(cur, body, rid);
  auto old = residents_table::find(cur, rid);
  if (!old) throw HttpError(404, "居民不存在");
  body_references::refuse_missing(cur, body, kResidentReferences, *old);
  Args values = saved_values(body);
  residents_table::update_form(cur, rid, values);
  roster_sync::sync_resident_specials(cur, rid, body);
  Json fresh = Json::object();
  size_t i = 0;
  for (const char* c : residents_table::kFormColumns) fresh[c] = values[i++];
  log_resident_update(cur, changes, user_id, rid, *old, fresh);
}

// The live residents holding `id_card`, numbers masked unless `plain`.
Json id_card_matches(Cursor& cur, const std::string& id_card, std::optional<std::int64_t> exclude, bool plain) {
  Json out = Json::array();
  for (Json& row : resident_rows::find_id_card_dupes(cur, id_card, exclude)) {
    row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
    row["phone"] = mask_phone(as_text(row["phone"]), plain);
    out.push_back(std::move(row));
  }
  return out;
}

// --- routes ---

Reply resident_delete_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t rid = req.int_param("rid");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { soft_delete_resident(cur, rid); });
  return Reply(Json{{"ok", true}, {"soft", true}}).log({user.id, "soft_delete", "resident", rid, ""});
}

Reply resident_list_route(const Services& s, Request& req) {
  auto user = current_user(s, req);
  Paging page = paging(req, 20, 2000);
  resident_rows::ListFilters f;
  f.q = req.query_or("q", "");
  f.gender = req.query_or("gender", "");
  f.building = req.query_or("building", "");
  f.special = req.query_or("special", "");
  f.relation = req.query_or("relation", "");
  f.life_status = req.query_or("life_status", "在世");
  f.group_id = req.query_or("group_id", "");
  f.age_min = req.query_or("age_min", "");
  f.age_max = req.query_or("age_max", "");
  f.death_from = req.query_or("death_from", "");
  f.death_to = req.query_or("death_to", "");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) {
    return resident_rows::list_residents(cur, f, page.offset(), page.page_size, plain);
  });
}

Reply resident_detail_route(const Services& s, Request& req) {
  auto user = current_user(s, req);
  std::int64_t rid = req.int_param("rid");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return resident_detail(cur, rid, plain); });
}

Reply resident_create_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  Json body = resident_in(req.json());
  std::int64_t rid =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_resident(cur, changes, user.id, body); });
  return Reply(Json{{"id", rid}}).log({user.id, "create", "resident", rid, as_text(body["name"])});
}

Reply resident_update_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  std::int64_t rid = req.int_param("rid");
  Json body = resident_in(req.json());
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_resident(cur, changes, user.id, rid, body); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "resident", rid, ""});
}

// The check serves the forms that write. Open to a viewer, it would undo
// the masking: the masked number and the plain birth date leave about ten
// candidates, and the check names the one that is filed.
Reply resident_check_id_card_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::string id_card = req.query_or("id_card", "");
  auto exclude = query_optional_int(req, "exclude_id");
  bool plain = can_see_plain(user, true);
  Json items = with_db(s.db, [&](Cursor& cur) { return id_card_matches(cur, id_card, exclude, plain); });
  return Json{{"exists", !items.empty()}, {"items", std::move(items)}};
}

}  // namespace

void register_resident_routes(App& app, Services& services) {
  const Services& s = services;
  const ChangeHooks& changes = change_hooks(app);  // published later, by the change-history module
  app.del("/api/residents/{rid:int}", route_to(resident_delete_route, s));
  app.get("/api/residents", route_to(resident_list_route, s));
  app.get("/api/residents/{rid:int}", route_to(resident_detail_route, s));
  app.post("/api/residents", route_to(resident_create_route, s, changes));
  app.put("/api/residents/{rid:int}", route_to(resident_update_route, s, changes));
  app.get("/api/check/id_card", route_to(resident_check_id_card_route, s));
}

}  // namespace helin::core
