// The six resident and household status dialogs.
#include <QDialog>

#include <functional>

#include "api/store/store.h"
#include "client/dialogs/move_dialog.h"
#include "client/dialogs/status_dialogs.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using StatusShots = test::Shots;

TEST_F(StatusShots, TheSixStatusDialogs) {
  seed([](Cursor& cur) {
    cur.execute("INSERT INTO households (id, household_no, head_name, land_area, is_vacant, actual_address) "
                "VALUES (1, 'HN001', '王建国', 2.5, 1, '长沙市岳麓区麓谷街道')");
    cur.execute("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (1, 1, '王建国', '户主', '在世')");
  });
  MainPage& page = main();
  const Record household = {{"id", 1}, {"household_no", "HN001"}, {"head_name", "王建国"}, {"land_area", 2.5},
                            {"is_vacant", 1}, {"is_separated", 0}, {"actual_address", "长沙市岳麓区麓谷街道"}};
  const std::pair<std::function<QDialog*()>, const char*> dialogs[] = {
      {[&] { return decease_resident_dialog(page, 1, "王建国"); }, "status-decease-dialog.png"},
      {[&] { return edit_household_flags_dialog(page, 1, household); }, "status-flags-dialog.png"},
      {[&] { return edit_household_land_dialog(page, 1, household); }, "status-land-dialog.png"},
      {[&] { return batch_move_dialog(page, {1, 2, 3}); }, "status-batch-move-dialog.png"},
      {[&] { return batch_decease_dialog(page, {1, 2, 3}); }, "status-batch-decease-dialog.png"},
      {[&] { return move_resident_dialog(page); }, "status-move-dialog.png"}};
  for (const auto& [open_dialog, file] : dialogs) {
    QDialog* dialog = open_dialog();
    shoot(dialog, file);
    if (dialog) dialog->close();
  }
}

}  // namespace
}  // namespace helin::client
