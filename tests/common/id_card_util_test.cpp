#include "common/id_card_util.h"

#include <gtest/gtest.h>

namespace helin::id_card_util {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

const Date kToday = ymd(2024, 6, 15);

struct ParseCase {
  const char* input;
  const char* birth;  // nullptr: does not parse
  const char* gender;
  int age;
};

TEST(IdCardUtil, ParsesTheAcceptedFormsAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"110101199003071234", "1990-03-07", "男", 34},
      {"110101199003071224", "1990-03-07", "女", 34},
      {"11010119900307123x", "1990-03-07", "男", 34},       // lower-case x reads as X
      {" 1101 0119 9003 0712 3X\t", "1990-03-07", "男", 34},  // ASCII blanks
      {"110101\xE3\x80\x80" "199003071234\xE3\x80\x80", "1990-03-07", "男", 34},  // ideographic blanks
      {"110101900307123", "1990-03-07", "男", 34},          // 15 digits: "19" + two-digit year
      {"110101900307122", "1990-03-07", "女", 34},
      {"110101200002291234", "2000-02-29", "男", 24},       // a real 29 February
      {"110101200106151234", "2001-06-15", "男", 23},       // birthday today
      {"110101202406151234", "2024-06-15", "男", 0},        // born today
      {"110101190001011234", "1900-01-01", "男", 124},
      {"110101202406161234", nullptr, "", 0},               // tomorrow
      {"110101189912311234", nullptr, "", 0},               // before 1900
      {"110101199002301234", nullptr, "", 0},               // 30 February
      {"110101200102291234", nullptr, "", 0},               // 29 February of a common year
      {"110101199013011234", nullptr, "", 0},               // month 13
      {"110101199003001234", nullptr, "", 0},               // day 0
      {"1101011990030712X4", nullptr, "", 0},               // X not in last place
      {"X10101199003071234", nullptr, "", 0},
      {"11010119900307123", nullptr, "", 0},                // 17 characters
      {"1101011990030712345", nullptr, "", 0},              // 19 characters
      {"11010190030712X", nullptr, "", 0},                  // 15 characters must all be digits
      {"", nullptr, "", 0},
      {"１１０１０１１９９００３０７１２３４", nullptr, "", 0},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto info = parse_id_card(c.input, kToday);
    EXPECT_EQ(gender_from_id_card(c.input, kToday), c.gender);
    if (!c.birth) {
      EXPECT_FALSE(info.has_value());
      EXPECT_FALSE(birth_date_from_id_card(c.input, kToday).has_value());
      EXPECT_FALSE(age_from_id_card(c.input, kToday).has_value());
      continue;
    }
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(format_date(info->birth_date), c.birth);
    EXPECT_EQ(info->gender, c.gender);
    EXPECT_EQ(info->age, c.age);
    EXPECT_EQ(age_from_id_card(c.input, kToday), c.age);
  }
}

TEST(IdCardUtil, NormalizeRemovesBlanksAndUpperCases) {
  EXPECT_EQ(normalize_id_card(" 4301\xE3\x80\x80" "02 x\r\n"), "430102X");
  EXPECT_EQ(normalize_id_card(""), "");
  EXPECT_EQ(normalize_id_card("张三"), "张三");  // other characters stay as written
}

TEST(IdCardUtil, LeapDayBirthdayComesOnFirstOfMarchInCommonYears) {
  const Date born = ymd(2000, 2, 29);
  EXPECT_EQ(whole_years(born, ymd(2001, 2, 28)), 0);
  EXPECT_EQ(whole_years(born, ymd(2001, 3, 1)), 1);
  EXPECT_EQ(whole_years(born, ymd(2004, 2, 28)), 3);
  EXPECT_EQ(whole_years(born, ymd(2004, 2, 29)), 4);
  EXPECT_EQ(age_from_id_card("110101200002291234", ymd(2023, 2, 28)), 22);
  EXPECT_EQ(age_from_id_card("110101200002291234", ymd(2023, 3, 1)), 23);
}

