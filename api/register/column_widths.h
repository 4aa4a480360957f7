// How many characters the register's text columns hold, as the imports check
// them: a workbook cell longer than its column is refused while the file is
// read, so an import never keeps (nor tries to store) more than the table can
// hold. The widths are those of the base schema (sql/); a field that is
// stored as a number, date, flag or id is read by its reader and gets
// kNonTextChars, more than any such value is ever written with.
#pragma once

#include <cstddef>
#include <string_view>

namespace helin::column_widths {

inline constexpr std::size_t kNonTextChars = 64;

// The characters the column of `field` holds in the tables the imports write
// (the narrowest where two tables share the name); kNonTextChars for a field
// that is no text column.
std::size_t field_chars(std::string_view field);

}  // namespace helin::column_widths
