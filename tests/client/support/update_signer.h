// A publisher of its own for the update tests: an Ed25519 key made for the
// test, and packages carrying the digest and signature the client checks.
#pragma once

#include <memory>
#include <string>

#include "client/net/json_util.h"

namespace helin::test {

class UpdateSigner {
 public:
  UpdateSigner();  // a fresh key
  ~UpdateSigner();
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  // The public half, base64 of the raw 32 bytes, as the client takes it.
  std::string public_key() const;
  // base64 of this key's signature of `message`.
  std::string sign(const std::string& message) const;
  // A manifest package for `bytes` served at `url`: id, name, url, sha256, sig.
  client::Record package(const std::string& id, const std::string& url, const std::string& bytes) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// Lower-case hex and raw SHA-256 of `bytes`.
std::string sha256_hex(const std::string& bytes);
std::string sha256_raw(const std::string& bytes);
std::string base64(const std::string& bytes);

// Bytes that look like a setup of `size` bytes (not all alike).
std::string fake_setup(std::size_t size);

}  // namespace helin::test
