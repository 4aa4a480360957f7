// The statistics screen over HTTP on both stores, today fixed at 2025-01-15.
#include <gtest/gtest.h>

#include "tests/support/register_seed.h"

namespace helin {
namespace {

// Builds a small register through the fixture's helpers and checks the figures the statistics
// screen derives from it, read as a viewer. SetUp pins the date once the base fixture is ready;
// the current month, the trend window and the ages count from that date, so moving it changes the
// expected numbers. Each test inserts its rows first and fetches the screen afterwards.
class ScreenRoute : public test::SeededApiTest {
 protected:
  void SetUp() override {
    SeededApiTest::SetUp();
    // A skip in the base SetUp ends that function alone, so this one must stop as well before it
    // uses a fixture that was not set up.
    if (IsSkipped()) return;
    set_today("2025-01-15");
  }
  Json screen() { return get("/api/screen", viewer_); }
};

TEST_P(ScreenRoute, KeysTotalsAndTrendMonthsAcrossTheYearEnd) {
  std::int64_t hh = household("1栋");
  // The trend is six months ending with the current one, so it opens at 2024-08-01 00:00:00. r1
  // falls on that first second; the next resident, a second earlier, is living but in no month.
  std::int64_t r1 = resident(hh, {{"created_at", "2024-08-01 00:00:00"}});
  resident(hh, {{"created_at", "2024-07-31 23:59:59"}});
  resident(hh, {{"created_at", "2025-01-02 08:00:00"}, {"life_status", "去世"}});
  resident(hh, {{"created_at", "2025-01-02 08:00:00"}, {"deleted_at", "2025-01-03 00:00:00"}});
  // Both rows name r1, and December still shows 1: a decease logged twice for one resident counts
  // once.
  for (const char* at : {"2024-12-31 23:00:00", "2024-12-31 23:00:01"})
    insert("change_logs", {{"entity_type", "resident"}, {"entity_id", r1}, {"action", "decease"}, {"created_at", at}});
  insert("change_logs", {{"entity_type", "household"}, {"entity_id", r1}, {"action", "decease"}, {"created_at", "2024-12-01"}});
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2024-09-30"}});
  // Later than today but in the same month, and still counted in visits_month.
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2025-01-20"}});
  insert("disputes", {{"title", "纠纷"}, {"status", "处理中"}});
  // A null status is not open, so disputes_open stays 1, yet the breakdown lists it under 未知.
  insert("disputes", {{"title", "纠纷"}, {"status", nullptr}});

  auto body = get_ordered("/api/screen", viewer_);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"as_of", "refreshed_at", "totals", "age_groups", "gender", "specials",
                                            "trends", "building_top", "grid_heat", "disputes"}));
  EXPECT_EQ(body["as_of"], "2025-01-15");
  EXPECT_EQ(body["refreshed_at"].get<std::string>().substr(0, 11), "2025-01-15 ");
  EXPECT_EQ(body["totals"].dump(),
            R"({"houses":1,"households":1,"living":2,"deceased":1,"grids":0,"visits_month":1,"disputes_open":1})");
  EXPECT_EQ(body["trends"].dump(),
            R"([{"month":"2024-08","new_residents":1,"visits":0,"decease":0},)"
            R"({"month":"2024-09","new_residents":0,"visits":1,"decease":0},)"
            R"({"month":"2024-10","new_residents":0,"visits":0,"decease":0},)"
            R"({"month":"2024-11","new_residents":0,"visits":0,"decease":0},)"
            R"({"month":"2024-12","new_residents":0,"visits":0,"decease":1},)"
            R"({"month":"2025-01","new_residents":1,"visits":1,"decease":0}])");
  EXPECT_EQ(body["disputes"].dump(), R"([{"label":"处理中","count":1},{"label":"未知","count":1}])");
  EXPECT_EQ(body["specials"][3].dump(), R"({"label":"特困户","count":0})");
}

