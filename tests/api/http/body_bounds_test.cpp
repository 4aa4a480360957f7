// Every body field carries its column's bound: over-long text and numbers a
// column cannot hold get the same 422, naming the field, on SQLite and on
// MariaDB in strict mode (which would otherwise fail the insert with a 500),
// and nothing is stored. Values at the bound are stored on both.
#include <gtest/gtest.h>

#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

std::string chars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "字";
  return s;
}

class BodyBounds : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    sql("INSERT INTO households (household_no, head_name) VALUES ('H-1', '李梅')");
    hid_ = as_int(sql("SELECT id FROM households").at(0)["id"]);
    sql("INSERT INTO residents (household_id, name, gender) VALUES (%s, '李梅', '女')", {hid_});
    rid_ = as_int(sql("SELECT id FROM residents").at(0)["id"]);
  }
  std::int64_t hid_ = 0, rid_ = 0;
};

TEST_P(BodyBounds, OutOfBoundValuesAreRefusedAlikeOnBothStores) {
  const Json resident = {{"name", "王五"}};
  auto with = [](Json body, const char* field, Json value) {
    body[field] = std::move(value);
    return body;
  };
  struct Case {
    std::string method, path;
    Json body;
    std::string field, table;
  } cases[] = {
      {"POST", "/api/houses", {{"building", chars(65)}}, "building", "houses"},
      {"POST", "/api/houses", {{"remark", chars(501)}}, "remark", "houses"},
      {"POST", "/api/houses", {{"lat", 1e9}, {"lng", 1}}, "lat", "houses"},
      {"POST", "/api/households", {{"head_name", chars(65)}}, "head_name", "households"},
      {"POST", "/api/households", {{"land_area", 1e12}}, "land_area", "households"},
      {"POST", "/api/households", {{"house_id", 1e300}}, "house_id", "households"},
      {"POST", "/api/households", {{"group_id", 3000000000LL}}, "group_id", "households"},
      {"PUT", "/api/households/" + std::to_string(hid_) + "/land-area", {{"land_area", 1e12}}, "land_area", ""},
      {"POST", "/api/residents", with(resident, "name", chars(100)), "name", "residents"},
      {"POST", "/api/residents", with(resident, "phone", chars(65)), "phone", "residents"},
      {"POST", "/api/residents", with(resident, "household_id", 1e300), "household_id", "residents"},
      {"POST", "/api/residents", with(resident, "dibao_member_count", 3000000000LL), "dibao_member_count",
       "residents"},
      {"POST", "/api/residents", with(with(resident, "is_disabled", true), "disability_nursing_amount", 1e11),
       "disability_nursing_amount", "residents"},
      {"POST", "/api/veterans", {{"resident_id", rid_}, {"military_type", chars(65)}}, "military_type", "veterans"},
      {"POST", "/api/veterans", {{"resident_id", 1e300}}, "resident_id", "veterans"},
      {"POST", "/api/dibao_households", {{"household_id", hid_}, {"monthly_amount", 1e11}}, "monthly_amount",
       "dibao_households"},
      {"POST", "/api/only_children", {{"resident_id", rid_}, {"certificate_no", chars(65)}}, "certificate_no", ""},
      {"POST", "/api/only_children", {{"resident_id", -1}}, "resident_id", ""},
      {"POST", "/api/groups", {{"name", chars(65)}}, "name", "village_groups"},
      {"POST", "/api/groups", {{"name", "一组"}, {"sort_order", 3000000000LL}}, "sort_order", "village_groups"},
      {"POST", "/api/party-branches", {{"name", chars(101)}}, "name", ""},
      {"POST", "/api/party-awards", {{"name", "甲"}, {"award_year", 3000000000LL}}, "award_year", ""},
  };
  auto count = [&](const std::string& table) {
    return table.empty() ? 0 : as_int(sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.field);
    std::int64_t before = count(c.table);
    Json reply = c.method == "POST" ? post(c.path, c.body, staff_, 422) : put(c.path, c.body, staff_, 422);
    ASSERT_TRUE(reply["detail"].is_array()) << reply.dump();
    EXPECT_EQ(reply["detail"][0]["loc"], Json({"body", c.field}));
    EXPECT_EQ(count(c.table), before);
  }
}

TEST_P(BodyBounds, ValuesAtTheBoundAreStoredOnBothStores) {
  post("/api/houses", {{"building", chars(64)}, {"lat", 999.9999999}, {"lng", -999.9999999}}, staff_);
  post("/api/households", {{"head_name", chars(64)}, {"land_area", 99999999.5}}, staff_);
  // The household must be there: a reference to none is refused.
  sql("INSERT INTO households (id, household_no, head_name) VALUES (2147483647, 'H-MAX', '末户')");
  post("/api/residents", {{"name", chars(64)}, {"household_id", 2147483647}}, staff_);
  post("/api/groups", {{"name", chars(64)}, {"sort_order", -2147483648LL}}, staff_);
  EXPECT_DOUBLE_EQ(as_double(sql("SELECT land_area FROM households WHERE land_area > 1").at(0)["land_area"]),
                   99999999.5);
}

// A value copied from the register into a narrower roster column (a
// civil-relief name keeps 50 characters, the register 64) is refused as the
// field would be, not stored on one store and failed on the other.
TEST_P(BodyBounds, CopiedValuesMustFitTheRosterToo) {
  sql("UPDATE residents SET name = %s WHERE id = %s", {chars(60), rid_});
  Json reply = post("/api/only_children", {{"resident_id", rid_}}, staff_, 422);
  EXPECT_EQ(reply["detail"][0]["loc"], Json({"body", "name"}));
  EXPECT_TRUE(get("/api/only_children", admin_)["items"].empty());
  post("/api/veterans", {{"resident_id", rid_}}, staff_);  // the core roster column holds 64
}

HELIN_BOTH_STORES(BodyBounds);

}  // namespace
}  // namespace helin::test
