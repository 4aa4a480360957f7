// The farm register's import and clear: the rows of an import file
// (farm_import_file.h) written into the plots, and the register emptied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/register/farm_import_file.h"
#include "api/store/store.h"

namespace helin::farm {

struct ImportCount {
  std::int64_t added = 0, updated = 0;
};

// Each row's village, group and household name a plot: the first such plot
// takes the row's land (and its ID number when the row has one), else a new
// plot is made. On MySQL each row asks the store (its collation decides
// which names are the same); on SQLite the plots are matched in memory and
// each written once.
ImportCount write_import(Cursor& cur, const std::vector<ImportRow>& rows);

// `mode` "plantings": every planting row deleted, the plots kept; else both
// tables emptied. {ok, msg, plots, plantings} with the counts before.
Json clear_farm(Cursor& cur, const std::string& mode);

}  // namespace helin::farm
