// Lists of record ids in request bodies ("ids": [3, 5, 3]): read once, in
// one way, by every route that acts on several records at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace helin {

using Json = nlohmann::json;

// The elements of `list` (the body field `field`, already known to be an
// array) as whole numbers, each kept once at its first place. An empty list,
// or an element that is no whole number, is refused with 422, its place
// named in `loc` (["body", field, index]) as the body validation names a
// field.
std::vector<std::int64_t> read_id_list(const Json& list, const std::string& field);

}  // namespace helin
