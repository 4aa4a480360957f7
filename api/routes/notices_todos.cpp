// The office notices, the to-dos that need somebody's attention (open
// disputes, overdue follow-up visits, households without a head) and the
// workbench: the day's figures, the to-dos, the caller's grids, the latest
// notices and the village's team roster in one reply.
#include "api/routes/notices_todos.h"

#include <algorithm>
#include <map>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/birth_groups.h"
#include "api/register/grid_stats.h"
#include "api/register/record_text.h"
#include "api/register/team_roster.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::notices_todos {

namespace {

// A TEXT column holds 65,535 bytes: this many characters of up to four
// bytes each always fit, on both stores alike.
constexpr size_t kNoticeContentChars = 16383;

const Schema NoticeIn = {
    // A title of blanks passes the body rule and is refused as "标题不能为空".
    text("title").required().keep_blank().max_chars(255),
    text("content").max_chars(kNoticeContentChars),
    boolean("is_pinned").defaults_to(false),
    integer("status").defaults_to(1),
};

// Each kind of to-do is collected up to this many.
constexpr std::int64_t kTodosPerKind = 50;
// GET /api/todos answers at most this many, the workbench this many.
constexpr size_t kTodoListMax = 150;
constexpr size_t kWorkbenchTodos = 30;
constexpr std::int64_t kWorkbenchGrids = 8;
constexpr std::int64_t kWorkbenchNotices = 8;

// The indexes the to-dos read by: follow-up dates in date order, and each
// household's residents with what decides whether it needs a head (so the
// two existence tests never read a resident row). A failure leaves the
// to-dos slower, never wrong.
void create_todo_indexes(Cursor& cur) {
  struct Index {
    const char *table, *name, *columns;
  };
  const Index indexes[] = {{"visit_records", "idx_visit_follow", "next_follow_date"},
                           {"residents", "idx_household_living", "household_id, deleted_at, life_status, relation"}};
  for (const Index& ix : indexes) {
    try {
      if (cur.kind() == StoreKind::sqlite) {
        cur.execute(std::string("CREATE INDEX IF NOT EXISTS ") + ix.name + " ON " + ix.table + " (" + ix.columns + ")");
      } else if (!cur.execute("SELECT 1 AS x FROM information_schema.statistics WHERE table_schema = DATABASE()"
                              " AND table_name = %s AND index_name = %s",
                              {ix.table, ix.name})
                      .fetchone()) {
        cur.execute(std::string("CREATE INDEX ") + ix.name + " ON " + ix.table + " (" + ix.columns + ")");
      }
    } catch (const std::exception&) {
      // Slower, not wrong.
    }
  }
}

// At namespace scope, so the registry of schema steps can find it.
SchemaOnce todo_schema(create_todo_indexes);

bool may_see_drafts(const RequestUser& user) { return user.role == "admin" || user.role == "staff"; }

// --- notices ---

struct NoticeValues {
  std::string title;
  std::string content;
  int is_pinned = 0;
  int status = 1;
};

NoticeValues notice_values(const Json& body) {
  Json in = validate(body, NoticeIn);
  NoticeValues v;
  v.title = trim_copy(as_text(in["title"]));
  if (v.title.empty()) throw HttpError(400, "标题不能为空");
  v.content = as_text(in["content"]);
  v.is_pinned = in["is_pinned"].get<bool>() ? 1 : 0;
  v.status = as_int(in["status"]) != 0 ? 1 : 0;
  return v;
}

// A notice row as replies carry it: flags as numbers (the status column is
// text), the time stamp as "%Y-%m-%d %H:%M:%S".
Json notice_reply_row(Json row) {
  row["is_pinned"] = as_int(row["is_pinned"]);
  if (row.contains("status")) row["status"] = as_int(row["status"]);
  row["created_at"] = timestamp_text(row["created_at"]);
  if (row["content"].is_null()) row["content"] = "";
  return row;
}

Json list_notices(Cursor& cur, const Request& req, bool drafts) {
  Paging pg = paging(req, 20, 100);
  Args args;
  std::string where = drafts ? "" : "n.status = 1";
  std::string any = text_search(query_text(req, "q"), {"n.title", "n.content"}, true, args);
  if (!any.empty()) where += (where.empty() ? "" : " AND ") + any;
  auto page = count_and_page(cur, "n.*, u.display_name AS author_name, u.username AS author_username",
                             "notices n LEFT JOIN users u ON u.id = n.user_id",
                             where.empty() ? "" : " WHERE " + where, std::move(args), "n.is_pinned DESC, n.id DESC",
                             pg);
  Json items = Json::array();
  for (Json& row : page.rows) items.push_back(notice_reply_row(std::move(row)));
  return {{"total", page.total}, {"items", std::move(items)}};
}

std::int64_t insert_notice(Cursor& cur, const NoticeValues& v, std::int64_t author) {
  cur.execute("INSERT INTO notices (title, content, is_pinned, status, user_id) VALUES (%s, %s, %s, %s, %s)",
              {v.title, v.content, v.is_pinned, v.status, author});
  return cur.lastrowid();
}

bool notice_exists(Cursor& cur, std::int64_t nid) {
  return cur.execute("SELECT id FROM notices WHERE id = %s", {nid}).fetchone().has_value();
}

void update_notice(Cursor& cur, std::int64_t nid, const NoticeValues& v) {
  if (!notice_exists(cur, nid)) throw HttpError(404, "通知不存在");
  cur.execute("UPDATE notices SET title = %s, content = %s, is_pinned = %s, status = %s WHERE id = %s",
              {v.title, v.content, v.is_pinned, v.status, nid});
}

void delete_notice(Cursor& cur, std::int64_t nid) {
  if (!notice_exists(cur, nid)) throw HttpError(404, "通知不存在");
  cur.execute("DELETE FROM notices WHERE id = %s", {nid});
}

// --- to-dos ---

Json todo(const char* type, int priority, std::string title, const Json& ref_id, Json extra, const char* go) {
  return {{"type", type},          {"priority", priority}, {"title", std::move(title)},
          {"ref_id", as_int(ref_id)}, {"extra", std::move(extra)}, {"goto", go}};
}

void collect_open_disputes(Cursor& cur, std::vector<Json>& out) {
  Args args(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end());
  args.push_back(kTodosPerKind);
  for (const Json& d : cur.execute("SELECT id, title, status, occur_date FROM disputes WHERE status IN " +
                                       placeholders(kOpenDisputeStatuses.size()) + " ORDER BY id DESC LIMIT %s",
                                   args)
                           .fetchall()) {
    std::string title = trim_copy(as_text(d["title"]));
    std::string status = as_text(d["status"]);
    out.push_back(todo("dispute", status == "待处理" ? 2 : 3,
                       "调解诉求未办结：" + (title.empty() ? "#" + as_text(d["id"]) : title), d["id"],
                       {{"status", status}, {"occur_date", date_text(d["occur_date"])}}, "disputes"));
  }
}

void collect_overdue_visits(Cursor& cur, const std::string& today, std::vector<Json>& out) {
  for (const Json& v :
       cur.execute("SELECT v.id, v.next_follow_date, v.visit_type, v.reason, h.head_name, h.household_no"
                   " FROM visit_records v LEFT JOIN households h ON h.id = v.household_id"
                   " WHERE v.next_follow_date IS NOT NULL AND v.next_follow_date < %s"
                   " ORDER BY v.next_follow_date, v.id LIMIT %s",
                   {today, kTodosPerKind})
           .fetchall()) {
    std::string who = trim_copy(as_text(v["head_name"]));
    if (who.empty()) who = trim_copy(as_text(v["household_no"]));
    if (who.empty()) who = "#" + as_text(v["id"]);
    out.push_back(todo("visit_overdue", 1, "走访跟进逾期：" + who, v["id"],
                       {{"next_follow_date", date_text(v["next_follow_date"])},
                        {"visit_type", v["visit_type"]},
                        {"reason", v["reason"]}},
                       "visits"));
  }
}

// Live households with a living resident and no living "户主". The relation
// is compared byte for byte on both stores (MySQL's collation alone would
// also take "户主 " for "户主", which SQLite does not).
void collect_headless_households(Cursor& cur, std::vector<Json>& out) {
  const std::string living = living_resident_condition();
  const std::string head =
      cur.kind() == StoreKind::sqlite ? "r.relation = '户主'" : "CAST(r.relation AS BINARY) = CAST('户主' AS BINARY)";
  for (const Json& h : cur.execute("SELECT h.id, h.household_no, h.head_name FROM households h"
                                   " WHERE h.deleted_at IS NULL"
                                   " AND EXISTS (SELECT 1 FROM residents r WHERE r.household_id = h.id AND " +
                                       living + ")"
                                   " AND NOT EXISTS (SELECT 1 FROM residents r WHERE r.household_id = h.id AND " +
                                       living + " AND " + head + ") ORDER BY h.id DESC LIMIT %s",
                                   {kTodosPerKind})
                           .fetchall()) {
    std::string no = as_text(h["household_no"]);
    std::string head_name = as_text(h["head_name"]);
    out.push_back(todo("need_head", 1,
                       "待指定户主：户#" + as_text(h["id"]) + " " + no + "（登记户主 " +
                           (head_name.empty() ? "-" : head_name) + "）",
                       h["id"], {{"household_no", no}, {"head_name", head_name}}, "households"));
  }
}

// Every to-do, the same for every caller: by priority, then type, keeping
// the collection order within equal keys.
std::vector<Json> collect_todos(Cursor& cur, const std::string& today) {
  std::vector<Json> items;
  collect_open_disputes(cur, items);
  collect_overdue_visits(cur, today, items);
  collect_headless_households(cur, items);
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    std::int64_t pa = as_int(a["priority"]), pb = as_int(b["priority"]);
    if (pa != pb) return pa < pb;
    return a["type"].get<std::string>() < b["type"].get<std::string>();
  });
  return items;
}

