// Token signing: the access token of a sign-in and the unlock token of the
// finance area, HS256 under the services' current signing secret.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/security/request_user.h"
#include "api/security/services.h"

namespace helin {

// HS256 access token for a record with id, username, role and
// token_version (absent: 0), valid 72 hours.
std::string create_token(const Services& services, const nlohmann::json& user);
// The unlock token of the finance area (4 hours), tied to the user's
// portal_pin_version.
std::string create_portal_unlock_token(const Services& services, const RequestUser& user);
// True only for an unlock token of `user` made under the user's current
// portal_pin_version; false on any error.
bool verify_portal_unlock_token(const Services& services, const std::string& token, const RequestUser& user);

}  // namespace helin
