// The single move against the real server: ids checked before any request,
// the server's refusal over the open dialog, and a move with a new relation.
#include "client/dialogs/move_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Runs the single-move dialog against a seeded register and checks both the message boxes and the
// rows left in the database. SetUp seeds two households and one resident but builds no page, so a
// test calls as() first, which signs in and creates main_ for the same role. TearDown closes open
// dialogs while main_ and reg_ still exist.
class MoveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国'), (2, 'H002', '李秀英')");
    reg_.sql("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (1, 1, '王小明', '子', '在世')");
  }
  void TearDown() override {
    test::close_dialogs();
  }
  void as(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
  }
  // FAIL() leaves just this helper, so the calling test runs on after a missing button. It also
  // needs the void return type.
  static void confirm(QDialog* d) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == "确认") return b->click();
    FAIL() << "no 确认";
  }
  std::int64_t change_rows() { return as_int(reg_.sql("SELECT COUNT(*) AS n FROM change_logs").at(0)["n"]); }

  // Declared before main_ so that it is destroyed after it: the page goes while its server is
  // still there.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(MoveDialog, ChecksTheIdsThenMoves) {
  as("staff");
  QDialog* d = move_resident_dialog(*main_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "迁入 / 迁出");
  test::Boxes boxes;
  confirm(d);  // blank
  test::type_into(d, "resident_id", "abc");
  confirm(d);
  test::type_into(d, "resident_id", "1");
  test::type_into(d, "household_id", "2.5");
  confirm(d);
  // Household 9 is an integer but is not seeded, so it passes the dialog's own checks and the
  // server has to refuse it.
  test::type_into(d, "household_id", "9");
  confirm(d);  // the server's refusal
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[0].text, "请填写居民ID");
  EXPECT_EQ(boxes.seen[1].text, "居民ID须为整数");
  EXPECT_EQ(boxes.seen[2].text, "户籍户ID须为整数");
  EXPECT_EQ(boxes.seen[3].title, "失败");
  EXPECT_EQ(boxes.seen[3].text, "目标户籍户不存在");
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(change_rows(), 0);

  test::type_into(d, "household_id", "2");
  d->findChild<QComboBox*>("relation")->setCurrentText("长子");
  confirm(d);
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[4].title, "完成");
  EXPECT_EQ(boxes.seen[4].text, "已登记迁入/迁出");
  Json row = reg_.sql("SELECT household_id, relation FROM residents WHERE id = 1").at(0);
  EXPECT_EQ(row["household_id"], 2);
  EXPECT_EQ(row["relation"], "长子");
  // The count was still 0 after the four refused tries, so these 4 rows all come from the one
  // accepted move.
  EXPECT_EQ(change_rows(), 4);
}

TEST_F(MoveDialog, NoneForAViewer) {
  as("viewer");
  EXPECT_EQ(move_resident_dialog(*main_), nullptr);
}

}  // namespace
}  // namespace helin::client
