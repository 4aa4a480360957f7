// Party building: branches (党支部), the party roster with statuses, branch
// filter and masking, the excellent-member awards (优秀党员评选) and their summary.
// The roster rows themselves are written by the core's roster routes.
#include "api/routes/party.h"

#include <ctime>

#include "api/register/party_records.h"
#include "api/http/query_params.h"
#include "api/store/schema_upkeep.h"
#include "api/http/validate.h"

namespace helin::party {

namespace {

// Text bounds follow the MySQL columns, so an over-long value is refused
// with 422 on both stores instead of failing the insert on one of them.
const Schema PartyBranchIn = {
    {"name", Kind::text, false, "", {}, {}, {}, 100},
    {"code", Kind::text, false, "", {}, {}, {}, 30},
    {"secretary_name", Kind::text, false, "", {}, {}, {}, 50},
    {"phone", Kind::text, false, "", {}, {}, {}, 30},
    {"address", Kind::text, false, "", {}, {}, {}, 255},
    {"remark", Kind::text, false, "", {}, {}, {}, 255},
    {"sort_order", Kind::integer, false, 0},
};
const Schema PartyAwardIn = {
    {"party_member_id", Kind::integer},
    {"resident_id", Kind::integer},
    {"name", Kind::text, false, "", {}, {}, {}, 50},
    {"id_card", Kind::text, false, "", {}, {}, {}, 32},
    {"party_branch", Kind::text, false, "", {}, {}, {}, 100},
    {"award_year", Kind::integer, false, 0},
    {"award_title", Kind::text, false, "优秀党员", {}, {}, {}, 100},
    {"award_level", Kind::text, false, "", {}, {}, {}, 50},
    {"award_date", Kind::date},
    {"remark", Kind::text, false, "", {}, {}, {}, 255},
};

std::int64_t current_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

bool is_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 18;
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
  std::string where;
  if (!q.empty()) {
    where = " WHERE b.name LIKE %s OR b.code LIKE %s OR b.secretary_name LIKE %s OR b.phone LIKE %s";
    for (int i = 0; i < 4; ++i) args.push_back(contains_pattern(q));
  }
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
  if (std::string q = query_text(req, "q"); !q.empty()) {
    where +=
        " AND (name LIKE %s OR id_card LIKE %s OR phone LIKE %s OR party_branch LIKE %s OR duty LIKE %s"
        " OR introducer LIKE %s)";
    args.insert(args.end(), 6, contains_pattern(q));
  }
  if (std::string status = query_text(req, "status"); !status.empty() && status != "全部") {
    // Null statuses match no filter: IN never matches null.
    auto spellings = party_status_spellings(normalize_party_status(status));
    where += " AND party_status IN " + placeholders(spellings.size());
    args.insert(args.end(), spellings.begin(), spellings.end());
  }
  if (std::string branch = query_text(req, "branch_id"); is_digits(branch)) {
    where += " AND party_branch_id = %s";
    args.push_back(std::stoll(branch));
  }
  auto page = count_and_page(cur, "*", "party_members", where, std::move(args), "party_branch, party_status, id DESC", pg);
  for (Json& row : page.rows) {
    row["party_status"] = normalize_party_status(row["party_status"]);
    row["id_card"] = Services::mask_id_card(as_text(row["id_card"]), plain);
    row["phone"] = Services::mask_phone(as_text(row["phone"]), plain);
  }
  return {{"items", std::move(page.rows)}, {"total", page.total}, {"page", pg.page}, {"page_size", pg.page_size}};
}

Json party_awards(Cursor& cur, const Request& req, bool plain, const Paging& pg) {
  std::string where = " WHERE 1=1";
  Args args;
  if (std::string q = query_text(req, "q"); !q.empty()) {
    where += " AND (name LIKE %s OR id_card LIKE %s OR party_branch LIKE %s OR award_title LIKE %s)";
    args.insert(args.end(), 4, contains_pattern(q));
  }
  if (std::string year = query_text(req, "year"); is_digits(year)) {
    where += " AND award_year = %s";
    args.push_back(std::stoll(year));
  }
  auto page = count_and_page(cur, "*", "party_excellent_awards", where, std::move(args), "award_year DESC, id DESC", pg);
  for (Json& row : page.rows) row["id_card"] = Services::mask_id_card(as_text(row["id_card"]), plain);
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

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  // Every route makes sure the module's tables exist before its own block.
  auto reader = [&s](const Request& req) {
    RequestUser user = s.current_user(req);
    ensure_party_schema(s);
    return user;
  };
  auto writer = [&s](const Request& req) {
    RequestUser user = s.require_write(req);
    ensure_party_schema(s);
    return user;
  };

  app.get("/api/party/summary", [&s, reader](Request& req) -> Reply {
    reader(req);
    return with_db(s.db, party_summary);
  });

  app.get("/api/party-branches", [&s, reader](Request& req) -> Reply {
    reader(req);
    std::string q = query_text(req, "q");
    return with_db(s.db, [&](Cursor& cur) { return list_branches(cur, q); });
  });

  app.post("/api/party-branches", [&s, writer](Request& req) {
    RequestUser user = writer(req);
    Args v = branch_values(req.json());
    std::int64_t id = with_db(s.db, [&](Cursor& cur) {
      refuse_taken_name(cur, v[0], 0);
      cur.execute(
          "INSERT INTO party_branches (name, code, secretary_name, phone, address, remark, sort_order)"
          " VALUES (%s, %s, %s, %s, %s, %s, %s)",
          v);
      return cur.lastrowid();
    });
    return Reply(Json{{"id", id}}).log({user.id, "create", "party_branches", id, v[0]});
  });

  app.put("/api/party-branches/{bid:int}", [&s, writer](Request& req) {
    RequestUser user = writer(req);
    std::int64_t bid = req.int_param("bid");
    Args v = branch_values(req.json());
    with_db(s.db, [&](Cursor& cur) {
      if (!find_branch(cur, bid)) throw HttpError(404, "党支部不存在");
      refuse_taken_name(cur, v[0], bid);
      Args args = v;
      args.push_back(bid);
      cur.execute(
          "UPDATE party_branches SET name = %s, code = %s, secretary_name = %s, phone = %s, address = %s,"
          " remark = %s, sort_order = %s, updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
          args);
      // Members carry the branch name as text too; awards keep the text they were given.
      cur.execute("UPDATE party_members SET party_branch = %s WHERE party_branch_id = %s", {v[0], bid});
    });
    return Reply(Json{{"ok", true}}).log({user.id, "update", "party_branches", bid, v[0]});
  });

  app.del("/api/party-branches/{bid:int}", [&s, writer](Request& req) {
    RequestUser user = writer(req);
    std::int64_t bid = req.int_param("bid");
    std::string name = with_db(s.db, [&](Cursor& cur) {
      auto branch = find_branch(cur, bid);
      if (!branch) throw HttpError(404, "党支部不存在");
      if (cur.execute("SELECT id FROM party_members WHERE party_branch_id = %s LIMIT 1", {bid}).fetchone())
        throw HttpError(400, "支部下仍有党员/积极分子，请先调整后再删除");
      cur.execute("DELETE FROM party_branches WHERE id = %s", {bid});
      return as_text((*branch)["name"]);
    });
    return Reply(Json{{"ok", true}}).log({user.id, "delete", "party_branches", bid, name});
  });

  app.get("/api/party/members", [&s, reader](Request& req) -> Reply {
    bool plain = Services::can_see_plain(reader(req), online_flag(req));
    Paging pg = paging(req, 50, 500);
    return with_db(s.db, [&](Cursor& cur) { return party_members(cur, req, plain, pg); });
  });

  app.get("/api/party-awards", [&s, reader](Request& req) -> Reply {
    bool plain = Services::can_see_plain(reader(req), online_flag(req));
    Paging pg = paging(req, 50, 500);
    return with_db(s.db, [&](Cursor& cur) { return party_awards(cur, req, plain, pg); });
  });

  app.post("/api/party-awards", [&s, writer](Request& req) {
    RequestUser user = writer(req);
    Json rec = award_record(req.json());
    std::int64_t id = with_db(s.db, [&](Cursor& cur) {
      fill_from_member(cur, rec);
      if (rec["name"].get<std::string>().empty()) throw HttpError(400, "请填写姓名或选择党员");
      cur.execute(
          "INSERT INTO party_excellent_awards (party_member_id, resident_id, name, id_card, party_branch, award_year,"
          " award_title, award_level, award_date, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
          award_args(rec));
      return cur.lastrowid();
    });
    std::string detail = as_text(rec["award_year"]) + as_text(rec["award_title"]) + ":" + as_text(rec["name"]);
    return Reply(Json{{"id", id}}).log({user.id, "create", "party_excellent_awards", id, detail});
  });

  app.put("/api/party-awards/{aid:int}", [&s, writer](Request& req) {
    RequestUser user = writer(req);
    std::int64_t aid = req.int_param("aid");
    Json rec = award_record(req.json());
    if (rec["name"].get<std::string>().empty()) throw HttpError(400, "请填写姓名");
    with_db(s.db, [&](Cursor& cur) {
      if (!find_award(cur, aid)) throw HttpError(404, "记录不存在");
      Args args = award_args(rec);
      args.push_back(aid);
      cur.execute(
          "UPDATE party_excellent_awards SET party_member_id = %s, resident_id = %s, name = %s, id_card = %s,"
          " party_branch = %s, award_year = %s, award_title = %s, award_level = %s, award_date = %s, remark = %s,"
          " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
          args);
    });
    return Reply(Json{{"ok", true}}).log({user.id, "update", "party_excellent_awards", aid, as_text(rec["name"])});
  });

  app.del("/api/party-awards/{aid:int}", [&s, writer](Request& req) {
    RequestUser user = writer(req);
    std::int64_t aid = req.int_param("aid");
    std::string name = with_db(s.db, [&](Cursor& cur) {
      auto award = find_award(cur, aid);
      if (!award) throw HttpError(404, "记录不存在");
      cur.execute("DELETE FROM party_excellent_awards WHERE id = %s", {aid});
      return as_text((*award)["name"]);
    });
    return Reply(Json{{"ok", true}}).log({user.id, "delete", "party_excellent_awards", aid, name});
  });
}

}  // namespace helin::party
