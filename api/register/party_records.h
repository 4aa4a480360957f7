// Party-building records shared by the party module (routes/party.cpp) and the
// party-member roster of the core: the three party statuses, the stored
// spellings that mean each, and the schema of branches and awards.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "api/security/services.h"

namespace helin {

// Full member, probationary member, activist; in this order.
inline const std::array<std::string, 3> PARTY_STATUSES = {"正式党员", "预备党员", "入党积极分子"};

// The status a stored value means: its alias, "正式党员" for empty, null
// and every unknown value. The value is trimmed first.
std::string normalize_party_status(const Json& stored);

// The stored spellings whose alias is `status` ("正式党员" also has the
// empty text unless `with_empty` is false).
std::vector<std::string> party_status_spellings(const std::string& status, bool with_empty = true);

}  // namespace helin
