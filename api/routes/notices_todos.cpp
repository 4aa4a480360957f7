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
#include "api/register/notices_table.h"
#include "api/register/record_text.h"
#include "api/register/team_roster.h"
#include "api/register/village_groups_table.h"
#include "api/register/visits_table.h"
#include "api/register/workbench_reads.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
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
// two existence tests of headless_households never read a resident row).
// At namespace scope, so the registry of schema steps can find it.
SchemaOnce todo_schema([](Cursor& cur) {
  upkeep::visit_records_follow_index(cur);
  upkeep::residents_household_living_index(cur);
});

bool may_see_drafts(const RequestUser& user) { return user.role == "admin" || user.role == "staff"; }

// --- notices ---

using notices_table::NoticeValues;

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
  std::string any = text_search(query_text(req, "q"), {"n.title", "n.content"}, true, args);
  auto page = notices_table::list_page(cur, drafts, any, std::move(args), pg);
  Json items = Json::array();
  for (Json& row : page.rows) items.push_back(notice_reply_row(std::move(row)));
  return {{"total", page.total}, {"items", std::move(items)}};
}

void update_notice(Cursor& cur, std::int64_t nid, const NoticeValues& v) {
  if (!notices_table::exists(cur, nid)) throw HttpError(404, "通知不存在");
  notices_table::update(cur, nid, v);
}

void delete_notice(Cursor& cur, std::int64_t nid) {
  if (!notices_table::exists(cur, nid)) throw HttpError(404, "通知不存在");
  notices_table::remove(cur, nid);
}

// --- to-dos ---

Json todo(const char* type, int priority, std::string title, const Json& ref_id, Json extra, const char* go) {
  return {{"type", type},          {"priority", priority}, {"title", std::move(title)},
          {"ref_id", as_int(ref_id)}, {"extra", std::move(extra)}, {"goto", go}};
}

void collect_open_disputes(Cursor& cur, std::vector<Json>& out) {
  for (const Json& d : workbench_reads::open_disputes(cur, kTodosPerKind)) {
    std::string title = trim_copy(as_text(d["title"]));
    std::string status = as_text(d["status"]);
    out.push_back(todo("dispute", status == "待处理" ? 2 : 3,
                       "调解诉求未办结：" + (title.empty() ? "#" + as_text(d["id"]) : title), d["id"],
                       {{"status", status}, {"occur_date", date_text(d["occur_date"])}}, "disputes"));
  }
}

// A visit's reason shown with numbers typed into it masked unless `plain`.
void collect_overdue_visits(Cursor& cur, const std::string& today, bool plain, std::vector<Json>& out) {
  for (const Json& v : visits_table::overdue_follow_ups(cur, today, kTodosPerKind)) {
    std::string who = trim_copy(as_text(v["head_name"]));
    if (who.empty()) who = trim_copy(as_text(v["household_no"]));
    if (who.empty()) who = "#" + as_text(v["id"]);
    out.push_back(todo("visit_overdue", 1, "走访跟进逾期：" + who, v["id"],
                       {{"next_follow_date", date_text(v["next_follow_date"])},
                        {"visit_type", v["visit_type"]},
                        {"reason", v["reason"].is_string() ? Json(mask_numbers_in_text(v["reason"].get<std::string>(), plain))
                                                           : v["reason"]}},
                       "visits"));
  }
}

// Live households with a living resident and no living "户主".
void collect_headless_households(Cursor& cur, std::vector<Json>& out) {
  for (const Json& h : workbench_reads::headless_households(cur, kTodosPerKind)) {
    std::string no = as_text(h["household_no"]);
    std::string head_name = as_text(h["head_name"]);
    out.push_back(todo("need_head", 1,
                       "待指定户主：户#" + as_text(h["id"]) + " " + no + "（登记户主 " +
                           (head_name.empty() ? "-" : head_name) + "）",
                       h["id"], {{"household_no", no}, {"head_name", head_name}}, "households"));
  }
}

// Every to-do, the same for every caller but for the masking (`plain`): by
// priority, then type, keeping the collection order within equal keys.
std::vector<Json> collect_todos(Cursor& cur, const std::string& today, bool plain) {
  std::vector<Json> items;
  collect_open_disputes(cur, items);
  collect_overdue_visits(cur, today, plain, items);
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

Json workbench_stats(Cursor& cur, const std::string& month_start) {
  return {
      {"living_residents", workbench_reads::living_residents(cur)},
      {"households", workbench_reads::live_households(cur)},
      {"visits_month", visits_table::visits_since(cur, month_start)},
      {"disputes_open", workbench_reads::open_dispute_count(cur)},
      {"vacant_households", workbench_reads::vacant_households(cur)},
      {"separated_households", workbench_reads::separated_households(cur)},
  };
}

// The caller's grids (an administrator's: the first grids of all) with
// their buildings and live households; a building shared by two grids
// counts in both.
Json my_grids(Cursor& cur, const RequestUser& user) {
  std::vector<Json> grids = workbench_reads::first_grids(
      cur, user.role == "admin" ? std::nullopt : std::optional<std::int64_t>(user.id), kWorkbenchGrids);
  GridBuildingLists lists = grid_building_lists(cur, grids);
  std::vector<std::string> names;
  for (auto& [id, list] : lists) {
    std::erase_if(list, [](const std::string& b) { return trim_copy(b).empty(); });
    for (const std::string& b : list)
      if (std::find(names.begin(), names.end(), b) == names.end()) names.push_back(b);
  }
  std::map<std::string, std::int64_t> per_building;
  if (!names.empty())
    for (auto& [building, n] : workbench_reads::households_per_building(cur, names)) per_building[building] = n;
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
  for (Json& row : notices_table::latest_published(cur, kWorkbenchNotices))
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
    for (const Json& m : current_members_in_order(cur)) {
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
    for (const Json& g : village_groups_table::leaders(cur)) {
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
  std::vector<Json> todos = collect_todos(cur, today, can_see_plain(user, true));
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
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return notices_table::insert(cur, v, user.id); });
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
  RequestUser user = current_user(s, req);
  const bool plain = can_see_plain(user, online_flag(req));
  std::string today = s.clock.today();
  return with_db(s.db, [&](Cursor& cur) { return todo_reply(collect_todos(cur, today, plain), kTodoListMax); });
}

Reply workbench_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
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
