// The sign-in counts as memory that requests without an account make: a
// refused try makes no entry, entries whose window has passed go by time,
// and neither table grows past its cap however many names and addresses
// a guesser uses.
#include <gtest/gtest.h>

#include <string>

#include "api/security/sign_in_limit.h"

namespace helin {
namespace {

void fail_once(SignInLimit& limit, const std::string& account, const std::string& address) {
  ASSERT_FALSE(limit.begin(account, address)) << account << " " << address;
  limit.finish(account, address, false);
}

TEST(SignInCounts, ARefusedTryMakesNoEntry) {
  Clock clock;
  SignInLimit limit(clock);
  for (int i = 0; i < kAddressFailures; ++i) fail_once(limit, "@name" + std::to_string(i), "10.0.0.9");
  const std::size_t spent = limit.entries();  // a pair each, and the address
  EXPECT_EQ(spent, static_cast<std::size_t>(kAddressFailures) + 1);
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limit.begin("@other" + std::to_string(i), "10.0.0.9")) << i;
  EXPECT_EQ(limit.entries(), spent);
}

TEST(SignInCounts, EntriesWhoseWindowHasPassedGoByTime) {
  Clock clock;
  SignInLimit limit(clock);
  for (int i = 0; i < 100; ++i) fail_once(limit, "@name" + std::to_string(i), "10.0.1." + std::to_string(i));
  EXPECT_EQ(limit.entries(), 200u);
  clock.advance(kFailureWindow + kSweepEvery);
  // The next try finds the tables swept, far below any cap.
  fail_once(limit, "@late", "10.0.2.1");
  EXPECT_EQ(limit.entries(), 2u);
}

TEST(SignInCounts, NeitherTableGrowsPastItsCap) {
  Clock clock;
  constexpr std::size_t kPairs = 64, kAddresses = 16;
  SignInLimit limit(clock, kPairs, kAddresses);
  for (int i = 0; i < 1000; ++i) fail_once(limit, "@n" + std::to_string(i), "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  EXPECT_LE(limit.entries(), kPairs + kAddresses);
  // The newest failures are the ones kept: the guesser at the last address
  // is still counted.
  for (int i = 1; i < kPairFailures; ++i) fail_once(limit, "@n999", "10.0.3.231");
  EXPECT_TRUE(limit.begin("@n999", "10.0.3.231"));
  EXPECT_LE(limit.entries(), kPairs + kAddresses);
}

}  // namespace
}  // namespace helin
