// The built-in changelog: newest first, from the program's own version down,
// every record dated, titled and with its items.
#include "client/app/update_log.h"

#include <QDate>
#include <QString>

#include <gtest/gtest.h>

#include <regex>

#include "client/update/check_update.h"

namespace helin::client {
namespace {

TEST(UpdateLog, NewestFirstFromTheAppVersionEveryRecordDatedAndFilled) {
  const auto& log = UPDATE_LOG();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().version, APP_VERSION);
  const std::regex version(R"(\d+(\.\d+)+)");
  for (std::size_t i = 0; i < log.size(); ++i) {
    const UpdateRecord& r = log[i];
    SCOPED_TRACE(r.version);
    EXPECT_TRUE(std::regex_match(r.version, version));
    EXPECT_TRUE(QDate::fromString(QString::fromStdString(r.date), "yyyy-MM-dd").isValid()) << r.date;
    EXPECT_FALSE(r.title.empty());
    EXPECT_FALSE(r.items.empty());
    for (const std::string& item : r.items) EXPECT_FALSE(item.empty());
    if (i + 1 < log.size()) {
      // Strictly newer than the next: no version twice, none out of order.
      EXPECT_TRUE(check_update::is_newer(r.version, log[i + 1].version)) << "before " << log[i + 1].version;
      EXPECT_GE(r.date, log[i + 1].date);
    }
  }
}

}  // namespace
}  // namespace helin::client
