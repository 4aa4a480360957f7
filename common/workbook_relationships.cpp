/*
 * Reads the relationship part that belongs to a given part and returns its internal relationships
 * by id. The owning part's name is first turned into that of its relationship part, whose elements
 * are then streamed, and each target is resolved against the owning part's folder. The results are
 * therefore names from the archive's root, ready for Archive::find.
 */
#include "common/workbook_relationships.h"

#include <cstring>
#include <vector>

#include "common/workbook_markup.h"
#include "common/workbook_xml_stream.h"

namespace helin::workbook {

namespace {

// "worksheets/sheet1.xml" relative to the folder of `from`; "/xl/..." from the root.
std::string resolve(const std::string& from, const std::string& target) {
  std::string path = target.empty() || target[0] != '/'
                         ? from.substr(0, from.find_last_of('/') == std::string::npos ? 0 : from.find_last_of('/') + 1) +
                               target
                         : target.substr(1);
  std::vector<std::string> parts;
  size_t i = 0;
  // The last segment leaves i one past the size, which ends the loop. From "xl/workbook.xml", the
  // target "../a/./b.xml" is joined as "xl/../a/./b.xml" and comes out as "a/b.xml".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." above the root is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name gives "_rels/.rels".
std::string rels_name(const std::string& part) {
  size_t slash = part.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

}  // namespace

bool type_is(const std::string& type, std::string_view last) {
  size_t slash = type.find_last_of('/');
  return std::string_view(type).substr(slash == std::string::npos ? 0 : slash + 1) == last;
}

std::map<std::string, Relationship> read_rels(const Archive& archive, Budget& budget, const std::string& part) {
  std::map<std::string, Relationship> out;
  zip_int64_t index = archive.find(rels_name(part));
  if (index < 0) return out;
  each_element(archive, index, budget, {{{"Relationships", "Relationship"}, true}}, [&](size_t, const pugi::xml_node& r) {
    const char* mode = attr(r, "TargetMode");
    if (mode && std::strcmp(mode, "External") == 0) return;
    const char* id = attr(r, "Id");
    const char* type = attr(r, "Type");
    const char* target = attr(r, "Target");
    if (!id || !type || !target) return;
    // emplace keeps the first of two relationships with the same id.
    out.emplace(id, Relationship{type, resolve(part, target)});
  });
  return out;
}

}  // namespace helin::workbook
