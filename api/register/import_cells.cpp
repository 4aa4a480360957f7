#include "api/register/import_cells.h"

#include <cctype>

#include "common/text.h"

namespace helin::import_cells {

namespace {

constexpr std::size_t kIdNumberDigits = 18;

bool name_ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

bool other_spreadsheet(std::string_view bytes, std::string_view file_name) {
  return workbook::is_other_spreadsheet(bytes) || name_ends_with_ci(file_name, ".xls") ||
         name_ends_with_ci(file_name, ".ods");
}

bool digit_field(std::string_view field) {
  for (const char* f : {"id_card", "phone", "household_no", "card_no", "bank_account", "certificate_no"})
    if (field == f) return true;
  return false;
}

std::string fold_digits(std::string_view text) {
  // "'" makes a spreadsheet keep what follows as text; typed into a text
  // cell it stays a character of the value.
  if (text.starts_with('\'')) {
    text.remove_prefix(1);
  } else if (text.starts_with("\xEF\xBC\x87")) {  // U+FF07
    text.remove_prefix(3);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+FF10..U+FF19 are EF BC 90..99; U+FF38 (Ｘ) EF BC B8; U+FF58 (ｘ) EF BD 98.
    if (i + 2 < text.size() && text[i] == '\xEF') {
      const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
      if (b1 == 0xBC && b2 >= 0x90 && b2 <= 0x99) {
        out += static_cast<char>('0' + (b2 - 0x90));
        i += 2;
        continue;
      }
      if (b1 == 0xBC && b2 == 0xB8) {
        out += 'X';
        i += 2;
        continue;
      }
      if (b1 == 0xBD && b2 == 0x98) {
        out += 'x';
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> digit_cell_text(const workbook::Cell& cell) {
  if (cell.digits_lost()) return std::nullopt;
  if (cell.type() == workbook::Cell::Type::text) return fold_digits(trim_unicode_view(cell.text_value()));
  return fold_digits(trim_unicode(cell.to_text()));
}

std::string lost_digits_message(std::size_t sheet_row, std::string_view heading) {
  return "第" + std::to_string(sheet_row) + "行「" + std::string(heading) +
         "」是数字格式，末几位已丢失，请将该列设为文本后重新填写";
}

std::string digit_cell_refusal(const workbook::Cell& cell, std::string_view field, std::size_t sheet_row,
                               std::string_view heading) {
  if (cell.digits_lost()) return lost_digits_message(sheet_row, heading);
  if (field == "id_card" && cell.type() == workbook::Cell::Type::number) {
    const std::string digits = cell.to_text();
    if (digits.size() - (digits.starts_with('-') ? 1 : 0) > kIdNumberDigits)
      return "第" + std::to_string(sheet_row) + "行「" + std::string(heading) + "」是数字格式，超过 " +
             std::to_string(kIdNumberDigits) + " 位，请核对后将该列设为文本重新填写";
  }
  return {};
}

}  // namespace helin::import_cells
