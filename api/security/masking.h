// Masking of ID and phone numbers: a viewer, or a request that is not
// online, never sees them plain.
#pragma once

#include <string>

#include "api/security/request_user.h"

namespace helin {

// False for a viewer; otherwise the request's online flag.
bool can_see_plain(const RequestUser& user, bool online);
// First 4 and last 4 characters with one * for each hidden one (<8 unchanged).
std::string mask_id_card(const std::string& value, bool plain);
// First 3, "****", last 4 (<7 characters unchanged).
std::string mask_phone(const std::string& value, bool plain);

}  // namespace helin
