// The workbench, the to-do centre, the notices page, the notice form and
// the reading dialog.
#include <QDialog>
#include <QTreeWidget>

#include "client/dialogs/notice_reader.h"
#include "client/net/api.h"
#include "client/pages/notices_page.h"
#include "client/pages/todos_page.h"
#include "client/pages/workbench_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

void seed_workbench_register(test::RegisterServer& reg) {
  const char* names[] = {"王建国", "李秀英", "王小明", "张德福", "刘桂兰", "张伟", "陈长生", "赵淑芬", "陈晓", "周建华"};
  const char* relations[] = {"户主", "配偶", "子", "户主", "配偶", "子", "户主", "配偶", "女", "子"};
  for (int h = 1; h <= 4; ++h) {
    reg.sql("INSERT INTO houses (id, building, address) VALUES (%s, %s, %s)",
            {h, std::to_string((h + 1) / 2) + "栋", "青山路" + std::to_string(h) + "号"});
    reg.sql("INSERT INTO households (id, house_id, household_no, head_name, is_vacant) VALUES (%s, %s, %s, %s, %s)",
            {h, h, "HN00" + std::to_string(h), names[h == 4 ? 9 : (h - 1) * 3], h == 2 ? 1 : 0});
  }
  for (int i = 0; i < 10; ++i)
    reg.sql("INSERT INTO residents (household_id, name, gender, birth_date, relation, life_status) "
            "VALUES (%s, %s, %s, %s, %s, %s)",
            {i < 3 ? 1 : i < 6 ? 2 : i < 9 ? 3 : 4, names[i], i % 2 ? "女" : "男",
             std::to_string(1950 + i * 7) + "-03-01", relations[i], i == 3 ? "去世" : "在世"});
  reg.sql("INSERT INTO village_groups (name, leader_name, sort_order) VALUES ('一组', '王建国', 1), ('二组', '张伟', 2),"
          " ('三组', '陈长生', 3), ('四组', '', 4)");
  reg.sql("INSERT INTO disputes (title, status, occur_date) VALUES ('宅基地边界争议', '待处理', '2026-12-01'),"
          " ('邻里噪音', '处理中', '2026-11-20')");
  reg.sql("INSERT INTO visit_records (household_id, visit_date, visit_type, reason, next_follow_date) VALUES"
          " (3, '2026-12-02', '入户走访', '独居老人', '2026-12-08')");
  reg.sql("INSERT INTO notices (title, content, is_pinned, status, user_id) VALUES"
          " ('本周三上午停水检修', '因管网检修，本周三 8:00-12:00 全村停水，请提前储水。', 1, 1, 1),"
          " ('医保缴费提醒', '2027 年度城乡居民医保缴费截至 12 月 31 日。', 0, 1, 1),"
          " ('冬季防火安全须知', '草稿，待审核。', 0, 0, 1)");
  reg.sign_in("staff");
  // A stationed cadre needs no resident; adding one makes the team table.
  api().post("/api/committee_members", {{"name", "周建华"}, {"team_type", "stationed"}, {"role_title", "第一书记"}});
  reg.sql("INSERT INTO committee_members (name, role_title, duty_desc, team_type, is_current, sort_order) VALUES"
          " ('王建国', '村委会主任', '全面工作', 'committee', 1, 1), ('李秀英', '村委委员', '妇女工作', 'committee', 1, 2),"
          " ('赵淑芬', '理财小组组长', '', 'finance', 1, 3), ('张伟', '', '', 'grid', 1, 4)");
  reg.sql("UPDATE users SET display_name = '村委办公室'");
  reg.sql("DELETE FROM app_settings WHERE k IN ('village_name', 'village_intro')");
  reg.sql("INSERT INTO app_settings (k, v) VALUES ('village_name', '青山村'), ('village_intro', '青山村位于青山脚下，"
          "全村辖 4 个村民小组，以水稻、油茶种植为主，近年发展乡村旅游与农家乐。')");
}

using WorkbenchShots = test::Shots;

TEST_F(WorkbenchShots, WorkbenchTodosNoticesAndDialogs) {
  seed_workbench_register(reg());
  MainPage& page = main(test::RegisterServer::user("staff"));
  auto* wb = dynamic_cast<WorkbenchPage*>(page.page("workbench"));
  ASSERT_NE(wb, nullptr);
  shoot_main("workbench.png");
  // The whole page, below the fold too.
  shoot(wb->findChild<QWidget*>("WorkbenchInner"), "workbench-whole.png");

  auto* todos = show<TodosPage>("todos");
  ASSERT_NE(todos, nullptr);
  shoot_main("todo-centre.png", [&] { return todos->tree_todos()->topLevelItemCount() >= 3; });

  auto* notices = show<NoticesPage>("notices");
  ASSERT_NE(notices, nullptr);
  shoot_main("notices-page.png", [&] { return notices->tree_notices()->topLevelItemCount() == 3; });

  notices->tree_notices()->topLevelItem(0)->setSelected(true);
  notices->edit_notice_selected();
  QDialog* form = nullptr;
  ASSERT_TRUE(until([&] {
    for (QDialog* d : page.findChildren<QDialog*>())
      if (d->property("noticeForm").toBool() && d->isVisible()) form = d;
    return form != nullptr;
  }));
  shoot(form, "notice-form.png");
  form->close();

  page.show_kind("workbench");
  ASSERT_TRUE(until([&] { return !wb->notice_card()->findChildren<QWidget*>("WorkbenchNotice").isEmpty(); }));
  QDialog* reader = show_notice_reader(&page, notices->notices()[0], NoticeReader::workbench);
  shoot(reader, "notice-reader.png");
  reader->close();
}

}  // namespace
}  // namespace helin::client
