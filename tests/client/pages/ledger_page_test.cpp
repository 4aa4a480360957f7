// The ledger page against the real server behind the second-PIN gate: the
// balance and month lines, the filters, the entry dialog's round trips and
// refusals, the selection questions, a viewer clerk's page, a failed load
// and the export.
#include "client/pages/ledger_page.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QFile>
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
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

// The ledger needs a second PIN, and the unlock it yields is kept in api(), which outlives a test;
// SetUp and TearDown clear it so that the gate is met afresh each time. The members are destroyed
// from the last to the first, so the message box recorder and the server are still there while the
// main page goes.
class LedgerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    api().set_portal_unlock("");
  }
  void TearDown() override { api().set_portal_unlock(""); }

  // Works after open, not before: the first load makes the table. An entry written here shows on
  // the page at the next reload.
  void seed(int id, const char* type, double amount, const char* date, const char* note) {
    reg_.sql("INSERT INTO ledger_records (id, type, amount, record_date, note) VALUES (%s, %s, %s, %s, %s)",
             {id, type, amount, date, note});
  }
  // The ledger page of a clerk of `role`, past the gate and loaded once
  // (which makes the tables), its month set to `month` for the next load.
  LedgerPage* open(const std::string& role, const QString& month = "2024-05") {
    main_ = std::make_unique<MainPage>(nullptr, test::sign_in_clerk(reg_, role, "2468"));
    if (!test::wait_opened(*main_)) return nullptr;
    // The script has to stand ready before show_kind, which brings the gate up; it types the same
    // PIN that sign_in_clerk was given.
    test::GateScript script(*main_);
    script.steps.push_back(test::GateScript::type({"2468"}));
    main_->show_kind("ledger");
    auto* page = dynamic_cast<LedgerPage*>(main_->page("ledger"));
    if (!page) return nullptr;
    loads_ = std::make_unique<QSignalSpy>(page, &LedgerPage::loaded);
    if (!test::wait_until([&] { return loads_->count() == 1; })) return nullptr;
    page->month_entry()->setText(month);
    return page;
  }
  bool reload(LedgerPage* page) {
    // Read before the call, so the wait is for this load and not for an earlier one.
    const int before = loads_->count();
    page->load_ledger();
    return wait_loads(before + 1);
  }
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  static QStringList row(LedgerPage* page, int i) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << page->tree_ledger()->topLevelItem(i)->text(c);
    return cells;
  }
  // Gives null for a key the form does not have; `key` is the part of the object name after the
  // prefix.
  static QLineEdit* field(QDialog* d, const char* key) {
    return d->findChild<QLineEdit*>(QString("ledger_form_") + key);
  }
  static void save(QDialog* d) { d->findChild<QPushButton*>("ledger_form_save")->click(); }
  // Counts the log's rows for one action on the ledger, by which a test can tell whether a save
  // got as far as being carried out.
  int logged(const char* action) {
    return static_cast<int>(
        reg_.sql("SELECT id FROM op_logs WHERE action = %s AND target_type = 'ledger_records'", {action}).size());
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST_F(LedgerPageTest, ANegativeBalanceShowsInRedAndTheMonthLineFollowsTheFilter) {
  LedgerPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  // The April entries have higher ids than the May ones, so the expected figures show that the
  // running balance follows the order of entry and not the date: 100, then -150, then
  // 1,234,417.50, then -150 again.
  seed(1, "income", 100, "2024-05-02", "村集体收入");
  seed(2, "expense", 250, "2024-05-10", "修路材料");
  seed(3, "income", 1234567.5, "2024-04-01", "土地租金");
  seed(4, "expense", 1234567.5, "2024-04-20", "水利工程");
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(main_->title_label()->text(), "禾邻账本");
  // 100 - 250 + 1234567.5 - 1234567.5 = -150: the balance covers the whole book, though the month
  // filter leaves two rows.
  EXPECT_EQ(page->balance_label()->text(), "资金结余 ¥-150.00");
  EXPECT_EQ(page->balance_label()->property("tone"), "warning");
  EXPECT_EQ(page->month_label()->text(), "本月收入 ¥100.00 · 支出 ¥250.00 · 2 笔");
  ASSERT_EQ(page->tree_ledger()->topLevelItemCount(), 2);
  EXPECT_EQ(row(page, 0), (QStringList{"2", "2024-05-10", "支出", "修路材料", "250.00", "-150.00"}));
  EXPECT_EQ(row(page, 1), (QStringList{"1", "2024-05-02", "收入", "村集体收入", "100.00", "100.00"}));

  // The cleared month: the whole book, newest entry first.
  page->month_entry()->clear();
  ASSERT_TRUE(reload(page));
  // Income is 100 + 1234567.5 and expense 250 + 1234567.5; with the month cleared the line sums
  // the whole book.
  EXPECT_EQ(page->month_label()->text(), "本月收入 ¥1,234,667.50 · 支出 ¥1,234,817.50 · 4 笔");
  ASSERT_EQ(page->tree_ledger()->topLevelItemCount(), 4);
  EXPECT_EQ(row(page, 0)[5], "-150.00");
  EXPECT_EQ(row(page, 1), (QStringList{"3", "2024-04-01", "收入", "土地租金", "1,234,567.50", "1,234,417.50"}));

  // Expenses only: each keeps the balance of the whole book after it.
  page->type_box()->setCurrentText("支出");
  ASSERT_TRUE(reload(page));
  ASSERT_EQ(page->tree_ledger()->topLevelItemCount(), 2);
  EXPECT_EQ(row(page, 0), (QStringList{"4", "2024-04-20", "支出", "水利工程", "1,234,567.50", "-150.00"}));
  EXPECT_EQ(row(page, 1), (QStringList{"2", "2024-05-10", "支出", "修路材料", "250.00", "-150.00"}));
  // The type filter changes the number of entries, 2, but not the two sums, which still cover both
  // types.
  EXPECT_EQ(page->month_label()->text(), "本月收入 ¥1,234,667.50 · 支出 ¥1,234,817.50 · 2 笔");
  // An empty filter is sent as an empty text, not left out.
  EXPECT_EQ(page->_ledger_params(), (Record{{"month", ""}, {"type", "expense"}, {"q", ""}}));
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(LedgerPageTest, AddChangeAndDeleteRoundTripWithTheServersRefusalsOverTheDialog) {
  LedgerPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  seed(1, "income", 100, "2024-05-02", "村集体收入");
  ASSERT_TRUE(reload(page));
  ASSERT_NE(page->findChild<QPushButton*>("ledger_add_income"), nullptr);

  // The button decides the title and the type already chosen in the dialog.
  page->findChild<QPushButton*>("ledger_add_expense")->click();
  auto* d = main_->findChild<QDialog*>("LedgerFormDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "记支出");
  EXPECT_EQ(d->findChild<QComboBox*>("ledger_form_type")->currentText(), "支出");
  EXPECT_EQ(field(d, "record_date")->text(), QDate::currentDate().toString("yyyy-MM-dd"));
  // Taken as a base, so the checks below do not depend on what is already in the log.
  const int created = logged("create");
  // Typed amounts that are no finite number send nothing.
  for (const char* amount : {"abc", "1,000", "inf", "nan"}) {
    // "inf" and "nan" parse as floating-point numbers, so a check that the text parses would not
    // stop them; "1,000" fails on its comma.
    field(d, "amount")->setText(amount);
    save(d);
  }
  EXPECT_EQ(logged("create"), created);
  // The server's refusals come from a worker: each is waited for before
  // the next save (a click while a save runs does nothing).
  field(d, "amount")->clear();  // sends 0
  field(d, "note")->setText("买水泥");
  save(d);
  // The four refusals above were boxes 1 to 4, so the server's first one is the fifth.
  ASSERT_TRUE(boxes_.wait_for(5));
  field(d, "amount")->setText("88.5");
  field(d, "note")->setText("  ");
  save(d);
  ASSERT_TRUE(boxes_.wait_for(6));
  field(d, "note")->setText("买水泥");
  field(d, "record_date")->clear();
  save(d);
  ASSERT_TRUE(boxes_.wait_for(7));
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(boxes_.lines(), (QStringList{"失败|金额必须是有效数字", "失败|金额必须是有效数字", "失败|金额必须是有效数字",
                                      "失败|金额必须是有效数字", "失败|金额必须大于 0", "失败|请填写摘要",
                                      "失败|请填写有效日期"}));
  EXPECT_EQ(logged("create"), created);
  field(d, "record_date")->setText("2024-05-20");
  const int before = loads_->count();
  save(d);
  ASSERT_TRUE(wait_loads(before + 1));
  EXPECT_EQ(logged("create"), created + 1);
  // A closed dialog may be deleted a little later, so either none is left or the one found is
  // hidden.
  EXPECT_TRUE(main_->findChildren<QDialog*>("LedgerFormDialog").isEmpty() ||
              !main_->findChild<QDialog*>("LedgerFormDialog")->isVisible());
  ASSERT_EQ(page->tree_ledger()->topLevelItemCount(), 2);
  // The id is left out, as the server gives it. The balance is 100 - 88.5 = 11.50.
  EXPECT_EQ(row(page, 0).mid(1), (QStringList{"2024-05-20", "支出", "买水泥", "88.50", "11.50"}));
  EXPECT_EQ(page->balance_label()->text(), "资金结余 ¥11.50");
  EXPECT_EQ(page->balance_label()->property("tone"), "accent");

  // Change: a double click on the row opens it filled in.
  QTreeWidgetItem* first = page->tree_ledger()->topLevelItem(0);
  first->setSelected(true);
  emit page->tree_ledger()->itemDoubleClicked(first, 0);
  QDialog* change = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    // The closed entry dialog has the same object name and may still be a child, so title and
    // visibility are checked too.
    for (QDialog* c : main_->findChildren<QDialog*>("LedgerFormDialog"))
      if (c->isVisible() && c->windowTitle() == "修改账目") change = c;
    return change != nullptr;
  }));
  EXPECT_EQ(field(change, "amount")->text(), "88.50");
  EXPECT_EQ(field(change, "note")->text(), "买水泥");
  EXPECT_EQ(field(change, "record_date")->text(), "2024-05-20");
  change->findChild<QComboBox*>("ledger_form_type")->setCurrentText("收入");
  field(change, "amount")->setText("1000");
  const int before_change = loads_->count();
  save(change);
  ASSERT_TRUE(wait_loads(before_change + 1));
  // The entry now counts as income: 100 + 1000 = 1,100.00.
  EXPECT_EQ(row(page, 0).mid(1), (QStringList{"2024-05-20", "收入", "买水泥", "1,000.00", "1,100.00"}));

  // Delete, after the question naming the entry.
  page->tree_ledger()->topLevelItem(0)->setSelected(true);
  const size_t seen = boxes_.seen.size();
  const int before_delete = loads_->count();
  page->delete_ledger_selected();
  ASSERT_TRUE(wait_loads(before_delete + 1));
  // One more box, the question: a deletion that succeeds reports nothing.
  ASSERT_EQ(boxes_.seen.size(), seen + 1);
  EXPECT_EQ(boxes_.lines().last(), "确认|删除「买水泥」？");
  ASSERT_EQ(page->tree_ledger()->topLevelItemCount(), 1);
  EXPECT_EQ(logged("delete"), 1);
}

