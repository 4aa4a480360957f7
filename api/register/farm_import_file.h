// The parse step of the farm plot import: the bytes of an uploaded file
// (a workbook, or delimited text) to the plots it names, checked through,
// before anything is written.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/register/farm_areas.h"

namespace helin::farm {

// One plot line of an import file.
struct ImportRow {
  std::string village, group_name, household;
  std::string id_card;  // upper case; empty for none
  Micros land = 0;
};

// The file is refused; what() is the whole message the route answers.
struct ImportRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Caps of delimited text: the workbook reader's file cap, and as many
// records as it takes rows.
inline constexpr std::size_t kMaxImportBytes = 32u << 20;
inline constexpr std::size_t kMaxImportRecords = 200000;
inline constexpr std::size_t kMaxImportColumns = 256;
inline constexpr std::size_t kMaxImportCellChars = 32767;

// "请在表格软件中另存为 .xlsx 后再导入" for an .xls or .ods file (by its
// bytes or its name). A workbook when `file_name` ends in ".xlsx" or
// ".xlsm" (any letter case), else delimited text (UTF-8 with or without its
// byte-order mark, else GBK; comma or TAB as the first line holds more of;
// RFC 4180 quotes). The first
// row names the columns. The ID number is read with one leading apostrophe
// dropped and full-width digits folded; a workbook's ID number held as a
// number whose last digits are lost refuses the file, naming its row. Rows
// in file order; throws ImportRefused with the first fault found.
std::vector<ImportRow> parse_import(std::string_view bytes, std::string_view file_name);

// `bytes` as UTF-8 text: as they are (less a leading byte-order mark) when
// they are valid UTF-8 and not blank, else decoded from GBK; nullopt-like
// failure is ImportRefused "无法识别文件编码".
std::string decode_text(std::string_view bytes);

}  // namespace helin::farm
