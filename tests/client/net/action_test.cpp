// A save against a slow server, through a proxy in front of the real one
// that holds the save's request until the test lets it go: while the call
// runs the window goes on painting and handling events, its button is
// disabled, and a second click (even one that reaches the handler) sends
// nothing; once the reply comes the save ends as it always did. One case per
// kind of window a save starts from: a list page, a list action of the
// generic list page, a record form, a card, a dialog and a finance page
// behind the second PIN. And a call that holds a set of buttons.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/dialogs/status_dialogs.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/pages/ledger_page.h"
#include "client/pages/list_page.h"
#include "client/pages/notices_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/finance_desk.h"
#include "tests/client/support/held_requests.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

QDialog* shown_dialog(const std::function<bool(QDialog*)>& pick) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && pick(d)) return d;
  return nullptr;
}

QPushButton* button_of(QWidget* host, const QString& name_or_text) {
  for (QPushButton* b : host->findChildren<QPushButton*>())
    if ((b->objectName() == name_or_text || b->text() == name_or_text) && b->isVisibleTo(host)) return b;
  return nullptr;
}

struct Case {
  const char* what;
  std::vector<std::string> seed;  // statements run before the window opens
  bool finance;                   // signed in as a clerk with the second PIN
  std::string held;               // the save's path (prefix)
  // Opens the window and fills it; returns the save button (null: failed).
  std::function<QPushButton*(MainPage&)> open;
  // Whether the save has ended as it does with a prompt server (the dialog
  // may be gone with its button).
  std::function<bool(test::RegisterServer&, const QPointer<QPushButton>&)> done;
};

int count_of(test::RegisterServer& reg, const std::string& sql) {
  return static_cast<int>(reg.sql(sql).size());
}

