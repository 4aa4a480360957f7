// The dashboard, the statistics screen window, the duplicate search and data
// checkup pages after a scan, and the reports page.
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "client/pages/checkup_page.h"
#include "client/pages/dashboard_page.h"
#include "client/pages/duplicates_page.h"
#include "client/pages/reports_page.h"
#include "client/pages/screen_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

void seed_analytics_register(test::RegisterServer& reg) {
  const QDate today = QDate::currentDate();
  const std::string day = today.toString("yyyy-MM-dd").toStdString();
  const char* surnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙"};
  const char* given[] = {"建国", "秀英", "德福", "桂兰", "长生", "淑芬", "小明", "晓燕", "志强", "玉梅"};
  for (int h = 1; h <= 12; ++h) {
    reg.sql("INSERT INTO houses (id, building, address) VALUES (%s, %s, %s)",
            {h, std::to_string((h + 3) / 4), "青山路" + std::to_string(h) + "号"});
    reg.sql("INSERT INTO households (id, house_id, household_no, head_name, is_vacant) VALUES (%s, %s, %s, %s, %s)",
            {h, h, "HN0" + std::to_string(h), std::string(surnames[h - 1]) + given[0], h == 12 ? 1 : 0});
  }
  int n = 0;
  for (int h = 1; h <= 11; ++h)
    for (int m = 0; m < 4; ++m, ++n) {
      const int age = (n * 17) % 96 + 1;
      const bool head = m == 0;
      reg.sql("INSERT INTO residents (household_id, name, gender, id_card, birth_date, relation, life_status,"
              " death_date) VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
              {h, std::string(surnames[h - 1]) + given[(m * 3 + h) % 10], n % 2 ? "女" : "男",
               "43010119" + std::to_string(50 + n % 50) + "0101" + std::to_string(1000 + n),
               today.addYears(-age).toString("yyyy-MM-dd").toStdString(), head ? "户主" : (m == 1 ? "配偶" : "子"),
               n % 13 == 5 ? "去世" : "在世", n % 13 == 5 ? Json(day) : Json()});
    }
  // Likely duplicates: one ID number twice, one name and birthday twice.
  reg.sql("INSERT INTO residents (household_id, name, gender, id_card, birth_date, relation, life_status) VALUES"
          " (3, '张德福', '男', '430101195001011000', '1950-01-01', '父亲', '在世'),"
          " (NULL, '李玉梅', '女', '', '1988-08-08', '', '在世'), (NULL, '李玉梅', '女', '', '1988-08-08', '', '在世')");
  reg.sql("INSERT INTO grids (id, name, buildings) VALUES (1, '东片网格', '1'), (2, '西片网格', '2'), (3, '南片网格', '3')");
  reg.sql("INSERT INTO grid_buildings (grid_id, building) VALUES (1, '1'), (2, '2'), (3, '3')");
  for (int h : {1, 2, 3, 5, 9})
    reg.sql("INSERT INTO visit_records (household_id, visit_date, visit_type, reason) VALUES (%s, %s, '入户走访', '走访')",
            {h, day});
  reg.sql("INSERT INTO disputes (title, status, occur_date) VALUES ('宅基地边界争议', '待处理', %s),"
          " ('邻里噪音', '处理中', %s), ('灌溉用水', '已办结', %s)",
          {day, day, day});
  reg.sql("INSERT INTO dibao_households (household_id, head_name) VALUES (2, '李建国'), (NULL, '无名')");
}

using AnalyticsShots = test::Shots;

TEST_F(AnalyticsShots, DashboardScreenScansAndReports) {
  seed_analytics_register(reg());
  reg().sign_in("staff");
  main(test::RegisterServer::user("staff"));

  auto* dash = open<DashboardPage>("dashboard");
  ASSERT_NE(dash, nullptr);
  shoot_main("dashboard.png", [&] { return !dash->as_of_label()->text().isEmpty(); });
  shoot(dash->content(), "dashboard-whole.png");

  auto* screen_page = show<ScreenPage>("screen");
  ASSERT_NE(screen_page, nullptr);
  shoot_main("screen-page.png", [&] { return !screen_page->screen_hint()->text().isEmpty(); });
  AnalyticsScreen* screen = screen_page->open_analytics_screen();
  screen->showNormal();
  screen->resize(1280, 800);
  shoot(screen, "screen-window.png", [&] { return screen->value_label("living")->text() != "-"; });
  screen->close();

  auto* dup = show<DuplicatesPage>("duplicates");
  ASSERT_NE(dup, nullptr);
  dup->scan_button()->click();
  shoot_main("duplicates-page.png", [&] { return dup->table()->topLevelItemCount() > 0; });

  auto* checkup = show<CheckupPage>("checkup");
  ASSERT_NE(checkup, nullptr);
  checkup->scan_button()->click();
  shoot_main("checkup-page.png", [&] { return checkup->table()->topLevelItemCount() > 0; });

  auto* reports = show<ReportsPage>("reports");
  ASSERT_NE(reports, nullptr);
  shoot_main("reports-page.png");
}

}  // namespace
}  // namespace helin::client
