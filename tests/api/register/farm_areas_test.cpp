// The farm register's area numbers, row rules and full crop.
#include "api/register/farm_areas.h"

#include <gtest/gtest.h>

namespace helin::farm {
namespace {

// Only for values in range: `value()` throws on the empty result that `to_micros` gives for the
// others.
Micros m(double v) { return to_micros(v).value(); }

// Commas of either width and blanks are dropped before reading. What is then no finite number
// counts as 0 rather than as an error, and so does a JSON null or true.
TEST(FarmAreas, ReadsTextWithGroupingMarksAndNothingElse) {
  const std::pair<Json, double> cases[] = {
      {"1,234.5", 1234.5}, {"1，234.5", 1234.5}, {"1 234.5", 1234.5}, {"abc", 0}, {"", 0}, {nullptr, 0},
      {"-2e1", -20},       {"+.5", 0.5},         {"nan", 0},          {"inf", 0}, {3, 3},  {true, 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(read_area(in), want) << in;
}

TEST(FarmAreas, RoundsToMillionthsAsPrintfDoes) {
  EXPECT_EQ(m(0.1), 100000);
  EXPECT_EQ(m(2.0000005), 2000001);  // just above the tie in binary
  // The product with a million could itself round to 3.5 and then up to 4, so the rounding has to
  // go by the exact binary value.
  EXPECT_EQ(m(0.0000035), 3);        // just below it
  EXPECT_EQ(m(-1.25), -1250000);
  EXPECT_EQ(m(9999999999.99), 9999999999990000);
  EXPECT_FALSE(to_micros(1e10));
  EXPECT_FALSE(to_micros(-1e10));
  EXPECT_FALSE(to_micros(INFINITY));
  EXPECT_FALSE(to_micros(NAN));
}

TEST(FarmAreas, FormatsWithoutTrailingZeros) {
  // Sums are taken in whole millionths, so 0.1 and 0.2 make exactly 300000 and print as "0.3". A
  // tiny negative rounds to zero and must print without a minus sign.
  const std::pair<Micros, const char*> cases[] = {
      {m(0.1) + m(0.2), "0.3"}, {m(-0.000000001), "0"}, {m(2.0), "2"}, {m(read_area("1,000")), "1000"},
      {m(2.5), "2.5"},          {m(1.0 / 3), "0.333333"}, {1, "0.000001"}, {-1250000, "-1.25"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(format(in), want) << in;
  EXPECT_EQ(sql_text(-1250000), "-1.250000");
  EXPECT_EQ(sql_text(5), "0.000005");
}

Planting row(const char* planter, double area, double early = 0, double middle = 0, double late = 0,
             double ratoon = 0) {
  return {planter, m(area), m(early), m(middle), m(late), m(ratoon), ""};
}

TEST(FarmAreas, RowRulesRunInTheirOrder) {
  // Several rows break two rules at once, and the expected text shows which is checked first: 0.5
  // with early and middle rice of 1 each names the forbidden pair, not the excess area. A crop may
  // exceed the area by 0.001, so 2.001 passes against 2 and 2.0011 does not. `blank_ok` waives
  // only the planter's name.
  struct Case {
    Planting p;
    bool blank_ok;
    const char* fault;  // nullptr: passes
  } cases[] = {
      {row("张三", 5, 1, 1), false, "种了早稻就不能再计中稻"},
      {row("张三", 0.5, 1, 1), false, "种了早稻就不能再计中稻"},
      {row("", -1), false, "面积不能为负数"},
      {row("", 0), false, "请填写种植人"},
      {row("", 0), true, "分解面积须大于 0"},
      {row("张三", 2, 0, 3, 1), false, "种了中稻就不能再计晚稻"},
      {row("张三", 2, 2.001), false, nullptr},
      {row("张三", 2, 2.0011), false, "早稻面积不能超过该种植人分解面积"},
      {row("张三", 2, 0, 0, 0, 2.5), false, "再生稻面积不能超过该种植人分解面积"},
      {row("张三", 2, 2, 0, 2, 1), false, "早稻+晚稻时不能再计再生稻"},
      {row("张三", 2, 2, 0, 0, 2), false, nullptr},
      {row("张三", 2, 0, 2, 0, 2), false, nullptr},
  };
  for (const Case& c : cases) {
    auto fault = planting_fault(c.p, c.blank_ok);
    if (c.fault) EXPECT_EQ(fault.value_or("passes"), c.fault);
    else EXPECT_FALSE(fault) << *fault;
  }
}

TEST(FarmAreas, FullCropKeepsWhatTheOtherCropsAllow) {
  // The amounts are bare millionths, as only their relations matter. The named crop takes the
  // whole area of 5 and crops that cannot stand beside it become 0: late rice over early 1, middle
  // 3 and ratoon 4 keeps the early rice, but drops the middle rice and, since early and late now
  // stand together, the ratoon. Ratoon rice over both early and late has no answer, nor has an
  // unknown crop.
  struct Case {
    const char* crop;
    Micros early, middle, late, ratoon;  // given
    std::optional<std::array<Micros, 4>> want;
  } cases[] = {
      {"middle_rice", 1, 0, 2, 3, std::array<Micros, 4>{0, 5, 0, 3}},
      {"ratoon_rice", 1, 0, 2, 0, std::nullopt},
      {"ratoon_rice", 1, 0, 0, 0, std::array<Micros, 4>{1, 0, 0, 5}},
      {"early_rice", 0, 3, 0, 0, std::array<Micros, 4>{5, 0, 0, 0}},
      {"early_rice", 0, 0, 2, 4, std::array<Micros, 4>{5, 0, 2, 0}},
      {"late_rice", 0, 0, 0, 4, std::array<Micros, 4>{0, 0, 5, 4}},
      {"late_rice", 1, 3, 0, 4, std::array<Micros, 4>{1, 0, 5, 0}},
      {"wheat", 0, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = full_crop("张三", 5, c.crop, c.early, c.middle, c.late, c.ratoon);
    ASSERT_EQ(p.has_value(), c.want.has_value()) << c.crop;
    if (!p) continue;
    EXPECT_EQ((std::array<Micros, 4>{p->early_rice, p->middle_rice, p->late_rice, p->ratoon_rice}), *c.want) << c.crop;
    EXPECT_EQ(p->area, 5);
  }
}

TEST(FarmAreas, GroupNumberIsTheLeadingWholeNumber) {
  EXPECT_EQ(group_number("10组"), 10);
  EXPECT_EQ(group_number("一组"), 0);
  EXPECT_EQ(group_number(""), 0);
  // A number too long to hold is capped at eighteen nines instead of overflowing.
  EXPECT_EQ(group_number("99999999999999999999999"), 999999999999999999);
}

}  // namespace
}  // namespace helin::farm
