// The office dashboard over HTTP on both stores, today fixed at 2024-06-15.
#include <gtest/gtest.h>

#include "tests/support/register_seed.h"

namespace helin {
namespace {

// Checks the figures of GET /api/dashboard against rows planted in the database. SetUp() pins
// today to 2024-06-15, so ages and the limits of month and year come out the same on every run.
// Tests insert people, households, visits, disputes and change-log rows, fetch the dashboard as a
// viewer and compare its sections, as dumped text where key order or number format matters. Rows
// add up within a test, so later expectations include earlier inserts.
class DashboardRoute : public test::SeededApiTest {
 protected:
  void SetUp() override {
    SeededApiTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one must stop too before
    // it uses a fixture that may not be ready.
    if (IsSkipped()) return;
    set_today("2024-06-15");
  }
  Json dashboard() { return get("/api/dashboard", viewer_); }
  // label -> count of a list of entries.
  static std::map<std::string, std::int64_t> by_label(const Json& list) {
    std::map<std::string, std::int64_t> out;
    for (const Json& e : list) out[e["label"].get<std::string>()] = as_int(e["count"]);
    return out;
  }
  void change(std::int64_t rid, const std::string& action, const std::string& at) {
    // Written straight to the table, so that created_at can be placed in a chosen month.
    insert("change_logs", {{"entity_type", "resident"}, {"entity_id", rid}, {"action", action}, {"created_at", at}});
  }
};

TEST_P(DashboardRoute, EmptyMonthListsEveryGroupInOrder) {
  // get_ordered keeps the keys as sent; a plain nlohmann json object sorts them and would hide a
  // change of order.
  auto body = get_ordered("/api/dashboard", viewer_);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"as_of", "month_start", "year_start", "totals", "death", "month",
                                            "age_groups", "elderly_stats", "specials", "gender", "disputes",
                                            "grid_heat"}));
  EXPECT_EQ(body["as_of"], "2024-06-15");
  EXPECT_EQ(body["month_start"], "2024-06-01");
  EXPECT_EQ(body["year_start"], "2024-01-01");
  EXPECT_EQ(body["totals"].dump(), R"({"houses":0,"households":0,"residents":0,"deceased":0,"grids":0})");
  EXPECT_EQ(body["month"].dump(),
            R"({"new_residents":0,"new_households":0,"move_in":0,"move_out":0,"decease":0,"visits":0})");
  EXPECT_EQ(body["age_groups"].dump(),
            R"([{"label":"0-17","count":0},{"label":"18-35","count":0},{"label":"36-59","count":0},)"
            R"({"label":"60+","count":0},{"label":"未知","count":0}])");
  EXPECT_EQ(body["elderly_stats"][0].dump(), R"({"label":"60岁及以上","threshold":60,"count":0})");
  EXPECT_EQ(body["elderly_stats"].size(), 5u);
  EXPECT_EQ(body["elderly_stats"][4]["threshold"], 100);
  std::vector<std::string> labels;
  for (const auto& e : body["specials"]) {
    labels.push_back(e["label"]);
    // Compared as text because json treats 0 and 0.0 as equal; with no residents the ratio must
    // still be a floating zero.
    EXPECT_EQ(e["ratio"].dump(), "0.0");
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"军人", "党员", "低保户", "特困户", "残疾人"}));
  EXPECT_EQ(get("/api/dashboard", "", 401)["detail"], "未登录");
}

TEST_P(DashboardRoute, AgesByTheDashboardsRule) {
  struct Case {
    const char* what;
    Json birth_date, id_card;
    const char* group;
    int elderly;  // thresholds reached
  };
  // On 2024-06-15 a birth on 1950-06-01 gives 74, which reaches the first two thresholds. The
  // source of the date matters: 121 years or a future day still lands in an age group when it
  // comes from birth_date, but goes to 未知 when it comes from the ID number.
  const std::vector<Case> cases = {
      {"birth text with a time", "1950-06-01 00:00:00", nullptr, "60+", 2},
      {"turns 18 today", "2006-06-15", nullptr, "18-35", 0},
      {"ID birth part no real day", nullptr, "110101198002301234", "未知", 0},
      {"ID giving 121", nullptr, "110101190306011234", "未知", 0},
      {"birth date giving 121", "1903-06-01", nullptr, "60+", 5},
      {"future birth date", "2030-01-01", nullptr, "0-17", 0},
      {"15-digit number", nullptr, "110101500615123", "60+", 2},
      {"ID birth part after today", nullptr, "110101203001011234", "未知", 0},
      {"ID of 18 characters", nullptr, "110101198001011234", "36-59", 0},
  };
  Json before = dashboard();
  for (const Case& c : cases) {
    // An empty life_status counts as living, since each case expects its resident to show up in a
    // group.
    resident(nullptr, {{"birth_date", c.birth_date}, {"id_card", c.id_card}, {"life_status", ""}});
    Json after = dashboard();
    // Residents of earlier cases stay in the table, so each case looks at the difference from the
    // previous response.
    auto was = by_label(before["age_groups"]), now = by_label(after["age_groups"]);
    for (const auto& [label, n] : now) EXPECT_EQ(n - was[label], label == c.group ? 1 : 0) << c.what << ": " << label;
    // Thresholds rise with the index and are cumulative, so a person who reaches two adds one to
    // entries 0 and 1.
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(as_int(after["elderly_stats"][i]["count"]) - as_int(before["elderly_stats"][i]["count"]),
                static_cast<int>(i) < c.elderly ? 1 : 0)
          << c.what << ": threshold " << i;
    before = after;
  }
}

