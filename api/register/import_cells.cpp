#include "api/register/import_cells.h"

#include <algorithm>
#include <cctype>

#include "common/digits.h"
#include "common/text.h"

namespace helin::import_cells {

namespace {

constexpr std::size_t kIdNumberDigits = 18;
// The readings a household-number cell is refused with, at most.
constexpr std::size_t kMostHouseholdReadings = 3;
// The characters of an error value a refusal shows, at most.
constexpr std::size_t kErrorTextChars = 16;

bool name_ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// The width in bytes of an invisible format character or a no-break space
// at `i` of `text`, or 0. They come along with digits copied from a web
// page or a chat, and a spreadsheet keeps them inside the text.
std::size_t invisible_width_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  const unsigned b0 = byte(0);
  if (b0 == 0xC2 && byte(1) == 0xA0) return 2;  // U+00A0
  if (b0 == 0xE2 && byte(1) == 0x80) {
    const unsigned b2 = byte(2);
    if (b2 == 0x87 || b2 == 0x8B || b2 == 0x8C || b2 == 0x8D || b2 == 0xAF) return 3;  // U+2007, 200B-200D, 202F
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0xA0) return 3;  // U+2060
  if (b0 == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;  // U+FEFF
  return 0;
}

std::string without_invisible_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t w = invisible_width_at(text, i)) {
      i += w;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string digit_row_heading(std::size_t sheet_row, std::string_view heading) {
  return "第" + std::to_string(sheet_row) + "行「" + std::string(heading) + "」";
}

// The first `chars` characters of UTF-8 text.
std::string_view error_text_prefix(std::string_view text, std::size_t chars) {
  std::size_t i = 0, n = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == chars) break;
    ++i;
  }
  return text.substr(0, i);
}

std::string no_number_refusal(std::size_t sheet_row, std::string_view heading, const std::string& what) {
  return digit_row_heading(sheet_row, heading) + "是" + what + "，不是号码，请将该列设为文本后重新填写";
}

std::string household_digits_without_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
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

std::string fold_digits(std::string_view raw) {
  // Most cells are plain ASCII digits: they are only trimmed, copied once.
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) != 0 || c == '\'' || c == 'x'; }))
    return std::string(trim_unicode_view(raw));
  // Invisible characters first: one before a blank or an apostrophe would
  // keep either in the value.
  const std::string visible = without_invisible_characters(raw);
  std::string_view text = trim_unicode_view(visible);
  // "'" makes a spreadsheet keep what follows as text; typed into a text
  // cell it stays a character of the value.
  if (text.starts_with('\'')) {
    text.remove_prefix(1);
  } else if (text.starts_with("\xEF\xBC\x87")) {  // U+FF07
    text.remove_prefix(3);
  }
  text = trim_unicode_view(text);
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
      if ((b1 == 0xBC && b2 == 0xB8) || (b1 == 0xBD && b2 == 0x98)) {
        out += 'X';
        i += 2;
        continue;
      }
    }
    out += text[i] == 'x' ? 'X' : text[i];
  }
  return out;
}

std::optional<std::string> digit_cell_text(const workbook::Cell& cell) {
  using Type = workbook::Cell::Type;
  switch (cell.type()) {
    case Type::boolean:
    case Type::error:
    case Type::date:
      return std::nullopt;
    case Type::number:
      if (cell.digits_lost()) return std::nullopt;
      return fold_digits(cell.to_text());
    case Type::text:
      return fold_digits(cell.text_value());
    case Type::empty:
      break;
  }
  return std::string();
}

std::string lost_digits_message(std::size_t sheet_row, std::string_view heading) {
  return digit_row_heading(sheet_row, heading) + "是数字格式，末几位已丢失，请将该列设为文本后重新填写";
}

std::string digit_cell_refusal(const workbook::Cell& cell, std::string_view field, std::size_t sheet_row,
                               std::string_view heading) {
  using Type = workbook::Cell::Type;
  switch (cell.type()) {
    case Type::boolean:
      // TRUE typed into an ID number column, or "true" pasted there.
      return no_number_refusal(sheet_row, heading, "逻辑值 " + cell.to_text());
    case Type::error: {
      // A formula that found nothing (#N/A) leaves no number either.
      const std::string shown(error_text_prefix(trim_unicode_view(cell.to_text()), kErrorTextChars));
      return no_number_refusal(sheet_row, heading, shown.empty() ? std::string("错误值") : "错误值 " + shown);
    }
    case Type::date:
      // A serial under a date format: the digits typed are gone.
      return no_number_refusal(sheet_row, heading, "日期 " + cell.to_text());
    case Type::number:
      break;
    case Type::text:
    case Type::empty:
      return {};
  }
  if (field == "id_card") {
    const std::string digits = cell.to_text();
    if (digits.size() - (digits.starts_with('-') ? 1 : 0) > kIdNumberDigits)
      return digit_row_heading(sheet_row, heading) + "是数字格式，超过 " + std::to_string(kIdNumberDigits) +
             " 位，请核对后将该列设为文本重新填写";
  }
  if (cell.digits_lost()) return lost_digits_message(sheet_row, heading);
  return {};
}

HouseholdNumbers::HouseholdNumbers(const std::vector<std::string>& numbers) {
  for (const std::string& n : numbers) add(n);
}

void HouseholdNumbers::add(std::string_view number) {
  const std::string_view trimmed = trim_unicode_view(number);
  if (!is_digits(trimmed)) return;
  std::vector<std::string>& same = by_digits_[household_digits_without_zeros(trimmed)];
  if (same.size() >= kMostHouseholdReadings) return;
  for (const std::string& known : same)
    if (known == trimmed) return;
  same.emplace_back(trimmed);
}

std::vector<std::string> HouseholdNumbers::readings(std::string_view digits) const {
  if (!is_digits(digits) || (digits.size() > 1 && digits.front() == '0')) return {};
  auto it = by_digits_.find(std::string(digits));
  return it == by_digits_.end() ? std::vector<std::string>() : it->second;
}

FiledNumber file_household_number(const HouseholdNumbers& known, std::string_view digits, std::size_t sheet_row,
                                  std::string_view heading) {
  const std::vector<std::string> readings = known.readings(digits);
  if (readings.empty()) return {std::string(digits), {}};
  if (readings.size() == 1) return {readings.front(), {}};
  std::string which;
  for (std::size_t i = 0; i < readings.size(); ++i)
    which += (i == 0 ? "" : i + 1 == readings.size() ? " 还是 " : "、") + readings[i];
  return {{},
          digit_row_heading(sheet_row, heading) + "是数字格式，开头的 0 可能已丢失，无法确定是户号 " + which +
              "，请将该列设为文本后重新填写"};
}

}  // namespace helin::import_cells
