// Screenshots of the second-PIN dialogs, the ledger page and its entry
// dialog, taken from the real program on a seeded book. Run under a display
// with HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/ledger_page.h"
#include "client/pages/reimburse_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/finance_desk.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// The wait runs the event loop, so the widget is laid out and painted before the grab. A failed
// save is reported with the file name but does not stop the caller, which still has a dialog to
// submit or close.
void save_shot(QWidget* w, const QString& name) {
  QTest::qWait(250);
  EXPECT_TRUE(w->grab().save(qEnvironmentVariable("HELIN_SCREENSHOT_DIR") + "/" + name)) << name.toStdString();
}

TEST(FinanceScreenshots, PinDialogsLedgerAndEntryDialog) {
  if (!test::screenshot_folder()) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  // Theme, fonts and tree style are applied before any widget of the test is built, so the
  // pictures show the program's look from the start.
  apply_theme_to(C);
  install_font_fallbacks();
  style_treeview(*qApp);
  test::RegisterServer reg;
  struct Entry {
    const char *type, *date, *note;
    double amount;
  } book[] = {{"income", "2024-05-02", "村集体经济分红", 86000},   {"expense", "2024-05-06", "村道修补水泥", 12850.5},
              {"expense", "2024-05-12", "路灯电费", 1360},          {"income", "2024-05-15", "上级拨付人居环境整治资金", 50000},
              {"expense", "2024-05-20", "保洁员五月工资", 4800},    {"expense", "2024-05-26", "村部办公用品", 736.8},
              {"income", "2024-05-28", "鱼塘承包费", 15000},        {"expense", "2024-05-30", "防汛物资采购", 9420}};
  // The unlock value is held by the client behind api(), which outlives a single test, so it is
  // set both before the page is built and at the end.
  api().set_portal_unlock("");
  test::Boxes boxes;
  MainPage main(nullptr, test::sign_in_clerk(reg, "staff", ""));
  main.resize(1280, 780);
  main.show();
  QTest::qWait(50);
  // The steps are pushed before show_kind below, so they are in place when the PIN dialogs open.
  test::GateScript script(main);
  script.steps.push_back([](QDialog* d) {
    const auto entries = d->findChildren<QLineEdit*>();
    // The fields are filled before the picture so that it shows them in use; fill_and_press then
    // enters the same values again and submits them.
    for (QLineEdit* e : entries) e->setText("135790");
    save_shot(d, "portal-set-pin.png");
    test::fill_and_press(d, {"135790", "135790"});
  });
  script.steps.push_back([](QDialog* d) {
    // findChild without a name takes the first line edit it finds, which is enough for a dialog
    // that asks for the PIN once.
    d->findChild<QLineEdit*>()->setText("135790");
    save_shot(d, "portal-unlock.png");
    test::fill_and_press(d, {"135790"});
  });
  main.show_kind("ledger");
  auto* page = dynamic_cast<LedgerPage*>(main.page("ledger"));
  ASSERT_NE(page, nullptr);
  // The spy starts counting here, so the first load has to finish after this line: the wait for a
  // count of 1 would time out if the signal had already gone.
  QSignalSpy loads(page, &LedgerPage::loaded);
  ASSERT_TRUE(test::wait_until([&] { return loads.count() == 1; }));
  // The first load made the tables.
  int id = 0;
  // The rows go in by SQL after the page has loaded once, so the page does not know them yet and
  // the second load below is needed to show them. Ids run from 1 to 8 in book order.
  for (const Entry& e : book)
    reg.sql("INSERT INTO ledger_records (id, type, amount, record_date, note) VALUES (%s, %s, %s, %s, %s)",
            {++id, e.type, e.amount, e.date, e.note});
  // All eight entries are dated May 2024, so the month filter keeps every one and the tree must
  // show 8.
  page->month_entry()->setText("2024-05");
  page->load_ledger();
  ASSERT_TRUE(test::wait_until([&] { return loads.count() == 2; }));
  EXPECT_EQ(page->tree_ledger()->topLevelItemCount(), 8);
  save_shot(&main, "ledger.png");

  page->tree_ledger()->topLevelItem(1)->setSelected(true);
  page->edit_ledger_selected();
  // The form is looked up right after the call, without waiting, so it must already exist as a
  // child of the main page when edit_ledger_selected returns.
  auto* form = main.findChild<QDialog*>("LedgerFormDialog");
  ASSERT_NE(form, nullptr);
  save_shot(form, "ledger-form.png");
  form->close();
  api().set_portal_unlock("");
}

