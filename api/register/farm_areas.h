// Areas of the farm-subsidy register and the rules of one planting row.
//
// An area is a number of 亩 kept exact to the millionth, the scale of its
// MySQL column (DECIMAL(16,6)): every area is rounded to six decimals on
// the way in and is then a whole number of millionths, so land tests,
// halves, sums and summaries never drift by the binary error of adding
// doubles.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace helin::farm {

using Json = nlohmann::json;
using Micros = std::int64_t;  // millionths of a 亩

inline constexpr Micros kOne = 1'000'000;
// The slack of every land and crop test: 0.001 亩.
inline constexpr Micros kTolerance = 1'000;
// The row a plot without land gets from the planter, crops and fill routes.
inline constexpr Micros kSmallestRow = 10'000;
// The largest magnitude a DECIMAL(16,6) column holds, plus one millionth.
inline constexpr Micros kColumnLimit = 10'000'000'000LL * kOne;

// The number in an area value: absent, null, empty text and anything that
// does not read as a decimal number give 0; in text, ASCII commas,
// full-width commas and spaces are dropped first ("1,234.5" is 1234.5).
// Never fails.
double read_area(const Json& value);
double read_area_text(std::string_view text);

// `value` rounded to six decimals as "%.6f" prints its binary value;
// nullopt for NaN, infinities and magnitudes of 10^10 or more.
std::optional<Micros> to_micros(double value);

// The nearest double (for JSON replies).
inline double to_double(Micros m) { return static_cast<double>(m) / static_cast<double>(kOne); }

// The text of an area: "2.5", "3", "0.000001", "-1.25"; trailing zeros and
// a trailing point dropped.
std::string format(Micros m);

// "six decimals" for a store: the exact decimal text a DECIMAL column takes
// and a REAL column reads as the nearest double.
std::string sql_text(Micros m);

// One planting row's values.
struct Planting {
  std::string planter_name;
  Micros area = 0;
  Micros early_rice = 0, middle_rice = 0, late_rice = 0, ratoon_rice = 0;
  std::string remark;
};

// The first planting-row rule `p` breaks, as the message the routes answer,
// or nullopt when it passes. The rules run in a fixed order: no negative
// area, a planter (unless blank ones are allowed), an area above 0, the
// crop combinations, each crop within the row's area.
std::optional<std::string> planting_fault(const Planting& p, bool blank_planter_allowed);

// The crops of the fill routes, by key; the label of a key, or nullptr.
const char* crop_label(std::string_view crop);

// The row that plants `crop` over the whole area, keeping what the other
// crops allow; nullopt for an unknown crop, and for ratoon rice on a row of
// both early and late rice.
std::optional<Planting> full_crop(const std::string& planter, Micros area, std::string_view crop, Micros early,
                                  Micros middle, Micros late, Micros ratoon);

// Cuts each crop down to `area`; where both early and middle rice remain,
// the middle rice goes (a row's crops after its area shrank).
void fit_crops(Planting& p, Micros area);

// The leading whole number of a group name ("2组" 2, "一组" 0), the order of
// groups everywhere.
std::int64_t group_number(std::string_view name);

}  // namespace helin::farm
