/*
 * Fixes the server's clock and builds test rows up from one generic insert: a household makes its
 * house first, and a resident takes the household id it is given. The row helpers write through
 * the fixture's sql(), while get_ordered() goes through the API.
 */
#include "tests/support/register_seed.h"

#include <gtest/gtest.h>

#include <ctime>

namespace helin::test {

std::chrono::system_clock::time_point noon_on(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  // Lets mktime work out whether summer time holds that day; 0 would shift noon by an hour where
  // it does.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

void SeededApiTest::set_today(const std::string& today) {
  server_->services().clock.set(
      noon_on(std::stoi(today.substr(0, 4)), std::stoi(today.substr(5, 2)), std::stoi(today.substr(8, 2))));
}

void SeededApiTest::add_row(const std::string& table, const Json& values) {
  std::string cols, marks;
  Args args;
  for (const auto& [k, v] : values.items()) {
    // Columns and marks grow in step with args, so {a: 1, b: 2} gives (a, b) VALUES (%s, %s).
    // Names go into the statement as they are; only values are bound.
    cols += (cols.empty() ? "" : ", ") + k;
    marks += marks.empty() ? "%s" : ", %s";
    args.push_back(v);
  }
  sql("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")", args);
}

std::int64_t SeededApiTest::insert(const std::string& table, const Json& values) {
  add_row(table, values);
  // Finds the new row as long as its id is the table's highest.
  auto rows = sql("SELECT MAX(id) AS id FROM " + table);
  return rows.empty() ? 0 : as_int(rows[0]["id"]);
}

std::int64_t SeededApiTest::house(const std::string& building, const std::string& room) {
  return insert("houses", {{"building", building}, {"unit", "1单元"}, {"room_no", room}, {"address", building + room}});
}

std::int64_t SeededApiTest::household(const std::string& building, const Json& extra) {
  Json v = {{"house_id", house(building)}, {"household_no", "H"}, {"head_name", "户主"}};
  v.update(extra);
  return insert("households", v);
}

std::int64_t SeededApiTest::resident(const Json& household_id, const Json& extra) {
  Json v = {{"household_id", household_id}, {"name", "村民"}, {"life_status", "在世"}};
  // Keys in extra replace the defaults above.
  v.update(extra);
  return insert("residents", v);
}

nlohmann::ordered_json SeededApiTest::get_ordered(const std::string& path, const std::string& token) {
  auto r = call("GET", path, token);
  EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : std::string("no reply"));
  if (!r) return nullptr;
  return nlohmann::ordered_json::parse(r->body);
}

}  // namespace helin::test
