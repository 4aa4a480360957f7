/*
 * Builds JSON Web Tokens directly with libjwt from any claims, key and algorithm, and supplies the
 * current time for time claims.
 */
#include "tests/support/forged_token.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace helin::test {

std::string forge(const nlohmann::json& claims, const std::string& key, jwt_alg_t alg) {
  jwt_t* jwt = nullptr;
  EXPECT_EQ(jwt_new(&jwt), 0);
  EXPECT_EQ(jwt_add_grants_json(jwt, claims.dump().c_str()), 0);
  // libjwt accepts JWT_ALG_NONE only with a null key and length 0, so the given key is ignored in
  // that case.
  EXPECT_EQ(jwt_set_alg(jwt, alg, alg == JWT_ALG_NONE ? nullptr : reinterpret_cast<const unsigned char*>(key.data()),
                        alg == JWT_ALG_NONE ? 0 : static_cast<int>(key.size())),
            0);
  char* s = jwt_encode_str(jwt);
  // Encoding returns null on failure, which becomes an empty token; otherwise the string is the
  // caller's to free.
  std::string out = s ? s : "";
  std::free(s);
  jwt_free(jwt);
  return out;
}

std::int64_t epoch_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace helin::test