TEST_P(DashboardRoute, DeathsMovementsAndTotals) {
  std::int64_t hh = household("1栋");
  // Deleted this month: left out of the household total but still counted in new_households, and
  // its house stays in houses.
  household("2栋", {{"deleted_at", "2024-06-02 00:00:00"}});
  insert("households", {{"household_no", "old"}, {"created_at", "2024-05-31 23:59:59"}});
  std::int64_t first_day = resident(hh, {{"life_status", "去世"}, {"death_date", "2024-06-01"}});
  std::int64_t undated = resident(hh, {{"life_status", "去世"}});
  // With no death_date, the decease entry in the log dates the death; two entries for one person
  // must count once.
  change(undated, "decease", "2024-06-03 10:00:00");
  change(undated, "decease", "2024-06-03 10:00:01");
  std::int64_t undated_march = resident(hh, {{"life_status", "去世"}});
  change(undated_march, "decease", "2024-03-03 10:00:00");
  resident(hh, {{"life_status", "去世"}, {"death_date", "2024-06-20"}});  // after today: not yet counted
  resident(hh, {{"life_status", "去世"}, {"death_date", "2023-12-31"}});
  resident(hh, {{"life_status", "去世"}, {"death_date", "2024-06-02"}, {"deleted_at", "2024-06-05 00:00:00"}});
  resident(hh, {{"created_at", "2024-05-31 10:00:00"}});
  resident(hh, {{"deleted_at", "2024-06-05 00:00:00"}});  // new this month though in the bin
  change(first_day, "move_in", "2024-06-04 00:00:00");
  change(first_day, "move_out", "2024-06-04 00:00:00");
  change(first_day, "move_out", "2024-05-04 00:00:00");
  // Later than today but within June, and still counted, whereas a death dated after today is not.
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2024-06-30"}});
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2024-05-30"}});
  Json d = dashboard();
  EXPECT_EQ(d["totals"], Json({{"houses", 2}, {"households", 2}, {"residents", 1}, {"deceased", 5}, {"grids", 0}}));
  // The month has first_day and undated, the year adds undated_march, and the total adds the
  // deaths of 2024-06-20 and 2023-12-31.
  EXPECT_EQ(d["death"], Json({{"month", 2}, {"year", 3}, {"total", 5}}));
  // first_day, undated, undated_march, the later death, the one of 2023 and
  // the one in the bin were created today: only the living one counts new.
  EXPECT_EQ(d["month"], Json({{"new_residents", 1}, {"new_households", 2}, {"move_in", 1}, {"move_out", 1},
                              {"decease", 2}, {"visits", 1}}));
}

TEST_P(DashboardRoute, RatiosGenderDisputesAndGridHeat) {
  std::string values;
  // One statement adds 297 women; the three living residents below bring the total to 300, so 7
  // veterans make 2.33 percent, rounded to 2.3.
  for (int i = 0; i < 297; ++i) values += std::string(values.empty() ? "" : ", ") + "('村民', '在世', '女')";
  sql("INSERT INTO residents (name, life_status, gender) VALUES " + values);
  resident(nullptr, {{"gender", "男"}});
  resident(nullptr, {{"gender", "男 "}});
  resident(nullptr, {{"gender", nullptr}});
  // Dead, so it adds nothing to 未知, which stays at 1 from the null gender.
  resident(nullptr, {{"gender", ""}, {"life_status", "去世"}});
  for (int i = 0; i < 7; ++i) insert("veterans", {{"name", "兵"}});
  Json d = dashboard();
  EXPECT_EQ(d["totals"]["residents"], 300);
  EXPECT_EQ(d["specials"][0].dump(), R"({"count":7,"label":"军人","ratio":2.3})");
  EXPECT_EQ(d["gender"], Json::parse(R"([{"label":"女","count":297},{"label":"未知","count":1},)"
                                     R"({"label":"男","count":1},{"label":"男 ","count":1}])"));

  // Null and empty statuses join the literal 未知, which makes 3.
  for (Json status : {Json("待处理"), Json(""), Json(nullptr), Json("未知"), Json("已办结")})
    insert("disputes", {{"title", "纠纷"}, {"status", status}});
  std::int64_t hh = household("3栋");
  // The grid counts this deleted household too: one visited out of two gives the 50.0 below.
  household("3栋", {{"deleted_at", "2024-06-02 00:00:00"}});
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2024-06-10"}});
  insert("disputes", {{"title", "纠纷"}, {"status", "处理中"}, {"household_id", hh}});
  std::int64_t text_only = insert("grids", {{"name", "文本网格"}, {"buildings", "3栋，4栋"}});
  // No buildings means no households, and the rate must then be 0.0 instead of failing on a zero
  // divisor.
  std::int64_t empty = insert("grids", {{"name", "空网格"}, {"buildings", ""}});
  d = dashboard();
  EXPECT_EQ(d["disputes"], Json({{"待处理", 1}, {"未知", 3}, {"已办结", 1}, {"处理中", 1}}));
  Json heat = d["grid_heat"];
  ASSERT_EQ(heat.size(), 2u);
  EXPECT_EQ(heat[0], Json({{"id", text_only}, {"name", "文本网格"}, {"households", 2}, {"visited_households", 1},
                           {"visit_rate", 50.0}, {"visits_month", 1}, {"disputes_open", 1}, {"disputes_total", 1}}));
  EXPECT_EQ(heat[1]["id"], empty);
  EXPECT_EQ(heat[1]["households"], 0);
  EXPECT_EQ(heat[1]["visit_rate"].dump(), "0.0");
}

HELIN_BOTH_STORES(DashboardRoute);

}  // namespace
}  // namespace helin
