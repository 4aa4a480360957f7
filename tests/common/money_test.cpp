#include "common/money.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace helin::money {
namespace {

struct RoundCase {
  double yuan;
  std::optional<Cents> cents;
};

TEST(Money, ReceivedAmountsRoundLikeTwoDecimalPrinting) {
  const double inf = std::numeric_limits<double>::infinity();
  const RoundCase cases[] = {
      {0.0, 0},
      {0.125, 12},           // an exact binary tie goes to the even cent
      {0.375, 38},           // ... also upwards
      {2.675, 267},          // binary value just below the tie
      {12.345, 1235},        // ... just above it
      {0.005, 1},            // 0.005000000000000000104: above the tie
      {0.004, 0},
      {0.0049999, 0},
      {1.005, 100},          // 1.00499999999999989...
      {-0.125, -12},
      {-2.675, -267},
      {-0.001, 0},           // "-0.00" is no negative cent
      {9999999999.99, 999999999999},
      {10000000000.0, 1000000000000},
      {8.9e13, 8900000000000000},
      {9.0e13, std::nullopt},  // its cents would outgrow a double's whole numbers
      {-9.0e13, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yuan);
    EXPECT_EQ(from_double(c.yuan), c.cents);
  }
}

TEST(Money, StoredAmountsReadBackAsTheirCents) {
  // What SQLite's REAL column and MySQL's DECIMAL-as-double hand back.
  EXPECT_EQ(from_stored(12.35), 1235);
  EXPECT_EQ(from_stored(2.67), 267);
  EXPECT_EQ(from_stored(0.1 + 0.2), 30);  // a sum some older writer stored
  EXPECT_EQ(from_stored(-1234.5), -123450);
  EXPECT_EQ(from_stored(9999999999.99), 999999999999);
  EXPECT_EQ(from_stored(std::nan("")), std::nullopt);
  // Every cent up to the column's limit survives the trip through a double.
  for (Cents c : {Cents(1), Cents(99), Cents(123456789012), kColumnMax, Cents(9000) * kColumnMax})
    EXPECT_EQ(from_stored(to_double(c)), c);
  for (Cents c = 0; c < 100000; c += 7) ASSERT_EQ(from_double(to_double(c)), c);
}

TEST(Money, FormatsPlainAndGrouped) {
  struct Case {
    Cents cents;
    const char* plain;
    const char* grouped;
  };
  const Case cases[] = {
      {0, "0.00", "0.00"},
      {5, "0.05", "0.05"},
      {-5, "-0.05", "-0.05"},
      {123450, "1234.50", "1,234.50"},
      {-123450, "-1234.50", "-1,234.50"},
      {99999, "999.99", "999.99"},
      {100000, "1000.00", "1,000.00"},
      {kColumnMax, "9999999999.99", "9,999,999,999.99"},
      {std::numeric_limits<Cents>::min(), "-92233720368547758.08", "-92,233,720,368,547,758.08"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.cents), c.plain);
    EXPECT_EQ(format_grouped(c.cents), c.grouped);
  }
}

TEST(Money, ParsesTypedAmounts) {
  struct Case {
    const char* text;
    std::optional<Cents> cents;
  };
  const Case cases[] = {
      {"12", 1200},
      {" 12.5\t", 1250},
      {"+3.10", 310},
      {"-3.1", -310},
      {".5", 50},
      {"5.", 500},
      {"1e3", 100000},
      {"12.345", 1235},  // as the number would be rounded once sent
      {"2.675", 267},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"1,234.50", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e300", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.cents);
  }
  EXPECT_EQ(parse(std::string(65, '1')), std::nullopt);  // over the length cap
}

// A client runs with the user's locale, whose decimal mark may be a comma.
TEST(Money, RoundingAndParsingIgnoreTheLocale) {
  const char* set = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "es_ES.UTF-8"})
    if ((set = std::setlocale(LC_NUMERIC, name))) break;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma here";
  EXPECT_EQ(from_double(1234.565), 123456);
  EXPECT_EQ(parse("12.5"), 1250);
  EXPECT_EQ(format(123450), "1234.50");
  std::setlocale(LC_NUMERIC, "C");
}

TEST(Money, SumsRefuseToWrap) {
  EXPECT_EQ(add(kColumnMax, kColumnMax), 2 * kColumnMax);
  EXPECT_EQ(add(5, -7), -2);
  EXPECT_THROW(add(std::numeric_limits<Cents>::max(), 1), std::overflow_error);
  EXPECT_THROW(add(std::numeric_limits<Cents>::min(), -1), std::overflow_error);
}

}  // namespace
}  // namespace helin::money
