// The house routes over HTTP on both stores.
#include <gtest/gtest.h>

#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Sends requests to the house routes and checks both the reply and what reached the tables, which
// sql() reads directly. Writes go out under staff_ and most reads under viewer_. The op_logs
// checks count rows by position, so a request added earlier in a test shifts the later
// expectations.
class HouseRoutes : public ApiTest {};

TEST_P(HouseRoutes, CoordinatesConvertWithoutRefusal) {
  // Text that is no number is stored as NULL rather than refused, and the good longitude beside it
  // is kept.
  auto id = as_int(post("/api/houses", {{"building", "A"}, {"lat", "北"}, {"lng", 112.5}}, staff_)["id"]);
  auto row = sql("SELECT lat, lng FROM houses WHERE id = %s", {id}).at(0);
  EXPECT_TRUE(row["lat"].is_null());
  EXPECT_DOUBLE_EQ(as_double(row["lng"]), 112.5);
  auto empty = as_int(post("/api/houses", {{"lat", ""}, {"lng", ""}, {"room_no", "102"}}, staff_)["id"]);
  EXPECT_TRUE(sql("SELECT lat FROM houses WHERE id = %s", {empty}).at(0)["lat"].is_null());
  // Leniency stops at the coordinates: a number where building wants text is a 422.
  post("/api/houses", {{"building", 5}}, staff_, 422);
  auto map = get("/api/houses/map?marked_only=true", viewer_);
  // Neither house has a latitude, so none counts as marked, while total still counts both under
  // marked_only.
  EXPECT_EQ(map["marked"], 0);
  EXPECT_EQ(map["total"], 2);
  auto logs = sql("SELECT detail FROM op_logs WHERE action = 'create' ORDER BY id");
  EXPECT_EQ(logs.at(1)["detail"], "102");
}

TEST_P(HouseRoutes, PositionChecksInOrderAndLogs) {
  auto id = std::to_string(as_int(post("/api/houses", {{"address", "幸福路"}}, staff_)["id"]));
  struct Case {
    Json body;
    // The first case breaks both ranges and expects the latitude message, which pins the order of
    // the checks.
    std::string detail;
  } refused[] = {{{{"lat", 90.0000001}, {"lng", 200}}, "纬度无效"},
                 {{{"lat", 10}, {"lng", -180.5}}, "经度无效"},
                 {{{"lng", 112}}, "经纬度需同时填写或同时清空"}};
  for (const auto& c : refused) EXPECT_EQ(put("/api/houses/" + id + "/location", c.body, staff_, 400)["detail"], c.detail);
  // Both bounds are inclusive: exactly 90 and -180 pass, where 90.0000001 was refused.
  auto ok = put("/api/houses/" + id + "/location", {{"lat", 90}, {"lng", -180}}, staff_);
  EXPECT_DOUBLE_EQ(ok["lat"].get<double>(), 90);
  put("/api/houses/" + id + "/location", {{"lat", 28}, {"lng", "112.9386"}}, staff_);
  EXPECT_EQ(get("/api/houses/map?marked_only=1", staff_)["marked"], 1);
  put("/api/houses/" + id + "/location", {{"lat", nullptr}, {"lng", nullptr}}, staff_);
  auto logs = sql("SELECT detail FROM op_logs WHERE action = 'locate' ORDER BY id");
  // One row per accepted save; the three refused ones logged nothing.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0]["detail"], "90.0,-180.0");
  EXPECT_EQ(logs[1]["detail"], "28.0,112.9386");
  EXPECT_EQ(logs[2]["detail"], "clear");
  put("/api/houses/999/location", {{"lat", 1}, {"lng", 1}}, staff_, 404);
}

TEST_P(HouseRoutes, ListFiltersPagesAndDeletes) {
  // Rooms 100 to 104: i = 1 and 3 go to B栋, the other three to A栋.
  for (int i = 0; i < 5; ++i)
    post("/api/houses", {{"building", i % 2 ? "B栋" : "A栋"}, {"room_no", std::to_string(100 + i)}}, staff_);
  auto all = get("/api/houses?page_size=2", viewer_);
  EXPECT_EQ(all["total"], 5);
  EXPECT_EQ(all["items"][0]["room_no"], "104");  // newest first
  EXPECT_EQ(get("/api/houses?building=B", viewer_)["total"], 2);
  EXPECT_EQ(get("/api/houses?q=103", viewer_)["total"], 1);
  auto beyond = get("/api/houses?page=9", viewer_);
  EXPECT_TRUE(beyond["items"].empty());
  EXPECT_EQ(beyond["total"], 5);
  get("/api/houses?page_size=501", viewer_, 422);
  auto id = as_int(all["items"][0]["id"]);
  sql("INSERT INTO households (household_no, house_id) VALUES ('H1', %s)", {id});
  auto path = "/api/houses/" + std::to_string(id);
  put(path, all["items"][0], viewer_, 403);
  put(path, {{"building", "C"}}, staff_);
  // A save that changes nothing must still succeed and not be taken for a missing house.
  put(path, {{"building", "C"}}, staff_);  // the same values again
  del(path, staff_);
  EXPECT_EQ(del(path, staff_, 404)["detail"], "房屋不存在");
  put(path, {{"building", "C"}}, staff_, 404);
  // The household row outlives the deletion of its house.
  EXPECT_EQ(sql("SELECT house_id FROM households").size(), 1u);
}

HELIN_BOTH_STORES(HouseRoutes);

}  // namespace
}  // namespace helin::test
