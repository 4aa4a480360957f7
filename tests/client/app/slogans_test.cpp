// The slogans: distinct and of a length the slogan bar holds; the slogan of a
// day follows the digest of its date, the same on every machine; a random
// pick never repeats the one shown.
#include "client/app/slogans.h"

#include <QCryptographicHash>
#include <QString>

#include <set>

#include <gtest/gtest.h>

namespace helin::client {
namespace {

TEST(Slogans, DistinctAndOfSixToTwentyFourCharacters) {
  const auto& all = SLOGANS();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(slogan_count(), all.size());
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  for (const auto& s : all) {
    const auto chars = QString::fromStdString(s).size();
    EXPECT_GE(chars, 6) << s;
    EXPECT_LE(chars, 24) << s;
  }
}

// The MD5 digest of "helin-slogan-YYYY-MM-DD" as one big-endian 128-bit
// number, modulo the number of slogans, is the index of the day's slogan.
std::size_t slogan_index_of_day(const QDate& d) {
  const QByteArray digest =
      QCryptographicHash::hash("helin-slogan-" + d.toString("yyyy-MM-dd").toUtf8(), QCryptographicHash::Md5);
  unsigned __int128 number = 0;
  for (const char byte : digest) number = (number << 8) | static_cast<unsigned char>(byte);
  return static_cast<std::size_t>(number % SLOGANS().size());
}

TEST(Slogans, DailyPickFollowsTheDigestOfTheDate) {
  for (const QDate& d : {QDate(2026, 9, 4), QDate(2026, 1, 1), QDate(2026, 12, 31), QDate(2030, 2, 28)})
    EXPECT_EQ(daily_slogan(d), SLOGANS()[slogan_index_of_day(d)]) << d.toString().toStdString();
  EXPECT_EQ(daily_slogan(QDate(2026, 9, 4)), daily_slogan(QDate(2026, 9, 4)));
  EXPECT_EQ(daily_slogan(), daily_slogan(QDate::currentDate()));
  // Days are spread over the list, not stuck on a few slogans.
  std::set<std::string> year;
  for (QDate d(2026, 1, 1); d.year() == 2026; d = d.addDays(1)) year.insert(daily_slogan(d));
  EXPECT_GT(year.size(), std::min<std::size_t>(SLOGANS().size(), 365) / 2);
}

TEST(Slogans, RandomPickNeverRepeatsTheShownOne) {
  const std::string shown = SLOGANS()[SLOGANS().size() / 2];
  std::set<std::string> seen;
  for (int i = 0; i < 3000; ++i) {
    const std::string s = random_slogan(shown);
    ASSERT_NE(s, shown);
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), (SLOGANS().size() - 1) * 3 / 4);  // spread over the list, not stuck
  EXPECT_FALSE(random_slogan("不在列表里的话").empty());
}

}  // namespace
}  // namespace helin::client
