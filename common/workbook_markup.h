// The reader's small readings of the markup: spreadsheet text escapes,
// qualified names, attributes and the numbers attributes and values hold.
// Inline: they run once a cell or more.
#pragma once

#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8_text.h"
#include "common/workbook_internal.h"

namespace helin::workbook {

// Spreadsheet text escapes characters XML cannot carry as "_xHHHH_" (a
// UTF-16 unit; "_x005F_" is the underscore itself).
inline std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  auto unit_at = [&](size_t i) { return escape_at(s, i); };
  for (size_t i = 0; i < s.size();) {
    int u = unit_at(i);
    if (u < 0) {
      out += s[i++];
      continue;
    }
    i += 7;
    std::uint32_t cp = static_cast<std::uint32_t>(u);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        i += 7;
      } else {
        cp = kReplacement;
      }
    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

inline std::string_view local_name(std::string_view qualified) {
  // Names are a few characters: a plain loop beats a library search.
  for (size_t i = 0; i < qualified.size(); ++i)
    if (qualified[i] == ':') return qualified.substr(i + 1);
  return qualified;
}

// True when the qualified name has that local part ("c", "x:c").
inline bool local_is(const char* name, const char* local) {
  const char *n = name, *l = local;
  while (*n && *n == *l) ++n, ++l;
  if (*n == *l) return true;  // both ended
  const char* colon = std::strchr(n, ':');
  return colon && std::strcmp(colon + 1, local) == 0;
}

// The attribute of that local name (the relationship id is "r:id" under
// whatever prefix the file chose).
inline const char* attr(const pugi::xml_node& node, const char* local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local_is(a.name(), local)) return a.value();
  return nullptr;
}

inline bool parse_long_uint(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Digits only. A few digits, the common case, are read by hand: from_chars'
// generality costs more than the reading around it. Nineteen digits cannot
// overflow.
inline bool parse_uint(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  if (s.size() >= 20) return parse_long_uint(s, out);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

inline bool parse_double(std::string_view s, double& out) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

inline bool true_flag(const char* v) { return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0); }

}  // namespace helin::workbook
