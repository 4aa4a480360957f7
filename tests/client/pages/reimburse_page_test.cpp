// The reimbursement page against the real server behind the second-PIN
// gate: single-record actions on the top selected row, bundling and its
// refusals, a record past "待报账" in its dialog, sending back, and the
// expense items dialog.
#include "client/pages/reimburse_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/finance_desk.h"

namespace helin::client {
namespace {

// Drives the reimbursement page of a signed-in clerk against a real register server and checks
// what the page shows, which boxes it raises and what the database holds. open() comes first in
// each test: it answers the PIN gate, hands over the page and creates the main window and signal
// spy the other helpers use. Records are then made through the service or moved by the page, and
// because replies arrive later, the tests wait for the count of loaded signals to rise before they
// read the tree.
class ReimbursePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C outlives a single test, so the theme is applied only while it is still empty.
    if (C.empty()) apply_theme_to(C);
    api().set_portal_unlock("");
  }
  void TearDown() override { api().set_portal_unlock(""); }

  // Returns null when the start page does not open, the page is not there after the gate, or its
  // first load does not arrive, so callers assert on the result before using it.
  ReimbursePage* open() {
    main_ = std::make_unique<MainPage>(nullptr, test::sign_in_clerk(reg_, "staff", "2468"));
    if (!test::wait_opened(*main_)) return nullptr;
    test::GateScript script(*main_);
    // The PIN matches the one given to sign_in_clerk, and the script has to be in place before
    // show_kind brings up the gate.
    script.steps.push_back(test::GateScript::type({"2468"}));
    main_->show_kind("reimburse");
    auto* page = dynamic_cast<ReimbursePage*>(main_->page("reimburse"));
    if (!page) return nullptr;
    // The spy counts from here on, so the page's first load is number 1 and later waits build on
    // that total.
    loads_ = std::make_unique<QSignalSpy>(page, &ReimbursePage::loaded);
    return test::wait_until([&] { return loads_->count() == 1; }) ? page : nullptr;
  }
  // A pending record made through the service; its id.
  long long add(const char* date, const char* item, double amount, const char* summary) {
    return api()
        .post("/api/portal/reimburse/records",
              {{"occur_date", date}, {"category", item}, {"amount", amount}, {"summary", summary}})["id"]
        .get<long long>();
  }
  bool reload(ReimbursePage* page) {
    // Read before the load starts, so its signal cannot be mistaken for an earlier one.
    const int before = loads_->count();
    page->load_reimburse();
    return wait_loads(before + 1);
  }
  // n is the total since open(), not the number of further loads; more loads than asked for also
  // satisfy it.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  static QStringList row(ReimbursePage* page, int i) {
    QStringList cells;
    for (int c = 0; c < 7; ++c) cells << page->tree_reimburse()->topLevelItem(i)->text(c);
    return cells;
  }
  // Rows are selected in the order given, which lets a test make the first selected row differ
  // from the top one.
  static void select(ReimbursePage* page, std::initializer_list<int> rows) {
    page->tree_reimburse()->clearSelection();
    for (int i : rows) page->tree_reimburse()->topLevelItem(i)->setSelected(true);
  }
  // Asks the database rather than the page, so a stale tree cannot hide a wrong status; at(0)
  // throws when no record has this id.
  std::string status_of(long long id) {
    return reg_.sql("SELECT status FROM reimburse_records WHERE id = %s", {id}).at(0)["status"].get<std::string>();
  }

  // Members are destroyed in reverse order: the spy goes before the main window that owns its
  // page, and the server goes last.
  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST_F(ReimbursePageTest, NextStepMovesOnlyTheTopSelectedRecord) {
  ReimbursePage* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "村账报账登记");
  const long long a = add("2024-05-01", "办公用品", 10.1, "打印纸");
  const long long b = add("2024-05-02", "办公用品", 20.2, "墨盒");
  const long long c = add("2024-05-03", "差旅费", 1234.5, "县里开会");
  ASSERT_TRUE(reload(page));
  ASSERT_EQ(page->tree_reimburse()->topLevelItemCount(), 3);
  // The stage's date of a waiting record: the day it was registered.
  EXPECT_EQ(row(page, 0), (QStringList{QString::number(c), "2024-05-03", "差旅费", "县里开会", "1,234.50",
                                       QDate::currentDate().toString("yyyy-MM-dd"), ""}));
  // 10.10 + 20.20 + 1,234.50 = 1,264.80, with a thousands separator.
  EXPECT_EQ(page->counter("pending")->text(), "3 笔 · ¥1,264.80");
  // The newest record is in row 0. It is selected second here, so the check below tells the top
  // row from the first one selected.
  select(page, {2, 0, 1});
  const int before = loads_->count();
  page->reimburse_advance_selected();
  ASSERT_TRUE(wait_loads(before + 1));
  EXPECT_EQ(boxes_.lines(), QStringList{"完成|已进入「已开票」"});
  EXPECT_EQ(status_of(c), "invoiced");
  EXPECT_EQ(status_of(a), "pending");
  EXPECT_EQ(status_of(b), "pending");
  EXPECT_EQ(page->tree_reimburse()->topLevelItemCount(), 2);
  // The counter of a stage that is not on display is refreshed by the same load.
  EXPECT_EQ(page->counter("invoiced")->text(), "1 笔 · ¥1,234.50");

  // Back from "已开票": it leaves that stage and is waiting again.
  page->_reimburse_goto("invoiced");
  ASSERT_TRUE(wait_loads(before + 2));
  ASSERT_EQ(page->tree_reimburse()->topLevelItemCount(), 1);
  select(page, {0});
  page->reimburse_retreat_selected();
  ASSERT_TRUE(wait_loads(before + 3));
  // mid(1) skips the box from the advance; the question comes before the result.
  EXPECT_EQ(boxes_.lines().mid(1), (QStringList{"确认|确认退回上一步？", "完成|已退回「待报账」"}));
  // The page stays on the invoiced stage, which has just lost its only record.
  EXPECT_EQ(page->tree_reimburse()->topLevelItemCount(), 0);
  EXPECT_EQ(status_of(c), "pending");

  // Nothing selected: only the hint.
  page->reimburse_advance_selected();
  EXPECT_EQ(boxes_.lines().last(), "提示|请先选择记录");
}

