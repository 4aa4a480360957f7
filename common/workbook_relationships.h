// The relationships of the workbook's parts: which part is the workbook,
// its sheets, styles and shared strings.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/workbook_internal.h"

namespace helin::workbook {

struct Relationship {
  std::string type, target;  // target: a part name from the archive's root
};

// True when the relationship type's last segment is `last` ("worksheet").
bool type_is(const std::string& type, std::string_view last);

// The relationships of `part` by id (none when it has no relationship part).
std::map<std::string, Relationship> read_rels(const Archive& archive, Budget& budget, const std::string& part);

}  // namespace helin::workbook
