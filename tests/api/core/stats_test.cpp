// The register's headline numbers over HTTP on both stores, today fixed.
#include <gtest/gtest.h>

#include "tests/support/register_seed.h"

namespace helin {
namespace {

// Sends requests to the statistics route with today pinned to 2024-06-15 and compares the figures
// with rows the tests have just stored. Rows go in through the seeding helpers or raw SQL, then
// stats() reads the figures back as the viewer account. Since ages, this month and this year
// follow from the pinned day, the expected numbers hold whenever the suite runs. Some tests
// compare absolute counts, others the difference between two readings. Later ones remove an index,
// a column or whole tables and check that the figures hold or fall back to zeros and empty lists.
class StatsRoute : public test::SeededApiTest {
 protected:
  void SetUp() override {
    SeededApiTest::SetUp();
    // A skip raised inside the base SetUp returns from that function alone, so this override has
    // to ask for itself before it touches a store that may not be there.
    if (IsSkipped()) return;
    set_today("2024-06-15");
  }
  Json stats() { return get("/api/stats", viewer_); }
};

// Both band tests walk this whole list, not just the bands they expect, so a resident counted in a
// wrong band shows up as well as one that is missing.
const char* const kBandKeys[] = {"age_0_17",  "age_18_35", "age_36_59", "age_60_plus", "age_unknown",
                                 "elderly_60", "elderly_70", "elderly_80", "elderly_90", "elderly_100"};

TEST_P(StatsRoute, EmptyRegisterAnswersZerosInKeyOrder) {
  // The ordered read keeps the keys in the sequence the reply sent them, which the comparison
  // further down depends on.
  auto body = get_ordered("/api/stats", viewer_);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) {
    keys.push_back(k);
    if (k == "party_branches") EXPECT_EQ(v, nlohmann::ordered_json::array());
    else EXPECT_EQ(v, 0) << k;
  }
  std::vector<std::string> expected = {
      "houses", "households", "residents", "male", "female", "gender_unknown", "age_0_17", "age_18_35",
      "age_36_59", "age_60_plus", "age_unknown", "elderly_60", "elderly_70", "elderly_80", "elderly_90",
      "elderly_100", "deceased", "deceased_year", "deceased_month", "vacant_households", "separated_households",
      "visits_month", "visits_year", "visits_total", "disputes_open", "disputes_done", "disputes_total",
      "party_full", "party_probation", "party_activist", "party_branches", "veterans_retired", "veterans_active",
      "veterans", "party_members", "dibao_households", "tekun_households", "disabled_persons"};
  // The civil-relief kinds follow the five core rosters, in registry order.
  ASSERT_GE(keys.size(), expected.size());
  // The size assertion just above keeps begin() + expected.size() inside the vector; with fewer
  // keys this range would run past its end.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + expected.size()), expected);
  // Five further keys follow the 38 named ones, 43 in all. Their names are left open here, but the
  // loop above has already required a zero from them.
  EXPECT_EQ(keys.size(), expected.size() + 5);
  EXPECT_EQ(get("/api/stats", "", 401)["detail"], "未登录");
}

TEST_P(StatsRoute, AgeBandsByBirthDateElseIdNumber) {
  // One resident and the bands it must add to. A person of 60 or more belongs to several at once:
  // age_60_plus and an elderly band for each decade reached.
  struct Case {
    const char* what;
    Json birth_date, id_card;
    std::vector<const char*> bands;
  };
  // Worked against 2024-06-15: 2006-06-15 is 18 that day, while 2006-06-16 is still 17. The
  // 15-digit number holds 500615, read as 1950-06-15, so 74 and in elderly_60 and elderly_70. A
  // stored 1890 date wins over the ID number, which would have given 34. A future stored date
  // counts as age_0_17, but a future date inside an ID number counts as unknown. The literal with
  // blanks is split before 1234 because a hex escape would otherwise swallow the digits after it.
  const std::vector<Case> cases = {
      {"turns 18 today", "2006-06-15", nullptr, {"age_18_35"}},
      {"17 until tomorrow", "2006-06-16", nullptr, {"age_0_17"}},
      {"turns 60 today", "1964-06-15", nullptr, {"age_60_plus", "elderly_60"}},
      {"aged 100", "1924-06-15", nullptr,
       {"age_60_plus", "elderly_60", "elderly_70", "elderly_80", "elderly_90", "elderly_100"}},
      {"birth date over ID number", "1990-01-01", "110101195001011234", {"age_18_35"}},
      {"future birth date", "2030-01-01", nullptr, {"age_0_17"}},
      {"stored date before 1900", "1890-05-01", "110101199001011234",
       {"age_60_plus", "elderly_60", "elderly_70", "elderly_80", "elderly_90", "elderly_100"}},
      {"18-character number", nullptr, "11010119800101123X", {"age_36_59"}},
      {"15-digit number: 19 and its year", nullptr, "110101500615123", {"age_60_plus", "elderly_60", "elderly_70"}},
      {"blanks inside the number", nullptr, "110101 19800101\xE3\x80\x80" "1234", {"age_36_59"}},
      {"birth part after today", nullptr, "110101203001011234", {"age_unknown"}},
      {"birth part no real day", nullptr, "110101198002301234", {"age_unknown"}},
      {"neither", nullptr, "", {"age_unknown"}},
  };
  Json before = stats();
  for (const Case& c : cases) {
    resident(nullptr, {{"birth_date", c.birth_date}, {"id_card", c.id_card}});
    Json after = stats();
    for (const char* key : kBandKeys) {
      // Searching for a std::string makes the comparison go by content; two const char* values
      // would be compared by address.
      int want = std::count(c.bands.begin(), c.bands.end(), std::string(key)) ? 1 : 0;
      EXPECT_EQ(as_int(after[key]) - as_int(before[key]), want) << c.what << ": " << key;
    }
    // Residents pile up from case to case, so the baseline moves along and each difference covers
    // just the resident added last.
    before = after;
  }
}

// The age figures of the statistics, the dashboard and the display, each
// with its own rule, come out the same whether the store counts the birth
// days over the index that holds them (on MySQL the residents' generated
// column) or works each one out: for the forms of date and ID number both
// stores hold and, on MySQL, zero dates (which rule the number out). The
// genders counted beside them too, told apart byte for byte.
TEST_P(StatsRoute, AgeFiguresAreTheSameWithoutTheBirthDayIndex) {
  const bool my = GetParam() == StoreKind::mysql;
  struct Row {
    Json birth_date, id_card, gender;
  };
  // Forms the two ways of counting could treat differently: both sources filled, a date before
  // 1900, a lower-case x, blanks, impossible or future birth parts, empty and null. The gender
  // with a trailing blank, the empty one and the null one test the byte-for-byte grouping.
  std::vector<Row> rows = {
      {"1990-01-01", nullptr, "男"},
      {"2006-06-15", "110101195001011234", "男 "},
      {"2030-01-01", nullptr, "女"},
      {"1890-05-01", "110101199001011234", ""},
      {"1903-06-01", nullptr, nullptr},
      {nullptr, "11010119800101123X", "女"},
      {nullptr, "11010119800101123x", "女"},
      {nullptr, "110101500615123", "男"},
      {nullptr, "110101 19800101\xE3\x80\x80" "1234", "男"},
      {nullptr, "110101190306011234", "女"},
      {nullptr, "110101203001011234", "女"},
      {nullptr, "110101198002301234", "男"},
      {nullptr, "110101000001011234", "男"},
      {nullptr, "", "男"},
      {nullptr, nullptr, "女"},
  };
  for (const Row& r : rows) resident(nullptr, {{"birth_date", r.birth_date}, {"id_card", r.id_card}, {"gender", r.gender}});
  Json before = stats();
  // The mode is emptied for this one insert, as a strict server would reject such dates. The first
  // row carries an ID number that would give age 44, so a count in age_36_59 would mean the number
  // was used despite the zero date. Both rows must land in age_unknown, hence the difference of 2.
  if (my) {
    // A zero date and a zero month (a server without NO_ZERO_DATE keeps
    // them) name no day, and rule the ID number out: unknown.
    sql("SET STATEMENT sql_mode = '' FOR INSERT INTO residents (name, life_status, birth_date, id_card) VALUES "
        "('甲', '在世', '0000-00-00', '110101198001011234'), ('乙', '在世', '2020-00-15', NULL)");
    Json after = stats();
    for (const char* key : kBandKeys)
      EXPECT_EQ(as_int(after[key]) - as_int(before[key]), std::string(key) == "age_unknown" ? 2 : 0) << key;
    before = after;
  }
  // Collects the age and gender parts of all three routes into one value, so a single comparison
  // covers them before and after the index is gone.
  auto figures = [&] {
    Json dash = get("/api/dashboard", viewer_), screen = get("/api/screen", viewer_);
    return Json{{"stats", stats()},
                {"dashboard", {dash["age_groups"], dash["elderly_stats"], dash["gender"]}},
                {"screen", {screen["age_groups"], screen["gender"]}}};
  };
  // Has to be read while the index or column still exists; it is the reference for the last
  // comparison.
  const Json indexed = figures();
  EXPECT_EQ(indexed["stats"], before);
  if (my) {
    // Proves the generated column was there to begin with. Without it the two readings would both
    // come from the slow way and agree for no reason.
    ASSERT_FALSE(sql("SHOW COLUMNS FROM residents LIKE 'figures_birth_day'").empty());
    sql("ALTER TABLE residents DROP COLUMN figures_birth_day");
  } else {
    sql("DROP INDEX residents_live_birth_day");
  }
  EXPECT_EQ(figures(), indexed);
}

// Seeds rows on both sides of each rule. The third household is deleted and so missing from
// households and vacant_households, yet houses still gives 3. A null life status counts as living,
// and the deleted man is left out of male.
TEST_P(StatsRoute, CountsOfTheRegister) {
  std::int64_t hh = household("1栋");
  household("2栋", {{"is_vacant", 1}, {"is_separated", 1}});
  household("3栋", {{"deleted_at", "2024-01-01 00:00:00"}, {"is_vacant", 1}});
  resident(hh, {{"gender", "男 "}});
  resident(hh, {{"gender", "女"}, {"life_status", nullptr}});
  resident(hh, {{"gender", ""}});
  resident(hh, {{"gender", "男"}, {"deleted_at", "2024-01-01 00:00:00"}});
  // The month and year figures have no upper bound: this July death counts in both although today
  // is in June. With the February one that makes deceased_year 2 and deceased_month 1; the 2023
  // death appears in the total alone.
  resident(hh, {{"life_status", "去世"}, {"death_date", "2024-07-01"}});  // later than today
  resident(hh, {{"life_status", "去世"}, {"death_date", "2024-02-01"}});
  resident(hh, {{"life_status", "去世"}, {"death_date", "2023-12-31"}});
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2024-06-01"}});
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2024-01-01"}});
  insert("visit_records", {{"household_id", hh}, {"visit_date", "2023-12-31"}});
  // The first two are open and the next three done, whichever wording is used. The last belongs to
  // neither, so the total of 6 is more than 2 + 3.
  for (const char* status : {"待处理", "处理中", "已办结", "已调解", "办结", "搁置"})
    insert("disputes", {{"title", "纠纷"}, {"status", status}});
  // A veteran with a null or empty service status counts as retired, which gives 2 retired beside
  // 1 active.
  insert("veterans", {{"name", "甲"}, {"service_status", nullptr}});
  insert("veterans", {{"name", "乙"}, {"service_status", "现役"}});
  insert("veterans", {{"name", "丙"}, {"service_status", ""}});
  Json s = stats();
  Json expected = {{"houses", 3},          {"households", 2},         {"residents", 3},
                   {"male", 1},            {"female", 1},             {"gender_unknown", 1},
                   {"deceased", 3},        {"deceased_year", 2},      {"deceased_month", 1},
                   {"vacant_households", 1}, {"separated_households", 1}, {"visits_month", 1},
                   {"visits_year", 2},     {"visits_total", 3},       {"disputes_open", 2},
                   {"disputes_done", 3},   {"disputes_total", 6},     {"veterans_retired", 2},
                   {"veterans_active", 1}, {"veterans", 3}};
  for (const auto& [k, v] : expected.items()) EXPECT_EQ(s[k], v) << k;
}

TEST_P(StatsRoute, PartyGroupsAndBranches) {
  // The second branch is inserted first and so gets the lower id; the expected list can then only
  // come out right when sorted by sort_order.
  std::int64_t b2 = insert("party_branches", {{"name", "第二支部"}, {"sort_order", 2}});
  std::int64_t b1 = insert("party_branches", {{"name", "第一支部"}, {"sort_order", 1}});
  // Full members are 正式党员 and 正式, activists 极积分子 and 发展对象. 群众 falls in no group but still counts
  // as a member, so the branch has 6 members against 2 + 1 + 2 in groups.
  for (const char* st : {"正式党员", "正式", "预备", "极积分子", "发展对象", "群众"})
    insert("party_members", {{"name", "党员"}, {"party_status", st}, {"party_branch_id", b1}});
  // Without a branch this member counts in the overall figures alone: party_probation is 2 while
  // the branch shows 1, and party_members is 7 while the branch shows 6.
  insert("party_members", {{"name", "党员"}, {"party_status", "预备党员"}, {"party_branch_id", nullptr}});
  Json s = stats();
  EXPECT_EQ(s["party_full"], 2);
  EXPECT_EQ(s["party_probation"], 2);
  EXPECT_EQ(s["party_activist"], 2);
  EXPECT_EQ(s["party_members"], 7);
  // A branch without members is still listed, with zeros.
  Json want = Json::array({{{"id", b1}, {"name", "第一支部"}, {"member_count", 6}, {"full_count", 2},
                            {"probation_count", 1}, {"activist_count", 2}},
                           {{"id", b2}, {"name", "第二支部"}, {"member_count", 0}, {"full_count", 0},
                            {"probation_count", 0}, {"activist_count", 0}}});
  EXPECT_EQ(s["party_branches"], want);
}

TEST_P(StatsRoute, UnreadableTablesGiveTheirFallbacks) {
  insert("disputes", {{"title", "纠纷"}, {"status", "待处理"}});
  insert("veterans", {{"name", "甲"}, {"service_status", "现役"}});
  resident(nullptr, {{"birth_date", "1990-01-01"}});
  // Two tables vanish at once. Their figures must turn to 0 while the request still succeeds and
  // the veterans and residents keep their counts.
  sql("DROP TABLE disputes");
  sql("DROP TABLE dibao_households");
  Json s = stats();
  EXPECT_EQ(s["disputes_open"], 0);
  EXPECT_EQ(s["disputes_total"], 0);
  EXPECT_EQ(s["dibao_households"], 0);
  EXPECT_EQ(s["veterans_active"], 1);
  EXPECT_EQ(s["residents"], 1);
  EXPECT_EQ(s["age_18_35"], 1);
}

// Each table a guarded block reads, taken away in turn (renamed, as an
// older register or a failed upkeep leaves it): its figures answer their
// fallback and every other figure stays as it was. Built optimised, the
// statistics had answered figures of whatever the stack held for the
// block that failed.
TEST_P(StatsRoute, EachGuardedTableMissingGivesItsFallbackAndLeavesTheRest) {
  const std::int64_t hh = household("1栋");
  resident(hh, {{"birth_date", "1990-01-01"}});
  // One visit this month, one earlier this year and one last year give 1, 2 and 3, so the three
  // visit figures are all above zero and differ.
  for (const char* day : {"2024-06-01", "2024-02-01", "2023-12-31"})
    insert("visit_records", {{"household_id", hh}, {"visit_date", day}});
  for (const char* status : {"待处理", "已办结", "已调解"}) insert("disputes", {{"title", "纠纷"}, {"status", status}});
  const std::int64_t branch = insert("party_branches", {{"name", "第一支部"}, {"sort_order", 1}});
  for (const char* st : {"正式党员", "预备", "积极分子"})
    insert("party_members", {{"name", "党员"}, {"party_status", st}, {"party_branch_id", branch}});
  insert("veterans", {{"name", "甲"}, {"service_status", "现役"}});
  insert("veterans", {{"name", "乙"}, {"service_status", nullptr}});
  insert("dibao_households", {{"head_name", "丙"}});
  const Json before = stats();
  // The fallback is 0, so a figure already at 0 would hide whether the fallback took effect.
  for (const char* key : {"visits_month", "visits_year", "visits_total", "disputes_open", "disputes_done",
                          "disputes_total", "party_full", "party_probation", "party_activist", "veterans_active",
                          "veterans_retired", "dibao_households"})
    ASSERT_GT(as_int(before[key]), 0) << key;
  ASSERT_EQ(before["party_branches"].size(), 1u);

  // The fallback names just the keys that change when the table is missing; the rest of the
  // expected reply comes from the earlier reading.
  struct Case {
    const char* table;
    Json fallback;
  };
  const Case cases[] = {
      {"visit_records", {{"visits_month", 0}, {"visits_year", 0}, {"visits_total", 0}}},
      {"disputes", {{"disputes_open", 0}, {"disputes_done", 0}, {"disputes_total", 0}}},
      // The branches' member counts read the members too.
      {"party_members",
       {{"party_full", 0}, {"party_probation", 0}, {"party_activist", 0}, {"party_members", 0},
        {"party_branches", Json::array()}}},
      {"party_branches", {{"party_branches", Json::array()}}},
      // Without the roster, its count and its fallback: none retired.
      {"veterans", {{"veterans", 0}, {"veterans_retired", 0}, {"veterans_active", 0}}},
      {"dibao_households", {{"dibao_households", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table, aside = table + "_aside";
    // Renaming keeps the rows, so the table can come back complete for the next case.
    sql("ALTER TABLE " + table + " RENAME TO " + aside);
    Json want = before;
    // Overwrites the listed keys and leaves the others, so the comparison below also fails when an
    // unrelated figure moves.
    want.update(c.fallback);
    EXPECT_EQ(stats(), want);
    // The name must be restored before the next round, whose expectation again starts from the
    // full register. The check above is an EXPECT, so a mismatch does not skip this step.
    sql("ALTER TABLE " + aside + " RENAME TO " + table);
  }
  EXPECT_EQ(stats(), before);
}

// TEST_P cases need an instantiation to run; here each store kind becomes a parameter, which
// GetParam() hands to the tests.
HELIN_BOTH_STORES(StatsRoute);

}  // namespace
}  // namespace helin
