#include "common/workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/utf8_text.h"
#include "common/workbook_internal.h"

namespace helin::workbook {

bool valid_civil(std::int64_t y, unsigned m, unsigned d) {
  if (m < 1 || m > 12 || d < 1) return false;
  static const unsigned len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

namespace {

// ---------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian, days counted from 1970-01-01).

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Excel's day 0 of the 1900 system is 1899-12-30 for every date from
// 1900-03-01 on; before that its serials are one day off, since Excel counts
// a 29 February 1900 that never was.
const std::int64_t kExcelEpoch = days_from_civil(1899, 12, 30);
const double kLastSerial = static_cast<double>(days_from_civil(9999, 12, 31) - kExcelEpoch) + 1;
constexpr double k1904Offset = 1462;  // 1904-01-01 in the 1900 system

// The true day count from 1899-12-30 of a 1900-system serial.
double true_days(double serial) { return serial < 60 ? serial + 1 : serial; }
double excel_serial(double days) { return days < 61 ? days - 1 : days; }


struct DateTime {
  Civil date;
  unsigned hour, minute, second;
};

DateTime date_time_of(double serial) {
  auto seconds = static_cast<std::int64_t>(std::llround(true_days(serial) * 86400.0));
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return {civil_from_days(days + kExcelEpoch), static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

std::string two(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

std::string date_text(const Civil& c) {
  std::string y = std::to_string(c.year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  return y + "-" + two(c.month) + "-" + two(c.day);
}


// ---------------------------------------------------------------------------
// Text helpers

// A whole number as digits in the shortest form that reads back the same
// (an ID number stored as a number reads "430102199005170000", not the
// binary value's "...169984"); any other number in the shortest form.
std::string number_text(double v) {
  if (!std::isfinite(v)) return {};
  if (v == 0) return "0";
  char buf[64];
  if (v != std::floor(v)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
  }
  // The shortest digits come in scientific form ("4.3010219900517e+17");
  // written out, a whole number's exponent is never below its digit count.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e = sci.find('e');
  std::string out, digits;
  for (char c : sci.substr(0, e)) {
    if (c == '-') out += c;
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exponent + 1 > static_cast<int>(digits.size())) digits.append(static_cast<size_t>(exponent + 1) - digits.size(), '0');
  return out + digits;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cell

Cell Cell::number(double value) {
  Cell c;
  if (!std::isfinite(value)) return c;
  c.type_ = Type::number;
  c.number_ = value;
  return c;
}

Cell::Cell(const Cell& other)
    : number_(other.number_), type_(other.type_), column_(other.column_), row_(other.row_) {
  if (other.size_ > 0) {
    char* copy = new char[other.size_];
    std::memcpy(copy, other.text_, other.size_);
    text_ = copy;
    size_ = other.size_;
    owned_ = true;
  }
}

Cell::Cell(Cell&& other) noexcept
    : number_(other.number_),
      text_(other.text_),
      size_(other.size_),
      type_(other.type_),
      owned_(other.owned_),
      column_(other.column_),
      row_(other.row_) {
  other.text_ = "";
  other.size_ = 0;
  other.owned_ = false;
}

Cell& Cell::operator=(const Cell& other) {
  if (this != &other) *this = Cell(other);
  return *this;
}

Cell& Cell::operator=(Cell&& other) noexcept {
  if (this == &other) return *this;
  release();
  number_ = other.number_;
  text_ = other.text_;
  size_ = other.size_;
  type_ = other.type_;
  owned_ = other.owned_;
  column_ = other.column_;
  row_ = other.row_;
  other.text_ = "";
  other.size_ = 0;
  other.owned_ = false;
  return *this;
}

Cell::~Cell() { release(); }

void Cell::release() {
  if (owned_) delete[] text_;
  text_ = "";
  size_ = 0;
  owned_ = false;
}

Cell Cell::text(std::string_view value) {
  Cell c = borrowed(value);
  return Cell(c);  // the copy owns its characters
}

Cell Cell::borrowed(std::string_view value) {
  Cell c;
  c.type_ = Type::text;
  c.text_ = value.empty() ? "" : value.data();
  c.size_ = static_cast<std::uint32_t>(value.size());
  return c;
}

Cell Cell::error(std::string_view text) {
  Cell c = borrowed(text);
  c.type_ = Type::error;
  return Cell(c);  // the copy owns its characters
}

Cell Cell::boolean(bool value) {
  Cell c;
  c.type_ = Type::boolean;
  c.number_ = value ? 1 : 0;
  return c;
}

Cell Cell::date(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  if (year < 1900 || year > 9999 || !valid_civil(year, month, day) || hour > 23 || minute > 59 || second > 59)
    throw std::invalid_argument("not a calendar date");
  double days = static_cast<double>(days_from_civil(year, month, day) - kExcelEpoch);
  Cell c;
  c.type_ = Type::date;
  c.number_ = excel_serial(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  return c;
}

Cell Cell::date_serial(double serial, bool date1904) {
  if (!std::isfinite(serial)) return Cell();
  double s = date1904 ? serial + k1904Offset : serial;
  if (s < 1 || s >= kLastSerial) return number(serial);
  Cell c;
  c.type_ = Type::date;
  c.number_ = s;
  return c;
}

Cell Cell::from_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Cell();
    case nlohmann::json::value_t::boolean:
      return boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return number(static_cast<double>(value.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return number(static_cast<double>(value.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return number(value.get<double>());
    case nlohmann::json::value_t::string:
      return text(value.get<std::string>());
    default:
      return text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

std::string Cell::to_text() const {
  switch (type_) {
    case Type::empty:
      return {};
    case Type::text:
      return std::string(text_value());
    case Type::number:
      // The digits the file stored (the reader keeps them only for a value
      // past 15 digits that the file wrote as plain digits).
      if (size_ > 0) return std::string(text_, size_);
      return number_text(number_);
    case Type::boolean:
      return number_ != 0 ? "TRUE" : "FALSE";
    case Type::error:
      return std::string(text_, size_);
    case Type::date:
      return date_text(date_time_of(number_).date);
  }
  return {};
}

std::string Cell::date_time_text() const {
  if (type_ != Type::date) return to_text();
  DateTime dt = date_time_of(number_);
  return date_text(dt.date) + " " + two(dt.hour) + ":" + two(dt.minute) + ":" + two(dt.second);
}

bool Cell::digits_lost() const { return type_ == Type::number && std::fabs(number_) >= 1e15; }

bool Cell::operator==(const Cell& other) const {
  // A number's kept digits count: two 18-digit numbers may share one double.
  return type_ == other.type_ && number_ == other.number_ &&
         std::string_view(text_, size_) == std::string_view(other.text_, other.size_);
}

// ---------------------------------------------------------------------------
// Row and Sheet

const Cell& Row::operator[](std::size_t column) const {
  static const Cell empty;
  // Rows are mostly dense: the cell of a column usually stands at its index.
  auto n = static_cast<std::size_t>(end_ - begin_);
  if (column < n && begin_[column].column_ == column) return begin_[column];
  const Cell* it = std::lower_bound(begin_, end_, column,
                                    [](const Cell& c, std::size_t col) { return c.column_ < col; });
  return it != end_ && it->column_ == column ? *it : empty;
}

std::size_t Row::width() const { return empty() ? 0 : static_cast<std::size_t>(end_[-1].column_) + 1; }

bool Sheet::covered(std::size_t row, std::size_t column) const {
  // The blocks are in row order (the reader sorts them): only those that
  // start at or above the row are looked at, a few for a heading row.
  auto end = std::upper_bound(merged.begin(), merged.end(), row,
                              [](std::size_t r, const Range& m) { return r < m.first_row; });
  for (auto it = merged.begin(); it != end; ++it)
    if (row <= it->last_row && column >= it->first_column && column <= it->last_column)
      return row != it->first_row || column != it->first_column;
  return false;
}

Row Sheet::row(std::size_t index) const {
  if (index >= row_count()) throw std::out_of_range("no such row");
  const Cell* base = cells_.data();
  return Row(base + row_begin_[index], base + row_begin_[index + 1]);
}

}  // namespace helin::workbook
