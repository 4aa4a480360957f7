/*
 * Makes a throwaway Ed25519 key pair with OpenSSL and dresses arbitrary bytes as a signed update
 * package. A package hashes its bytes once for the hex digest and once for the signature, which
 * covers the raw 32-byte SHA-256, neither the bytes themselves nor the hex text. Key and signature
 * leave as base64 text. OpenSSL failures while making the key, exporting it or signing are thrown
 * as runtime_error.
 */
#include "tests/client/support/update_signer.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace helin::test {

// Owns the OpenSSL key; EVP_PKEY_free takes null, so a constructor that throws still cleans up.
struct UpdateSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

UpdateSigner::UpdateSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key_->pkey) throw std::runtime_error("no Ed25519 key");
}

// Defined here because unique_ptr needs the complete Key to delete it.
UpdateSigner::~UpdateSigner() = default;

std::string UpdateSigner::public_key() const {
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &len) != 1) throw std::runtime_error("no public key");
  return base64(std::string(reinterpret_cast<char*>(raw), len));
}

std::string UpdateSigner::sign(const std::string& message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 hashes internally: the digest argument must be null and the message goes in with one
  // call.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("signing failed");
  return base64(std::string(reinterpret_cast<char*>(sig), len));
}

client::Record UpdateSigner::package(const std::string& id, const std::string& url, const std::string& bytes) const {
  return {{"id", id},
          {"name", "安装包 " + id},
          {"url", url},
          {"sha256", sha256_hex(bytes)},
          {"sig", sign(sha256_raw(bytes))}};
}

std::string sha256_raw(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string sha256_hex(const std::string& bytes) {
  static constexpr const char* kHex = "0123456789abcdef";
  std::string out;
  // Unsigned, or bytes from 0x80 up would index kHex negatively; 0xAF gives "a", then "f".
  for (unsigned char c : sha256_raw(bytes)) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus the NUL EVP_EncodeBlock writes: 32
  // bytes need 45, and the resize leaves 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string fake_setup(std::size_t size) {
  std::string out(size, '\0');
  // A fixed seed gives the same bytes for the same size; it must not be zero, which xorshift would
  // keep forever.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  if (size >= 2) out[0] = 'M', out[1] = 'Z';
  return out;
}

}  // namespace helin::test
