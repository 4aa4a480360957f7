// The one test for a run of ASCII digits, shared by the server and the
// client (path parameters, query numbers, ID numbers, dates).
#pragma once

#include <string_view>

namespace helin {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for a non-empty text of the digits 0-9 only (no sign, no blanks).
constexpr bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

}  // namespace helin
