// Screenshots of the dashboard, the statistics screen window, the duplicate
// search and data checkup pages after a scan and the reports page, from the
// real pages against the server on a seeded SQLite register. Run under a
// display with HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QApplication>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/pages/checkup_page.h"
#include "client/pages/dashboard_page.h"
#include "client/pages/duplicates_page.h"
#include "client/pages/screen_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// Fills a register with a small village and then walks one main window through the dashboard, the
// statistics screen, both scans and the reports, saving a PNG of each. The seed has to be in place
// before the window is built, since the pages show what the server reads from it. For most
// pictures the test waits until a label or table shows that the data has arrived, then pauses
// briefly and grabs the widget. Birth dates, visits and disputes are set relative to today, so the
// ages stay the same whenever it runs.
void seed_analytics_register(test::RegisterServer& reg) {
  const QDate today = QDate::currentDate();
  const std::string day = today.toString("yyyy-MM-dd").toStdString();
  const char* surnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙"};
  const char* given[] = {"建国", "秀英", "德福", "桂兰", "长生", "淑芬", "小明", "晓燕", "志强", "玉梅"};
  // One surname per household, so more than 12 households would need more surnames.
  for (int h = 1; h <= 12; ++h) {
    // (h + 3) / 4 puts four houses in a building: 1 to 4 in "1", 5 to 8 in "2", 9 to 12 in "3".
    // The grids below use the same names.
    reg.sql("INSERT INTO houses (id, building, address) VALUES (%s, %s, %s)",
            {h, std::to_string((h + 3) / 4), "青山路" + std::to_string(h) + "号"});
    // Household 12 is the vacant one, and the loop over residents stops at 11 to match.
    reg.sql("INSERT INTO households (id, house_id, household_no, head_name, is_vacant) VALUES (%s, %s, %s, %s, %s)",
            {h, h, "HN0" + std::to_string(h), std::string(surnames[h - 1]) + given[0], h == 12 ? 1 : 0});
  }
  int n = 0;
  for (int h = 1; h <= 11; ++h)
    for (int m = 0; m < 4; ++m, ++n) {
      // Scatters the ages over 1 to 96. 17 and 96 share no factor, so the 44 values do not repeat:
      // n = 0 gives 1, n = 1 gives 18, n = 6 gives 7.
      const int age = (n * 17) % 96 + 1;
      const bool head = m == 0;
      // n runs on across households and keeps the card numbers apart; n = 0 gets
      // 430101195001011000, the number repeated further down as a duplicate. Residents 5, 18 and
      // 31 count as deceased with today's date, the others get a null death date.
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
  // Three visits fall in building 1 and one each in 2 and 3, so the grids differ.
  for (int h : {1, 2, 3, 5, 9})
    reg.sql("INSERT INTO visit_records (household_id, visit_date, visit_type, reason) VALUES (%s, %s, '入户走访', '走访')",
            {h, day});
  reg.sql("INSERT INTO disputes (title, status, occur_date) VALUES ('宅基地边界争议', '待处理', %s),"
          " ('邻里噪音', '处理中', %s), ('灌溉用水', '已办结', %s)",
          {day, day, day});
  // One row belongs to household 2 and repeats its head's name, the other has no household.
  reg.sql("INSERT INTO dibao_households (household_id, head_name) VALUES (2, '李建国'), (NULL, '无名')");
}

// Tells whether the condition came true in time. With a condition that is never true it serves as
// a plain pause of `ms` milliseconds.
bool analytics_shot_until(const std::function<bool()>& done, int ms = 8000) { return test::wait_until(done, ms); }

TEST(AnalyticsScreenshots, DashboardScreenScansAndReports) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  test::use_program_look();
  test::RegisterServer reg;
  seed_analytics_register(reg);
  reg.sign_in("staff");

  MainPage main(nullptr, test::RegisterServer::user("staff"));
  main.resize(1280, 780);
  main.show();
  // The result is not checked: the dashboard is opened even if the workbench has not appeared.
  analytics_shot_until([&] { return main.page("workbench") != nullptr; });
  main.show_kind("dashboard");
  auto* dash = dynamic_cast<DashboardPage*>(main.page("dashboard"));
  ASSERT_NE(dash, nullptr);
  ASSERT_TRUE(analytics_shot_until([&] { return !dash->as_of_label()->text().isEmpty(); }));
  analytics_shot_until([] { return false; }, 300);
  ASSERT_TRUE(main.grab().save(QString(out) + "/dashboard.png"));
  // Grabs the content widget by itself, so the picture is not cut to the size of the window.
  ASSERT_TRUE(dash->content()->grab().save(QString(out) + "/dashboard-whole.png"));

  main.show_kind("screen");
  auto* screen_page = dynamic_cast<ScreenPage*>(main.page("screen"));
  ASSERT_NE(screen_page, nullptr);
  analytics_shot_until([] { return false; }, 200);
  ASSERT_TRUE(main.grab().save(QString(out) + "/screen-page.png"));
  AnalyticsScreen* screen = screen_page->open_analytics_screen();
  // Back to the normal state first, as a maximized or full-screen window would not keep the size
  // set next.
  screen->showNormal();
  screen->resize(1280, 800);
  // The label shows "-" until its figure has arrived.
  ASSERT_TRUE(analytics_shot_until([&] { return screen->value_label("living")->text() != "-"; }));
  analytics_shot_until([] { return false; }, 300);
  ASSERT_TRUE(screen->grab().save(QString(out) + "/screen-window.png"));
  screen->close();

  main.show_kind("duplicates");
  auto* dup = dynamic_cast<DuplicatesPage*>(main.page("duplicates"));
  dup->scan_button()->click();
  // The seed holds a repeated card number and a repeated name with birthday, so the scan has
  // something to list; an empty table would run into the time limit.
  ASSERT_TRUE(analytics_shot_until([&] { return dup->table()->topLevelItemCount() > 0; }));
  analytics_shot_until([] { return false; }, 200);
  ASSERT_TRUE(main.grab().save(QString(out) + "/duplicates-page.png"));

  main.show_kind("checkup");
  auto* checkup = dynamic_cast<CheckupPage*>(main.page("checkup"));
  checkup->scan_button()->click();
  ASSERT_TRUE(analytics_shot_until([&] { return checkup->table()->topLevelItemCount() > 0; }));
  analytics_shot_until([] { return false; }, 200);
  ASSERT_TRUE(main.grab().save(QString(out) + "/checkup-page.png"));

  main.show_kind("reports");
  // No data is waited for here, only a moment for the page to settle.
  analytics_shot_until([] { return false; }, 200);
  ASSERT_TRUE(main.grab().save(QString(out) + "/reports-page.png"));
}

}  // namespace
}  // namespace helin::client
