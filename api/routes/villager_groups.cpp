// Villager groups (村民小组): the list and its picker options, adding,
// rewriting and deleting groups, a group's households, and a household's group.
#include "api/routes/villager_groups.h"

#include "api/http/query_params.h"
#include "api/store/schema_upkeep.h"
#include "api/http/validate.h"

namespace helin::villager_groups {

namespace {

// Text bounds follow the table's columns, so an over-long value is refused
// with 422 on both stores instead of failing the write on MySQL.
const Schema GroupIn = {
    // A name of blanks passes the body rule and is refused as "请填写组别名称".
    {.name = "name", .kind = Kind::text, .required = true, .max_length = 64, .keep_blank = true},
    {"code", Kind::text, false, "", {}, {}, {}, 32},
    {"leader_name", Kind::text, false, "", {}, {}, {}, 64},
    {"phone", Kind::text, false, "", {}, {}, {}, 64},
    {"remark", Kind::text, false, "", {}, {}, {}, 500},
    {"sort_order", Kind::integer, false, 0},
};
const Schema HouseholdGroupIn = {
    {"group_id", Kind::integer},
};

// Live households of a group; soft-deleted ones keep their group id but no longer count.
const char* kLiveCount = "SELECT COUNT(*) AS n FROM households WHERE group_id = %s AND deleted_at IS NULL";

std::optional<Json> find_group(Cursor& cur, std::int64_t gid) {
  return cur.execute("SELECT id, name FROM village_groups WHERE id = %s", {gid}).fetchone();
}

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
  std::string where;
  Args args;
  if (std::string q = query_text(req, "q"); !q.empty()) {
    where = " WHERE g.name LIKE %s OR g.code LIKE %s OR g.leader_name LIKE %s OR g.phone LIKE %s";
    args.assign(4, contains_pattern(q));
  }
  auto page = count_and_page(cur,
                             "g.*, (SELECT COUNT(*) FROM households h WHERE h.group_id = g.id AND h.deleted_at IS NULL)"
                             " AS household_count",
                             "village_groups g", where, std::move(args), "g.sort_order, g.id", pg);
  for (Json& row : page.rows) row["household_count"] = as_int(row["household_count"]);
  return {{"total", page.total}, {"items", std::move(page.rows)}};
}

Json group_households(Cursor& cur, std::int64_t gid, const Paging& pg) {
  auto group = find_group(cur, gid);
  if (!group) throw HttpError(404, "组别不存在");
  auto total = cur.execute(kLiveCount, {gid}).fetchone();
  auto items = cur.execute(
                      "SELECT h.id, h.household_no, h.head_name, ho.building, ho.unit, ho.room_no,"
                      " ho.address AS house_address FROM households h LEFT JOIN houses ho ON ho.id = h.house_id"
                      " WHERE h.group_id = %s AND h.deleted_at IS NULL ORDER BY h.id DESC LIMIT %s OFFSET %s",
                      {gid, pg.page_size, pg.offset()})
                   .fetchall();
  return {{"group", *group}, {"total", as_int((*total)["n"])}, {"items", items}};
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;

  app.get("/api/groups", [&s](Request& req) -> Reply {
    s.current_user(req);
    return with_db(s.db, [&](Cursor& cur) { return list_groups(cur, req); });
  });

  app.get("/api/groups/options", [&s](Request& req) -> Reply {
    s.current_user(req);
    return with_db(s.db, [](Cursor& cur) {
      return Json{{"items", cur.execute("SELECT id, name, code FROM village_groups ORDER BY sort_order, id").fetchall()}};
    });
  });

  app.post("/api/groups", [&s](Request& req) {
    RequestUser user = s.require_write(req);
    Args v = group_values(req.json());
    std::int64_t id = with_db(s.db, [&](Cursor& cur) {
      cur.execute(
          "INSERT INTO village_groups (name, code, leader_name, phone, remark, sort_order) "
          "VALUES (%s, %s, %s, %s, %s, %s)",
          v);
      return cur.lastrowid();
    });
    return Reply(Json{{"id", id}}).log({user.id, "create", "group", id, v[0]});
  });

  app.put("/api/groups/{gid:int}", [&s](Request& req) {
    RequestUser user = s.require_write(req);
    std::int64_t gid = req.int_param("gid");
    Args v = group_values(req.json());
    with_db(s.db, [&](Cursor& cur) {
      if (!find_group(cur, gid)) throw HttpError(404, "组别不存在");
      Args args = v;
      args.push_back(gid);
      cur.execute(
          "UPDATE village_groups SET name = %s, code = %s, leader_name = %s, phone = %s, remark = %s, sort_order = %s,"
          " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
          args);
    });
    return Reply(Json{{"ok", true}}).log({user.id, "update", "group", gid, v[0]});
  });

  app.del("/api/groups/{gid:int}", [&s](Request& req) {
    RequestUser user = s.require_write(req);
    std::int64_t gid = req.int_param("gid");
    std::string name = with_db(s.db, [&](Cursor& cur) {
      auto group = find_group(cur, gid);
      if (!group) throw HttpError(404, "组别不存在");
      std::int64_t live = as_int((*cur.execute(kLiveCount, {gid}).fetchone())["n"]);
      if (live > 0) throw HttpError(400, "仍有 " + std::to_string(live) + " 户归属该组别，请先改挂其他组别或清空后再删");
      cur.execute("DELETE FROM village_groups WHERE id = %s", {gid});
      return as_text((*group)["name"]);
    });
    return Reply(Json{{"ok", true}}).log({user.id, "delete", "group", gid, name});
  });

  app.get("/api/groups/{gid:int}/households", [&s](Request& req) -> Reply {
    s.current_user(req);
    std::int64_t gid = req.int_param("gid");
    Paging pg = paging(req, 50, 500);
    return with_db(s.db, [&](Cursor& cur) { return group_households(cur, gid, pg); });
  });

  app.put("/api/households/{hid:int}/group", [&s, &app](Request& req) {
    RequestUser user = s.require_write(req);
    std::int64_t hid = req.int_param("hid");
    Json group_id = validate(req.json(), HouseholdGroupIn)["group_id"];
    with_db(s.db, [&](Cursor& cur) {
      auto hh = cur.execute("SELECT id, group_id FROM households WHERE id = %s AND deleted_at IS NULL", {hid})
                    .fetchone();
      if (!hh) throw HttpError(404, "户籍户不存在");
      // Group 0 is stored as it is, without the existence test.
      if (!group_id.is_null() && as_int(group_id) != 0 && !find_group(cur, as_int(group_id)))
        throw HttpError(400, "组别不存在");
      cur.execute("UPDATE households SET group_id = %s, updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s", {group_id, hid});
      if (const auto& write_change = app.state().write_change)
        write_change(cur, {user.id, "household", hid, "update", "group_id", as_text((*hh)["group_id"]),
                           as_text(group_id), "组别"});
    });
    return Reply(Json{{"ok", true}}).log({user.id, "update", "household", hid, "group=" + as_text(group_id)});
  });
}

}  // namespace helin::villager_groups
