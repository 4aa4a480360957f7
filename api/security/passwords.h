// Password hashes: bcrypt ($2b$, cost 12) through libxcrypt.
#pragma once

#include <string>

namespace helin {

// A new bcrypt hash of `password` with a fresh random salt. Throws
// std::invalid_argument for a password holding a NUL character (bcrypt would
// silently cut it there) and std::runtime_error when libxcrypt fails.
std::string hash_password(const std::string& password);

// True when `hashed` is a bcrypt hash of `plain`. False on a mismatch, on an
// empty, non-bcrypt or malformed hash, and for a password holding NUL.
bool verify_password(const std::string& plain, const std::string& hashed);

}  // namespace helin