TEST(IdCardUtil, RowAgeFromBirthDateThenIdCard) {
  struct Case {
    Json birth_date;
    Json id_card;
    Json age;
  };
  const Case cases[] = {
      {"1990-05-01", "110101200001011234", 34},            // the birth date wins over the number
      {"1990-05-01 08:30:00", nullptr, 34},                // first 10 characters
      {"1990-06-16", nullptr, 33},                         // birthday tomorrow
      {"1903-01-01", nullptr, 121},                        // no range check on the birth date
      {"2024-06-16", nullptr, ""},                         // a birth date after today
      {"1990/05/01", nullptr, ""},                         // not ISO, no number
      {nullptr, "110101199003071234", 34},
      {"", "110101199003071234", 34},
      {"not a date", "110101199003071234", 34},
      {nullptr, "110101900307123", 34},                    // 15 digits read with their "19"
      {nullptr, "11010119900307", 34},                     // 14 characters suffice
      {nullptr, "11010119900307123Y", 34},                 // the last character is not read
      {nullptr, "1101011990030", ""},                      // 13 characters
      {nullptr, "1101011990A307123X", ""},                 // a letter among 7-14
      {nullptr, "110101190306141234", ""},                 // 121 years: out of range
      {nullptr, "110101190306151234", ""},                 // 121 on the birthday
      {nullptr, "110101190306161234", 120},                // 120 until tomorrow
      {nullptr, "110101202406161234", ""},                 // born tomorrow
      {nullptr, "110101199002301234", ""},                 // 30 February
      {nullptr, "   110101199003071234  ", 34},            // trimmed
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.birth_date.dump() + " " + c.id_card.dump());
    Json row = {{"birth_date", c.birth_date}, {"id_card", c.id_card}};
    attach_resident_age(row, kToday);
    EXPECT_EQ(row["age"], c.age);
  }
  Json not_a_row = Json::array();
  attach_resident_age(not_a_row, kToday);
  EXPECT_EQ(not_a_row, Json::array());
}

TEST(IdCardUtil, ResidentBodyGetsTheNumbersFacts) {
  struct Case {
    Json in;
    Json out;
  };
  const Case cases[] = {
      {{{"id_card", " 11010119900307122x "}, {"gender", nullptr}, {"birth_date", nullptr}},
       {{"id_card", "11010119900307122X"}, {"gender", "女"}, {"birth_date", "1990-03-07"}}},
      {{{"id_card", "110101199003071234"}, {"gender", "未知"}},
       {{"id_card", "110101199003071234"}, {"gender", "男"}, {"birth_date", "1990-03-07"}}},
      // values the body carries are kept
      {{{"id_card", "110101199003071234"}, {"gender", "女"}, {"birth_date", "1990-03-08"}},
       {{"id_card", "110101199003071234"}, {"gender", "女"}, {"birth_date", "1990-03-08"}}},
      // a number that does not parse is kept, normalised, and adds nothing
      {{{"id_card", "abc 123"}, {"gender", nullptr}}, {{"id_card", "ABC123"}, {"gender", nullptr}}},
      {{{"id_card", "\xE3\x80\x80 "}, {"name", "张三"}}, {{"id_card", nullptr}, {"name", "张三"}}},
      {{{"id_card", nullptr}, {"name", "张三"}}, {{"id_card", nullptr}, {"name", "张三"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(apply_id_card_to_resident_body(c.in, kToday), c.out);
  }
}

TEST(IdCardUtil, IsoDates) {
  EXPECT_EQ(format_date(*parse_iso_date("2024-02-29")), "2024-02-29");
  EXPECT_FALSE(parse_iso_date("2023-02-29"));
  EXPECT_FALSE(parse_iso_date("2024-2-29"));
  EXPECT_FALSE(parse_iso_date("2024-02-2"));
  EXPECT_TRUE(parse_iso_date("2024-02-28T10:00"));
}

}  // namespace
}  // namespace helin::id_card_util
