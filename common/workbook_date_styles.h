// Which cell styles show dates: a number cell of such a style is a date.
#pragma once

#include <string>
#include <vector>

#include "common/workbook_internal.h"

namespace helin::workbook {

// For each cell style index of the styles part: whether its number format
// shows a date (none when the part is missing).
std::vector<bool> read_date_styles(const Archive& archive, Budget& budget, const std::string& part);

}  // namespace helin::workbook
