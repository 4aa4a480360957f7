/*
 * Loads plots with their plantings as flat lines and turns those into JSON objects or an Excel
 * download. export_lines runs one query and adds each plot's total planted area to all of its
 * lines; export_line_json and export_reply then format the same lines, so both show the same
 * figures. Areas stay in whole millionths until they are formatted.
 */
#include "api/register/farm_export.h"

#include <utility>

#include "api/http/xlsx_response.h"
#include "api/security/masking.h"
#include "common/workbook.h"

namespace helin::farm {

std::vector<ExportLine> export_lines(Cursor& cur, const ListFilter& f, bool plain) {
  StoreKind k = cur.kind();
  Args args;
  // Must run before execute, which takes the same `args`. The returned text is appended directly
  // behind the join, so it has to bring its own leading space and keyword.
  std::string where = filter_where(f, plain, args);
  std::vector<ExportLine> lines;
  std::int64_t plot = -1;
  // An index rather than a pointer or iterator, because push_back may move the lines.
  size_t plot_first = 0;
  // Sums the plot's planted areas, then writes the total to each of its lines: plantings of 1.5
  // and 0.5 give both lines a split of 2.
  auto close_plot = [&] {
    Micros split = 0;
    for (size_t i = plot_first; i < lines.size(); ++i) split += lines[i].plant;
    for (size_t i = plot_first; i < lines.size(); ++i) lines[i].split = split;
  };
  // The left join keeps plots that have no planting, as one line each. Ordering by p.id ahead of
  // x.id puts a plot's rows next to each other, which the grouping below depends on.
  for (const Json& r : cur.execute("SELECT p.id, p.village, p.group_name, p.household, p.id_card, " +
                                   micros(k, "p.land_area") + " AS land, x.planter_name, " + micros(k, "x.area") +
                                   " AS plant, " + micros(k, "x.early_rice") + " AS early, " +
                                   micros(k, "x.middle_rice") + " AS middle, " + micros(k, "x.late_rice") + " AS late, " +
                                   micros(k, "x.ratoon_rice") +
                                   " AS ratoon FROM farm_plots p LEFT JOIN farm_plantings x ON x.plot_id = p.id" + where +
                                   " ORDER BY p.village, " + group_order("p.group_name") + ", p.household, p.id, x.id",
                                   args)
                           .fetchall()) {
    std::int64_t id = as_int(r["id"]);
    if (id != plot) {
      // The start value -1 means that no plot is open yet, so the first row closes nothing.
      if (plot != -1) close_plot();
      plot = id;
      plot_first = lines.size();
    }
    ExportLine l;
    l.village = as_text(r["village"]);
    l.group_name = as_text(r["group_name"]);
    l.household = as_text(r["household"]);
    l.id_card = mask_id_card(as_text(r["id_card"]), plain);
    l.land = as_int(r["land"]);
    l.planter_name = as_text(r["planter_name"]);
    l.plant = as_int(r["plant"]);
    l.early = as_int(r["early"]);
    l.middle = as_int(r["middle"]);
    l.late = as_int(r["late"]);
    l.ratoon = as_int(r["ratoon"]);
    lines.push_back(std::move(l));
  }
  // No change of id follows the last plot, so it is closed here; an empty result skips this.
  if (plot != -1) close_plot();
  return lines;
}

// The area left never goes below 0: land of 2 with 2.5 planted gives 0. Land and split repeat on
// each line of a plot, so adding them up over lines counts a plot more than once.
Json export_line_json(const ExportLine& l) {
  return {{"village", l.village},
          {"group_name", l.group_name},
          {"household", l.household},
          {"id_card", l.id_card},
          {"land_area", farm::to_double(l.land)},
          {"split_area", farm::to_double(l.split)},
          {"left_area", farm::to_double(std::max<Micros>(0, l.land - l.split))},
          {"planter_name", l.planter_name},
          {"plant_area", farm::to_double(l.plant)},
          {"early_rice", farm::to_double(l.early)},
          {"middle_rice", farm::to_double(l.middle)},
          {"late_rice", farm::to_double(l.late)},
          {"ratoon_rice", farm::to_double(l.ratoon)}};
}

// The header and the row cells are two separate lists of 13 columns and must be changed together,
// in the same order. Without lines the sheet holds just the header.
Reply export_reply(const std::vector<ExportLine>& lines) {
  workbook::SheetOut sheet;
  sheet.name = "种田补贴明细";
  sheet.rows.reserve(lines.size() + 1);
  std::vector<workbook::Cell> head;
  for (const char* h : {"村", "组", "户", "身份证", "耕地", "已分解", "未分解", "种植人", "种植面积", "早稻", "中稻", "晚稻",
                        "再生稻"})
    head.push_back(workbook::Cell::text(h));
  sheet.rows.push_back(std::move(head));
  for (const ExportLine& l : lines) {
    // Areas go out as text cells, which keeps the exact decimal form, such as "2.5", without a
    // detour through a double.
    auto num = [](Micros m) { return workbook::Cell::text(farm::format(m)); };
    sheet.rows.push_back({workbook::Cell::text(l.village), workbook::Cell::text(l.group_name),
                          workbook::Cell::text(l.household), workbook::Cell::text(l.id_card), num(l.land),
                          num(l.split), num(std::max<Micros>(0, l.land - l.split)),
                          workbook::Cell::text(l.planter_name), num(l.plant), num(l.early), num(l.middle),
                          num(l.late), num(l.ratoon)});
  }
  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  return xlsx_response(std::move(book), "种田补贴明细.xlsx");
}

}  // namespace helin::farm
