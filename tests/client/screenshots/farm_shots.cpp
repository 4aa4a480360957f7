// The farm-subsidy page (split and unplanted lines), its row editor, the
// big-planter and clear dialogs, the analysis dialog and the two summary
// windows, on a seeded farm register.
#include <QTreeWidget>

#include "client/net/api.h"
#include "client/pages/farm_subsidy_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using FarmShots = test::Shots;

TEST_F(FarmShots, FarmSubsidyPage) {
  api().get("/api/farm/filters");  // makes the farm tables
  const char* households[] = {"张德福", "陈长生", "王秀英", "李建国", "赵淑芬", "刘桂兰", "周建华", "吴美玲", "郑国强", "孙立新"};
  for (int i = 0; i < 10; ++i) {
    const std::string group = i < 7 ? "1组" : i < 9 ? "2组" : "10组";
    reg().sql("INSERT INTO farm_plots (id, village, group_name, household, id_card, land_area) VALUES (%s, '青山村', %s, %s, %s, %s)",
              {i + 1, group, households[i], "43010219700101" + std::to_string(1000 + i), 2.5 + i * 0.75});
  }
  const char* rows[][5] = {{"1", "张德福", "2", "2", "0"},   {"1", "陈合作社", "1.5", "0", "1.5"},
                           {"1", "周农场", "1", "1", "0"},   {"2", "陈长生", "3.25", "3.25", "0"},
                           {"4", "李建国", "2", "0", "2"},   {"4", "王大户", "2.75", "0", "2.75"},
                           {"6", "刘桂兰", "6.25", "6.25", "0"}, {"8", "吴美玲", "7.75", "0", "7.75"}};
  for (const auto& r : rows)
    reg().sql("INSERT INTO farm_plantings (plot_id, planter_name, area, early_rice, middle_rice) VALUES (%s, %s, %s, %s, %s)",
              {std::stoi(r[0]), r[1], r[2], r[3], r[4]});

  auto* page = open<FarmSubsidyPage>("farm_subsidy");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 10);
  page->tree_farm_subsidy()->topLevelItem(1)->setSelected(true);
  shoot_main("farm-subsidy-page.png");

  page->farm_edit_selected_row();
  shoot_window("farm_row_editor", "farm-row-editor.png");
  page->farm_fill_big_planter();
  shoot_window("farm_big_planter", "farm-big-planter.png");
  page->farm_clear_data();
  shoot_window("farm_clear", "farm-clear.png");
  page->farm_show_dashboard();
  shoot_window("farm_dashboard", "farm-dashboard.png");
  page->farm_show_village_summary();
  shoot_window("farm_village_summary", "farm-village-summary.png");
  page->farm_show_planter_summary();
  shoot_window("farm_planter_summary", "farm-planter-summary.png");
}

}  // namespace
}  // namespace helin::client
