// Villager groups (村民小组): the list and its picker options, adding,
// rewriting and deleting groups, a group's households, and a household's group.
#include "api/routes/villager_groups.h"

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/change_log.h"
#include "api/register/village_groups_table.h"
#include "api/security/request_user.h"
#include "common/text.h"

namespace helin::villager_groups {

namespace {

// Text bounds follow the table's columns, so an over-long value is refused
// with 422 on both stores instead of failing the write on MySQL.
const Schema GroupIn = {
    // A name of blanks passes the body rule and is refused as "请填写组别名称".
    text("name").required().keep_blank().max_chars(64),
    text("code").max_chars(32),
    text("leader_name").max_chars(64),
    text("phone").max_chars(64),
    text("remark").max_chars(500),
    integer("sort_order").defaults_to(0),
};
const Schema HouseholdGroupIn = {
    integer("group_id"),
};

std::optional<Json> find_group(Cursor& cur, std::int64_t gid) { return village_groups_table::find(cur, gid); }

// The body as stored: every text trimmed, sort_order a number.
Args group_values(const Json& body) {
  Json in = validate(body, GroupIn);
  std::string name = trim_copy(as_text(in["name"]));
  if (name.empty()) throw HttpError(400, "请填写组别名称");
  return {name, trim_copy(as_text(in["code"])), trim_copy(as_text(in["leader_name"])),
          trim_copy(as_text(in["phone"])), trim_copy(as_text(in["remark"])), as_int(in["sort_order"])};
}

Json list_groups(Cursor& cur, const Request& req) {
  Paging pg = paging(req, 100, 500);
  Args args;
  // The list shows the leader's phone plain to writers (a viewer's reply masks it), and it is
  // searched for everyone.
  std::string any = text_search(query_text(req, "q"), {"g.name", "g.code", "g.leader_name", "g.phone"}, true, args);
  auto page = village_groups_table::list_page(cur, any, std::move(args), pg);
  for (Json& row : page.rows) row["household_count"] = as_int(row["household_count"]);
  return {{"total", page.total}, {"items", std::move(page.rows)}};
}

Json group_households(Cursor& cur, std::int64_t gid, const Paging& pg) {
  auto group = find_group(cur, gid);
  if (!group) throw HttpError(404, "组别不存在");
  auto page = village_groups_table::households_page(cur, gid, pg);
  return {{"group", *group}, {"total", page.total}, {"items", std::move(page.rows)}};
}

Json group_options(Cursor& cur) {
  return Json{{"items", village_groups_table::options(cur)}};
}

std::int64_t insert_group(Cursor& cur, const Args& v) {
  return village_groups_table::insert(cur, v);
}

void update_group(Cursor& cur, std::int64_t gid, const Args& v) {
  if (!find_group(cur, gid)) throw HttpError(404, "组别不存在");
  village_groups_table::update(cur, gid, v);
}

// The deleted group's name. A group that live households still belong to stays.
std::string delete_group(Cursor& cur, std::int64_t gid) {
  auto group = find_group(cur, gid);
  if (!group) throw HttpError(404, "组别不存在");
  // Soft-deleted households keep their group id but no longer count.
  std::int64_t live = village_groups_table::live_households(cur, gid);
  if (live > 0) throw HttpError(400, "仍有 " + std::to_string(live) + " 户归属该组别，请先改挂其他组别或清空后再删");
  village_groups_table::remove(cur, gid);
  return as_text((*group)["name"]);
}

void set_household_group(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t hid,
                         const Json& group_id) {
  auto hh = village_groups_table::live_household_group(cur, hid);
  if (!hh) throw HttpError(404, "户籍户不存在");
  // Group 0 is stored as it is, without the existence test.
  if (!group_id.is_null() && as_int(group_id) != 0 && !find_group(cur, as_int(group_id)))
    throw HttpError(400, "组别不存在");
  village_groups_table::set_household_group(cur, hid, group_id);
  if (changes.write_change)
    changes.write_change(cur, {user_id, "household", hid, "update", "group_id", as_text((*hh)["group_id"]),
                               as_text(group_id), "组别"});
}

// --- routes ---

Reply list_route(const Services& s, Request& req) {
  current_user(s, req);
  return with_db(s.db, [&](Cursor& cur) { return list_groups(cur, req); });
}

Reply options_route(const Services& s, Request& req) {
  current_user(s, req);
  return with_db(s.db, group_options);
}

Reply create_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Args v = group_values(req.json());
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return insert_group(cur, v); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "group", id, v[0]});
}

Reply update_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t gid = req.int_param("gid");
  Args v = group_values(req.json());
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_group(cur, gid, v); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "group", gid, v[0]});
}

Reply delete_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t gid = req.int_param("gid");
  // The count of its households and the delete are one step under the
  // register's lock, as is every household's new group: a household put
  // into the group at the same moment never ends in a deleted group.
  std::string name = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return delete_group(cur, gid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "group", gid, name});
}

Reply households_route(const Services& s, Request& req) {
  current_user(s, req);
  std::int64_t gid = req.int_param("gid");
  Paging pg = paging(req, 50, 500);
  return with_db(s.db, [&](Cursor& cur) { return group_households(cur, gid, pg); });
}

Reply household_group_route(const Services& s, const ChangeHooks& changes, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  Json group_id = validate(req.json(), HouseholdGroupIn)["group_id"];
  with_write_lock(s.db, kRegisterLock,
                  [&](Cursor& cur) { set_household_group(cur, changes, user.id, hid, group_id); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "household", hid, "group=" + as_text(group_id)});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/groups", route_to(list_route, s));
  app.get("/api/groups/options", route_to(options_route, s));
  app.post("/api/groups", route_to(create_route, s));
  app.put("/api/groups/{gid:int}", route_to(update_route, s));
  app.del("/api/groups/{gid:int}", route_to(delete_route, s));
  app.get("/api/groups/{gid:int}/households", route_to(households_route, s));
  app.put("/api/households/{hid:int}/group", route_to(household_group_route, s, change_hooks(app)));
}

}  // namespace helin::villager_groups
