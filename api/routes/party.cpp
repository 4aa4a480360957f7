// Party building: branches (党支部), the party roster with statuses, branch
// filter and masking, the excellent-member awards (优秀党员评选) and their summary.
// The roster rows themselves are written by the core's roster routes.
#include "api/routes/party.h"

#include <ctime>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/party_records.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::party {

namespace {

// Text bounds follow the MySQL columns, so an over-long value is refused
// with 422 on both stores instead of failing the insert on one of them.
const Schema PartyBranchIn = {
    text("name").max_chars(100),
    text("code").max_chars(30),
    text("secretary_name").max_chars(50),
    text("phone").max_chars(30),
    text("address").max_chars(255),
    text("remark").max_chars(255),
    integer("sort_order").defaults_to(0),
};
const Schema PartyAwardIn = {
    integer("party_member_id"),
    integer("resident_id"),
    text("name").max_chars(50),
    text("id_card").max_chars(32),
    text("party_branch").max_chars(100),
    integer("award_year").defaults_to(0),
    text("award_title").defaults_to("优秀党员").max_chars(100),
    text("award_level").max_chars(50),
    date("award_date"),
    text("remark").max_chars(255),
};

std::int64_t current_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::string trimmed(const Json& rec, const char* field) { return trim_copy(as_text(rec[field])); }

// ---- branches ----

std::string branch_counts_sql_args(Args& args) {
  // Four counts per branch over the roster; an empty or unknown stored
  // status counts only in member_count.
  std::string sql = "SELECT party_branch_id, COUNT(*) AS member_count";
  const char* names[] = {"full_count", "probation_count", "activist_count"};
  for (size_t i = 0; i < PARTY_STATUSES.size(); ++i) {
    auto spellings = party_status_spellings(PARTY_STATUSES[i], false);
    sql += ", SUM(CASE WHEN party_status IN " + placeholders(spellings.size()) + " THEN 1 ELSE 0 END) AS " + names[i];
    args.insert(args.end(), spellings.begin(), spellings.end());
  }
  return sql + " FROM party_members WHERE party_branch_id IS NOT NULL GROUP BY party_branch_id";
}

Json list_branches(Cursor& cur, const std::string& q) {
  Args args;
  std::string counts = branch_counts_sql_args(args);
  // The branch list shows the secretary's phone plain, so it is searched for everyone.
  std::string any = text_search(q, {"b.name", "b.code", "b.secretary_name", "b.phone"}, true, args);
  std::string where = any.empty() ? "" : " WHERE " + any;
  auto rows = cur.execute("SELECT b.*, c.member_count, c.full_count, c.probation_count, c.activist_count"
                          " FROM party_branches b LEFT JOIN (" +
                              counts + ") c ON c.party_branch_id = b.id" + where + " ORDER BY b.sort_order, b.id",
                          args)
                  .fetchall();
  for (Json& row : rows)
    for (const char* k : {"member_count", "full_count", "probation_count", "activist_count"}) row[k] = as_int(row[k]);
  return {{"items", rows}, {"total", rows.size()}};
}

// The branch body as stored (texts trimmed); refuses a blank name.
Args branch_values(const Json& body) {
  Json in = validate(body, PartyBranchIn);
  std::string name = trimmed(in, "name");
  if (name.empty()) throw HttpError(400, "请填写党支部名称");
  return {name,
          trimmed(in, "code"),
          trimmed(in, "secretary_name"),
          trimmed(in, "phone"),
          trimmed(in, "address"),
          trimmed(in, "remark"),
          as_int(in["sort_order"])};
}

// Refuses a name that another branch has exactly. The comparison is made
// here, not by the store: MySQL's collation would call "A " and "a" equal.
void refuse_taken_name(Cursor& cur, const std::string& name, std::int64_t except_id) {
  for (const Json& row : cur.execute("SELECT id, name FROM party_branches WHERE name = %s", {name}).fetchall())
    if (as_text(row["name"]) == name && as_int(row["id"]) != except_id) throw HttpError(400, "党支部名称已存在");
}

std::optional<Json> find_branch(Cursor& cur, std::int64_t bid) {
  return cur.execute("SELECT id, name FROM party_branches WHERE id = %s", {bid}).fetchone();
}

// ---- roster and awards ----

Json party_summary(Cursor& cur) {
  auto count = [&](const std::string& sql, const Args& args = {}) {
    return as_int((*cur.execute(sql, args).fetchone())["n"]);
  };
  std::int64_t by_status[3] = {0, 0, 0}, total = 0;
  for (const Json& row :
       cur.execute("SELECT party_status, COUNT(*) AS n FROM party_members GROUP BY party_status").fetchall()) {
    std::string status = normalize_party_status(row["party_status"]);
    for (size_t i = 0; i < PARTY_STATUSES.size(); ++i)
      if (PARTY_STATUSES[i] == status) by_status[i] += as_int(row["n"]);
    total += as_int(row["n"]);
  }
  return {{"branches", count("SELECT COUNT(*) AS n FROM party_branches")},
          {"members_total", total},
          {"full_members", by_status[0]},
          {"probationers", by_status[1]},
          {"activists", by_status[2]},
          {"awards_this_year",
           count("SELECT COUNT(*) AS n FROM party_excellent_awards WHERE award_year = %s", {current_year()})},
          {"awards_total", count("SELECT COUNT(*) AS n FROM party_excellent_awards")},
          {"statuses", PARTY_STATUSES}};
}

Json party_members(Cursor& cur, const Request& req, bool plain, const Paging& pg) {
  std::string where = " WHERE 1=1";
  Args args;
  std::string any = text_search(query_text(req, "q"),
                                {"name", SearchColumn("id_card").masked(), SearchColumn("phone").masked(),
                                 "party_branch", "duty", "introducer"},
                                plain, args);
  if (!any.empty()) where += " AND " + any;
  if (std::string status = query_text(req, "status"); !status.empty() && status != "全部") {
    // Null statuses match no filter: IN never matches null.
    auto spellings = party_status_spellings(normalize_party_status(status));
    where += " AND party_status IN " + placeholders(spellings.size());
    args.insert(args.end(), spellings.begin(), spellings.end());
  }
  if (auto branch = digits_filter("branch_id", query_text(req, "branch_id"))) {
    where += " AND party_branch_id = %s";
    args.push_back(*branch);
  }
  auto page = count_and_page(cur, "*", "party_members", where, std::move(args), "party_branch, party_status, id DESC", pg);
  for (Json& row : page.rows) {
    row["party_status"] = normalize_party_status(row["party_status"]);
    row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
    row["phone"] = mask_phone(as_text(row["phone"]), plain);
  }
  return {{"items", std::move(page.rows)}, {"total", page.total}, {"page", pg.page}, {"page_size", pg.page_size}};
}

Json party_awards(Cursor& cur, const Request& req, bool plain, const Paging& pg) {
  std::string where = " WHERE 1=1";
  Args args;
  std::string any = text_search(query_text(req, "q"),
                                {"name", SearchColumn("id_card").masked(), "party_branch", "award_title"}, plain, args);
  if (!any.empty()) where += " AND " + any;
  if (auto year = digits_filter("year", query_text(req, "year"))) {
    where += " AND award_year = %s";
    args.push_back(*year);
  }
  auto page = count_and_page(cur, "*", "party_excellent_awards", where, std::move(args), "award_year DESC, id DESC", pg);
  for (Json& row : page.rows) row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
  return {{"items", std::move(page.rows)}, {"total", page.total}, {"page", pg.page}, {"page_size", pg.page_size}};
}

// The award as stored: texts trimmed, year 0 read as this year, a blank
// title as "优秀党员".
Json award_record(const Json& body) {
  Json in = validate(body, PartyAwardIn);
  std::int64_t year = as_int(in["award_year"]);
  std::string title = trimmed(in, "award_title");
  return {{"party_member_id", in["party_member_id"]},
          {"resident_id", in["resident_id"]},
          {"name", trimmed(in, "name")},
          {"id_card", trimmed(in, "id_card")},
          {"party_branch", trimmed(in, "party_branch")},
          {"award_year", year != 0 ? year : current_year()},
          {"award_title", title.empty() ? "优秀党员" : title},
          {"award_level", trimmed(in, "award_level")},
          {"award_date", in["award_date"]},
          {"remark", trimmed(in, "remark")}};
}

const char* kAwardColumns[] = {"party_member_id", "resident_id", "name",        "id_card",    "party_branch",
                               "award_year",      "award_title", "award_level", "award_date", "remark"};

Args award_args(const Json& rec) {
  Args out;
  for (const char* c : kAwardColumns) out.push_back(rec[c]);
  return out;
}

// Blank name, ID number and branch, and a missing resident id, come from
// the chosen roster row.
void fill_from_member(Cursor& cur, Json& rec) {
  if (rec["party_member_id"].is_null()) return;
  auto member = cur.execute("SELECT name, id_card, party_branch, resident_id FROM party_members WHERE id = %s",
                            {rec["party_member_id"]})
                    .fetchone();
  if (!member) throw HttpError(400, "党员档案不存在");
  for (const char* f : {"name", "id_card", "party_branch"})
    if (rec[f].get<std::string>().empty()) rec[f] = trim_copy(as_text((*member)[f]));
  if (rec["resident_id"].is_null()) rec["resident_id"] = (*member)["resident_id"];
}

std::optional<Json> find_award(Cursor& cur, std::int64_t aid) {
  return cur.execute("SELECT id, name FROM party_excellent_awards WHERE id = %s", {aid}).fetchone();
}

// --- statements ---

std::int64_t insert_branch(Cursor& cur, const Args& v) {
  refuse_taken_name(cur, as_text(v[0]), 0);
  cur.execute(
      "INSERT INTO party_branches (name, code, secretary_name, phone, address, remark, sort_order)"
      " VALUES (%s, %s, %s, %s, %s, %s, %s)",
      v);
  return cur.lastrowid();
}

void update_branch(Cursor& cur, std::int64_t bid, const Args& v) {
  if (!find_branch(cur, bid)) throw HttpError(404, "党支部不存在");
  refuse_taken_name(cur, as_text(v[0]), bid);
  Args args = v;
  args.push_back(bid);
  cur.execute(
      "UPDATE party_branches SET name = %s, code = %s, secretary_name = %s, phone = %s, address = %s,"
      " remark = %s, sort_order = %s, updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
  // Members carry the branch name as text too; awards keep the text they were given.
  cur.execute("UPDATE party_members SET party_branch = %s WHERE party_branch_id = %s", {v[0], bid});
}

// The deleted branch's name.
std::string delete_branch(Cursor& cur, std::int64_t bid) {
  auto branch = find_branch(cur, bid);
  if (!branch) throw HttpError(404, "党支部不存在");
  if (cur.execute("SELECT id FROM party_members WHERE party_branch_id = %s LIMIT 1", {bid}).fetchone())
    throw HttpError(400, "支部下仍有党员/积极分子，请先调整后再删除");
  cur.execute("DELETE FROM party_branches WHERE id = %s", {bid});
  return as_text((*branch)["name"]);
}

std::int64_t insert_award(Cursor& cur, Json& rec) {
  fill_from_member(cur, rec);
  if (rec["name"].get<std::string>().empty()) throw HttpError(400, "请填写姓名或选择党员");
  cur.execute(
      "INSERT INTO party_excellent_awards (party_member_id, resident_id, name, id_card, party_branch, award_year,"
      " award_title, award_level, award_date, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      award_args(rec));
  return cur.lastrowid();
}

void update_award(Cursor& cur, std::int64_t aid, const Json& rec) {
  if (!find_award(cur, aid)) throw HttpError(404, "记录不存在");
  Args args = award_args(rec);
  args.push_back(aid);
  cur.execute(
      "UPDATE party_excellent_awards SET party_member_id = %s, resident_id = %s, name = %s, id_card = %s,"
      " party_branch = %s, award_year = %s, award_title = %s, award_level = %s, award_date = %s, remark = %s,"
      " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
}

// The deleted award's name.
std::string delete_award(Cursor& cur, std::int64_t aid) {
  auto award = find_award(cur, aid);
  if (!award) throw HttpError(404, "记录不存在");
  cur.execute("DELETE FROM party_excellent_awards WHERE id = %s", {aid});
  return as_text((*award)["name"]);
}

// --- routes ---
// Every route makes sure the module's tables exist before its own block.

RequestUser reader(const Services& s, const Request& req) {
  RequestUser user = current_user(s, req);
  ensure_party_schema(s);
  return user;
}

RequestUser writer(const Services& s, const Request& req) {
  RequestUser user = require_write(s, req);
  ensure_party_schema(s);
  return user;
}

Reply summary_route(const Services& s, Request& req) {
  reader(s, req);
  return with_db(s.db, party_summary);
}

Reply branches_route(const Services& s, Request& req) {
  reader(s, req);
  std::string q = query_text(req, "q");
  return with_db(s.db, [&](Cursor& cur) { return list_branches(cur, q); });
}

Reply create_branch_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  Args v = branch_values(req.json());
  // The name check and the insert are one step under the register's write lock.
  std::int64_t id = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_branch(cur, v); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "party_branches", id, v[0]});
}

Reply update_branch_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t bid = req.int_param("bid");
  Args v = branch_values(req.json());
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_branch(cur, bid, v); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "party_branches", bid, v[0]});
}

