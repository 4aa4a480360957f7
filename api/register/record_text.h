// Time stamps as the register routes write and send them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace helin {

using Json = nlohmann::json;

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string now_local_text();

// A stored date-time as "YYYY-MM-DD HH:MM:SS" with `sep` between date and
// time; null and any other value are returned as they are.
Json timestamp_text(const Json& v, char sep = ' ');

// A stored date as "YYYY-MM-DD": a date-time or a date with a time part
// gives its date; null and any other value are returned as they are.
Json date_text(const Json& v);

}  // namespace helin
