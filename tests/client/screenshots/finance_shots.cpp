// The second-PIN dialogs, the ledger page and its entry dialog, the
// reimbursement page and its dialogs, on a seeded book.
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

#include "client/net/api.h"
#include "client/pages/ledger_page.h"
#include "client/pages/reimburse_page.h"
#include "tests/client/screenshots/shots.h"
#include "tests/client/support/finance_desk.h"

namespace helin::client {
namespace {

using FinanceShots = test::Shots;

// Opening the ledger leads through a question box, the dialog that sets the PIN, a confirmation
// box and the unlock dialog. All four answers are lined up before show_kind, because the dialogs
// come up on the way to the page.
TEST_F(FinanceShots, PinDialogsLedgerAndEntryDialog) {
  struct Entry {
    const char *type, *date, *note;
    double amount;
  } book[] = {{"income", "2024-05-02", "村集体经济分红", 86000},   {"expense", "2024-05-06", "村道修补水泥", 12850.5},
              {"expense", "2024-05-12", "路灯电费", 1360},          {"income", "2024-05-15", "上级拨付人居环境整治资金", 50000},
              {"expense", "2024-05-20", "保洁员五月工资", 4800},    {"expense", "2024-05-26", "村部办公用品", 736.8},
              {"income", "2024-05-28", "鱼塘承包费", 15000},        {"expense", "2024-05-30", "防汛物资采购", 9420}};
  api().set_portal_unlock("");
  MainPage& page = main(test::sign_in_clerk(reg(), "staff", ""));
  test::GateScript script(page);
  script.steps.push_back([this](QDialog* d) {
    // Every field is filled first so that the picture shows the dialog in use. It is taken before
    // fill_and_press, which sends the dialog on its way.
    for (QLineEdit* e : d->findChildren<QLineEdit*>()) e->setText("135790");
    shoot(d, "portal-set-pin.png");
    // Two values, the PIN and its repetition; the unlock step below has a single field and passes
    // one.
    test::fill_and_press(d, {"135790", "135790"});
  });
  script.steps.push_back([this](QDialog* d) {
    d->findChild<QLineEdit*>()->setText("135790");
    shoot(d, "portal-unlock.png");
    test::fill_and_press(d, {"135790"});
  });
  expect_modal("二次密码", "", "是");  // set one now
  expect_modal("完成");              // 二次密码已保存
  page.show_kind("ledger");
  auto* ledger = dynamic_cast<LedgerPage*>(page.page("ledger"));
  ASSERT_NE(ledger, nullptr);
  QSignalSpy loads(ledger, &LedgerPage::loaded);
  // This load follows the gate, so reaching it also shows that the PIN steps went through.
  ASSERT_TRUE(until([&] { return loads.count() == 1; }));
  EXPECT_TRUE(modals_answered());
  // The first load made the tables.
  int id = 0;
  // The rows get ids 1 to 8 in the order of the book. They are written straight to the database,
  // so the page does not know of them until it loads again.
  for (const Entry& e : book)
    reg().sql("INSERT INTO ledger_records (id, type, amount, record_date, note) VALUES (%s, %s, %s, %s, %s)",
              {++id, e.type, e.amount, e.date, e.note});
  // All eight entries are dated in May 2024, so this month shows the whole book.
  ledger->month_entry()->setText("2024-05");
  ledger->load_ledger();
  // Both conditions count: the second load has arrived, and the tree holds all eight rows.
  shoot_main("ledger.png", [&] { return loads.count() == 2 && ledger->tree_ledger()->topLevelItemCount() == 8; });

  // The edit works on the selected row, so one is selected first.
  ledger->tree_ledger()->topLevelItem(1)->setSelected(true);
  ledger->edit_ledger_selected();
  auto* form = page.findChild<QDialog*>("LedgerFormDialog");
  shoot(form, "ledger-form.png");
  if (form) form->close();
}

// Here the clerk signs in with a PIN already given, so the gate script needs only the unlock step.
// The claims are added after the first load, and the page is then loaded again.
TEST_F(FinanceShots, ReimbursementPageAndItsDialogs) {
  api().set_portal_unlock("");
  MainPage& page = main(test::sign_in_clerk(reg(), "staff", "135790"));
  test::GateScript script(page);
  script.steps.push_back(test::GateScript::type({"135790"}));
  page.show_kind("reimburse");
  auto* reimburse = dynamic_cast<ReimbursePage*>(page.page("reimburse"));
  ASSERT_NE(reimburse, nullptr);
  QSignalSpy loads(reimburse, &ReimbursePage::loaded);
  ASSERT_TRUE(until([&] { return loads.count() == 1; }));
  // steps is how often a claim is advanced after it is made: the air-conditioner repair once, the
  // April electricity bill four times, the first four claims not at all.
  struct Claim {
    const char *date, *item, *summary;
    double amount;
    int steps;
  } claims[] = {{"2024-05-03", "办公用品", "打印纸十箱", 420, 0},  {"2024-05-08", "差旅费", "赴县农业农村局汇报", 186.5, 0},
                {"2024-05-11", "会议费", "村民代表大会茶水", 96, 0}, {"2024-05-16", "办公用品", "硒鼓两只", 360, 0},
                {"2024-05-20", "维修费", "村部空调维修", 650, 1},    {"2024-05-22", "差旅费", "市里培训车费", 248, 2},
                {"2024-04-28", "慰问费", "五保户慰问品", 1200, 3},   {"2024-04-10", "水电费", "村部四月电费", 532.4, 4}};
  for (const Claim& c : claims) {
    // Each claim goes through the API rather than SQL, and the id in the answer is what the
    // advance calls below need.
    const auto id = api()
                        .post("/api/portal/reimburse/records", {{"occur_date", c.date},
                                                                {"category", c.item},
                                                                {"amount", c.amount},
                                                                {"summary", c.summary}})["id"]
                        .get<long long>();
    for (int i = 0; i < c.steps; ++i) api().post("/api/portal/reimburse/records/" + std::to_string(id) + "/advance");
  }
  reimburse->load_reimburse();
  ASSERT_TRUE(until([&] { return loads.count() == 2; }));
  // Four rows are expected from eight claims, as many as were never advanced.
  ASSERT_EQ(reimburse->tree_reimburse()->topLevelItemCount(), 4);
  // Two rows, not next to each other, are selected for the picture and for the bundle dialog,
  // which works on the selection.
  reimburse->tree_reimburse()->topLevelItem(0)->setSelected(true);
  reimburse->tree_reimburse()->topLevelItem(2)->setSelected(true);
  shoot_main("reimburse.png");

  // Opens the form on an existing claim, the second of the page's items.
  QDialog* form = reimburse->reimburse_form(&reimburse->reimburse_items()[1]);
  shoot(form, "reimburse-form.png");
  if (form) form->close();
  QDialog* bundle = reimburse->reimburse_bundle_selected();
  shoot(bundle, "reimburse-bundle.png");
  if (bundle) bundle->close();
  QDialog* items = reimburse->reimburse_categories_dialog();
  // The dialog may be up before its table is filled, so the picture waits for a first row.
  shoot(items, "reimburse-items.png", [items] {
    auto* table = items->findChild<QTreeWidget*>("reimburse_items_table");
    return table && table->topLevelItemCount() > 0;
  });
  if (items) items->close();
}

}  // namespace
}  // namespace helin::client
