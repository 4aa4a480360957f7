/*
 * Builds the SQL for one table and runs it on the cursor passed in, so nothing is kept between
 * calls. Values travel as arguments matched to the %s marks by position, which makes the order of
 * each argument list part of its statement. Single-row reads hand back an optional that is empty
 * when no row matches, while the paged list leaves counting and slicing to count_and_page.
 */
#include "api/register/houses_table.h"

#include "common/text.h"

namespace helin::houses_table {

std::optional<Json> find(Cursor& cur, std::int64_t hid) {
  return cur.execute("SELECT * FROM houses WHERE id = %s", {hid}).fetchone();
}

bool exists(Cursor& cur, std::int64_t hid) {
  return cur.execute("SELECT id FROM houses WHERE id = %s", {hid}).fetchone().has_value();
}

std::int64_t insert_form(Cursor& cur, const Args& values) {
  return cur
      .execute(
          "INSERT INTO houses (building, unit, room_no, address, remark, lat, lng) VALUES (%s, %s, %s, %s, %s, %s, %s)",
          values)
      .lastrowid();
}

void update_form(Cursor& cur, std::int64_t hid, const Args& values) {
  Args args = values;
  // The id goes last because the WHERE mark follows the seven SET marks; `values` must therefore
  // hold exactly seven entries.
  args.push_back(hid);
  cur.execute(
      "UPDATE houses SET building = %s, unit = %s, room_no = %s, address = %s, remark = %s, lat = %s, lng = %s "
      "WHERE id = %s",
      args);
}

Json set_location(Cursor& cur, std::int64_t hid, const Json& lat, const Json& lng) {
  cur.execute("UPDATE houses SET lat = %s, lng = %s WHERE id = %s", {lat, lng, hid});
  return *cur.execute("SELECT lat, lng FROM houses WHERE id = %s", {hid}).fetchone();
}

void remove(Cursor& cur, std::int64_t hid) { cur.execute("DELETE FROM houses WHERE id = %s", {hid}); }

void insert_imported(Cursor& cur, const std::string& building, const std::string& unit, const std::string& room_no,
                     const std::string& address, const std::string& remark) {
  cur.execute("INSERT INTO houses (building, unit, room_no, address, remark) VALUES (%s, %s, %s, %s, %s)",
              {building, unit, room_no, address, remark});
}

CountedPage list_page(Cursor& cur, const std::string& q, const std::string& building, const Paging& page) {
  Args args;
  // The always-true condition lets either filter, both or none be added with a plain AND.
  std::string where = " WHERE 1 = 1";
  if (std::string any = text_search(q, {"building", "unit", "room_no", "address"}, true, args); !any.empty())
    where += " AND " + any;
  if (std::string b = trim_copy(building); !b.empty()) {
    where += " AND " + like("building");
    // Pushed only together with its clause, and after the search's values, so that arguments and
    // marks stay in step.
    args.push_back(contains_pattern(b));
  }
  return count_and_page(cur, "*", "houses", where, std::move(args), "id DESC", page);
}

std::vector<Json> by_place(Cursor& cur, std::int64_t limit, bool marked_only) {
  // The limit is an integer written out as digits, so it needs no argument. Ending the order with
  // id keeps houses of equal building, unit and room in a fixed order, and so the cut at the limit
  // too.
  return cur
      .execute(std::string("SELECT id, building, unit, room_no, address, remark, lat, lng FROM houses ") +
               (marked_only ? "WHERE lat IS NOT NULL AND lng IS NOT NULL" : "") +
               " ORDER BY building, unit, room_no, id LIMIT " + std::to_string(limit))
      .fetchall();
}

std::optional<std::int64_t> count(Cursor& cur) {
  auto all = cur.execute("SELECT COUNT(*) AS n FROM houses").fetchone();
  // An empty table still yields a row with n = 0, so nullopt is distinct from zero houses.
  if (!all) return std::nullopt;
  return as_int((*all)["n"]);
}

}  // namespace helin::houses_table
