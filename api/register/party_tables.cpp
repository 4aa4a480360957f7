/*
 * Holds the SQL for party branches, the counts of their members, and the yearly awards. The list
 * reads put a WHERE clause together from optional filters and collect the bound values beside it,
 * so the values must be appended in the order in which their marks stand in the finished
 * statement. The writes take their values as a ready list in column order. Members point to a
 * branch by id and also carry its name as text, which a rename has to carry along.
 */
#include "api/register/party_tables.h"

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/party_status.h"

namespace helin::party_tables {

namespace {

// Four counts per branch over the roster; an empty or unknown stored status
// counts only in member_count.
std::string branch_counts_sql(Args& args) {
  std::string sql = "SELECT party_branch_id, COUNT(*) AS member_count";
  // Paired with PARTY_STATUSES by index, so the order here must follow the order there.
  const char* names[] = {"full_count", "probation_count", "activist_count"};
  for (size_t i = 0; i < PARTY_STATUSES.size(); ++i) {
    auto spellings = party_status_spellings(PARTY_STATUSES[i], false);
    sql += ", SUM(CASE WHEN party_status IN " + placeholders(spellings.size()) + " THEN 1 ELSE 0 END) AS " + names[i];
    // Appended in the same pass that writes the marks, which keeps both in step across the three
    // sums.
    args.insert(args.end(), spellings.begin(), spellings.end());
  }
  // Members without a branch are left out, and a branch without members gets no row at all.
  return sql + " FROM party_members WHERE party_branch_id IS NOT NULL GROUP BY party_branch_id";
}

// The statement must name its count n and have no GROUP BY: such a COUNT(*) returns one row even
// over an empty table, so the row is read without a check.
std::int64_t party_count(Cursor& cur, const std::string& sql, const Args& args = {}) {
  return as_int((*cur.execute(sql, args).fetchone())["n"]);
}

// party_members' later columns and the two tables of the party page.
void create_party_tables(Cursor& cur) {
  upkeep::party_branches_table(cur);
  upkeep::party_excellent_awards_table(cur);
  upkeep::party_members_columns(cur);
}

SchemaOnce party_tables_step(create_party_tables);

}  // namespace

// A branch without members still comes back, through the LEFT JOIN, with null and not 0 in its
// four counts.
std::vector<Json> branches_with_counts(Cursor& cur, const std::string& search, const Args& search_args) {
  Args args;
  std::string counts = branch_counts_sql(args);
  // The counts subquery stands in FROM, ahead of the WHERE, so its values come first and the
  // search values after them.
  args.insert(args.end(), search_args.begin(), search_args.end());
  std::string where = search.empty() ? "" : " WHERE " + search;
  return cur
      .execute("SELECT b.*, c.member_count, c.full_count, c.probation_count, c.activist_count"
               " FROM party_branches b LEFT JOIN (" +
                   counts + ") c ON c.party_branch_id = b.id" + where + " ORDER BY b.sort_order, b.id",
               args)
      .fetchall();
}

// Returns every branch of that name, since names are not taken to be unique.
std::vector<Json> branches_named(Cursor& cur, const std::string& name) {
  return cur.execute("SELECT id, name FROM party_branches WHERE name = %s", {name}).fetchall();
}

std::optional<Json> find_branch(Cursor& cur, std::int64_t bid) {
  return cur.execute("SELECT id, name FROM party_branches WHERE id = %s", {bid}).fetchone();
}

// Among branches of the same name the lowest id wins. A new branch gets its name only; the other
// columns take the table's defaults.
std::int64_t branch_named_or_new(Cursor& cur, const std::string& name) {
  auto row = cur.execute("SELECT id FROM party_branches WHERE name = %s ORDER BY id LIMIT 1", {name}).fetchone();
  return row ? as_int((*row)["id"]) : cur.execute("INSERT INTO party_branches (name) VALUES (%s)", {name}).lastrowid();
}

// Takes seven values in the order of the columns listed.
std::int64_t insert_branch(Cursor& cur, const Args& values) {
  cur.execute(
      "INSERT INTO party_branches (name, code, secretary_name, phone, address, remark, sort_order)"
      " VALUES (%s, %s, %s, %s, %s, %s, %s)",
      values);
  return cur.lastrowid();
}

// Takes the same seven values as insert_branch; the id is appended to a copy because its mark
// stands last.
void update_branch(Cursor& cur, std::int64_t bid, const Args& values) {
  Args args = values;
  args.push_back(bid);
  cur.execute(
      "UPDATE party_branches SET name = %s, code = %s, secretary_name = %s, phone = %s, address = %s,"
      " remark = %s, sort_order = %s, updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
}

// Rewrites the name text kept on the members of the branch. update_branch does not do this, so
// without this call the members would go on showing the old name.
void rename_branch_members(Cursor& cur, std::int64_t bid, const Json& name) {
  cur.execute("UPDATE party_members SET party_branch = %s WHERE party_branch_id = %s", {name, bid});
}

// One member is enough for the answer, so LIMIT 1 stops the search there.
bool branch_has_members(Cursor& cur, std::int64_t bid) {
  return cur.execute("SELECT id FROM party_members WHERE party_branch_id = %s LIMIT 1", {bid}).fetchone().has_value();
}

// Leaves the members alone; branch_has_members tells beforehand whether any still point to the
// branch.
void delete_branch(Cursor& cur, std::int64_t bid) { cur.execute("DELETE FROM party_branches WHERE id = %s", {bid}); }

// Groups by the text as stored, so several rows can mean one status, and null forms a group of its
// own.
std::vector<Json> members_per_status(Cursor& cur) {
  return cur.execute("SELECT party_status, COUNT(*) AS n FROM party_members GROUP BY party_status").fetchall();
}

std::int64_t branch_count(Cursor& cur) { return party_count(cur, "SELECT COUNT(*) AS n FROM party_branches"); }

// Without a year the awards of all years are counted.
std::int64_t award_count(Cursor& cur, std::optional<std::int64_t> year) {
  if (year) return party_count(cur, "SELECT COUNT(*) AS n FROM party_excellent_awards WHERE award_year = %s", {*year});
  return party_count(cur, "SELECT COUNT(*) AS n FROM party_excellent_awards");
}

CountedPage members_page(Cursor& cur, const MemberFilter& f, const Paging& pg) {
  std::string where = " WHERE 1=1";
  // The search clause is the first to bring marks into the WHERE, so its values open the list and
  // each later filter appends its own.
  Args args = f.search_args;
  if (!f.search.empty()) where += " AND " + f.search;
  if (f.status_spellings) {
    // Null statuses match no filter: IN never matches null.
    where += " AND party_status IN " + placeholders(f.status_spellings->size());
    args.insert(args.end(), f.status_spellings->begin(), f.status_spellings->end());
  }
  if (f.branch_id) {
    where += " AND party_branch_id = %s";
    args.push_back(*f.branch_id);
  }
  return count_and_page(cur, "*", "party_members", where, std::move(args), "party_branch, party_status, id DESC", pg);
}

// Reads the member's details that an award row stores as its own copy.
std::optional<Json> member_for_award(Cursor& cur, const Json& member_id) {
  return cur.execute("SELECT name, id_card, party_branch, resident_id FROM party_members WHERE id = %s", {member_id})
      .fetchone();
}

CountedPage awards_page(Cursor& cur, const AwardFilter& f, const Paging& pg) {
  std::string where = " WHERE 1=1";
  Args args = f.search_args;
  if (!f.search.empty()) where += " AND " + f.search;
  if (f.year) {
    where += " AND award_year = %s";
    args.push_back(*f.year);
  }
  // The id breaks ties within a year, which keeps the order fixed from page to page.
  return count_and_page(cur, "*", "party_excellent_awards", where, std::move(args), "award_year DESC, id DESC", pg);
}

std::optional<Json> find_award(Cursor& cur, std::int64_t aid) {
  return cur.execute("SELECT id, name FROM party_excellent_awards WHERE id = %s", {aid}).fetchone();
}

// Takes ten values in the order of the columns listed, starting with the member's id.
std::int64_t insert_award(Cursor& cur, const Args& values) {
  cur.execute(
      "INSERT INTO party_excellent_awards (party_member_id, resident_id, name, id_card, party_branch, award_year,"
      " award_title, award_level, award_date, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      values);
  return cur.lastrowid();
}

// Takes the ten values of insert_award in the same order; the award's id follows as the eleventh,
// for the WHERE.
void update_award(Cursor& cur, std::int64_t aid, const Args& values) {
  Args args = values;
  args.push_back(aid);
  cur.execute(
      "UPDATE party_excellent_awards SET party_member_id = %s, resident_id = %s, name = %s, id_card = %s,"
      " party_branch = %s, award_year = %s, award_title = %s, award_level = %s, award_date = %s, remark = %s,"
      " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
}

void delete_award(Cursor& cur, std::int64_t aid) {
  cur.execute("DELETE FROM party_excellent_awards WHERE id = %s", {aid});
}

}  // namespace helin::party_tables
