/*
 * Turns passwords into bcrypt hashes and checks them through libxcrypt. A route calls the length
 * check first, so an overlong password becomes a 422 reply rather than the exception hashing
 * throws. Hashing and verifying share no state but the atomic cost, which only new hashes read.
 */
#include "api/security/passwords.h"
#include "api/http/app.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <atomic>
#include <memory>
#include <stdexcept>


namespace helin {

namespace {

constexpr unsigned kProductionCost = 12;
std::atomic<unsigned> g_cost{kProductionCost};

// crypt_data is some 32 KB: on the heap, zeroed as libxcrypt asks.
std::unique_ptr<crypt_data> fresh_crypt_data() { return std::make_unique<crypt_data>(); }

// 60 characters are the 7 of a prefix like $2b$12$, 22 of salt and 31 of digest.
bool is_bcrypt(const std::string& hashed) {
  // Only bcrypt settings: libxcrypt would also take a two-letter DES salt or
  // an MD5 setting, and a damaged column must never turn into a weak check.
  return hashed.size() == 60 &&
         (hashed.rfind("$2b$", 0) == 0 || hashed.rfind("$2a$", 0) == 0 || hashed.rfind("$2y$", 0) == 0);
}

}  // namespace

unsigned bcrypt_cost() { return g_cost; }

// Clamped to bcrypt's own range: 3 becomes 4, 40 becomes 31.
void set_bcrypt_cost_for_tests(unsigned cost) { g_cost = cost < 4 ? 4 : cost > 31 ? 31 : cost; }

std::string hash_password(const std::string& password) {
  // c_str() would end at the NUL, so only the part before it would be hashed.
  if (password.find('\0') != std::string::npos) throw std::invalid_argument("密码不能包含空字符");
  if (password.size() > kMaxPasswordBytes) throw std::invalid_argument("密码不能超过 72 个字节");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libxcrypt draws the salt from the system.
  if (!crypt_gensalt_rn("$2b$", g_cost, nullptr, 0, setting, sizeof setting)) {
    throw std::runtime_error("无法生成密码盐值");
  }
  auto data = fresh_crypt_data();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
  if (!out || out[0] == '*') throw std::runtime_error("无法计算密码哈希");
  return out;
}

bool verify_password(const std::string& plain, const std::string& hashed) {
  if (!is_bcrypt(hashed) || plain.find('\0') != std::string::npos) return false;
  auto data = fresh_crypt_data();
  // The stored hash serves as the setting: its cost and salt are reused, so hashes made at another
  // cost still verify.
  const char* out = crypt_rn(plain.c_str(), hashed.c_str(), data.get(), sizeof *data);
  if (!out || out[0] == '*') return false;
  const std::string computed = out;
  return computed.size() == hashed.size() && CRYPTO_memcmp(computed.data(), hashed.data(), hashed.size()) == 0;
}

void check_new_password(const std::string& password, const std::string& field) {
  if (password.size() <= kMaxPasswordBytes) return;
  throw HttpError(422, Json::array({{{"loc", {"body", field}},
                                     {"msg", "密码不能超过 72 个字节（一个汉字占 3 个字节）"},
                                     {"type", "value_error.any_str.max_length"},
                                     {"ctx", {{"limit_value", kMaxPasswordBytes}}}}}));
}

}  // namespace helin
