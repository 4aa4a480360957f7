// The party page (a roster, the awards) and its dialogs, the party-branch
// binding, and the villager-group list and its dialogs.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include "api/store/store.h"
#include "client/actions/party_binding.h"
#include "client/actions/villager_groups.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/pages/party_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

void seed_party_register(Cursor& cur) {
  const char* names[] = {"王建国", "李秀英", "张德福", "刘桂兰", "陈长生", "赵淑芬", "周建华", "吴美玲", "郑光明", "孙丽华"};
  cur.execute("INSERT INTO village_groups (id, name, code, leader_name, sort_order) VALUES "
              "(1, '第一村民小组', 'G01', '王建国', 1), (2, '第二村民小组', 'G02', '李秀英', 2)");
  for (int i = 0; i < 10; ++i) {
    cur.execute("INSERT INTO houses (id, building, unit, room_no, address) VALUES (%s, %s, '1', %s, %s)",
                {i + 1, std::to_string(i % 4 + 1), std::to_string(101 + i), "青山村" + std::to_string(i + 1) + "号"});
    cur.execute("INSERT INTO households (id, household_no, head_name, house_id, group_id) VALUES (%s, %s, %s, %s, %s)",
                {i + 1, "HN00" + std::to_string(i + 1), names[i], i + 1, i % 2 + 1});
    cur.execute("INSERT INTO residents (id, household_id, name, id_card, phone, gender, relation, life_status) "
                "VALUES (%s, %s, %s, %s, %s, %s, '户主', '在世')",
                {i + 1, i + 1, names[i], "43010219700101" + std::to_string(1000 + i),
                 "1380000" + std::to_string(1000 + i), i % 2 ? "女" : "男"});
  }
  cur.execute("INSERT INTO party_branches (id, name, secretary_name, sort_order) VALUES "
              "(1, '青山村第一党支部', '王建国', 1), (2, '青山村第二党支部', '李秀英', 2), (3, '老年党支部', '', 3)");
  const char* statuses[] = {"正式党员", "正式党员", "正式党员", "预备党员", "入党积极分子",
                            "正式党员", "正式党员", "预备党员", "入党积极分子", "正式党员"};
  const char* duties[] = {"支部书记", "组织委员", "宣传委员", "", "", "纪检委员", "", "", "", ""};
  for (int i = 0; i < 10; ++i)
    cur.execute("INSERT INTO party_members (resident_id, name, id_card, phone, gender, party_status, party_branch_id,"
                " party_branch, join_date, duty, introducer) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                {i + 1, names[i], "43010219700101" + std::to_string(1000 + i), "1380000" + std::to_string(1000 + i),
                 i % 2 ? "女" : "男", statuses[i], i < 5 ? 1 : 2, i < 5 ? "青山村第一党支部" : "青山村第二党支部",
                 statuses[i] == std::string("入党积极分子") ? Json() : Json("200" + std::to_string(i) + "-07-01"),
                 duties[i], i ? "王建国" : ""});
  cur.execute("INSERT INTO party_excellent_awards (party_member_id, resident_id, name, party_branch, award_year,"
              " award_title, award_level, award_date, remark) VALUES "
              "(1, 1, '王建国', '青山村第一党支部', 2026, '优秀共产党员', '镇级', '2026-07-01', '带头修路'),"
              "(2, 2, '李秀英', '青山村第一党支部', 2025, '优秀党员', '村级', '2025-07-01', ''),"
              "(6, 6, '赵淑芬', '青山村第二党支部', 2025, '优秀党务工作者', '县级', '2025-06-28', '组织有力')");
}

using PartyShots = test::Shots;

TEST_F(PartyShots, PartyPageGroupsAndTheirDialogs) {
  api().get("/api/party/summary");  // the party tables exist from here on
  seed([](Cursor& cur) { seed_party_register(cur); });

  auto* party = show<PartyPage>("party_members");
  ASSERT_NE(party, nullptr);
  shoot_main("party-page-roster.png", [&] { return party->member_table()->topLevelItemCount() == 3; });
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
    auto* table = pick->findChild<QTreeWidget*>("pick_table");
    return table && table->topLevelItemCount() > 0;
  });
  party->_party_seg_changed("优秀评选");
  shoot_main("party-page-awards.png", [&] { return party->award_table()->topLevelItemCount() == 3; });

  const Record specials = api().get("/api/residents/4", {{"online", "true"}})["specials"];
  bind_party_branch_dialog(main(), 4, {{"name", "刘桂兰"}}, specials);
  shoot_window("bind_party_branch", "party-bind-branch-dialog.png", [](QWidget* bind) {
    auto* branch = bind->findChild<QComboBox*>("bind_party_branch");
    return branch && branch->count() > 1;
  });

  main().show_kind("groups");
  ListPage* groups = main().list_page("groups");
  ASSERT_NE(groups, nullptr);
  ASSERT_TRUE(until([&] { return groups->tree()->topLevelItemCount() == 2; }));
  groups->tree()->topLevelItem(0)->setSelected(true);
  main().run_list_action("edit_group_selected", *groups);
  shoot_window("group_form", "group-form-dialog.png");
  main().run_list_action("open_group_households", *groups);
  shoot_window("group_households", "group-households-dialog.png");
  QDialog* set = set_household_group_dialog(main(), 1, {{"head_name", "王建国"}, {"group_id", 1}});
  shoot_window("set_household_group", "group-set-household-dialog.png",
               [&](QWidget*) { return set->findChild<QComboBox*>("household_group_choice")->count() == 3; });
}

}  // namespace
}  // namespace helin::client
