// The farm-subsidy page (split and unplanted lines), its row editor, the
// big-planter and clear dialogs, the analysis dialog and the two summary
// windows, on a seeded farm register.
#include <QTreeWidget>

#include <tuple>

#include "client/net/api.h"
#include "client/pages/farm_subsidy_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using FarmShots = test::Shots;

TEST_F(FarmShots, FarmSubsidyPage) {
  api().get("/api/farm/filters");  // makes the farm tables
  // A plot for each household's land, under its head's name and ID number.
  const auto plots = reg().sql("SELECT h.id, h.head_name, h.land_area, g.name AS group_name FROM households h "
                               "LEFT JOIN village_groups g ON g.id = h.group_id ORDER BY h.id");
  for (const Json& h : plots)
    reg().sql("INSERT INTO farm_plots (id, village, group_name, household, id_card, land_area) VALUES (%s, '青山村', %s, %s, %s, %s)",
              {h["id"], h["group_name"], h["head_name"], test::village_id_card(h["head_name"].get<std::string>()),
               h["land_area"]});
  // Who plants them: most heads their own land, some let part of it or all
  // of it to the oil-tea cooperative or a family farm.
  const std::tuple<int, const char*, double, double, double> rows[] = {
      {1, "王建国", 2.0, 2.0, 0},       {1, "青山油茶合作社", 1.5, 0, 1.5}, {2, "张德福", 2.8, 2.8, 0},
      {3, "周家庭农场", 1.6, 0, 1.6},   {4, "周建华", 2.2, 1.2, 1.0},      {6, "郑国强", 1.9, 1.9, 0},
      {7, "杨志强", 2.6, 0, 2.6},       {9, "黄志刚", 3.1, 3.1, 0}};
  for (const auto& [plot, planter, area, early, middle] : rows)
    reg().sql("INSERT INTO farm_plantings (plot_id, planter_name, area, early_rice, middle_rice) VALUES (%s, %s, %s, %s, %s)",
              {plot, planter, area, early, middle});

  auto* page = open<FarmSubsidyPage>("farm_subsidy");
  ASSERT_NE(page, nullptr);
  // The first group's lines: a line a planting, and one for a plot nobody plants yet.
  const int lines = reg().sql("SELECT SUM(CASE WHEN n = 0 THEN 1 ELSE n END) AS lines FROM (SELECT p.id, (SELECT "
                              "COUNT(*) FROM farm_plantings t WHERE t.plot_id = p.id) AS n FROM farm_plots p WHERE "
                              "p.group_name = %s) x",
                              {test::village_group_names()[0]})
                          .at(0)["lines"]
                          .get<int>();
  ASSERT_TRUE(until([&] { return page->tree_farm_subsidy()->topLevelItemCount() == lines; }));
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