TEST_F(ReimbursePageTest, BundlingTwoPendingRecordsShowsTheBundleUnderInvoiced) {
  ReimbursePage* page = open();
  ASSERT_NE(page, nullptr);
  add("2024-05-05", "办公用品", 10.10, "打印纸");
  add("2024-06-20", "办公用品", 20.20, "墨盒");
  ASSERT_TRUE(reload(page));
  // One row is below the minimum of two, so no dialog is made.
  select(page, {0});
  EXPECT_EQ(page->reimburse_bundle_selected(), nullptr);
  EXPECT_EQ(boxes_.lines(), QStringList{"提示|请至少勾选两条待报账再组合开票"});
  select(page, {0, 1});
  QDialog* d = page->reimburse_bundle_selected();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "组合开票");
  d->findChild<QComboBox*>("reimburse_bundle_category")->setCurrentText("办公费汇总");
  const int before = loads_->count();
  d->findChild<QPushButton*>("reimburse_bundle_confirm")->click();
  ASSERT_TRUE(wait_loads(before + 1));
  EXPECT_EQ(boxes_.lines().last(), "完成|已组合开票，进入已开票");
  EXPECT_EQ(page->_reimburse_status(), "invoiced");
  ASSERT_EQ(page->tree_reimburse()->topLevelItemCount(), 1);
  const QStringList bundle = row(page, 0);
  // The bundle takes the later of the two dates, while its summary gives the number of records and
  // the whole range.
  EXPECT_EQ(bundle.mid(1, 3), (QStringList{"2024-06-20", "办公费汇总", "组合开票 2 笔（2024-05-05～2024-06-20）"}));
  EXPECT_EQ(bundle[4], "30.30");
  EXPECT_EQ(bundle[6], "汇总");
  EXPECT_EQ(page->counter("pending")->text(), "0 笔 · ¥0.00");
  // The bundle counts as one record with the sum, 10.10 + 20.20 = 30.30, and its two parts have
  // left the pending counter.
  EXPECT_EQ(page->counter("invoiced")->text(), "1 笔 · ¥30.30");

  // From "已开票" only the hint.
  for (const long long id : {add("2024-06-21", "办公用品", 1, "胶水"), add("2024-06-22", "办公用品", 2, "剪刀")})
    api().post("/api/portal/reimburse/records/" + std::to_string(id) + "/advance");
  ASSERT_TRUE(reload(page));
  ASSERT_EQ(page->tree_reimburse()->topLevelItemCount(), 3);
  // Two rows are enough for a bundle, so only the stage can be the reason for this refusal.
  select(page, {0, 1});
  const size_t seen = boxes_.seen.size();
  EXPECT_EQ(page->reimburse_bundle_selected(), nullptr);
  ASSERT_EQ(boxes_.seen.size(), seen + 1);
  EXPECT_EQ(boxes_.lines().last(), "提示|请在「待报账」页签多选后组合");
}