// {total, summary, items} with the first `limit` items.
Json todo_reply(const std::vector<Json>& all, size_t limit) {
  Json summary = Json::object();
  for (const Json& t : all) {
    Json& n = summary[t["type"].get<std::string>()];
    n = (n.is_null() ? 0 : n.get<std::int64_t>()) + 1;
  }
  Json items = Json::array();
  for (size_t i = 0; i < all.size() && i < limit; ++i) items.push_back(all[i]);
  return {{"total", all.size()}, {"summary", std::move(summary)}, {"items", std::move(items)}};
}

// --- the workbench ---

std::int64_t count_of(Cursor& cur, const std::string& sql, const Args& args = {}) {
  auto row = cur.execute(sql, args).fetchone();
  return row ? as_int((*row)["n"]) : 0;
}

Json workbench_stats(Cursor& cur, const std::string& month_start) {
  Args open(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end());
  return {
      {"living_residents", count_of(cur, std::string("SELECT COUNT(*) AS n FROM residents r WHERE ") +
                                             living_resident_condition())},
      {"households", count_of(cur, "SELECT COUNT(*) AS n FROM households WHERE deleted_at IS NULL")},
      {"visits_month", count_of(cur, "SELECT COUNT(*) AS n FROM visit_records WHERE visit_date >= %s", {month_start})},
      {"disputes_open", count_of(cur,
                                 "SELECT COUNT(*) AS n FROM disputes WHERE status IN " +
                                     placeholders(kOpenDisputeStatuses.size()),
                                 open)},
      {"vacant_households",
       count_of(cur, "SELECT COUNT(*) AS n FROM households WHERE deleted_at IS NULL AND COALESCE(is_vacant, 0) = 1")},
      {"separated_households",
       count_of(cur, "SELECT COUNT(*) AS n FROM households WHERE deleted_at IS NULL AND COALESCE(is_separated, 0) = 1")},
  };
}

