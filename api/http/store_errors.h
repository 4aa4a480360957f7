// Store errors as replies: a value that a column refuses (DataError) is the
// caller's bad input, answered 422 like a body rule, never 500.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace helin {

// The 422 detail for a store's refusal of a value: one field error whose
// `loc` names the column when the store's message names one ("Data too long
// for column 'name'", "... for column `db`.`table`.`name` ..."), else the body.
nlohmann::json refused_value_detail(std::string_view store_message);

}  // namespace helin
