// The grids, disputes and village team pages and their seven dialogs.
#include <QPushButton>
#include <QTreeWidget>

#include "api/store/store.h"
#include "client/pages/disputes_page.h"
#include "client/pages/grids_page.h"
#include "client/pages/team_roster_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

// The grids' staff: two office accounts, one leading the east grid and both
// in it, the second leading the west.
void seed_grid_staff(Cursor& cur) {
  // The ids are fixed at 2 and 3 because the administrator is user 1 and the grid_staff rows below
  // refer to these accounts by number, so the users go in first.
  cur.execute("INSERT INTO users (id, username, password_hash, display_name, role, status) VALUES "
              "(2, 'wangli', 'x', '王丽', 'staff', 1), (3, 'zhaomin', 'x', '赵敏', 'staff', 1)");
  cur.execute("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (1, 2, 1), (1, 3, 0), (2, 3, 1)");
}

using OfficeShots = test::Shots;

TEST_F(OfficeShots, GridsDisputesTeamsAndTheirDialogs) {
  // Seeded before the first show(), since that call builds the main page and the pages load their
  // rows from the register as it stands then.
  seed([](Cursor& cur) { seed_grid_staff(cur); });

  auto* grids = show<GridsPage>("grids");
  ASSERT_NE(grids, nullptr);
  // Waits for the rows first: until the reply has come through the event loop there is no item 0
  // to select.
  ASSERT_TRUE(until([&] { return grids->tree_grids()->topLevelItemCount() == 3; }));
  // The household tree follows the selected grid, so this selection has to come before the wait
  // for the east grid's count.
  grids->tree_grids()->topLevelItem(0)->setSelected(true);
  // The east grid: the households of groups one and two.
  const int east = reg().sql("SELECT COUNT(*) AS n FROM households WHERE group_id IN (1, 2)").at(0)["n"].get<int>();
  shoot_main("grids-page.png", [&] { return grids->tree_grid_hh()->topLevelItemCount() == east; });
  // click() returns with the dialog still open, which lets shoot_window() find it by name, save it
  // and close it before the next button is pressed.
  grids->add_grid_button()->click();
  shoot_window("add_grid", "grids-new-dialog.png");
  grids->add_staff_button()->click();
  shoot_window("add_grid_staff", "grids-staff-dialog.png");

  auto* disputes = show<DisputesPage>("disputes");
  ASSERT_NE(disputes, nullptr);
  shoot_main("disputes-page.png", [&] { return disputes->tree_disputes()->topLevelItemCount() == 4; });
  disputes->add_button()->click();
  shoot_window("add_dispute", "disputes-new-dialog.png");
  // Row 0 exists once the wait for four disputes above has held; the edit button then works on
  // this selection.
  disputes->tree_disputes()->topLevelItem(0)->setSelected(true);
  disputes->edit_button()->click();
  shoot_window("edit_dispute", "disputes-update-dialog.png");

  auto* committee = show<TeamRosterPage>("committee_members");
  ASSERT_NE(committee, nullptr);
  shoot_main("team-committee-page.png", [&] { return committee->table()->topLevelItemCount() == 3; });
  committee->add_button()->click();
  // Once the residents it offers are listed.
  shoot_window("add_team_member", "team-add-resident-dialog.png", [](QWidget* add) {
    // A tree that is missing or still empty counts as not ready, so the wait goes on instead of
    // following a null pointer.
    auto* picks = add->findChild<QTreeWidget*>("team_residents");
    return picks && picks->topLevelItemCount() > 0;
  });

  auto* workers = show<TeamRosterPage>("grid_workers");
  ASSERT_NE(workers, nullptr);
  // This roster gets no picture of its own, so the wait that shoot_main() would do is written out
  // before a row is selected.
  ASSERT_TRUE(until([&] { return workers->table()->topLevelItemCount() == 2; }));
  workers->table()->topLevelItem(0)->setSelected(true);
  workers->edit_committee_member_selected();
  shoot_window("edit_team_member", "team-edit-dialog.png");

  auto* stationed = show<TeamRosterPage>("stationed_cadres");
  ASSERT_NE(stationed, nullptr);
  // Adding needs no selected row, so nothing waits for this roster to fill.
  stationed->add_button()->click();
  shoot_window("add_stationed_cadre", "team-stationed-dialog.png");
}

}  // namespace
}  // namespace helin::client
