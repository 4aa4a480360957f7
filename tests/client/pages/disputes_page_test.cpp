// The disputes page against the real server: the query a clerk and an
// administrator send, filters read on 查询, the register dialog's presets
// and refusals, and an update that closes a case and keeps its contact.
#include "client/pages/disputes_page.h"

#include <QLabel>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Runs the disputes page against a real server and database, checking both what the page shows and
// what ends up stored. SetUp gives household 1 and grid 1, which seeded cases refer to. open()
// signs in, builds the main page and returns the disputes page after its first load, with loads_
// counting the loaded signals from then on. Tests change data or press buttons, wait for the next
// count, and then read the tree or the table; the count runs on through the whole test, so each
// wait names a higher number.
class DisputesPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    reg_.sql("INSERT INTO grids (id, name, buildings) VALUES (1, '东片', '1')");
  }

  // The user must already have a row: at(0) throws when the query finds none.
  long long user_id(const std::string& name) {
    return reg_.sql("SELECT id FROM users WHERE username = %s", {name}).at(0)["id"].get<long long>();
  }
  // Contact, household, grid and occurrence date are fixed values, so a later update can be
  // checked for having left them alone.
  void seed_case(const char* title, long long user, const char* status = "待处理") {
    reg_.sql("INSERT INTO disputes (title, category, status, household_id, grid_id, contact_name, contact_phone,"
             " user_id, occur_date) VALUES (%s, '矛盾调解', %s, 1, 1, '刘大妈', '13912345678', %s, '2024-05-01')",
             {title, status, user});
  }

  DisputesPage* open(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    // Its opening visit to the workbench (a 1 ms timer) comes first: a
    // timer started after it fires after it.
    bool opened = false;
    QTimer::singleShot(1, main_.get(), [&opened] { opened = true; });
    test::wait_until([&] { return opened; });
    main_->show_kind("disputes");
    auto* page = dynamic_cast<DisputesPage*>(main_->page("disputes"));
    if (!page) return nullptr;
    // The spy can attach only once show_kind() has made the page; the first load is then awaited
    // as signal number 1.
    loads_ = std::make_unique<QSignalSpy>(page, &DisputesPage::loaded);
    if (!wait_loads(1)) return nullptr;
    return page;
  }
  // Counts all loads since open(), not those since the last call, so the first reload in a test is
  // 2.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  static QString today() { return QDate::currentDate().toString("yyyy-MM-dd"); }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST(DisputeQuery, SendsMineForEveryoneButAdministratorsAndTheChosenFilters) {
  // The search text is trimmed, and the two "全部" choices add no key. The last argument tells
  // whether the user is an administrator; false adds mine.
  const Record clerk = dispute_query(" 漏水 ", "全部状态", "全部类别", false);
  EXPECT_EQ(clerk, (Record{{"q", "漏水"}, {"page", 1}, {"page_size", 100}, {"online", "true"}, {"mine", "true"}}));
  const Record admin = dispute_query("", "已办结", "其他", true);
  EXPECT_FALSE(admin.contains("mine"));
  EXPECT_EQ(admin["status"], "已办结");
  EXPECT_EQ(admin["category"], "其他");
}

TEST_F(DisputesPageTest, AClerkSeesOwnCasesAndTheGridsAndFiltersOnlyOnQuery) {
  DisputesPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "调解诉求");
  // Both cases are added after the page's first load, so it takes the query button to bring them
  // in.
  seed_case("邻里噪音", 999);  // another user's case in grid 1
  seed_case("漏水纠纷", user_id("staff"), "已办结");
  auto* query = page->findChild<QPushButton*>("DisputesQuery");
  query->click();
  ASSERT_TRUE(wait_loads(2));
  // Of the two cases in grid 1, just the clerk's own is listed while the clerk is not on the
  // grid's staff.
  ASSERT_EQ(page->tree_disputes()->topLevelItemCount(), 1);
  EXPECT_EQ(page->tree_disputes()->topLevelItem(0)->text(4), "漏水纠纷");
  EXPECT_EQ(page->tree_disputes()->topLevelItem(0)->text(5), "王建国");
  EXPECT_EQ(page->tree_disputes()->topLevelItem(0)->text(6), "东片");
  // Once the clerk is staff of the grid, the grid's cases are theirs too.
  reg_.sql("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (1, %s, 0)", {user_id("staff")});
  // With this filter the clerk's own case, which is "已办结", drops out. The single row after the
  // query must therefore be the other user's case, reached through the grid.
  page->status_disputes()->setCurrentText("待处理");
  // Waiting for the workers gives a reload set off by the filter time to arrive, so the unchanged
  // count really shows that there was none.
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in
  EXPECT_EQ(loads_->count(), 2);  // a filter alone does not reload
  query->click();
  ASSERT_TRUE(wait_loads(3));
  ASSERT_EQ(page->tree_disputes()->topLevelItemCount(), 1);
  EXPECT_EQ(page->tree_disputes()->topLevelItem(0)->text(4), "邻里噪音");
}

