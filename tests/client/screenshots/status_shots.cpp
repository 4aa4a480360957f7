// The six resident and household status dialogs.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <vector>

#include "api/store/store.h"
#include "client/dialogs/move_dialog.h"
#include "client/dialogs/status_dialogs.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using StatusShots = test::Shots;

// Opens each dialog on the same main page, takes its picture and closes it without pressing a
// button in it. Nothing is confirmed here, which is why one family can serve both the batch move
// and the batch decease dialog.
TEST_F(StatusShots, TheSixStatusDialogs) {
  MainPage& page = main();
  // 吴美玲's household lives in town, apart from its house.
  const Record household = reg().sql("SELECT id, household_no, head_name, land_area, is_vacant, is_separated, "
                                     "actual_address FROM households WHERE head_name = '吴美玲'").at(0);
  const long long hid = household["id"].get<long long>();
  // 孙建平's family of three, moving away.
  std::vector<std::int64_t> family;
  // A name the register doesn't have throws in village_resident_id, so a misspelt one ends the
  // test before the first dialog opens.
  for (const char* name : {"孙建平", "马春花", "孙浩"}) family.push_back(test::village_resident_id(name));
  const std::int64_t li = test::village_resident_id("李德明");
  // Each entry holds a function instead of an open dialog, so a dialog is created only when the
  // loop reaches it, after the one before it was closed.
  const std::pair<std::function<QDialog*()>, const char*> dialogs[] = {
      {[&] { return decease_resident_dialog(page, li, "李德明"); }, "status-decease-dialog.png"},
      {[&] { return edit_household_flags_dialog(page, hid, household); }, "status-flags-dialog.png"},
      {[&] { return edit_household_land_dialog(page, hid, household); }, "status-land-dialog.png"},
      {[&] { return batch_move_dialog(page, family); }, "status-batch-move-dialog.png"},
      {[&] { return batch_decease_dialog(page, family); }, "status-batch-decease-dialog.png"},
      {[&] { return move_resident_dialog(page); }, "status-move-dialog.png"}};
  for (const auto& [open_dialog, file] : dialogs) {
    QDialog* dialog = open_dialog();
    shoot(dialog, file);
    if (dialog) dialog->close();
  }
}

}  // namespace
}  // namespace helin::client
