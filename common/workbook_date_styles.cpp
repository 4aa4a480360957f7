#include "common/workbook_date_styles.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <string_view>

#include "common/workbook_markup.h"
#include "common/workbook_xml_stream.h"

namespace helin::workbook {

namespace {

// Built-in number formats that show dates or times: the common ones and
// those of the Chinese, Japanese and Korean locales.
bool builtin_date_format(std::uint64_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom format shows a date or time when, outside quoted text, escaped
// characters, fills, paddings and bracketed colours or locales, it holds a
// day, month, year, hour or second code.
bool custom_date_format(std::string_view code) {
  // Only the first section counts for positive numbers.
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      std::string_view inside = code.substr(i + 1, end - i - 1);
      // [h], [mm], [ss]: elapsed time.
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
      i = end;
    } else if (c == ';') {
      return false;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

}  // namespace

std::vector<bool> read_date_styles(const Archive& archive, Budget& budget, const std::string& part) {
  std::vector<bool> out;
  zip_int64_t index = archive.find(part);
  if (index < 0) return out;
  std::map<std::uint64_t, bool> custom;
  std::vector<std::uint64_t> xfs;
  each_element(archive, index, budget, {{{"styleSheet", "numFmts", "numFmt"}, true}, {{"styleSheet", "cellXfs", "xf"}, true}},
               [&](size_t target, const pugi::xml_node& e) {
                 std::uint64_t id = 0;
                 const char* id_text = attr(e, "numFmtId");
                 bool has_id = id_text && parse_uint(id_text, id);
                 if (target == 0) {
                   const char* code = attr(e, "formatCode");
                   if (has_id && code) custom[id] = custom_date_format(code);
                 } else {
                   xfs.push_back(has_id ? id : 0);
                 }
               });
  out.reserve(xfs.size());
  for (std::uint64_t id : xfs) {
    auto it = custom.find(id);
    out.push_back(it != custom.end() ? it->second : builtin_date_format(id));
  }
  return out;
}

}  // namespace helin::workbook