TEST_P(ScreenRoute, AgesByTheScreensRule) {
  // Without the space and tab the number has 18 characters, with 19800101 as its birth date.
  resident(nullptr, {{"id_card", "110101 19800101\t1234"}});  // blanks inside: 45
  resident(nullptr, {{"birth_date", "2030-01-01"}});          // future: 0
  resident(nullptr, {{"birth_date", "1950-06-01 00:00:00"}});
  resident(nullptr, {{"id_card", "110101500615123"}});        // 15 digits: 1950
  // A future date in the ID number gives no age, while a future birth_date gives 0.
  resident(nullptr, {{"id_card", "110101203001011234"}});     // after today: none
  EXPECT_EQ(screen()["age_groups"],
            Json::parse(R"([{"label":"0-17","count":1},{"label":"18-35","count":0},{"label":"36-59","count":1},)"
                        R"({"label":"60+","count":2},{"label":"未知","count":1}])"));
}

TEST_P(ScreenRoute, BuildingTopTrimsAndLabelsTheUnfilled) {
  for (const char* b : {"1栋", " 1栋", "", "  "}) resident(household(b));
  resident(household("1栋", {{"deleted_at", "2024-01-01 00:00:00"}}));  // through a binned household: 未填
  resident(nullptr);
  // Thirteen more labels, B10 to B22, make fifteen in all. The list stops at twelve, so after the
  // three leaders come B10 to B18, and B19 to B21 drop out.
  for (int i = 0; i < 13; ++i) resident(household("B" + std::to_string(10 + i)));
  resident(household("B22"));
  Json top = screen()["building_top"];
  ASSERT_EQ(top.size(), 12u);
  EXPECT_EQ(top[0], Json({{"label", "未填"}, {"count", 4}}));
  EXPECT_EQ(top[1], Json({{"label", "1栋"}, {"count", 2}}));
  EXPECT_EQ(top[2], Json({{"label", "B22"}, {"count", 2}}));
  EXPECT_EQ(top[3], Json({{"label", "B10"}, {"count", 1}}));  // ties by label
  EXPECT_EQ(top[11]["label"], "B18");
}

TEST_P(ScreenRoute, GridHeatByBuildingRowsAndLiveHouseholds) {
  std::int64_t live = household("1栋"), binned = household("1栋", {{"deleted_at", "2024-01-01 00:00:00"}});
  household("2栋");
  insert("visit_records", {{"household_id", binned}, {"visit_date", "2025-01-02"}});
  insert("visit_records", {{"household_id", live}, {"visit_date", "2024-12-31"}});
  // The binned household's open dispute still counts for the grid, although the household itself
  // is left out of the 2.
  insert("disputes", {{"title", "纠纷"}, {"status", "待处理"}, {"household_id", binned}});
  insert("disputes", {{"title", "纠纷"}, {"status", "已办结"}, {"household_id", live}});
  std::int64_t rows = insert("grids", {{"name", "一片"}});
  add_row("grid_buildings", {{"grid_id", rows}, {"building", "1栋"}});
  add_row("grid_buildings", {{"grid_id", rows}, {"building", "2栋"}});
  add_row("grid_buildings", {{"grid_id", rows}, {"building", ""}});
  // With no grid_buildings rows this grid has no households on the screen, and its rate is 0.0
  // rather than a division by zero.
  std::int64_t text_only = insert("grids", {{"name", "文本"}, {"buildings", "1栋,2栋"}});
  Json heat = screen()["grid_heat"];
  ASSERT_EQ(heat.size(), 2u);
  EXPECT_EQ(heat[0], Json({{"id", rows}, {"name", "一片"}, {"households", 2}, {"visit_rate", 50.0}, {"disputes_open", 1}}));
  EXPECT_EQ(heat[1], Json({{"id", text_only}, {"name", "文本"}, {"households", 0}, {"visit_rate", 0.0}, {"disputes_open", 0}}));
  // The grid list still shows figures for the grid of building text alone.
  Json grids = get("/api/grids", admin_);
  for (const Json& g : grids["items"]) {
    if (as_int(g["id"]) == text_only) {
      // The 3 includes the binned household in 1栋, which the screen's figure leaves out.
      EXPECT_EQ(g["stats"]["households"], 3);
    }
  }
}

HELIN_BOTH_STORES(ScreenRoute);

}  // namespace
}  // namespace helin