TEST_F(LedgerPageTest, WithoutASelectionEditAndDeleteOnlyAsk) {
  LedgerPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  seed(1, "income", 100, "2024-05-02", "村集体收入");
  ASSERT_TRUE(reload(page));
  page->edit_ledger_selected();
  page->delete_ledger_selected();
  EXPECT_EQ(boxes_.lines(), (QStringList{"提示|请先选择一笔账", "提示|请先选择一笔账"}));
  EXPECT_TRUE(main_->findChildren<QDialog*>("LedgerFormDialog").isEmpty());
  EXPECT_EQ(reg_.sql("SELECT id FROM ledger_records").size(), 1u);
}

TEST_F(LedgerPageTest, AViewerClerkReadsWithoutWriteButtons) {
  LedgerPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  seed(1, "income", 100, "2024-05-02", "村集体收入");
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(page->tree_ledger()->topLevelItemCount(), 1);
  // findChild gives null, so for a viewer these buttons are not made, rather than disabled or
  // hidden.
  for (const char* name : {"ledger_add_income", "ledger_add_expense", "ledger_edit", "ledger_delete"})
    EXPECT_EQ(page->findChild<QPushButton*>(name), nullptr) << name;
  EXPECT_NE(page->findChild<QPushButton*>("ledger_query"), nullptr);
  EXPECT_NE(page->findChild<QPushButton*>("ledger_export"), nullptr);
}

