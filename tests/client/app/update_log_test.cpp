// The built-in changelog: its size, its order and its newest record.
#include "client/app/update_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "client/update/check_update.h"

namespace helin::client {
namespace {

TEST(UpdateLog, SeventyEightReleasesNewestFirstEndingAtTheAppVersion) {
  const auto& log = UPDATE_LOG();
  ASSERT_EQ(log.size(), 78u);
  std::size_t items = 0;
  const std::regex date(R"(2026-(0[89])-\d\d)");
  for (std::size_t i = 0; i < log.size(); ++i) {
    const UpdateRecord& r = log[i];
    SCOPED_TRACE(r.version);
    items += r.items.size();
    EXPECT_GE(r.items.size(), 1u);
    EXPECT_LE(r.items.size(), 6u);
    EXPECT_FALSE(r.title.empty());
    EXPECT_TRUE(std::regex_match(r.date, date));
    for (const std::string& item : r.items) EXPECT_FALSE(item.empty());
    if (i + 1 < log.size()) {
      EXPECT_TRUE(check_update::is_newer(r.version, log[i + 1].version)) << "before " << log[i + 1].version;
      EXPECT_GE(r.date, log[i + 1].date);
    }
  }
  EXPECT_EQ(items, 209u);
  EXPECT_EQ(log.front().version, APP_VERSION);
  EXPECT_EQ(log.front().version, "1.5.55");
  EXPECT_EQ(log.front().date, "2026-09-04");
  EXPECT_EQ(log.back().version, "1.0.0");
  EXPECT_EQ(log.back().date, "2026-08-01");
}

}  // namespace
}  // namespace helin::client
