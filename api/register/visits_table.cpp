/*
 * Stores visit records and reads them back with the names of the household, resident and operator
 * they point at. Those names are looked up at read time, so a visit shows the present name and
 * stays listed, with a null name, when the row it points at is gone. Visits of one day are ordered
 * by id, the newest first. insert records the operator and update leaves that column alone.
 */
#include "api/register/visits_table.h"

namespace helin::visits_table {

CountedPage list_page(Cursor& cur, const ListFilter& f, const Paging& pg) {
  // The always-true start lets each filter add " AND ..." without knowing whether it is the first.
  // Arguments must be pushed in the order of their placeholders: household 12 with a text gives 12
  // first, then what text_search appends.
  std::string where = " WHERE 1=1";
  Args args;
  if (f.household_id != 0) {
    where += " AND v.household_id = %s";
    args.push_back(f.household_id);
  }
  if (f.resident_id != 0) {
    where += " AND v.resident_id = %s";
    args.push_back(f.resident_id);
  }
  // The household's head and the resident's name are matched through
  // subqueries, so neither the count nor the page joins every visit.
  std::string any = text_search(
      f.q,
      {"v.reason", "v.result", "v.staff_name",
       SearchColumn::condition("v.household_id IN (SELECT id FROM households WHERE " + like("head_name") + ")"),
       SearchColumn::condition("v.resident_id IN (SELECT id FROM residents WHERE " + like("name") + ")")},
      true, args);
  // An empty clause adds no condition, so the list is then filtered by the ids alone.
  if (!any.empty()) where += " AND " + any;
  return count_and_page(cur,
                        "v.*, (SELECT h.head_name FROM households h WHERE h.id = v.household_id) AS head_name,"
                        " (SELECT h.household_no FROM households h WHERE h.id = v.household_id) AS household_no,"
                        " (SELECT r.name FROM residents r WHERE r.id = v.resident_id) AS resident_name,"
                        " (SELECT u.display_name FROM users u WHERE u.id = v.user_id) AS operator_name",
                        "visit_records v", where, std::move(args), "v.visit_date DESC, v.id DESC", pg);
}

std::vector<Json> newest_of_household(Cursor& cur, std::int64_t hid) {
  return cur
      .execute("SELECT v.*, r.name AS resident_name, u.display_name AS operator_name "
               "FROM visit_records v LEFT JOIN residents r ON r.id = v.resident_id "
               "LEFT JOIN users u ON u.id = v.user_id WHERE v.household_id = %s "
               "ORDER BY v.visit_date DESC, v.id DESC LIMIT 50",
               {hid})
      .fetchall();
}

// Null covers two cases: no such resident, and a resident whose household_id is null.
Json household_of_resident(Cursor& cur, std::int64_t resident_id) {
  auto row = cur.execute("SELECT household_id FROM residents WHERE id = %s", {resident_id}).fetchone();
  return row ? (*row)["household_id"] : Json();
}

// `user_id` fills the tenth placeholder, so `values` must hold exactly nine, in the order of the
// columns below.
std::int64_t insert(Cursor& cur, const Args& values, std::int64_t user_id) {
  Args args = values;
  args.push_back(user_id);
  cur.execute(
      "INSERT INTO visit_records (household_id, resident_id, visit_date, visit_type, reason, result,"
      " next_follow_date, staff_name, remark, user_id) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      args);
  return cur.lastrowid();
}

// update returns nothing about whether a row matched, so this is how a caller tells a missing
// visit.
bool exists(Cursor& cur, std::int64_t vid) {
  return cur.execute("SELECT id FROM visit_records WHERE id = %s", {vid}).fetchone().has_value();
}

void update(Cursor& cur, std::int64_t vid, const Args& values) {
  Args args = values;
  args.push_back(vid);
  cur.execute(
      "UPDATE visit_records SET household_id = %s, resident_id = %s, visit_date = %s, visit_type = %s, reason = %s,"
      " result = %s, next_follow_date = %s, staff_name = %s, remark = %s WHERE id = %s",
      args);
}

std::int64_t remove(Cursor& cur, std::int64_t vid) {
  cur.execute("DELETE FROM visit_records WHERE id = %s", {vid});
  return cur.rowcount();
}

// The test is strict: with today 2024-05-10, a follow-up due on 2024-05-09 is listed and one due
// on the 10th is not. The LEFT JOIN keeps a visit without a household, its head and number null.
std::vector<Json> overdue_follow_ups(Cursor& cur, const std::string& today, std::int64_t limit) {
  return cur
      .execute("SELECT v.id, v.next_follow_date, v.visit_type, v.reason, h.head_name, h.household_no"
               " FROM visit_records v LEFT JOIN households h ON h.id = v.household_id"
               " WHERE v.next_follow_date IS NOT NULL AND v.next_follow_date < %s"
               " ORDER BY v.next_follow_date, v.id LIMIT %s",
               {today, limit})
      .fetchall();
}

// The bound is inclusive: a visit dated on `date` itself counts.
std::int64_t visits_since(Cursor& cur, const std::string& date) {
  auto row = cur.execute("SELECT COUNT(*) AS n FROM visit_records WHERE visit_date >= %s", {date}).fetchone();
  return row ? as_int((*row)["n"]) : 0;
}

}  // namespace helin::visits_table
