// Screenshots of the farm-subsidy page (split and unplanted lines), its row
// editor, the big-planter and clear dialogs, the analysis dialog and the
// two summary windows, against the real server on a seeded farm register.
// Run under a display with HELIN_SCREENSHOT_DIR set (e.g. xvfb-run);
// skipped otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/farm_subsidy_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// Processes events until the time is up, so replies and repaints go on during the wait.
void farm_settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents();
}

// Finds a visible top-level window by its "dialog" property or its object name, because the page
// methods that open the windows hand no pointer to the test. Hidden windows of the same name are
// passed over. After 5000 ms without a match it returns null, which the caller must check.
QWidget* farm_shown(const char* name) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (w->property("dialog") == name || w->objectName() == name)) return w;
    QCoreApplication::processEvents();
  }
  return nullptr;
}

// Each window is closed before the test opens the next, so one picture is finished at a time. An
// ASSERT that fails in here ends this helper but not the test.
void farm_grab_and_close(const char* name, const QString& file) {
  QWidget* w = farm_shown(name);
  ASSERT_NE(w, nullptr) << name;
  farm_settle(300);
  ASSERT_TRUE(w->grab().save(file));
  w->close();
  farm_settle(50);
}

TEST(Screenshots, FarmSubsidyPage) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  test::use_program_look();
  test::RegisterServer reg;
  reg.sign_in("admin");
  // Must come after the sign-in and before the INSERTs below, which need the tables this request
  // creates.
  api().get("/api/farm/filters");  // makes the farm tables
  const char* households[] = {"张德福", "陈长生", "王秀英", "李建国", "赵淑芬", "刘桂兰", "周建华", "吴美玲", "郑国强", "孙立新"};
  for (int i = 0; i < 10; ++i) {
    // Plots 1 to 7 fall in 1组, 8 and 9 in 2组 and plot 10 in 10组, a name that sorts before 2组 as
    // plain text but after it by number.
    const std::string group = i < 7 ? "1组" : i < 9 ? "2组" : "10组";
    // Areas grow by 0.75 per plot, from 2.5 for plot 1 to 9.25 for plot 10.
    reg.sql("INSERT INTO farm_plots (id, village, group_name, household, id_card, land_area) VALUES (%s, '青山村', %s, %s, %s, %s)",
            {i + 1, group, households[i], "43010219700101" + std::to_string(1000 + i), 2.5 + i * 0.75});
  }
  // Columns are plot id, planter, area, early rice and middle rice, and in each row the two rice
  // areas add up to the area. Plot 4 has 2.5 + 3 * 0.75 = 4.75, split here into 2 and 2.75. Plots
  // 3, 5, 7, 9 and 10 get no row and stay unplanted.
  const char* rows[][5] = {{"1", "张德福", "2", "2", "0"},   {"1", "陈合作社", "1.5", "0", "1.5"},
                           {"1", "周农场", "1", "1", "0"},   {"2", "陈长生", "3.25", "3.25", "0"},
                           {"4", "李建国", "2", "0", "2"},   {"4", "王大户", "2.75", "0", "2.75"},
                           {"6", "刘桂兰", "6.25", "6.25", "0"}, {"8", "吴美玲", "7.75", "0", "7.75"}};
  for (const auto& r : rows)
    reg.sql("INSERT INTO farm_plantings (plot_id, planter_name, area, early_rice, middle_rice) VALUES (%s, %s, %s, %s, %s)",
            {std::stoi(r[0]), r[1], r[2], r[3], r[4]});

  MainPage main(nullptr, test::RegisterServer::user("admin"));
  main.resize(1280, 780);
  main.show();
  farm_settle(50);
  main.show_kind("farm_subsidy");
  auto* page = dynamic_cast<FarmSubsidyPage*>(main.page("farm_subsidy"));
  ASSERT_NE(page, nullptr);
  bool loaded = false;
  // No events are processed between show_kind and this connection, so a load that finishes in the
  // event loop cannot slip by before the flag is watched.
  QObject::connect(page, &FarmSubsidyPage::loaded, [&] { loaded = true; });
  QElapsedTimer t;
  t.start();
  while (!loaded && t.elapsed() < 5000) QCoreApplication::processEvents();
  ASSERT_TRUE(loaded);
  // Ten top-level items for ten plots: the eight plantings, three of them on plot 1, add none of
  // their own.
  ASSERT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 10);
  // The selection serves two purposes: it shows in the page picture, and farm_edit_selected_row
  // below works on it.
  page->tree_farm_subsidy()->topLevelItem(1)->setSelected(true);
  farm_settle(300);
  const QString dir(out);
  ASSERT_TRUE(main.grab().save(dir + "/farm-subsidy-page.png"));

  page->farm_edit_selected_row();
  farm_grab_and_close("farm_row_editor", dir + "/farm-row-editor.png");
  page->farm_fill_big_planter();
  farm_grab_and_close("farm_big_planter", dir + "/farm-big-planter.png");
  page->farm_clear_data();
  farm_grab_and_close("farm_clear", dir + "/farm-clear.png");
  page->farm_show_dashboard();
  farm_grab_and_close("farm_dashboard", dir + "/farm-dashboard.png");
  page->farm_show_village_summary();
  farm_grab_and_close("farm_village_summary", dir + "/farm-village-summary.png");
  page->farm_show_planter_summary();
  farm_grab_and_close("farm_planter_summary", dir + "/farm-planter-summary.png");
}

}  // namespace
}  // namespace helin::client