TEST_F(LedgerPageTest, AFailedLoadSaysSoAndKeepsTheRows) {
  LedgerPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  seed(1, "income", 100, "2024-05-02", "村集体收入");
  ASSERT_TRUE(reload(page));
  QSignalSpy failures(page, &LedgerPage::load_failed);
  // A wrong unlock makes the server refuse the next load, after one that succeeded. The rows and
  // the balance expected below are from that earlier load.
  api().set_portal_unlock("refused");
  page->load_ledger();
  ASSERT_TRUE(test::wait_until([&] { return failures.count() == 1; }));
  EXPECT_EQ(boxes_.lines(), QStringList{"错误|请先二次密码登录账本/报账"});
  EXPECT_EQ(page->tree_ledger()->topLevelItemCount(), 1);
  EXPECT_EQ(page->balance_label()->text(), "资金结余 ¥100.00");
}

TEST_F(LedgerPageTest, TheExportIsTheServicesCsvOfTheFilters) {
  LedgerPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  seed(1, "income", 100, "2024-05-02", "村集体收入");
  // The comma in the note makes its CSV field need quotes; the April entry that follows is outside
  // the month 2024-05 and must not be exported.
  seed(2, "expense", 250, "2024-05-10", "修路材料, 沙石");
  seed(3, "income", 50, "2024-04-01", "租金");
  ASSERT_TRUE(reload(page));
  test::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "禾邻账本.csv").string());
  QSignalSpy done(page, &LedgerPage::exported);
  page->export_ledger_to(path);
  ASSERT_TRUE(test::wait_until([&] { return done.count() == 1; }));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // Fetches the same export with the same filters, so the file must match byte for byte, with no
  // change of line ends or encoding on the way.
  const std::string served = api().get_bytes("/api/portal/ledger/export.csv", page->_ledger_params());
  EXPECT_EQ(bytes.toStdString(), served);
  EXPECT_TRUE(bytes.contains("\"修路材料, 沙石\""));
  EXPECT_FALSE(bytes.contains("租金"));
}

}  // namespace
}  // namespace helin::client
