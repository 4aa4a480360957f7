// Text forms of stored values shared by the register routes: time stamps,
// dates, decimal text and masked roster rows.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace helin {

using Json = nlohmann::json;

// The current local time as "%Y-%m-%d %H:%M:%S", and today as "YYYY-MM-DD".
std::string now_local_text();
std::string today_text();

// A stored date-time as "YYYY-MM-DD HH:MM:SS" (`sep` between date and
// time); null stays null, other text is left as it is.
Json timestamp_text(const Json& v, char sep = ' ');
// A stored date as "YYYY-MM-DD" (the first ten characters of a date-time);
// null stays null.
Json date_text(const Json& v);

// Shortest round-trip decimal text; a whole number keeps one decimal place
// (3 gives "3.0").
std::string float_repr(double v);

// The roster-row serialiser: a copy of `row` with `id_card` and `phone`
// masked unless `plain` (when `do_mask`), dates ("…_date" keys) as
// "YYYY-MM-DD", time stamps ("…_at" keys) as text with `sep`, and every
// value under a key ending in "amount" that reads as a number as a number.
Json serialize_roster_row(const Json& row, bool plain, bool do_mask, char sep = ' ');

}  // namespace helin
