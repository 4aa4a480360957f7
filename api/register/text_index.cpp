#include "api/register/text_index.h"

#include <algorithm>
#include <iterator>

#include "api/store/upkeep/table_upkeep.h"

namespace helin::text_index {

namespace {

// The FTS5 query of `text` as one phrase (any character allowed inside
// double quotes, a quote doubled) in `columns`.
std::string phrase_in(const std::vector<std::string>& columns, const std::string& text) {
  std::string out = "{";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? " " : "") + columns[i];
  out += "} : \"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool indexable(const std::string& text) {
  int chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80 && ++chars >= 3) return true;
  return false;
}

void ensure_resident_text(Cursor& cur) { upkeep::residents_text_index(cur); }

bool resident_text_ready(Cursor& cur) { return upkeep::residents_text_index_ready(cur); }

std::string resident_candidates(const std::string& alias, const std::string& q, const std::vector<std::string>& columns,
                                Args& args) {
  if (columns.empty() || !indexable(q)) return "";
  for (const std::string& c : columns)
    if (std::find(std::begin(upkeep::kResidentsTextColumns), std::end(upkeep::kResidentsTextColumns), c) ==
        std::end(upkeep::kResidentsTextColumns))
      return "";
  args.push_back(phrase_in(columns, q));
  return alias + ".id IN (SELECT rowid FROM residents_text WHERE residents_text MATCH %s)";
}

}  // namespace helin::text_index
