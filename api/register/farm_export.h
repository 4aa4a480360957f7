// The farm register's export: one line per plot and planting row, as JSON
// lines for the page and as the export workbook.
#pragma once

#include <string>
#include <vector>

#include "api/http/app.h"
#include "api/register/farm_plots.h"

namespace helin::farm {

struct ExportLine {
  std::string village, group_name, household, id_card, planter_name;
  Micros land = 0, split = 0, plant = 0, early = 0, middle = 0, late = 0, ratoon = 0;
};

// One line per plot and planting row (a plot without rows: one line), in
// list order without a limit; `f` empty for the whole register. ID numbers
// masked unless `plain`.
std::vector<ExportLine> export_lines(Cursor& cur, const ListFilter& f, bool plain);

// A line as the page shows it.
Json export_line_json(const ExportLine& l);

// The lines as the export workbook's reply.
Reply export_reply(const std::vector<ExportLine>& lines);

}  // namespace helin::farm
