// The start-at-sign-in page: its switch and status line follow the entry on
// disk, and a failure snaps the switch back.
#include "client/pages/autostart_page.h"

#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "client/app/autostart.h"
#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

// Each test drives the page inside a real main window and compares the entry on disk, the switch
// and the status line. SetUp builds the window but leaves the page to open(), so a test can
// arrange the disk before the page is shown.
class AutostartPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "viewer"}});
  }
  AutostartPage* open() {
    main_->show_kind("autostart");
    // Null when the page is missing or of another type.
    return qobject_cast<AutostartPage*>(main_->page("autostart"));
  }

  // Folders and server are built before SetUp makes the window, and destroyed after it, since
  // members go in reverse order.
  test::UserFolders folders_;
  test::StartPageServer start_page_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(AutostartPageTest, SwitchingOnAndOffWritesAndRemovesTheEntry) {
  AutostartPage* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "开机启动");
  EXPECT_FALSE(page->toggle()->isChecked());
  EXPECT_EQ(page->status()->text(), "当前：未开启");

  test::BoxAnswers boxes;
  page->toggle()->click();
  EXPECT_TRUE(autostart::is_enabled());
  EXPECT_TRUE(page->toggle()->isChecked());
  EXPECT_EQ(page->status()->text(), "当前：已开启");
  page->toggle()->click();
  EXPECT_FALSE(autostart::is_enabled());
  EXPECT_EQ(page->status()->text(), "当前：未开启");
  // The whole list is compared, so each click must show exactly one box, in click order.
  EXPECT_EQ(boxes.seen, (QStringList{"开机启动|已设为开机自动启动禾邻系统", "开机启动|已取消开机自动启动"}));
}

TEST_F(AutostartPageTest, AnEntryAlreadyThereShowsOn) {
  std::filesystem::create_directories(platform::autostart_dir());
  // Written before open() and with no click, so the "on" state can only come from the disk.
  platform::replace_file(autostart::entry_path(), "[Desktop Entry]\nType=Application\nName=禾邻系统\nExec=helin\n");
  AutostartPage* page = open();
  EXPECT_TRUE(page->toggle()->isChecked());
  EXPECT_EQ(page->status()->text(), "当前：已开启");
}

TEST_F(AutostartPageTest, AFolderThatCannotBeWrittenSnapsTheSwitchBack) {
  // A plain file at the folder's path blocks the entry even for root, whom permission bits would
  // not stop.
  platform::replace_file(platform::autostart_dir(), "a file where the folder belongs");
  AutostartPage* page = open();
  test::BoxAnswers boxes;
  page->toggle()->click();
  // One box only: putting the switch back must not also announce a switch-off.
  EXPECT_EQ(boxes.seen, QStringList{"开机启动|写入启动项失败，请检查权限"});
  EXPECT_FALSE(page->toggle()->isChecked());
  EXPECT_EQ(page->status()->text(), "当前：未开启");
}

}  // namespace
}  // namespace helin::client