TEST(FinanceScreenshots, ReimbursementPageAndItsDialogs) {
  if (!test::screenshot_folder()) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  apply_theme_to(C);
  install_font_fallbacks();
  style_treeview(*qApp);
  test::RegisterServer reg;
  api().set_portal_unlock("");
  test::Boxes boxes;
  // The clerk is signed in with the same digits the script types below, so a single unlocking step
  // is enough here, where the ledger test needs two.
  MainPage main(nullptr, test::sign_in_clerk(reg, "staff", "135790"));
  main.resize(1280, 780);
  main.show();
  QTest::qWait(50);
  test::GateScript script(main);
  script.steps.push_back(test::GateScript::type({"135790"}));
  main.show_kind("reimburse");
  auto* page = dynamic_cast<ReimbursePage*>(main.page("reimburse"));
  ASSERT_NE(page, nullptr);
  QSignalSpy loads(page, &ReimbursePage::loaded);
  // The claims are posted after this first load, when the gate has been passed, because their
  // requests go to the portal as well.
  ASSERT_TRUE(test::wait_until([&] { return loads.count() == 1; }));
  struct Claim {
    const char *date, *item, *summary;
    double amount;
    // How many times the claim is advanced after it is created, from 0 to 4.
    int steps;
  } claims[] = {{"2024-05-03", "办公用品", "打印纸十箱", 420, 0},  {"2024-05-08", "差旅费", "赴县农业农村局汇报", 186.5, 0},
                {"2024-05-11", "会议费", "村民代表大会茶水", 96, 0}, {"2024-05-16", "办公用品", "硒鼓两只", 360, 0},
                {"2024-05-20", "维修费", "村部空调维修", 650, 1},    {"2024-05-22", "差旅费", "市里培训车费", 248, 2},
                {"2024-04-28", "慰问费", "五保户慰问品", 1200, 3},   {"2024-04-10", "水电费", "村部四月电费", 532.4, 4}};
  // Claims are created and moved on through the server's own endpoints rather than by SQL, so
  // their states are ones the server itself produced. The last claim, with 4 steps, takes one post
  // to create and four to advance.
  for (const Claim& c : claims) {
    const auto id = api()
                        .post("/api/portal/reimburse/records", {{"occur_date", c.date},
                                                                {"category", c.item},
                                                                {"amount", c.amount},
                                                                {"summary", c.summary}})["id"]
                        .get<long long>();
    for (int i = 0; i < c.steps; ++i) api().post("/api/portal/reimburse/records/" + std::to_string(id) + "/advance");
  }
  page->load_reimburse();
  ASSERT_TRUE(test::wait_until([&] { return loads.count() == 2; }));
  // Eight claims were posted, but the list shows four, which matches the number of claims left at
  // 0 steps.
  EXPECT_EQ(page->tree_reimburse()->topLevelItemCount(), 4);
  // Two rows are selected together, the first and the third; reimburse_bundle_selected below works
  // from this selection, so nothing in between may clear it.
  page->tree_reimburse()->topLevelItem(0)->setSelected(true);
  page->tree_reimburse()->topLevelItem(2)->setSelected(true);
  save_shot(&main, "reimburse.png");

  // The form is given the address of the second element of the page's items, so it is opened after
  // the reload has filled them, and the page is not reloaded while the form is open.
  QDialog* form = page->reimburse_form(&page->reimburse_items()[1]);
  ASSERT_NE(form, nullptr);
  save_shot(form, "reimburse-form.png");
  form->close();
  QDialog* bundle = page->reimburse_bundle_selected();
  ASSERT_NE(bundle, nullptr);
  save_shot(bundle, "reimburse-bundle.png");
  bundle->close();
  QDialog* items = page->reimburse_categories_dialog();
  ASSERT_NE(items, nullptr);
  save_shot(items, "reimburse-items.png");
  items->close();
  api().set_portal_unlock("");
}

}  // namespace
}  // namespace helin::client
