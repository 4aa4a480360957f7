// The token-signing secret a server starts with.
//
// The shipped configuration names a placeholder, which is public: a token
// signed with it makes anyone an administrator. So a placeholder never
// signs. Without a usable stored or configured secret the first start makes
// a random one and stores it, and every later start (and every other server
// on the same MySQL register) reads that one back.
#pragma once

#include <string>

#include "api/store/store.h"

namespace helin {

// True for the built-in placeholder secrets (after trimming): the shipped
// default and one that circulated before it. They never sign a token.
bool is_placeholder_secret(const std::string& secret);

// A secret that may sign: not blank and no placeholder.
bool is_usable_secret(const std::string& secret);

// 32 bytes of the system's secure random source as 64 hexadecimal
// characters. Throws std::runtime_error when the source fails.
std::string random_signing_secret();

// The secret to sign with from now on, settled against the register:
//   1. the stored `jwt_secret` of app_settings, trimmed, when usable;
//   2. else `configured` as it stands, when usable (an operator's own);
//   3. else a new random secret, stored only where the row is still absent,
//      blank or a placeholder, and read back, so that servers starting
//      together on one register agree on whichever was stored first.
// When the register cannot be read or written in step 3 (no table, no
// server), the answer is a random secret that lives only in this process,
// and a line on stderr says so. Never answers a placeholder; throws only
// when the random source fails.
std::string settle_signing_secret(const ConnectionFactory& db, const std::string& configured);

}  // namespace helin
