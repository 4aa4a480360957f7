// How the three workbook imports (the register import, the compare-and-
// replace import and the farm plot import) read the cells that hold digits
// a spreadsheet mangles: ID numbers, phones, household numbers, bank
// accounts and certificate numbers. A clerk keeps such digits as text with a
// leading apostrophe or types them in full-width form; a spreadsheet that
// takes them as a number keeps 15 significant digits. The imports store the
// digits as written or refuse the row, never other, plausible digits.
// Also the refusal of a spreadsheet saved in another format.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/workbook.h"

namespace helin::import_cells {

// What an import answers for an .xls or .ods upload.
inline constexpr const char* kSaveAsXlsx = "请在表格软件中另存为 .xlsx 后再导入";

// True for an upload that is a spreadsheet of another format: its bytes
// are an .xls or .ods file (workbook::is_other_spreadsheet), or its name
// ends in ".xls" or ".ods" (any letter case).
bool other_spreadsheet(std::string_view bytes, std::string_view file_name);

// True for the fields whose cells hold digits: id_card, phone,
// household_no, card_no, bank_account, certificate_no.
bool digit_field(std::string_view field);

// A digit field's trimmed text as the clerk meant it: one leading
// apostrophe (ASCII or full-width) dropped, full-width digits and the
// full-width Ｘ and ｘ folded to ASCII. Anything else stays as it is.
std::string fold_digits(std::string_view text);

// The trimmed, folded text of a digit field's cell; nullopt for a number
// cell whose last digits the file lost (workbook::Cell::digits_lost).
std::optional<std::string> digit_cell_text(const workbook::Cell& cell);

// The refusal of such a cell: "第{sheet_row}行「{heading}」是数字格式，
// 末几位已丢失，请将该列设为文本后重新填写"; `heading` is the file's own.
std::string lost_digits_message(std::size_t sheet_row, std::string_view heading);

// The refusal of a digit field's cell, or "" for one that reads: a number
// cell that lost its last digits (lost_digits_message), or, for an ID
// number, a number cell holding more than the 18 digits an ID number has
// (a program wrote the whole figure, but it is no ID number).
std::string digit_cell_refusal(const workbook::Cell& cell, std::string_view field, std::size_t sheet_row,
                               std::string_view heading);

}  // namespace helin::import_cells
