// Tokens made outside the server, as an attacker or an old session could
// hold them: any claims, algorithm and key.
#pragma once

#include <jwt.h>

#include <string>

#include <nlohmann/json.hpp>

namespace helin::test {

// A JSON Web Token of `claims` signed with `key` under `alg` (unsigned for
// JWT_ALG_NONE). Fails the running test when the library refuses.
std::string forge(const nlohmann::json& claims, const std::string& key, jwt_alg_t alg = JWT_ALG_HS256);

// Seconds since the epoch, as the tokens' `exp` counts them.
std::int64_t epoch_seconds();

}  // namespace helin::test
