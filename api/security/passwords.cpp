#include "api/security/passwords.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <stdexcept>

#include "api/app/services.h"

namespace helin {

namespace {

constexpr unsigned long kCost = 12;

// crypt_data is some 32 KB: on the heap, zeroed as libxcrypt asks.
std::unique_ptr<crypt_data> fresh_crypt_data() { return std::make_unique<crypt_data>(); }

bool is_bcrypt(const std::string& hashed) {
  // Only bcrypt settings: libxcrypt would also take a two-letter DES salt or
  // an MD5 setting, and a damaged column must never turn into a weak check.
  return hashed.size() == 60 &&
         (hashed.rfind("$2b$", 0) == 0 || hashed.rfind("$2a$", 0) == 0 || hashed.rfind("$2y$", 0) == 0);
}

}  // namespace

std::string hash_password(const std::string& password) {
  if (password.find('\0') != std::string::npos) throw std::invalid_argument("密码不能包含空字符");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kCost, nullptr, 0, setting, sizeof setting)) {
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
  const char* out = crypt_rn(plain.c_str(), hashed.c_str(), data.get(), sizeof *data);
  if (!out || out[0] == '*') return false;
  const std::string computed = out;
  return computed.size() == hashed.size() && CRYPTO_memcmp(computed.data(), hashed.data(), hashed.size()) == 0;
}

std::string Services::hash_password(const std::string& password) const { return helin::hash_password(password); }

bool Services::verify_password(const std::string& plain, const std::string& hashed) const {
  return helin::verify_password(plain, hashed);
}

}  // namespace helin
