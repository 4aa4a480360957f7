// The building list of a grid as text: how a typed list or text becomes the
// list of building names a grid is made of, and how the stored copy in
// `grids.buildings` reads back. No store access here.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace helin {

using Json = nlohmann::json;

// Most buildings one grid may name, and the most characters of one name
// (the `grid_buildings.building` column); the text copy joined with ","
// must also fit the `grids.buildings` TEXT column.
inline constexpr size_t kMaxGridBuildings = 2000;
inline constexpr size_t kMaxBuildingChars = 128;
inline constexpr size_t kMaxBuildingTextBytes = 65535;

// `text` split at ASCII and full-width commas ("，"), each piece trimmed,
// empty pieces dropped; duplicates kept, in the text's order.
std::vector<std::string> split_building_text(const std::string& text);

// The `buildings` field of a grid body as sent: null gives the empty list; a
// list gives each element as text (numbers as their digits), trimmed, empty
// and null elements dropped; text or a number is split as
// split_building_text does. Duplicates are kept. Refuses with 422 (loc
// body.buildings) an element or value that is neither text nor a number,
// more than kMaxGridBuildings names, a name over kMaxBuildingChars
// characters, and a list whose ","-joined copy exceeds kMaxBuildingTextBytes.
std::vector<std::string> normalize_buildings(const Json& value);

// The names joined with `sep`.
std::string join_buildings(const std::vector<std::string>& names, const std::string& sep);

}  // namespace helin
