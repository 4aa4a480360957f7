// The three party statuses and the stored spellings that mean each: the
// words of the party roster, which the server's rosters, counts and filters
// and the client's record form use alike.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace helin {

// Full member, probationary member, activist; in this order.
inline const std::array<std::string, 3> PARTY_STATUSES = {"正式党员", "预备党员", "入党积极分子"};

// The status a stored value means: its alias, "正式党员" for empty, null,
// a value that is not text and every unknown value. The text is trimmed first.
std::string normalize_party_status(const nlohmann::json& stored);

// The stored spellings whose alias is `status` ("正式党员" also has the
// empty text unless `with_empty` is false).
std::vector<std::string> party_status_spellings(const std::string& status, bool with_empty = true);

}  // namespace helin
