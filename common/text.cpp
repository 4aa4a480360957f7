#include "common/text.h"

namespace helin {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `s` without the characters of `set` at its ends.
std::string_view trim_set(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string trim_copy(const std::string& s) { return std::string(trim_ascii_view(s)); }

std::string_view trim_ascii_view(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string trim_line_blanks(std::string_view s) { return std::string(trim_set(s, " \t\r\n")); }

std::string trim_spaces_tabs(std::string_view s) { return std::string(trim_set(s, " \t")); }

std::string_view trim_unicode_view(std::string_view text) {
  // The width in bytes of the white space starting at `i`, or 0.
  auto space_at = [&](size_t i) -> size_t {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF))
      return 3;                                                      // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
  };
  size_t b = 0;
  while (b < text.size()) {
    size_t w = space_at(b);
    if (!w) break;
    b += w;
  }
  size_t e = text.size();
  while (e > b) {
    // Step back to the start of the last character, then test it.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t w = space_at(start);
    if (!w || start + w != e) break;
    e = start;
  }
  return text.substr(b, e - b);
}

std::string trim_unicode(std::string_view text) { return std::string(trim_unicode_view(text)); }

}  // namespace helin
