// Screenshots of the six resident and household status dialogs, from the
// real program on a seeded SQLite register. Run under a display with
// HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>

#include <functional>

#include <gtest/gtest.h>

#include "api/store/store.h"
#include "client/app/style.h"
#include "client/dialogs/move_dialog.h"
#include "client/dialogs/status_dialogs.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// Runs the event loop until `ms` have passed, so that layout, painting and replies to requests are
// handled while the test itself stands still.
void status_shot_wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents();
}

// Pictures one open dialog and closes it. ASSERT_NE returns from this helper only, so a dialog
// that did not open fails the test while the ones after it still get their pictures.
void status_shot_grab(QDialog* dialog, const QString& file) {
  ASSERT_NE(dialog, nullptr) << file.toStdString();
  status_shot_wait(300);
  EXPECT_TRUE(dialog->grab().save(file));
  dialog->close();
  // Lets the close run its events before the caller opens the next dialog.
  status_shot_wait(50);
}

TEST(StatusScreenshots, TheSixStatusDialogs) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  const QString dir_out = QString(out) + "/";
  test::use_program_look();
  // Declared before the server and the page, so it is destroyed after both and outlives everything
  // that uses the database made in it.
  test::TempDir dir;
  const Config config = test::fresh_config(StoreKind::sqlite, dir);
  test::create_schema(config);
  test::TestServer server(config);
  with_db(server.services().db, [](Cursor& cur) {
    cur.execute("INSERT INTO households (id, household_no, head_name, land_area, is_vacant, actual_address) "
                "VALUES (1, 'HN001', '王建国', 2.5, 1, '长沙市岳麓区麓谷街道')");
    cur.execute("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (1, 1, '王建国', '户主', '在世')");
  });
  // Address and token go into the shared client before the page is made, because the page sends
  // its own requests through that client.
  api().set_base(server.url());
  api().set_token(server.services().create_token({{"id", 1}, {"username", "admin"}, {"role", "admin"}}));

  MainPage main(nullptr, Record{{"role", "admin"}, {"display_name", "管理员"}, {"_org", {{"village_name", "青山村"}}}});
  main.resize(1280, 780);
  main.show();
  status_shot_wait(50);
  // The same values as the household row seeded above, written out again because the flags and
  // land dialogs are handed a record; a change to one belongs in the other.
  const Record household = {{"id", 1}, {"household_no", "HN001"}, {"head_name", "王建国"}, {"land_area", 2.5},
                            {"is_vacant", 1}, {"is_separated", 0}, {"actual_address", "长沙市岳麓区麓谷街道"}};
  status_shot_grab(decease_resident_dialog(main, 1, "王建国"), dir_out + "status-decease-dialog.png");
  status_shot_grab(edit_household_flags_dialog(main, 1, household), dir_out + "status-flags-dialog.png");
  status_shot_grab(edit_household_land_dialog(main, 1, household), dir_out + "status-land-dialog.png");
  // Only resident 1 has a row; the helper presses no button in the dialog, it just closes it.
  status_shot_grab(batch_move_dialog(main, {1, 2, 3}), dir_out + "status-batch-move-dialog.png");
  status_shot_grab(batch_decease_dialog(main, {1, 2, 3}), dir_out + "status-batch-decease-dialog.png");
  status_shot_grab(move_resident_dialog(main), dir_out + "status-move-dialog.png");
}

}  // namespace
}  // namespace helin::client
