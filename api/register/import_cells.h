// How the three workbook imports (the register import, the compare-and-
// replace import and the farm plot import) read the cells that hold digits
// a spreadsheet mangles: ID numbers, phones, household numbers, bank
// accounts and certificate numbers. A clerk keeps such digits as text with a
// leading apostrophe or types them in full-width form; a spreadsheet that
// takes them as a number keeps 15 significant digits and drops leading
// zeros, and one that takes them for something else makes a logical value,
// an error value or a date of them. The imports store the digits as written
// or refuse the row, never other, plausible digits.
// Also the refusal of a spreadsheet saved in another format.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// A digit field's text as the clerk meant it: the invisible format
// characters (U+200B to U+200D, U+2060, U+FEFF) and the no-break spaces
// (U+00A0, U+2007, U+202F) dropped wherever they stand, the white space at
// both ends trimmed (trim_unicode), one leading apostrophe (ASCII or
// full-width) dropped, full-width digits and the full-width Ｘ and ｘ folded
// to ASCII, and x to X (an ID number's check character is a capital).
// Anything else stays as it is.
std::string fold_digits(std::string_view text);

// The folded text of a digit field's cell; nullopt for a cell that holds
// no digits a clerk typed: a logical value, an error value, a date, or a
// number cell whose digits may not be the typed ones
// (workbook::Cell::digits_lost).
std::optional<std::string> digit_cell_text(const workbook::Cell& cell);

// The refusal of a number cell whose digits may not be the typed ones:
// "第{sheet_row}行「{heading}」是数字格式，末几位已丢失，请将该列设为文本后
// 重新填写"; `heading` is the file's own.
std::string lost_digits_message(std::size_t sheet_row, std::string_view heading);

// The refusal of a digit field's cell, or "" for one that reads, each
// "第{sheet_row}行「{heading}」" and then: for a logical value
// "是逻辑值 TRUE，不是号码，请将该列设为文本后重新填写", an error value
// "是错误值 #N/A，不是号码，…", a date "是日期 2024-01-05，不是号码，…"; for
// an ID number, a number cell holding more than the 18 digits an ID number
// has "是数字格式，超过 18 位，请核对后将该列设为文本重新填写"; for any other
// number cell of more than 15 digits lost_digits_message.
std::string digit_cell_refusal(const workbook::Cell& cell, std::string_view field, std::size_t sheet_row,
                               std::string_view heading);

// The household numbers an import knows (the register's live ones, and the
// ones it made), as a household-number cell that a spreadsheet made a
// number is read against them: "019001" typed into a General cell is saved
// as 19001, and must never make a household 19001 beside 019001.
class HouseholdNumbers {
 public:
  HouseholdNumbers() = default;
  explicit HouseholdNumbers(const std::vector<std::string>& numbers);
  // Adds a known number (trimmed). Only numbers of ASCII digits are kept:
  // a number cell's digits can stand for no other.
  void add(std::string_view number);
  // The known numbers that the digits of a number cell may stand for: the
  // ones equal to `digits` once their leading zeros are dropped ("019001"
  // and "19001" for 19001), in the order they were added, at most three.
  // None for digits that begin with a zero or hold anything but digits.
  std::vector<std::string> readings(std::string_view digits) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> by_digits_;  // without leading zeros -> numbers
};

// What a household-number number cell's row is filed under.
struct FiledNumber {
  std::string number;   // the household number to use; "" when refused
  std::string refusal;  // "" unless refused
};
// The number `digits` (the folded text of a household-number number cell)
// stands for: the one known number it reads as (019001 for 19001), else
// the digits themselves (a number no household has: a new one). Where two
// or more known numbers read so, the row is refused rather than guessed:
// "第{sheet_row}行「{heading}」是数字格式，开头的 0 可能已丢失，无法确定是户号
// 019001 还是 19001，请将该列设为文本后重新填写".
FiledNumber file_household_number(const HouseholdNumbers& known, std::string_view digits, std::size_t sheet_row,
                                  std::string_view heading);

}  // namespace helin::import_cells
