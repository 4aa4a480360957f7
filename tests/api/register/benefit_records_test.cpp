// The value readers of roster and import rows.
#include <gtest/gtest.h>

#include "api/register/benefit_records.h"

namespace helin::benefit_records {
namespace {

// A cell's text keeps the JSON number's kind: the double 3.0 gives "3.0" while the integer 12
// gives "12". Strings lose their outer blanks, and null reads as empty text.
TEST(BenefitReaders, CellText) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {nullptr, ""},       {2.5, "2.5"},         {3.0, "3.0"},          {0.1, "0.1"},   {12, "12"},
      {-7, "-7"},          {" 张三 \t", "张三"},  {"2024-03-05", "2024-03-05"}, {"", ""}, {1234567.25, "1234567.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.value), c.text) << c.value.dump();
}

// Slashes and unpadded parts come out as YYYY-MM-DD, but a time may follow only a padded date:
// "2024/03/05 08:00" passes and "2024/3/5 08:00" does not. Days missing from the calendar, such as
// 2023-02-29, give nullopt.
TEST(BenefitReaders, Dates) {
  struct Case {
    Json value;
    std::optional<std::string> date;
  } cases[] = {
      {"2024/3/5", "2024-03-05"},
      {"2024/03/05 08:00", "2024-03-05"},
      {"2024/3/5 08:00", std::nullopt},
      {" 2024-12-31 ", "2024-12-31"},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"24-01-01", std::nullopt},
      {"2024-1-1x", std::nullopt},
      {"2024-001-1", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {"明天", std::nullopt},
      {"2024-03-05 12:00:00", "2024-03-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.value), c.date) << c.value.dump();
}

TEST(BenefitReaders, Numbers) {
  // `whole` is cut toward zero, so "-1.5" gives -1. "9223372036854775807" fits int64, yet as a
  // double it rounds up to 2^63, out of range, so the fallback is expected.
  struct Case {
    Json value;
    double number;
    std::int64_t whole;
  } cases[] = {
      {"1,234.5", 1234.5, -9},
      {" 3.9 ", 3.9, 3},
      {"-1.5", -1.5, -1},
      {"2024.0", 2024, 2024},
      {"", -9, -9},
      {nullptr, -9, -9},
      {"abc", -9, -9},
      {"inf", -9, -9},
      {"nan", -9, -9},
      {"1e400", -9, -9},
      {"1e19", 1e19, -9},
      {"9223372036854775807", 9223372036854775807.0, -9},
      {42, 42, 42},
      {7.75, 7.75, 7},
  };
  // The fallback -9 is no readable case's value, so getting it back means the reader refused the
  // input.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(parse_float(c.value, -9), c.number) << c.value.dump();
    EXPECT_EQ(parse_int(c.value, -9), c.whole) << c.value.dump();
  }
}

}  // namespace
}  // namespace helin::benefit_records
