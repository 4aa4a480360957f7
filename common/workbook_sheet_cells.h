// A worksheet's cells: read from its part, in row and column order, with
// its merged blocks filled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/workbook_internal.h"
#include "common/workbook_shared_strings.h"

namespace helin::workbook {

// What every sheet of a workbook reads its cells with.
struct SheetContext {
  std::shared_ptr<const SharedStrings> strings;  // kept alive with each sheet whose cells borrow them
  const std::vector<bool>& date_styles;          // see read_date_styles
  bool date1904;
};

// Reads the sheet part `part` into `sheet`.
void read_sheet(const Archive& archive, Budget& budget, const std::string& part, const SheetContext& ctx,
                Sheet& sheet);

}  // namespace helin::workbook
