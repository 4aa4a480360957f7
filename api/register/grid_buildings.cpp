/*
 * Turns the buildings sent for a grid, as a list, a text or a number, into a plain list of names,
 * and joins such a list back into text. Both input forms end in the same vector, so the limits on
 * count, name length and total size are checked once, after trimming and dropping empty names.
 * Input that breaks a rule leaves through one helper that throws a 422.
 */
#include "api/register/grid_buildings.h"

#include "api/http/app.h"
#include "api/http/validate.h"
#include "api/store/store.h"
#include "common/text.h"

namespace helin {

namespace {

// Being [[noreturn]], it ends the caller's path, so the optional tested just before a call can be
// dereferenced after it.
[[noreturn]] void refuse(const std::string& msg, const std::string& type) {
  throw HttpError(422, Json::array({{{"loc", {"body", "buildings"}}, {"msg", msg}, {"type", type}}}));
}

// Text of one value, or nullopt for a value that has no text form here
// (booleans, lists, objects): a grid is never given a building named "True".
std::optional<std::string> text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return as_text(v);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_building_text(const std::string& text) {
  static const std::string kFullWidthComma = "，";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t ascii = text.find(',', start);
    size_t wide = text.find(kFullWidthComma, start);
    // npos is the largest size_t, so the minimum is the nearer comma, and is npos only when
    // neither kind is left. The text after the last comma is still taken before the loop ends.
    size_t cut = std::min(ascii, wide);
    std::string piece = trim_copy(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (cut == std::string::npos) break;
    // The full-width comma takes several bytes in UTF-8, so its whole length is skipped. "A1,,B2，"
    // gives A1 and B2, its two empty pieces being dropped.
    start = cut + (cut == ascii ? 1 : kFullWidthComma.size());
  }
  return out;
}

std::vector<std::string> normalize_buildings(const Json& value) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (value.is_array()) {
    // Elements are not split at commas: the list ["A,B"] gives one name, the text "A,B" two.
    for (const Json& element : value) {
      if (element.is_null()) continue;
      auto text = text_of(element);
      if (!text) refuse("str type expected", "type_error.str");
      std::string name = trim_copy(*text);
      if (!name.empty()) out.push_back(std::move(name));
    }
  } else {
    auto text = text_of(value);
    if (!text) refuse("value is not a valid list", "type_error.list");
    out = split_building_text(*text);
  }
  if (out.size() > kMaxGridBuildings)
    refuse("ensure this value has at most " + std::to_string(kMaxGridBuildings) + " items",
           "value_error.list.max_items");
  size_t bytes = 0;
  for (const std::string& name : out) {
    if (utf8_length(name) > kMaxBuildingChars)
      refuse("ensure each building has at most " + std::to_string(kMaxBuildingChars) + " characters",
             "value_error.any_str.max_length");
    bytes += name.size() + 1;
  }
  // The sum counts a comma after every name, one more than the joined text has, hence the + 1. A1
  // and B2 count 6 bytes, while "A1,B2" is 5.
  if (bytes > kMaxBuildingTextBytes + 1) refuse("the building list is too long", "value_error.any_str.max_length");
  return out;
}

std::string join_buildings(const std::vector<std::string>& names, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

}  // namespace helin
