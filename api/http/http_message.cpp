/*
 * Decodes request targets and looks up or replaces headers. Path and query share one percent
 * decoder and differ only in whether "+" becomes a blank. The functions keep no state, and
 * malformed input is passed through or skipped rather than reported.
 */
#include "api/http/http_message.h"

#include <algorithm>

namespace helin {

namespace {

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Needs both digits inside the view: "%41" at the very end decodes, "%4" is copied as it
    // stands.
    if (c == '%' && i + 2 < s.size()) {
      int hi = hex_digit_value(s[i + 1]);
      int lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Steps past the digits so that the output is never decoded again: "%2541" gives "%41".
        // Likewise "%2B" gives a real "+", even in a query.
        i += 2;
        continue;
      }
    }
    out += (plus_is_blank && c == '+') ? ' ' : c;
  }
  return out;
}

}  // namespace

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return ascii_lower_char(x) < ascii_lower_char(y); });
}

std::string header_value(const HeaderMap& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void RawResponse::set_header(const std::string& name, std::string value) {
  // Removes every value under the name in whatever case, so one remains, spelled as given here.
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

void RawResponse::set_content(std::string content, const char* content_type) {
  body = std::move(content);
  set_header("Content-Type", content_type);
}

std::string decode_path(std::string_view target) {
  return percent_decoded(target.substr(0, target.find('?')), false);
}

std::multimap<std::string, std::string> parse_query(std::string_view target) {
  std::multimap<std::string, std::string> out;
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  // The cap counts kept pairs, so skipped pieces do not use it up.
  while (!query.empty() && out.size() < kMaxQueryParams) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = piece.find('=');
    // Split first, decoded after: in "a=x%26y" the value becomes "x&y" without starting a new
    // pair.
    std::string name = percent_decoded(piece.substr(0, eq), true);
    if (name.empty()) continue;
    std::string value = eq == std::string_view::npos ? std::string() : percent_decoded(piece.substr(eq + 1), true);
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace helin