TEST(RunAction, ASlowSaveKeepsTheWindowLiveAndASecondClickSendsNothing) {
  if (C.empty()) apply_theme_to(C);
  const std::vector<Case> cases = {
      {"a list page: the notices' delete",
       {"INSERT INTO notices (id, title, content, is_pinned, status) VALUES (1, '旧通知', '正文', 0, 1)"},
       false,
       "/api/notices/1",
       [](MainPage& main) -> QPushButton* {
         main.show_kind("notices");
         auto* page = dynamic_cast<NoticesPage*>(main.page("notices"));
         if (!page || !test::wait_until([&] { return page->tree_notices()->topLevelItemCount() == 1; }))
           return nullptr;
         page->tree_notices()->topLevelItem(0)->setSelected(true);
         return button_of(page, "删除");
       },
       [](test::RegisterServer& reg, const QPointer<QPushButton>&) {
         return count_of(reg, "SELECT id FROM notices") == 0;
       }},
      {"a list action: the group delete (after its question)",
       {"INSERT INTO village_groups (id, name, code, sort_order) VALUES (1, '一组', 'G1', 0)"},
       false,
       "/api/groups/1",
       [](MainPage& main) -> QPushButton* {
         main.show_kind("groups");
         ListPage* page = main.list_page("groups");
         if (!page || !test::wait_until([&] { return page->tree()->topLevelItemCount() == 1; })) return nullptr;
         page->tree()->topLevelItem(0)->setSelected(true);
         return button_of(page, "删除");
       },
       [](test::RegisterServer& reg, const QPointer<QPushButton>&) {
         return count_of(reg, "SELECT id FROM village_groups") == 0;
       }},
      {"a record form: the new house",
       {},
       false,
       "/api/houses",
       [](MainPage& main) -> QPushButton* {
         QDialog* d = _house_form(main);
         if (auto* e = d->findChild<QLineEdit*>("building")) e->setText("一栋");
         return d->findChild<QPushButton*>("save_button");
       },
       [](test::RegisterServer& reg, const QPointer<QPushButton>& save) {
         return count_of(reg, "SELECT id FROM houses WHERE building = '一栋'") == 1 && (!save || !save->window()->isVisible());
       }},
      {"a dialog: the household's land area",
       {"INSERT INTO households (id, household_no, head_name, land_area) VALUES (1, 'H001', '王建国', 2.5)"},
       false,
       "/api/households/1/land-area",
       [](MainPage& main) -> QPushButton* {
         QDialog* d = edit_household_land_dialog(main, 1, Record{{"id", 1}, {"land_area", 2.5}});
         if (!d) return nullptr;
         if (auto* e = d->findChild<QLineEdit*>("land_area")) e->setText("7.5");
         return button_of(d, "保存");
       },
       [](test::RegisterServer& reg, const QPointer<QPushButton>&) {
         return count_of(reg, "SELECT id FROM households WHERE id = 1 AND land_area = 7.5") == 1;
       }},
      {"a card: the resident card's family unlink (after its question)",
       {"INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')",
        "INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES"
        " (1, 1, '王建国', '男', '户主', '在世'), (2, 1, '李梅', '女', '妻子', '在世')",
        "INSERT INTO resident_links (resident_id, related_id, relation) VALUES (1, 2, '妻'), (2, 1, '夫')"},
       false,
       "/api/family-links/",
       [](MainPage& main) -> QPushButton* {
         QDialog* card = open_resident_card(main, 1);
         QPushButton* unlink = nullptr;
         // The card draws its family rows once its loads are in.
         test::wait_until([&] {
           if (!card->property("filled").toBool()) return false;
           for (QPushButton* b : card->findChildren<QPushButton*>())
             if (b->text() == "取消") unlink = b;
           return unlink != nullptr;
         });
         return unlink;
       },
       [](test::RegisterServer& reg, const QPointer<QPushButton>&) {
         return count_of(reg, "SELECT id FROM resident_links") == 0;
       }},
      {"a finance page: a ledger entry",
       {},
       true,
       "/api/portal/ledger/records",
       [](MainPage& main) -> QPushButton* {
         test::GateScript script(main);
         script.steps.push_back(test::GateScript::type({"2468"}));
         main.show_kind("ledger");
         auto* page = dynamic_cast<LedgerPage*>(main.page("ledger"));
         if (!page) return nullptr;
         QSignalSpy loads(page, &LedgerPage::loaded);
         if (!test::wait_until([&] { return loads.count() >= 1; })) return nullptr;
         page->findChild<QPushButton*>("ledger_add_income")->click();
         QDialog* d = shown_dialog([](QDialog* d) { return d->objectName() == "LedgerFormDialog"; });
         if (!d) return nullptr;
         d->findChild<QLineEdit*>("ledger_form_amount")->setText("100");
         d->findChild<QLineEdit*>("ledger_form_note")->setText("慢存");
         return d->findChild<QPushButton*>("ledger_form_save");
       },
       [](test::RegisterServer& reg, const QPointer<QPushButton>& save) {
         return count_of(reg, "SELECT id FROM ledger_records WHERE note = '慢存'") == 1 && (!save || !save->window()->isVisible());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RegisterServer reg;
    for (const std::string& s : c.seed) reg.sql(s);
    const Record user = c.finance ? test::sign_in_clerk(reg, "staff", "2468") : test::RegisterServer::user("staff");
    if (!c.finance) reg.sign_in("staff");
    test::Gate gate;
    auto proxy = std::make_unique<test::HeldRequests>(api().base(), test::HeldRequests::path_starts(c.held), gate.hold());
    const std::string real = api().base();
    api().set_base(proxy->url());
    {
      MainPage main(nullptr, user);
      main.resize(1280, 780);
      main.show();
      ASSERT_TRUE(test::wait_opened(main));
      test::Boxes boxes;
      QPushButton* save = c.open(main);
      ASSERT_NE(save, nullptr);
      QPointer<QPushButton> alive(save);
      save->click();
      ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));

      // The call is held at the server: the UI thread is free.
      EXPECT_FALSE(save->isEnabled());
      EXPECT_TRUE(action_busy(save));
      bool fired = false;
      QTimer::singleShot(0, save, [&] { fired = true; });
      EXPECT_TRUE(test::wait_until([&] { return fired; }));
      PaintCounter counter;
      QWidget* window = save->window();
      window->installEventFilter(&counter);
      window->update();
      EXPECT_TRUE(test::wait_until([&] { return counter.paints > 0; }));
      window->removeEventFilter(&counter);
      // A second click on the disabled button, and one that reaches the
      // handler all the same (a key, a second signal): neither sends. A
      // call they started would be on the pool, and so would have reached
      // the proxy by the time wait_workers_done below returns.
      save->click();
      emit save->clicked(false);
      EXPECT_FALSE(save->isEnabled());

      gate.open();
      EXPECT_TRUE(test::wait_until([&] { return c.done(reg, alive); }));
      EXPECT_TRUE(test::wait_workers_done());
      EXPECT_EQ(proxy->held(), 1);
      if (alive) {
        EXPECT_FALSE(action_busy(alive));
        EXPECT_TRUE(alive->isEnabled());
      }
      for (const auto& b : boxes.seen) EXPECT_NE(b.title, "失败") << b.text.toStdString();
      test::close_dialogs();
    }
    api().set_base(real);
  }
}

// One call that holds several buttons (a panel's two saves): each is busy
// and disabled while it runs, the first reads the busy caption, a call
// started on any of them meanwhile does nothing, and afterwards each is as
// it was (one disabled before stays disabled).
TEST(RunAction, ACallHoldsEveryButtonOfItsSetUntilItsReply) {
  QWidget window;
  auto* print = new QPushButton("开具并打印", &window);
  auto* draft = new QPushButton("存草稿", &window);
  auto* off = new QPushButton("已停用", &window);
  off->setEnabled(false);
  test::Gate gate;
  std::atomic<int> sent{0};
  int done = 0;
  run_action_captioned(
      "失败", "保存中…", &window, {print, draft, off, nullptr},
      [&sent, hold = gate.hold()] {
        ++sent;
        hold();
      },
      [&done] { ++done; });
  ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));
  for (QPushButton* b : {print, draft, off}) {
    EXPECT_TRUE(action_busy(b)) << b->text().toStdString();
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  }
  EXPECT_EQ(print->text(), "保存中…");
  EXPECT_EQ(draft->text(), "存草稿");
  run_action(&window, draft, [&sent] { ++sent; }, [] {});
  gate.open();
  ASSERT_TRUE(test::wait_until([&] { return done == 1; }));
  EXPECT_TRUE(test::wait_workers_done());
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(print->text(), "开具并打印");
  EXPECT_TRUE(print->isEnabled());
  EXPECT_TRUE(draft->isEnabled());
  EXPECT_FALSE(off->isEnabled());
  for (QPushButton* b : {print, draft, off}) EXPECT_FALSE(action_busy(b));
}

}  // namespace
}  // namespace helin::client
