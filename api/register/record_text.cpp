/*
 * Recognises stored date texts by the position of their digits and separators and cuts or re-joins
 * them. Number ranges are not looked at, so 2024-13-45 still passes as a date.
 */
#include "api/register/record_text.h"

#include <ctime>
#include <string_view>

#include "common/digits.h"

namespace helin {

namespace {

bool digits(const std::string& s, size_t from, size_t n) {
  // The length is tested first because substr throws when `from` lies past the end.
  return from + n <= s.size() && is_digits(std::string_view(s).substr(from, n));
}

// "YYYY-MM-DD HH:MM:SS" or with "T", optionally followed by fractions.
bool is_datetime(const std::string& s) {
  return s.size() >= 19 && digits(s, 0, 4) && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' && digits(s, 8, 2) &&
         (s[10] == ' ' || s[10] == 'T') && digits(s, 11, 2) && s[13] == ':' && digits(s, 14, 2) && s[16] == ':' &&
         digits(s, 17, 2) && (s.size() == 19 || s[19] == '.');
}

}  // namespace

std::string now_local_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Json timestamp_text(const Json& v, char sep) {
  if (!v.is_string() || !is_datetime(v.get<std::string>())) return v;
  // The first 19 characters drop any fraction: 2024-05-01T08:30:00.123 gives 2024-05-01 08:30:00
  // with a blank as `sep`.
  std::string s = v.get<std::string>().substr(0, 19);
  s[10] = sep;
  return s;
}

Json date_text(const Json& v) {
  if (!v.is_string()) return v;
  const std::string& s = v.get<std::string>();
  // s[10] is read only when the text is longer than 10; 2024-05-01x is returned whole.
  bool date = s.size() >= 10 && digits(s, 0, 4) && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' && digits(s, 8, 2) &&
              (s.size() == 10 || s[10] == ' ' || s[10] == 'T');
  return date ? Json(s.substr(0, 10)) : v;
}

}  // namespace helin
