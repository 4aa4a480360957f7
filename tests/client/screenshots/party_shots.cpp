// The party page (a roster, the awards) and its dialogs, the party-branch
// binding, and the villager-group list and its dialogs.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include "client/actions/party_binding.h"
#include "client/actions/villager_groups.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/pages/party_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using PartyShots = test::Shots;

TEST_F(PartyShots, PartyPageGroupsAndTheirDialogs) {
  auto* party = show<PartyPage>("party_members");
  ASSERT_NE(party, nullptr);
  shoot_main("party-page-roster.png", [&] { return party->member_table()->topLevelItemCount() == 3; });
  // Selected only after the wait for three members, and left alone while the dialogs below are
  // opened one after another; each is closed by shoot_window() before the next is asked for.
  party->member_table()->topLevelItem(0)->setSelected(true);
  party->promote_party_member_selected();
  shoot_window("party_promote", "party-promote-dialog.png");
  party->edit_party_member_selected();
  shoot_window("party_member_edit", "party-member-edit-dialog.png");
  party->add_party_award_from_member();
  shoot_window("party_award_form", "party-award-dialog.png");
  party->edit_party_branch_selected();
  shoot_window("party_branch_form", "party-branch-dialog.png");
  party->add_party_to_current_list();
  shoot_window("party_pick", "party-pick-dialog.png", [](QWidget* pick) {
    // The window can show before its rows arrive, so the picture waits for at least one.
    auto* table = pick->findChild<QTreeWidget*>("pick_table");
    return table && table->topLevelItemCount() > 0;
  });
  // Calls the segment's handler directly with its caption; from here the picture depends on the
  // award table, not the roster.
  party->_party_seg_changed("优秀评选");
  shoot_main("party-page-awards.png", [&] { return party->award_table()->topLevelItemCount() == 3; });

  // A probationary member of the first branch.
  const long long liu = test::village_resident_id("刘桂兰");
  // The dialog is handed the specials as the server reports them, so they are fetched by the
  // resident's id first.
  const Record specials = api().get("/api/residents/" + std::to_string(liu), {{"online", "true"}})["specials"];
  bind_party_branch_dialog(main(), liu, {{"name", "刘桂兰"}}, specials);
  shoot_window("bind_party_branch", "party-bind-branch-dialog.png", [](QWidget* bind) {
    auto* branch = bind->findChild<QComboBox*>("bind_party_branch");
    // A single entry still counts as not loaded: a count of 1 keeps waiting, 2 lets the picture be
    // taken.
    return branch && branch->count() > 1;
  });

  main().show_kind("groups");
  ListPage* groups = main().list_page("groups");
  ASSERT_NE(groups, nullptr);
  // The four groups must be listed before row 0 can be selected for the two actions below.
  ASSERT_TRUE(until([&] { return groups->tree()->topLevelItemCount() == 4; }));
  groups->tree()->topLevelItem(0)->setSelected(true);
  // The action is run by name and given the list page, whose selected row it works on; no button
  // is clicked.
  main().run_list_action("edit_group_selected", *groups);
  shoot_window("group_form", "group-form-dialog.png");
  main().run_list_action("open_group_households", *groups);
  shoot_window("group_households", "group-households-dialog.png");
  // The returned pointer is kept because the condition below looks for the combo box in it, not in
  // the widget shoot_window() passes. It has to stay valid until that call closes the window.
  QDialog* set = set_household_group_dialog(main(), 1, {{"head_name", "王建国"}, {"group_id", 1}});
  // The four groups and "no group".
  shoot_window("set_household_group", "group-set-household-dialog.png",
               [&](QWidget*) { return set->findChild<QComboBox*>("household_group_choice")->count() == 5; });
}

}  // namespace
}  // namespace helin::client
