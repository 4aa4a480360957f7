// The visits, buildings, change-history and certificate archive pages and
// the visit and upload dialogs.
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>

#include "api/store/store.h"
#include "client/actions/visit_attachment_actions.h"
#include "client/pages/buildings_page.h"
#include "client/pages/record_log_page.h"
#include "tests/client/screenshots/shots.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

void seed_visits_register(Cursor& cur) {
  const char* heads[] = {"王建国", "李秀英", "张德福", "刘桂兰", "陈长生", "赵淑芬"};
  for (int i = 0; i < 6; ++i) {
    cur.execute("INSERT INTO houses (id, building, unit, room_no, address) VALUES (%s, %s, %s, %s, %s)",
                {i + 1, i < 4 ? "1" : "2", i % 2 ? "2" : "1", std::to_string(101 + i), "青山村一组"});
    cur.execute("INSERT INTO households (id, household_no, head_name, house_id) VALUES (%s, %s, %s, %s)",
                {i + 1, "HN00" + std::to_string(i + 1), heads[i], i == 5 ? 1 : i + 1});
    cur.execute("INSERT INTO residents (id, household_id, name, relation) VALUES (%s, %s, %s, '户主')",
                {i + 1, i + 1, heads[i]});
  }
  cur.execute("INSERT INTO houses (id, building, unit, room_no) VALUES (7, '2', '1', '201')");
  const char* visits[][5] = {{"2026-12-10", "巡查", "独居老人回访", "身体良好，生活可自理", "2027-01-10"},
                             {"2026-12-08", "核查", "低保复核", "家庭收入无变化", ""},
                             {"2026-12-03", "巡查", "房屋漏水", "已联系维修", "2026-12-20"}};
  for (int i = 0; i < 3; ++i)
    cur.execute("INSERT INTO visit_records (household_id, resident_id, visit_date, visit_type, reason, result,"
                " next_follow_date, staff_name, user_id) VALUES (%s, %s, %s, %s, %s, %s, %s, '王丽', 1)",
                {i + 1, i + 1, visits[i][0], visits[i][1], visits[i][2], visits[i][3],
                 *visits[i][4] ? Json(visits[i][4]) : Json()});
  cur.execute("INSERT INTO change_logs (user_id, entity_type, entity_id, action, field_name, old_value, new_value,"
              " detail, created_at) VALUES (1, 'resident', 2, 'move_in', 'household_id', '', '2', '迁入本村',"
              " '2026-12-09 10:12:00'), (1, 'household', 3, 'update', 'head_name', '张德', '张德福', '户主变更',"
              " '2026-12-10 09:30:00')");
  const char* cats[][3] = {{"resident", "身份证", "王建国身份证.jpg"},
                           {"household", "户口本", "李秀英户口本首页.jpg"},
                           {"resident", "残疾证", "张德福残疾证.png"}};
  for (int i = 0; i < 3; ++i)
    cur.execute("INSERT INTO attachments (entity_type, entity_id, category, file_name, stored_name, mime_type,"
                " file_size, user_id, created_at) VALUES (%s, %s, %s, %s, 'x', 'image/jpeg', 1024, 1, %s)",
                {cats[i][0], i + 1, cats[i][1], cats[i][2], "2026-12-0" + std::to_string(i + 4) + " 09:00:00"});
}

using VisitShots = test::Shots;

TEST_F(VisitShots, FourPagesAndTwoDialogs) {
  seed([](Cursor& cur) { seed_visits_register(cur); });

  auto* visits = show<RecordLogPage>("visits");
  ASSERT_NE(visits, nullptr);
  shoot_main("visits-page.png", [&] { return visits->tree()->topLevelItemCount() == 3; });
  visits->writer_button()->click();
  shoot_window("add_visit", "visit-dialog.png");

  auto* buildings = show<BuildingsPage>("buildings");
  ASSERT_NE(buildings, nullptr);
  ASSERT_TRUE(until([&] { return buildings->tree_buildings()->topLevelItemCount() == 2; }));
  buildings->tree_buildings()->topLevelItem(0)->child(0)->setExpanded(true);
  buildings->tree_buildings()->topLevelItem(1)->child(0)->setExpanded(true);
  shoot_main("buildings-page.png");

  auto* changes = show<RecordLogPage>("change_logs");
  ASSERT_NE(changes, nullptr);
  shoot_main("change-logs-page.png", [&] { return changes->tree()->topLevelItemCount() == 2; });

  auto* archive = show<RecordLogPage>("cert_archive");
  ASSERT_NE(archive, nullptr);
  shoot_main("cert-archive-page.png", [&] { return archive->tree()->topLevelItemCount() == 3; });

  test::TempDir dir;
  const std::string chosen = dir.file("户口本首页.jpg");
  std::ofstream(chosen, std::ios::binary) << "picture";
  AttachmentHooks saved = attachment_hooks();
  attachment_hooks().choose_upload = [&](QWidget*) { return QString::fromStdString(chosen); };
  upload_attachment_dialog(main(), "household", 1, 1);
  shoot_window("upload_attachment", "upload-attachment-dialog.png");
  attachment_hooks() = saved;
}

}  // namespace
}  // namespace helin::client
