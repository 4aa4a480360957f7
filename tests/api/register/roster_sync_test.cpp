// The grade-1/2 disability rule and the status normalisers.
#include <gtest/gtest.h>

#include "api/register/roster_sync.h"

namespace helin::roster_sync {
namespace {

// The expectations pin text matching, not numeric comparison: "12级" counts as severe while "21",
// "11" and "一二" do not, and "II" counts while "ii" and "I级" do not. Blank text is not severe.
TEST(Grade12Disability, ReadsFreeTextLevels) {
  struct Case {
    const char* level;
    bool severe;
  } cases[] = {
      {"一级", true},    {"视力二级", true}, {"肢体2", true},    {"2", true},        {"Ⅱ", true},
      {"II", true},      {"12级", true},     {" 1 级 ", true},   {"\u3000贰级", true}, {"Ⅰ级", true},
      {"二等", true},    {"精神1级", true},  {"三级", false},    {"21", false},      {"I级", false},
      {"", false},       {"  ", false},      {"4级", false},     {"3", false},       {"11", false},
      {"一二", false},   {"2a", false},       {"ii", false},      {"1", true},        {"一级肢体", true},
      {"二级", true},
  };
  // Streaming the level names the failing row, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(is_grade_12_disability(c.level), c.severe) << c.level;
}

TEST(RosterStatus, VeteranStatusIsActiveOnlyWhenSaid) {
  EXPECT_EQ(normalize_veteran_status(" 现役 "), "现役军人");
  EXPECT_EQ(normalize_veteran_status("现役军人"), "现役军人");
  EXPECT_EQ(normalize_veteran_status(""), "退役军人");
  // Starting with 现役 is not enough: this value falls to 退役军人, just as empty text does.
  EXPECT_EQ(normalize_veteran_status("现役士兵"), "退役军人");
}

}  // namespace
}  // namespace helin::roster_sync
