// The operation-log page against the real server: the cells, the newest 100
// rows, the action combo and the actor of a deleted account.
#include "client/pages/record_log_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// SetUp clears the log and writes 121 entries before a page exists, so the first load already
// meets more rows than the page shows. open() then signs in as admin and returns a page whose
// first load is in, or null, which a test must check before using it.
class OpLogsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sign_in("admin");
    reg_.sign_in("staff");
    reg_.sql("UPDATE users SET display_name = '王会计' WHERE username = 'staff'");
    staff_ = as_int(reg_.sql("SELECT id FROM users WHERE username = 'staff'").at(0)["id"]);
    reg_.sql("DELETE FROM op_logs");
    std::string text = "INSERT INTO op_logs (user_id, action, target_type, target_id, detail, created_at) VALUES ";
    Args args;
    // All 120 entries share one created_at, so time alone cannot order them; the test expects the
    // last one inserted, 119, ahead of the others. The single INSERT takes six arguments per
    // entry, in the order of its placeholders.
    for (int i = 0; i < 120; ++i) {
      text += i ? ", (%s, %s, %s, %s, %s, %s)" : "(%s, %s, %s, %s, %s, %s)";
      args.insert(args.end(), {staff_, "update", "resident", i, "第" + std::to_string(i) + "条", "2024-06-01 09:00:00"});
    }
    reg_.sql(text, args);
    reg_.sql("INSERT INTO op_logs (user_id, action, target_type, target_id, detail, created_at) "
             "VALUES (9999, 'restore', 'resident', NULL, '恢复一条', '2024-06-02 10:00:00')");
  }

  RecordLogPage* open() {
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("op_logs");
    auto* page = dynamic_cast<RecordLogPage*>(main_->page("op_logs"));
    if (!page) return nullptr;
    // The spy counts only signals sent after this line, so waiting for one load relies on the
    // page's first load finishing later than show_kind() returns.
    loads_ = std::make_unique<QSignalSpy>(page, &RecordLogPage::loaded);
    return wait_loads(1) ? page : nullptr;
  }
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  static QStringList row(RecordLogPage* page, int i) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << page->tree()->topLevelItem(i)->text(c);
    return cells;
  }

  // Members are destroyed from the bottom up: the spy first, then the main page, and the server
  // last, so it outlives the page that talks to it.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
  std::int64_t staff_ = 0;
};

TEST_F(OpLogsPage, ShowsTheNewestHundredAndFiltersByTheTypedAction) {
  RecordLogPage* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "操作日志");
  EXPECT_EQ(main_->hint_label()->text(), "仅管理员可查；记录登录与增删改导入导出");
  QTreeWidget* tree = page->tree();
  ASSERT_EQ(tree->topLevelItemCount(), 100);
  // The deleted account's entry is the newest: an empty actor and target id.
  EXPECT_EQ(row(page, 0), (QStringList{"2024-06-02 10:00:00", "", "restore", "resident", "", "恢复一条"}));
  EXPECT_EQ(row(page, 1), (QStringList{"2024-06-01 09:00:00", "王会计", "update", "resident", "119", "第119条"}));
  EXPECT_EQ(page->filter()->currentText(), "全部操作");

  page->filter()->setCurrentText("restore");
  page->load();
  ASSERT_TRUE(wait_loads(2));
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(5), "恢复一条");

  page->filter()->setCurrentText("全部操作");
  // Entry 11 is older than the newest hundred, so finding 11 rows shows that the search covers the
  // whole log, not just the rows on screen. The blanks around the text must not count, as no
  // detail contains them.
  page->search()->setText(" 第11 ");
  page->load();
  ASSERT_TRUE(wait_loads(3));
  // 第11, 第110 … 第119.
  EXPECT_EQ(tree->topLevelItemCount(), 11);
}

}  // namespace
}  // namespace helin::client