// The caller's grids (an administrator's: the first grids of all) with
// their buildings and live households; a building shared by two grids
// counts in both.
Json my_grids(Cursor& cur, const RequestUser& user) {
  std::vector<Json> grids =
      user.role == "admin"
          ? cur.execute("SELECT id, name, buildings FROM grids ORDER BY id LIMIT %s", {kWorkbenchGrids}).fetchall()
          : cur.execute("SELECT id, name, buildings FROM grids"
                        " WHERE id IN (SELECT grid_id FROM grid_staff WHERE user_id = %s) ORDER BY id LIMIT %s",
                        {user.id, kWorkbenchGrids})
                .fetchall();
  GridBuildingLists lists = grid_building_lists(cur, grids);
  std::vector<std::string> names;
  for (auto& [id, list] : lists) {
    std::erase_if(list, [](const std::string& b) { return trim_copy(b).empty(); });
    for (const std::string& b : list)
      if (std::find(names.begin(), names.end(), b) == names.end()) names.push_back(b);
  }
  std::map<std::string, std::int64_t> per_building;
  if (!names.empty()) {
    Args args;
    std::string in = building_in(cur.kind(), names, args);
    std::string key = cur.kind() == StoreKind::sqlite ? "ho.building" : "CAST(ho.building AS BINARY)";
    for (const Json& row : cur.execute("SELECT " + key + " AS b, COUNT(*) AS n FROM households h"
                                       " JOIN houses ho ON ho.id = h.house_id WHERE h.deleted_at IS NULL AND " +
                                           in + " GROUP BY " + key,
                                       args)
                               .fetchall())
      per_building[as_text(row["b"])] = as_int(row["n"]);
  }
  Json out = Json::array();
  for (const Json& g : grids) {
    const std::vector<std::string>& list = lists[as_int(g["id"])];
    std::int64_t households = 0;
    for (const std::string& b : list) households += per_building.count(b) ? per_building[b] : 0;
    out.push_back({{"id", g["id"]}, {"name", g["name"]}, {"buildings", list}, {"households", households}});
  }
  return out;
}

