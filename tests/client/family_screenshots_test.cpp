// Screenshots of the family-link dialogs and the change-head and split
// wizards, from the real program on a seeded SQLite register. Run under a
// display with HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <functional>

#include <gtest/gtest.h>

#include "api/store/store.h"
#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// Keeps the event loop turning for the given time instead of sleeping, so network replies, timers
// and paint events are still delivered while the test waits.
void family_shot_wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents();
}

// Polls `done` between rounds of events for at most 5000 ms. `done` is called once more after the
// loop, so it must be cheap, free of side effects and fit to run repeatedly.
bool family_shot_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents();
  return done();
}

// Waits for `ready`, grabs `dialog` into `file` and closes it.
void family_shot_grab(QDialog* dialog, const std::function<bool()>& ready, const QString& file) {
  // The null check comes before `ready` runs because the callers' conditions dereference the
  // dialog. A failed ASSERT returns from this helper alone, and the test goes on with its next
  // dialog.
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(family_shot_until(ready)) << file.toStdString();
  // `ready` can hold as soon as a widget exists, so this pause leaves time for layout and painting
  // before the grab.
  family_shot_wait(300);
  // An EXPECT rather than an ASSERT: after a failed save the dialog is still closed and does not
  // stay open behind the next one.
  EXPECT_TRUE(dialog->grab().save(file));
  dialog->close();
  family_shot_wait(50);
}

void seed_family_register(Cursor& cur) {
  cur.execute("INSERT INTO households (id, household_no, head_name) VALUES (1, 'QS-012', '王建国')");
  const char* rows[][4] = {{"1", "王建国", "男", "户主"}, {"2", "李秀英", "女", "妻子"}, {"3", "王志强", "男", "长子"},
                           {"4", "王丽", "女", "次女"},     {"5", "陈晓燕", "女", "儿媳"}, {"6", "王小宝", "男", "孙子"},
                           {"7", "王德明", "男", "叔父"}};
  for (const auto& r : rows)
    cur.execute("INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES (%s, 1, %s, %s, %s, '在世')",
                {std::stoi(r[0]), r[1], r[2], r[3]});
  // Links are stored in pairs, one row per direction, and the relation says what `related_id` is
  // to `resident_id`: (1, 1, 2, '妻') makes resident 2 the wife of resident 1, and (1, 2, 1, '夫')
  // is its mirror. Residents 4 and 7 appear in no link.
  cur.execute("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES "
              "(1, 1, 2, '妻'), (1, 2, 1, '夫'), (1, 3, 5, '妻'), (1, 5, 3, '夫'), (1, 3, 6, '子'), (1, 6, 3, '父'), "
              "(1, 1, 3, '子'), (1, 3, 1, '父')");
}

TEST(FamilyScreenshots, LinkDialogsAndHouseholdWizards) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  const QString dir_out = QString(out) + "/";
  test::use_program_look();
  // Declared before the server, so it is destroyed after it and the folder outlives the server
  // that works on the register.
  test::TempDir dir;
  const Config config = test::fresh_config(StoreKind::sqlite, dir);
  test::create_schema(config);
  test::TestServer server(config);
  with_db(server.services().db, [](Cursor& cur) { seed_family_register(cur); });
  // The address and token must be set before the page and the dialogs are built, since their
  // requests go through this client.
  api().set_base(server.url());
  api().set_token(server.services().create_token({{"id", 1}, {"username", "admin"}, {"role", "admin"}}));

  MainPage main(nullptr, Record{{"role", "admin"}, {"display_name", "管理员"}, {"_org", {{"village_name", "青山村"}}}});
  main.resize(1280, 780);
  main.show();
  family_shot_wait(50);

  QDialog* d = family_link_dialog(main, 1, nullptr);
  family_shot_grab(d, [d] { return d->findChild<QComboBox*>("candidate_combo") != nullptr; },
                   dir_out + "family-link-dialog.png");
  d = family_smart_link_dialog(main, 1, nullptr);
  family_shot_grab(d, [d] { return d->findChild<QLabel*>("count_label") != nullptr; }, dir_out + "smart-link-dialog.png");
  d = change_head_dialog(main, 1);
  family_shot_grab(d, [d] { return d->findChild<QLabel*>("plan_heading") != nullptr; }, dir_out + "change-head-wizard.png");
  d = split_household_dialog(main, 1);
  family_shot_grab(
      d,
      [d] {
        // The button's existence is not enough here: the picture is taken once the button is also
        // enabled. The null test covers the rounds before it has been created.
        auto* b = d->findChild<QPushButton*>("confirm_button");
        return b && b->isEnabled();
      },
      dir_out + "split-wizard.png");
}

}  // namespace
}  // namespace helin::client