TEST_F(ReimbursePageTest, AClaimedRecordsDialogKeepsDateItemAndAmountShut) {
  ReimbursePage* page = open();
  ASSERT_NE(page, nullptr);
  const long long id = add("2024-05-05", "办公用品", 10.10, "打印纸");
  // Three steps take a pending record to claimed. They bypass the page, so they add nothing to the
  // load count.
  for (int i = 0; i < 3; ++i) api().post("/api/portal/reimburse/records/" + std::to_string(id) + "/advance");
  page->_reimburse_goto("claimed");
  // Load 1 was the one in open(); switching the stage makes the second.
  ASSERT_TRUE(wait_loads(2));
  ASSERT_EQ(page->tree_reimburse()->topLevelItemCount(), 1);
  EXPECT_FALSE(row(page, 0)[5].isEmpty()) << "the claimed date";
  select(page, {0});
  page->edit_reimburse_selected();
  auto* d = main_->findChild<QDialog*>("ReimburseFormDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "修改报账");
  EXPECT_FALSE(d->findChild<QLineEdit*>("reimburse_form_occur_date")->isEnabled());
  EXPECT_FALSE(d->findChild<QLineEdit*>("reimburse_form_amount")->isEnabled());
  EXPECT_FALSE(d->findChild<QComboBox*>("reimburse_form_category")->isEnabled());
  // The summary stays editable after claiming, and the save below proves that the change is kept.
  EXPECT_TRUE(d->findChild<QLineEdit*>("reimburse_form_summary")->isEnabled());
  EXPECT_EQ(d->findChild<QLineEdit*>("reimburse_form_amount")->text(), "10.10");
  d->findChild<QLineEdit*>("reimburse_form_summary")->setText("打印纸两箱");
  const int before = loads_->count();
  d->findChild<QPushButton*>("reimburse_form_save")->click();
  ASSERT_TRUE(wait_loads(before + 1));
  EXPECT_EQ(row(page, 0)[3], "打印纸两箱");
  // A successful save raises no box.
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(ReimbursePageTest, TheItemsDialogAddsAndRefusesToDeleteAUsedItem) {
  ReimbursePage* page = open();
  ASSERT_NE(page, nullptr);
  // This record puts its item in the table and is also what later blocks the item's deletion.
  add("2024-05-05", "办公用品", 10.10, "打印纸");
  QDialog* d = page->reimburse_categories_dialog();
  ASSERT_NE(d, nullptr);
  auto* table = d->findChild<QTreeWidget*>("reimburse_items_table");
  // The items come from a worker.
  ASSERT_TRUE(test::wait_until([&] { return table->topLevelItemCount() == 1; }));
  EXPECT_EQ(table->topLevelItem(0)->text(1), "办公用品");
  EXPECT_EQ(table->topLevelItem(0)->text(2), "否");
  d->findChild<QLineEdit*>("reimburse_items_name")->setText("  工程款  ");
  d->findChild<QCheckBox*>("reimburse_items_project")->setChecked(true);
  d->findChild<QPushButton*>("reimburse_items_add")->click();
  // The add runs on a worker; the table refills after it.
  ASSERT_TRUE(test::wait_until([&] { return table->topLevelItemCount() == 2; }));
  EXPECT_TRUE(d->findChild<QLineEdit*>("reimburse_items_name")->text().isEmpty());
  // The spaces around the typed name are gone.
  EXPECT_EQ(page->category_names(), (QStringList{"办公用品", "工程款"}));
  // The successful add emptied the field, so this second click submits no name.
  d->findChild<QPushButton*>("reimburse_items_add")->click();  // an empty name
  ASSERT_TRUE(boxes_.wait_for(1));
  // The used item: refused after the question.
  for (int i = 0; i < table->topLevelItemCount(); ++i)
    table->topLevelItem(i)->setSelected(table->topLevelItem(i)->text(1) == "办公用品");
  d->findChild<QPushButton*>("reimburse_items_delete")->click();
  // Boxes are counted from the start of the test: the missing name, the question, then the
  // refusal.
  ASSERT_TRUE(boxes_.wait_for(3));
  EXPECT_EQ(boxes_.lines(), (QStringList{"失败|请填写费用项名称", "确认|删除该费用项？", "失败|该费用项已有报账记录，不能删除"}));
  EXPECT_EQ(table->topLevelItemCount(), 2);
  EXPECT_TRUE(d->isVisible());
}

}  // namespace
}  // namespace helin::client
