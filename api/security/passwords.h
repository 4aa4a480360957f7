// Password hashes: bcrypt ($2b$, cost 12) through libxcrypt.
#pragma once

#include <cstddef>
#include <string>

namespace helin {

// bcrypt reads at most 72 bytes of a password and ignores the rest, so a
// longer one would be cut without a word: every route that sets a password
// refuses it first (check_new_password).
inline constexpr std::size_t kMaxPasswordBytes = 72;

// A new bcrypt hash of `password` with a fresh random salt. Throws
// std::invalid_argument for a password holding a NUL character or longer
// than kMaxPasswordBytes (bcrypt would silently cut it) and
// std::runtime_error when libxcrypt fails.
std::string hash_password(const std::string& password);

// True when `hashed` is a bcrypt hash of `plain`. False on a mismatch, on an
// empty, non-bcrypt or malformed hash, and for a password holding NUL.
bool verify_password(const std::string& plain, const std::string& hashed);

// For a route that sets a password: throws HttpError 422 in the field-error
// shape, at ["body", field], when `password` is longer than
// kMaxPasswordBytes bytes (UTF-8).
void check_new_password(const std::string& password, const std::string& field);

// The cost of new hashes: 12. Test programs lower it (at least 4) before
// their first hash so that suites which sign in many times stay fast; the
// system's own programs never call the setter.
unsigned bcrypt_cost();
void set_bcrypt_cost_for_tests(unsigned cost);

}  // namespace helin
