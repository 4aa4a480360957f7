// The dashboard, the statistics screen window, the reports page, and the
// duplicate search and data checkup pages after a scan.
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

// What the scans find in the village register: 张德福 typed in a second
// time, without his household, and a newcomer typed in twice without an ID
// number or a household.
void seed_analytics_slips(test::RegisterServer& reg) {
  const test::VillagePerson& p = test::village_person("张德福");
  reg.sql("INSERT INTO residents (household_id, name, gender, id_card, birth_date, relation, life_status) VALUES"
          " (NULL, %s, %s, %s, %s, '', '在世'),"
          " (NULL, '李玉梅', '女', '', '1988-08-08', '', '在世'), (NULL, '李玉梅', '女', '', '1988-08-08', '', '在世')",
          {p.name, p.gender, test::village_id_card(p.name), p.born});
}

using AnalyticsShots = test::Shots;

TEST_F(AnalyticsShots, DashboardScreenScansAndReports) {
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

  auto* reports = show<ReportsPage>("reports");
  ASSERT_NE(reports, nullptr);
  shoot_main("reports-page.png");

  // The scans, once the slips are in (the figures above are the register's own).
  seed_analytics_slips(reg());
  auto* dup = show<DuplicatesPage>("duplicates");
  ASSERT_NE(dup, nullptr);
  dup->scan_button()->click();
  shoot_main("duplicates-page.png", [&] { return dup->table()->topLevelItemCount() > 0; });

  auto* checkup = show<CheckupPage>("checkup");
  ASSERT_NE(checkup, nullptr);
  checkup->scan_button()->click();
  shoot_main("checkup-page.png", [&] { return checkup->table()->topLevelItemCount() > 0; });
}

}  // namespace
}  // namespace helin::client
