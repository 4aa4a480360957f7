#include "client/app/slogans.h"

#include <QString>

#include <set>

#include <gtest/gtest.h>

namespace helin::client {
namespace {

TEST(Slogans, CountLengthsAndUniqueness) {
  const auto& all = SLOGANS();
  ASSERT_EQ(slogan_count(), 274u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  for (const auto& s : all) {
    const auto chars = QString::fromStdString(s).size();
    EXPECT_GE(chars, 6) << s;
    EXPECT_LE(chars, 24) << s;
  }
  EXPECT_EQ(all[0], "为人民服务，为村民办实事");
  EXPECT_EQ(all[3], "把群众满意当作最高标准");
  EXPECT_EQ(all[271], "把稳定作为硬任务");
  EXPECT_EQ(all[273], "把民生作为最大政绩");
}

TEST(Slogans, DailyPickFollowsTheDigestOfTheDate) {
  EXPECT_EQ(daily_slogan(QDate(2026, 9, 4)), SLOGANS()[129]);
  EXPECT_EQ(daily_slogan(QDate(2026, 1, 1)), SLOGANS()[72]);
  EXPECT_EQ(daily_slogan(QDate(2026, 9, 4)), daily_slogan(QDate(2026, 9, 4)));
  EXPECT_EQ(daily_slogan(), daily_slogan(QDate::currentDate()));
}

TEST(Slogans, RandomPickNeverRepeatsTheShownOne) {
  const std::string shown = SLOGANS()[5];
  std::set<std::string> seen;
  for (int i = 0; i < 3000; ++i) {
    const std::string s = random_slogan(shown);
    ASSERT_NE(s, shown);
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), 200u);  // spread over the list, not stuck
  EXPECT_FALSE(random_slogan("不在列表里的话").empty());
}

}  // namespace
}  // namespace helin::client
