/*
 * Copies out the span from the first to the last non-blank byte; inner blanks stay.
 */
#include "common/text.h"

namespace helin {

std::string trim_copy(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace helin