Json latest_notices(Cursor& cur) {
  Json out = Json::array();
  for (Json& row : cur.execute("SELECT n.id, n.title, n.content, n.is_pinned, n.created_at,"
                               " u.display_name AS author_name FROM notices n LEFT JOIN users u ON u.id = n.user_id"
                               " WHERE n.status = 1 ORDER BY n.is_pinned DESC, n.id DESC LIMIT %s",
                               {kWorkbenchNotices})
                       .fetchall())
    out.push_back(notice_reply_row(std::move(row)));
  return out;
}

// Runs one roster query; a failing one (a table not made yet) leaves its
// list empty rather than failing the workbench.
template <typename Body>
void roster_part(Body&& body) {
  try {
    body();
  } catch (const std::exception&) {
    // The list stays empty.
  }
}

Json roster(Cursor& cur) {
  Json out = {{"committee", Json::array()},
              {"stationed", Json::array()},
              {"finance", Json::array()},
              {"grid", Json::array()},
              {"group_leaders", Json::array()}};
  roster_part([&] {
    Json teams = {{"committee", Json::array()}, {"stationed", Json::array()}, {"finance", Json::array()},
                  {"grid", Json::array()}};
    for (const Json& m : cur.execute("SELECT name, role_title, duty_desc, team_type FROM committee_members"
                                     " WHERE is_current = 1 ORDER BY sort_order, id")
                             .fetchall()) {
      std::string name = trim_copy(as_text(m["name"]));
      if (name.empty()) continue;
      teams[team_of(m["team_type"])].push_back({{"name", name},
                                                 {"role_title", trim_copy(as_text(m["role_title"]))},
                                                 {"duty_desc", trim_copy(as_text(m["duty_desc"]))}});
    }
    for (auto& [team, list] : teams.items()) out[team] = std::move(list);
  });
  roster_part([&] {
    Json leaders = Json::array();
    for (const Json& g :
         cur.execute("SELECT name, leader_name, phone FROM village_groups ORDER BY sort_order, id").fetchall()) {
      std::string group = trim_copy(as_text(g["name"]));
      std::string leader = trim_copy(as_text(g["leader_name"]));
      if (group.empty() && leader.empty()) continue;
      leaders.push_back({{"group", group}, {"leader", leader}, {"phone", trim_copy(as_text(g["phone"]))}});
    }
    out["group_leaders"] = std::move(leaders);
  });
  return out;
}

Json workbench(Cursor& cur, const RequestUser& user, const std::string& today) {
  std::vector<Json> todos = collect_todos(cur, today);
  Json reply = {{"as_of", today}, {"stats", workbench_stats(cur, month_start_of(today))}};
  reply["todos"] = todo_reply(todos, kWorkbenchTodos);
  reply["my_grids"] = my_grids(cur, user);
  reply["notices"] = latest_notices(cur);
  reply["roster"] = roster(cur);
  return reply;
}

// --- routes ---

Reply list_notices_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool drafts = query_flag(req, "include_draft", false) && may_see_drafts(user);
  return with_db(s.db, [&](Cursor& cur) { return list_notices(cur, req, drafts); });
}

Reply create_notice_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  NoticeValues v = notice_values(req.json());
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return insert_notice(cur, v, user.id); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "notice", id, v.title});
}

Reply update_notice_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t nid = req.int_param("nid");
  NoticeValues v = notice_values(req.json());
  with_db(s.db, [&](Cursor& cur) { update_notice(cur, nid, v); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "notice", nid, v.title});
}

Reply delete_notice_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t nid = req.int_param("nid");
  with_db(s.db, [&](Cursor& cur) { delete_notice(cur, nid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "notice", nid, ""});
}

Reply todos_route(const Services& s, Request& req) {
  current_user(s, req);
  todo_schema.ensure(s.db, database_key(s));
  std::string today = s.clock.today();
  return with_db(s.db, [&](Cursor& cur) { return todo_reply(collect_todos(cur, today), kTodoListMax); });
}

Reply workbench_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  todo_schema.ensure(s.db, database_key(s));
  ensure_grid_stats_schema(s);  // this month's visits by their date
  std::string today = s.clock.today();
  return with_db(s.db, [&](Cursor& cur) { return workbench(cur, user, today); });
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/notices", route_to(list_notices_route, s));
  app.post("/api/notices", route_to(create_notice_route, s));
  app.put("/api/notices/{nid:int}", route_to(update_notice_route, s));
  app.del("/api/notices/{nid:int}", route_to(delete_notice_route, s));
  app.get("/api/todos", route_to(todos_route, s));
  app.get("/api/workbench", route_to(workbench_route, s));
}

}  // namespace helin::notices_todos
