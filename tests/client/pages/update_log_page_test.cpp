// The changelog page (administrators): the version, one card per release
// newest first, the newest in its own colours, and the loud check.
#include "client/pages/update_log_page.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>


#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/app/update_log.h"
#include "client/shell/main_page.h"
#include "client/update/check_update.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Opens the changelog page as an administrator and checks its cards, the colours that set the
// newest release apart, and the answer of the check button when no server can be reached. Colours
// are read from the rendered widget, so the tests see what the style sheets really paint. The
// point is given in image pixels, which match widget coordinates at a device pixel ratio of 1.
QColor colour_at(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

class UpdateLogPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The palette and the application style are set before the page is built, because the tests
    // measure painted colours and badge sizes.
    apply_theme_to(C, DEFAULT_THEME_ID);
    style_treeview(*qApp);
    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "admin"}});
    main_->resize(1280, 780);
    main_->show();
    main_->show_kind("update_log");
    page_ = qobject_cast<UpdateLogPage*>(main_->page("update_log"));
  }

  test::UserFolders folders_;
  test::StartPageServer start_page_;
  std::unique_ptr<MainPage> main_;
  UpdateLogPage* page_ = nullptr;
};

TEST_F(UpdateLogPageTest, ReleasesNewestFirstWithTheNewestInTheAccent) {
  ASSERT_NE(page_, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "更新记录");
  EXPECT_EQ(page_->findChild<QLabel*>("log_version")->text(), QString("当前版本 v") + APP_VERSION);
  // Both totals follow the changelog's own data, so a new release entry means raising them here.
  ASSERT_EQ(page_->cards().size(), 78u);
  EXPECT_EQ(page_->findChildren<QLabel*>("log_item").size(), 209);
  std::vector<std::string> versions;
  // mid(1) drops the one-character prefix of the badge, which leaves "1.0.0" for the oldest card.
  for (QFrame* card : page_->cards()) versions.push_back(card->findChild<QLabel*>("VersionBadge")->text().mid(1).toStdString());
  EXPECT_EQ(versions.front(), APP_VERSION);
  EXPECT_EQ(versions.back(), "1.0.0");
  // Neighbours are compared as versions, since plain text order would put "1.10.0" before "1.9.0".
  for (std::size_t i = 0; i + 1 < versions.size(); ++i)
    EXPECT_TRUE(check_update::is_newer(versions[i], versions[i + 1])) << versions[i] << " before " << versions[i + 1];

  QFrame* newest = page_->cards().front();
  QFrame* older = page_->cards()[1];
  QLabel* new_badge = newest->findChild<QLabel*>("VersionBadge");
  QLabel* old_badge = older->findChild<QLabel*>("VersionBadge");
  EXPECT_EQ(new_badge->height(), 26);
  EXPECT_GE(new_badge->width(), 64);
  EXPECT_GE(new_badge->width(), new_badge->fontMetrics().horizontalAdvance(new_badge->text()));  // not clipped
  // Above the text, clear of the rounded corners.
  EXPECT_EQ(colour_at(new_badge, new_badge->width() / 2, 3), color("accent"));
  EXPECT_EQ(colour_at(old_badge, old_badge->width() / 2, 3), color("ink2"));
  // Sampled near the right edge to hit the card's background. The newest card has a fixed tint,
  // the older one the palette's panel colour.
  EXPECT_EQ(colour_at(newest, newest->width() - 4, newest->height() / 2), QColor("#F4FAF8"));
  EXPECT_EQ(colour_at(older, older->width() - 4, older->height() / 2), color("panel"));
}

TEST_F(UpdateLogPageTest, CheckButtonRunsALoudCheck) {
  // Nothing listens on a free port, so the connection fails without leaving the machine.
  save_settings({{"update_url", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/v.json"}});
  test::BoxAnswers boxes;
  page_->findChild<QPushButton*>("log_check_update")->click();
  ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.isEmpty(); }));
  ASSERT_EQ(boxes.seen.size(), 1);
  EXPECT_EQ(boxes.seen[0], "检查更新失败|无法连接更新服务器，请检查网络");
}

TEST_F(UpdateLogPageTest, OnlyAdministratorsHaveThePage) {
  MainPage staff(nullptr, Record{{"role", "staff"}});
  // For staff the kind is not just hidden: no page object is created.
  staff.show_kind("update_log");
  EXPECT_EQ(staff.page("update_log"), nullptr);
}

}  // namespace
}  // namespace helin::client
