/*
 * Runs the statements that write disputes and the query behind their list. Writers take the column
 * values as one positional list and append the final argument themselves, so the caller's order
 * must match the SQL. The list query collects optional clauses and their arguments in step, then
 * has count_and_page run them over disputes joined to the names it shows.
 */
#include "api/register/disputes_table.h"

namespace helin::disputes_table {

std::int64_t insert(Cursor& cur, const Args& values, std::int64_t user_id) {
  // The 14 values in kColumns order are followed by user_id, which fills the 15th placeholder.
  Args args = values;
  args.push_back(user_id);
  cur.execute(
      "INSERT INTO disputes (title, category, status, household_id, resident_id, grid_id, contact_name,"
      " contact_phone, content, result, handler_name, remark, occur_date, close_date, user_id)"
      " VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      args);
  // Read before the cursor runs another statement, which could replace the id.
  return cur.lastrowid();
}

void update(Cursor& cur, std::int64_t did, const Args& values) {
  Args args = values;
  // The id goes last, for the WHERE. user_id is not among the columns set, so an edit leaves the
  // dispute with the user who recorded it.
  args.push_back(did);
  cur.execute(
      "UPDATE disputes SET title = %s, category = %s, status = %s, household_id = %s, resident_id = %s,"
      " grid_id = %s, contact_name = %s, contact_phone = %s, content = %s, result = %s, handler_name = %s,"
      " remark = %s, occur_date = %s, close_date = %s WHERE id = %s",
      args);
}

bool exists(Cursor& cur, std::int64_t did) {
  return cur.execute("SELECT id FROM disputes WHERE id = %s", {did}).fetchone().has_value();
}

void remove(Cursor& cur, std::int64_t did) { cur.execute("DELETE FROM disputes WHERE id = %s", {did}); }

CountedPage list_page(Cursor& cur, const ListFilter& filter, const Paging& pg) {
  std::string where = " WHERE 1=1";
  Args args;
  if (!filter.q.empty()) {
    where += " AND (" + like("d.title") + " OR " + like("d.content") + " OR " + like("d.handler_name") + " OR " +
             like("h.head_name") + ")";
    // One pattern for each of the four like() conditions above; searching another column means
    // raising this count too. A dispute without a household has a NULL head_name, which does not
    // stop the other three from matching.
    args.insert(args.end(), 4, contains_pattern(filter.q));
  }
  if (!filter.status.empty()) {
    where += " AND d.status = %s";
    args.push_back(filter.status);
  }
  if (!filter.category.empty()) {
    where += " AND d.category = %s";
    args.push_back(filter.category);
  }
  if (filter.mine_of) {
    where += " AND (d.user_id = %s OR d.grid_id IN (SELECT grid_id FROM grid_staff WHERE user_id = %s))";
    // Bound twice, once as the recorder and once as grid staff.
    args.push_back(*filter.mine_of);
    args.push_back(*filter.mine_of);
  }
  // LEFT JOINs keep disputes that have no household, grid or resident, with null names. The
  // households join also serves the head-name search, so it must stay even if the shown columns
  // change.
  return count_and_page(cur,
                        "d.*, h.head_name AS head_name, h.household_no AS household_no, g.name AS grid_name,"
                        " r.name AS resident_name",
                        "disputes d LEFT JOIN households h ON h.id = d.household_id"
                        " LEFT JOIN grids g ON g.id = d.grid_id LEFT JOIN residents r ON r.id = d.resident_id",
                        where, std::move(args), "d.id DESC", pg);
}

}  // namespace helin::disputes_table
