// libFuzzer target: an uploaded workbook through the template reader of
// POST /api/portal/docs/templates/from-excel. Refusals (SheetRefused, in
// the reply's words) pass; anything else escaping is a finding. Promises
// checked on a taken sheet: at least one field, every key non-empty, at most
// 40 characters and unique, every label non-empty, a non-empty body.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "api/register/doc_templates.h"

using namespace helin::documents;

namespace {

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SheetTemplate t;
  try {
    t = template_from_sheet(bytes);
  } catch (const SheetRefused&) {
    return 0;
  }
  if (!t.fields.is_array() || t.fields.empty() || t.body.empty()) std::abort();
  std::set<std::string> keys;
  for (const auto& f : t.fields) {
    std::string key = f.at("key").get<std::string>(), label = f.at("label").get<std::string>();
    if (key.empty() || label.empty() || code_points(key) > 40 || !keys.insert(key).second) std::abort();
  }
  return 0;
}
