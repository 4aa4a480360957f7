// The grids, disputes and village team pages and their seven dialogs.
#include <QPushButton>
#include <QTreeWidget>

#include "api/store/store.h"
#include "client/net/api.h"
#include "client/pages/disputes_page.h"
#include "client/pages/grids_page.h"
#include "client/pages/team_roster_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

void seed_office_register(Cursor& cur) {
  const char* heads[] = {"王建国", "李秀英", "张德福", "刘桂兰", "陈长生", "赵淑芬", "周建华", "吴美玲"};
  for (int i = 0; i < 8; ++i) {
    cur.execute("INSERT INTO houses (id, building, unit, room_no, address) VALUES (%s, %s, '1', %s, %s)",
                {i + 1, std::to_string(i % 4 + 1), std::to_string(101 + i), "青山村" + std::to_string(i + 1) + "组"});
    cur.execute("INSERT INTO households (id, household_no, head_name, house_id) VALUES (%s, %s, %s, %s)",
                {i + 1, "HN00" + std::to_string(i + 1), heads[i], i + 1});
    cur.execute("INSERT INTO residents (id, household_id, name, id_card, phone, gender, relation, life_status) "
                "VALUES (%s, %s, %s, %s, %s, %s, '户主', '在世')",
                {i + 1, i + 1, heads[i], "43010219700101" + std::to_string(1000 + i), "1380000" + std::to_string(1000 + i),
                 i % 2 ? "女" : "男"});
  }
  cur.execute("INSERT INTO users (id, username, password_hash, display_name, role, status) VALUES "
              "(2, 'wangli', 'x', '王丽', 'staff', 1), (3, 'zhaomin', 'x', '赵敏', 'staff', 1)");
  cur.execute("INSERT INTO grids (id, name, code, buildings) VALUES (1, '东片网格', 'G01', '1,2'), "
              "(2, '西片网格', 'G02', '3,4'), (3, '河口网格', 'G03', '')");
  cur.execute("INSERT INTO grid_buildings (grid_id, building) VALUES (1, '1'), (1, '2'), (2, '3'), (2, '4')");
  cur.execute("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (1, 2, 1), (1, 3, 0), (2, 3, 1)");
  const char* titles[][4] = {{"邻里宅基地边界纠纷", "矛盾调解", "处理中", "双方已到场协商"},
                             {"反映村道路灯不亮", "诉求反映", "已办结", "已联系电工修复"},
                             {"楼上漏水影响楼下", "矛盾调解", "待处理", ""},
                             {"申请低保咨询", "诉求反映", "待处理", ""}};
  for (int i = 0; i < 4; ++i)
    cur.execute("INSERT INTO disputes (title, category, status, household_id, grid_id, result, handler_name, user_id,"
                " occur_date) VALUES (%s, %s, %s, %s, %s, %s, '王丽', 1, %s)",
                {titles[i][0], titles[i][1], titles[i][2], i + 1, i % 2 + 1, titles[i][3],
                 "2026-12-0" + std::to_string(i + 1)});
}

using OfficeShots = test::Shots;

TEST_F(OfficeShots, GridsDisputesTeamsAndTheirDialogs) {
  seed([](Cursor& cur) { seed_office_register(cur); });
  for (const Record& m : {Record{{"resident_id", 1}, {"team_type", "committee"}, {"role_title", "村党组织书记"},
                                 {"duty_desc", "全面工作"}, {"term_start", "2024-01-01"}},
                          Record{{"resident_id", 2}, {"team_type", "committee"}, {"role_title", "村委会主任"},
                                 {"duty_desc", "村务、财务"}, {"term_start", "2024-01-01"}},
                          Record{{"resident_id", 3}, {"team_type", "committee"}, {"duty_desc", "民政、计生"}},
                          Record{{"resident_id", 4}, {"team_type", "grid"}, {"role_title", "网格长"}, {"grid_id", 1}}})
    api().post("/api/committee_members", m);

  auto* grids = show<GridsPage>("grids");
  ASSERT_NE(grids, nullptr);
  ASSERT_TRUE(until([&] { return grids->tree_grids()->topLevelItemCount() == 3; }));
  grids->tree_grids()->topLevelItem(0)->setSelected(true);
  shoot_main("grids-page.png", [&] { return grids->tree_grid_hh()->topLevelItemCount() == 4; });
  grids->add_grid_button()->click();
  shoot_window("add_grid", "grids-new-dialog.png");
  grids->add_staff_button()->click();
  shoot_window("add_grid_staff", "grids-staff-dialog.png");

  auto* disputes = show<DisputesPage>("disputes");
  ASSERT_NE(disputes, nullptr);
  shoot_main("disputes-page.png", [&] { return disputes->tree_disputes()->topLevelItemCount() == 4; });
  disputes->add_button()->click();
  shoot_window("add_dispute", "disputes-new-dialog.png");
  disputes->tree_disputes()->topLevelItem(0)->setSelected(true);
  disputes->edit_button()->click();
  shoot_window("edit_dispute", "disputes-update-dialog.png");

  auto* committee = show<TeamRosterPage>("committee_members");
  ASSERT_NE(committee, nullptr);
  shoot_main("team-committee-page.png", [&] { return committee->table()->topLevelItemCount() == 3; });
  committee->add_button()->click();
  shoot_window("add_team_member", "team-add-resident-dialog.png");

  auto* workers = show<TeamRosterPage>("grid_workers");
  ASSERT_NE(workers, nullptr);
  ASSERT_TRUE(until([&] { return workers->table()->topLevelItemCount() == 1; }));
  workers->table()->topLevelItem(0)->setSelected(true);
  workers->edit_committee_member_selected();
  shoot_window("edit_team_member", "team-edit-dialog.png");

  auto* stationed = show<TeamRosterPage>("stationed_cadres");
  ASSERT_NE(stationed, nullptr);
  stationed->add_button()->click();
  shoot_window("add_stationed_cadre", "team-stationed-dialog.png");
}

}  // namespace
}  // namespace helin::client