Reply delete_branch_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t bid = req.int_param("bid");
  std::string name = with_db(s.db, [&](Cursor& cur) { return delete_branch(cur, bid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "party_branches", bid, name});
}

Reply members_route(const Services& s, Request& req) {
  bool plain = can_see_plain(reader(s, req), online_flag(req));
  Paging pg = paging(req, 50, 500);
  return with_db(s.db, [&](Cursor& cur) { return party_members(cur, req, plain, pg); });
}

Reply awards_route(const Services& s, Request& req) {
  bool plain = can_see_plain(reader(s, req), online_flag(req));
  Paging pg = paging(req, 50, 500);
  return with_db(s.db, [&](Cursor& cur) { return party_awards(cur, req, plain, pg); });
}

Reply create_award_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  Json rec = award_record(req.json());
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return insert_award(cur, rec); });
  std::string detail = as_text(rec["award_year"]) + as_text(rec["award_title"]) + ":" + as_text(rec["name"]);
  return Reply(Json{{"id", id}}).log({user.id, "create", "party_excellent_awards", id, detail});
}

Reply update_award_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t aid = req.int_param("aid");
  Json rec = award_record(req.json());
  if (rec["name"].get<std::string>().empty()) throw HttpError(400, "请填写姓名");
  with_db(s.db, [&](Cursor& cur) { update_award(cur, aid, rec); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "party_excellent_awards", aid, as_text(rec["name"])});
}

Reply delete_award_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t aid = req.int_param("aid");
  std::string name = with_db(s.db, [&](Cursor& cur) { return delete_award(cur, aid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "party_excellent_awards", aid, name});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/party/summary", route_to(summary_route, s));
  app.get("/api/party-branches", route_to(branches_route, s));
  app.post("/api/party-branches", route_to(create_branch_route, s));
  app.put("/api/party-branches/{bid:int}", route_to(update_branch_route, s));
  app.del("/api/party-branches/{bid:int}", route_to(delete_branch_route, s));
  app.get("/api/party/members", route_to(members_route, s));
  app.get("/api/party-awards", route_to(awards_route, s));
  app.post("/api/party-awards", route_to(create_award_route, s));
  app.put("/api/party-awards/{aid:int}", route_to(update_award_route, s));
  app.del("/api/party-awards/{aid:int}", route_to(delete_award_route, s));
}

}  // namespace helin::party
