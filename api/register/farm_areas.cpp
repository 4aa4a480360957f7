/*
 * Reads areas into whole millionths, writes them back as text, and decides which rice crops may
 * share a planting row. Input passes through read_area to a double and then through to_micros,
 * after which arithmetic and comparisons are done on integers. planting_fault states the crop
 * rules; full_crop and fit_crops change a row's crops with those combinations in mind. The
 * functions share no state.
 */
#include "api/register/farm_areas.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace helin::farm {

namespace {

// A decimal number with an optional sign, point and exponent, and nothing
// else ("nan", "inf" and hex are not areas).
bool is_decimal(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and a lone sign do
  // not.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == n;
}

}  // namespace

double read_area_text(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',' || text[i] == ' ') continue;
    if (text.substr(i, 3) == "\xEF\xBC\x8C") {  // ，
      // Two here and one from the loop step over the three bytes of the full-width comma.
      i += 2;
      continue;
    }
    s += text[i];
  }
  if (!is_decimal(s)) return 0;
  std::string_view digits = s;
  // from_chars does not accept a leading "+". front() is valid because is_decimal has found at
  // least one digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Out of range: the infinity or zero the text tends to, which the
  // callers' own bounds then refuse or take.
  if (ec == std::errc::result_out_of_range) return std::strtod(s.c_str(), nullptr);
  return ec == std::errc() ? v : 0.0;
}

double read_area(const Json& value) {
  if (value.is_string()) return read_area_text(value.get_ref<const std::string&>());
  if (value.is_number()) return value.get<double>();
  return 0;
}

std::optional<Micros> to_micros(double value) {
  // Tested before printing: it bounds the whole part to ten digits, so the scaling by a million
  // below fits in 64 bits.
  if (!std::isfinite(value) || std::fabs(value) >= 1e10) return std::nullopt;
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%.6f", value);
  if (len <= 0 || len >= static_cast<int>(sizeof buf)) return std::nullopt;
  const char* p = buf;
  bool negative = *p == '-';
  if (negative) ++p;
  Micros whole = 0, frac = 0;
  for (; *p && *p != '.'; ++p) whole = whole * 10 + (*p - '0');
  if (*p == '.')
    for (++p; *p; ++p) frac = frac * 10 + (*p - '0');
  // "%.6f" prints exactly six decimals, so the fraction is already in millionths: 1.2345678 prints
  // as 1.234568 and gives 1 * 1000000 + 234568 = 1234568.
  Micros m = whole * kOne + frac;
  // 9999999999.9999996 prints as 10000000000.000000: past the column.
  if (m >= kColumnLimit) return std::nullopt;
  return negative ? -m : m;
}

std::string format(Micros m) {
  if (m == 0) return "0";
  bool negative = m < 0;
  // |m| < 2^63 since every area is below kColumnLimit.
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(m + 1)) + 1 : static_cast<std::uint64_t>(m);
  std::string out = negative ? "-" : "";
  out += std::to_string(u / kOne);
  std::uint64_t frac = u % kOne;
  if (frac) {
    char buf[8];
    // The zero padding keeps the place value: a fraction of 1 becomes "000001", not "1". The
    // trimming loop below stops because the fraction is not zero.
    std::snprintf(buf, sizeof buf, "%06llu", static_cast<unsigned long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

// Unlike format, it keeps all six decimals: 2500000 gives "2.500000" and zero gives "0.000000".
std::string sql_text(Micros m) {
  bool negative = m < 0;
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(m + 1)) + 1 : static_cast<std::uint64_t>(m);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%06llu", negative ? "-" : "", static_cast<unsigned long long>(u / kOne),
                static_cast<unsigned long long>(u % kOne));
  return buf;
}

// Early rice may go with late rice, and ratoon rice with any single other crop; the remaining
// combinations are refused.
std::optional<std::string> planting_fault(const Planting& p, bool blank_planter_allowed) {
  if (p.area < 0 || p.early_rice < 0 || p.middle_rice < 0 || p.late_rice < 0 || p.ratoon_rice < 0)
    return "面积不能为负数";
  if (p.planter_name.empty() && !blank_planter_allowed) return "请填写种植人";
  if (p.area <= 0) return "分解面积须大于 0";
  if (p.early_rice > 0 && p.middle_rice > 0) return "种了早稻就不能再计中稻";
  if (p.middle_rice > 0 && p.late_rice > 0) return "种了中稻就不能再计晚稻";
  if (p.early_rice > 0 && p.late_rice > 0 && p.ratoon_rice > 0) return "早稻+晚稻时不能再计再生稻";
  const std::pair<const char*, Micros> crops[] = {
      {"早稻", p.early_rice}, {"中稻", p.middle_rice}, {"晚稻", p.late_rice}, {"再生稻", p.ratoon_rice}};
  // Each crop is compared with the area by itself, not as a sum, since early and late rice may
  // both cover the same land. On an area of 1, a crop of 1.001 passes and 1.002 does not.
  for (const auto& [label, value] : crops)
    if (value > p.area + kTolerance) return std::string(label) + "面积不能超过该种植人分解面积";
  return std::nullopt;
}

// The keys must stay the same as those full_crop compares with.
const char* crop_label(std::string_view crop) {
  if (crop == "early_rice") return "早稻";
  if (crop == "middle_rice") return "中稻";
  if (crop == "late_rice") return "晚稻";
  if (crop == "ratoon_rice") return "再生稻";
  return nullptr;
}

// Crops that clash with the chosen one are dropped. Late rice over an area of 2, with early 2 and
// ratoon 1 given, yields early 2, late 2, ratoon 0. Crops that stay are copied as given, not cut
// to the area.
std::optional<Planting> full_crop(const std::string& planter, Micros area, std::string_view crop, Micros early,
                                  Micros middle, Micros late, Micros ratoon) {
  Planting p;
  p.planter_name = planter;
  p.area = area;
  if (crop == "early_rice") {
    p.early_rice = area;
    p.late_rice = late;
    p.ratoon_rice = late > 0 ? 0 : ratoon;
  } else if (crop == "middle_rice") {
    p.middle_rice = area;
    p.ratoon_rice = ratoon;
  } else if (crop == "late_rice") {
    p.early_rice = early;
    p.late_rice = area;
    p.ratoon_rice = early > 0 ? 0 : ratoon;
  } else if (crop == "ratoon_rice") {
    // Ratoon rice cannot join both, and neither is picked to give way, so the request is refused.
    if (early > 0 && late > 0) return std::nullopt;
    p.early_rice = early;
    p.middle_rice = middle;
    p.late_rice = late;
    p.ratoon_rice = area;
  } else {
    return std::nullopt;
  }
  return p;
}

// Changes the crops alone; p.area is left to the caller. Cutting comes first, so a crop reduced to
// 0 no longer counts in the clash test.
void fit_crops(Planting& p, Micros area) {
  for (Micros* c : {&p.early_rice, &p.middle_rice, &p.late_rice, &p.ratoon_rice})
    if (*c > area) *c = area;
  if (p.early_rice > 0 && p.middle_rice > 0) p.middle_rice = 0;
}

std::int64_t group_number(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && (name[i] == ' ' || name[i] == '\t')) ++i;
  std::int64_t n = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    // Stops while n * 10 + 9 still fits in 64 bits, so a very long number gives its leading
    // digits.
    if (n > (INT64_MAX - 9) / 10) break;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace helin::farm
