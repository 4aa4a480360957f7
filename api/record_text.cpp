/*
 * Normalises stored values for the register routes by their shape, not by calendar validity: text
 * that does not fit the expected pattern comes back unchanged. Small position checks feed the date
 * and date-time helpers, and serialize_roster_row applies both by key suffix to a copy of the row,
 * after masking.
 */
#include "api/record_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "api/services.h"
#include "api/store.h"

namespace helin {

namespace {

std::string local_time(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The bound is tested for each character, so a range running past the end gives false instead of
// an outside read.
bool digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool starts_with_date(const std::string& s) {
  return s.size() >= 10 && digits(s, 0, 4) && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' && digits(s, 8, 2);
}

bool is_datetime(const std::string& s) {
  return s.size() >= 19 && starts_with_date(s) && (s[10] == ' ' || s[10] == 'T') && digits(s, 11, 2) &&
         s[13] == ':' && digits(s, 14, 2) && s[16] == ':' && digits(s, 17, 2);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string now_local_text() { return local_time("%Y-%m-%d %H:%M:%S"); }
std::string today_text() { return local_time("%Y-%m-%d"); }

Json timestamp_text(const Json& v, char sep) {
  if (!v.is_string()) return v;
  std::string s = v.get<std::string>();
  // Only a fraction may follow the seconds: "2024-05-01 08:30:00.123" is cut to 19 characters,
  // while a trailing "Z" or "+08:00" leaves the value untouched.
  if (!is_datetime(s) || (s.size() > 19 && s[19] != '.')) return v;
  s = s.substr(0, 19);
  s[10] = sep;
  return s;
}

Json date_text(const Json& v) {
  if (!v.is_string()) return v;
  const std::string& s = v.get_ref<const std::string&>();
  return starts_with_date(s) ? Json(s.substr(0, 10)) : v;
}

std::string float_repr(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // to_chars writes 3.0 as "3", which gains ".0"; 1e20 comes out as "1e+20" and stays so.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // n: inf, nan
  return s;
}

Json serialize_roster_row(const Json& row, bool plain, bool do_mask, char sep) {
  Json out = row;
  if (do_mask) {
    for (const char* key : {"id_card", "phone"}) {
      auto it = out.find(key);
      if (it == out.end()) continue;
      std::string value = as_text(*it);
      *it = key[0] == 'i' ? Services::mask_id_card(value, plain) : Services::mask_phone(value, plain);
    }
  }
  for (auto it = out.begin(); it != out.end(); ++it) {
    const std::string& key = it.key();
    Json& v = it.value();
    if (ends_with(key, "amount")) {
      if (v.is_string()) {
        try {
          size_t used = 0;
          double d = std::stod(v.get<std::string>(), &used);
          // stod stops at the first character it cannot use, so "12.5 kg" consumes 4 of its 7
          // characters and stays text.
          if (used == v.get<std::string>().size()) v = d;
        } catch (...) {
          // Not a number: passed as it is.
        }
      }
    } else if (ends_with(key, "_date")) {
      v = date_text(v);
    } else if (ends_with(key, "_at")) {
      v = timestamp_text(v, sep);
    }
  }
  return out;
}

}  // namespace helin
