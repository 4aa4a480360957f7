// A route-test fixture for the analytics routes: the ApiTest server with
// "today" fixed, and short helpers that seed houses, households, residents
// and other rows straight into the register.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/api_fixture.h"

namespace helin::test {

// Local noon of a day: a "now" far from any midnight, whatever the zone.
std::chrono::system_clock::time_point noon_on(int y, int m, int d);

class SeededApiTest : public ApiTest {
 protected:
  // Fixes the server's today at `today` ("YYYY-MM-DD").
  void set_today(const std::string& today);
  // Inserts one row of `table` (a name of the test) with `values` (column ->
  // value); insert() returns the new row's id.
  void add_row(const std::string& table, const Json& values);
  std::int64_t insert(const std::string& table, const Json& values);
  std::int64_t house(const std::string& building, const std::string& room = "101");
  // A household on a new house in `building`.
  std::int64_t household(const std::string& building, const Json& extra = Json::object());
  // A resident of `household_id` (null: none) with `extra` columns.
  std::int64_t resident(const Json& household_id, const Json& extra = Json::object());
  // The reply's body parsed keeping its key order.
  nlohmann::ordered_json get_ordered(const std::string& path, const std::string& token);
};

}  // namespace helin::test
