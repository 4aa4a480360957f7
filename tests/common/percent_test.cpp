// The percentage rounding of statistics replies.
#include "common/percent.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace helin {
namespace {

TEST(Percent, TiesGoToTheEvenDigitInIntegers) {
  struct Case {
    std::int64_t part, whole;
    double want;
  } cases[] = {
      {1, 16, 6.2},    // 6.25
      {203, 3200, 6.3},  // 6.34375
      {127, 2000, 6.4},  // 6.35
      {1, 3, 33.3},    {2, 3, 66.7}, {1, 1, 100.0}, {0, 5, 0.0}, {3, 0, 0.0}, {1, 8, 12.5}, {1, 80, 1.2},
  };
  // Compares doubles exactly, so the result must be the very value the literal gives: 127/2000 is
  // 6.35 and goes to 6.4, while a zero whole gives 0.0.
  for (const auto& c : cases) EXPECT_EQ(percent_1dp(c.part, c.whole), c.want) << c.part << "/" << c.whole;
}

}  // namespace
}  // namespace helin