TEST_F(DisputesPageTest, RegisteringPresetsTodayAndTheUserAndRequiresATitle) {
  DisputesPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  page->add_button()->click();
  QDialog* dialog = test::wait_dialog("add_dispute");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("dispute_occur_date")->text(), today());
  EXPECT_EQ(dialog->findChild<QLineEdit*>("dispute_handler_name")->text(), "staff");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("dispute_status")->text(), "待处理");
  auto* save = dialog->findChild<QPushButton*>("dispute_save");
  // The title is still blank here. The refusal leaves the dialog open, and the following attempts
  // go on in the same one.
  save->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "请填写标题");
  test::type_into(dialog, "dispute_title", "占道堆放");
  // A value that is not a whole number is refused with a message; the later "1" is stored as the
  // number 1.
  test::type_into(dialog, "dispute_household_id", "一");
  save->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "户籍户ID须为整数");
  test::type_into(dialog, "dispute_household_id", "1");
  // Category and status are blanked on purpose: the stored row must still carry "矛盾调解" and "待处理".
  test::type_into(dialog, "dispute_category", "");
  test::type_into(dialog, "dispute_status", "");
  save->click();
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(test::visible_dialog("add_dispute"), nullptr);
  const Json row = reg_.sql("SELECT * FROM disputes").at(0);
  EXPECT_EQ(row["category"], "矛盾调解");
  EXPECT_EQ(row["status"], "待处理");
  EXPECT_EQ(row["household_id"], 1);
  EXPECT_EQ(row["handler_name"], "staff");
  EXPECT_EQ(page->tree_disputes()->topLevelItem(0)->text(1), today());
}

TEST_F(DisputesPageTest, SettlingRecordsTodayKeepsATypedDateAndTheContact) {
  // Signing in comes first because seed_case() needs the administrator's id.
  reg_.sign_in("admin");
  seed_case("邻里噪音", user_id("admin"), "处理中");
  seed_case("漏水纠纷", user_id("admin"));
  DisputesPage* page = open("admin");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  // Nothing is selected yet, so the button must answer with a message.
  page->edit_button()->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请先选择一条记录");

  // Closes the case in the given row through the dialog. An empty close_date leaves the date to be
  // filled in, and loads is the running count to wait for, so that the next call works on the
  // reloaded tree.
  auto close_case = [&](int row, const QString& close_date, int loads) {
    page->tree_disputes()->topLevelItem(row)->setSelected(true);
    page->edit_button()->click();
    QDialog* dialog = test::wait_dialog("edit_dispute");
    ASSERT_NE(dialog, nullptr);
    test::type_into(dialog, "dispute_status", "已办结");
    test::type_into(dialog, "dispute_close_date", close_date);
    test::type_into(dialog, "dispute_title", "");  // no title needed here
    dialog->findChild<QPushButton*>("dispute_save")->click();
    ASSERT_TRUE(wait_loads(loads));
  };
  // Row 0 is the case seeded last, with id 2; row 1 is id 1.
  close_case(0, "", 2);  // newest first: 漏水纠纷
  close_case(1, "2024-06-01", 3);
  // Ordered by id, the reverse of the tree: rows[1] is the case closed without a date and gets
  // today, rows[0] keeps the typed 2024-06-01.
  const auto rows = reg_.sql("SELECT * FROM disputes ORDER BY id");
  EXPECT_EQ(rows[1]["status"], "已办结");
  EXPECT_EQ(rows[1]["close_date"], today().toStdString());
  EXPECT_EQ(rows[0]["close_date"], "2024-06-01");
  // The update must carry over what the test did not touch in the dialog; a field left out or sent
  // blank would show up here as a changed value.
  for (const Json& r : rows) {
    EXPECT_EQ(r["contact_name"], "刘大妈");
    EXPECT_EQ(r["contact_phone"], "13912345678");
    EXPECT_EQ(r["household_id"], 1);
    EXPECT_EQ(r["grid_id"], 1);
    EXPECT_EQ(r["occur_date"], "2024-05-01");
  }
  // A blank status keeps the record's.
  page->tree_disputes()->topLevelItem(0)->setSelected(true);
  page->edit_button()->click();
  QDialog* dialog = test::wait_dialog("edit_dispute");
  ASSERT_NE(dialog, nullptr);
  test::type_into(dialog, "dispute_status", "");
  dialog->findChild<QPushButton*>("dispute_save")->click();
  ASSERT_TRUE(wait_loads(4));
  EXPECT_EQ(reg_.sql("SELECT status FROM disputes WHERE id = 2").at(0)["status"], "已办结");
}

}  // namespace
}  // namespace helin::client
