/*
 * Seals and opens password-protected blobs on top of OpenSSL. Sealing draws a salt and nonce,
 * derives a key from password and salt, encrypts, and joins the parts; opening checks size and
 * magic, cuts the parts out at fixed offsets, derives the same key again and decrypts. Failures of
 * the library or wrong sizes throw standard exceptions, while a blob that does not open throws
 * EnvelopeError with the kind's own text.
 */
#include "common/envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>

namespace helin::envelope {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

CipherCtx gcm_context(std::string_view key, std::string_view nonce, bool encrypt) {
  // OpenSSL takes key and nonce as bare pointers without lengths, so a short view would be read
  // past its end; the sizes must be checked before the calls below.
  if (key.size() != KEY_SIZE || nonce.size() != NONCE_SIZE) throw std::invalid_argument("AES-GCM key or nonce size");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The order matters: the cipher is chosen first, then the nonce length is set, and last the key
  // and nonce are loaded, since the length must be known when the nonce is read.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), encrypt) != 1)
    throw std::runtime_error("AES-GCM set-up failed");
  return ctx;
}

// OpenSSL lengths are int: refuse what would not fit rather than truncate.
int checked_len(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX) - 64) throw std::length_error("content too large to encrypt");
  return static_cast<int>(s.size());
}

// A fuzzing build derives keys in a single round, so that the fuzzer spends
// its time on the bytes around the key rather than in PBKDF2. Such a build
// opens no real file and is never shipped.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr int kRounds = 1;
#else
constexpr int kRounds = KDF_ROUNDS;
#endif

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(bytes(out), static_cast<int>(n)) != 1) throw std::runtime_error("secure random generator failed");
  return out;
}

std::string derive_key(std::string_view password, std::string_view salt) {
  std::string key(KEY_SIZE, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), checked_len(password), bytes(salt), checked_len(salt), kRounds,
                        EVP_sha256(), KEY_SIZE, bytes(key)) != 1)
    throw std::runtime_error("key derivation failed");
  return key;
}

// A nonce must not be used twice with the same key, as GCM then loses both secrecy and
// authenticity. The result is 16 bytes longer than the input: 100 bytes of plain text give 116.
std::string gcm_encrypt(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plain) {
  CipherCtx ctx = gcm_context(key, nonce, true);
  std::string out(plain.size() + TAG_SIZE, '\0');
  int len = 0, tail = 0;
  // The call with a null output feeds the associated data, which is authenticated but not written
  // out, and must come before the plain text. GCM adds no padding, so the tag goes right at
  // plain.size().
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), checked_len(aad)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plain), checked_len(plain)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, bytes(out) + plain.size()) != 1)
    throw std::runtime_error("AES-GCM encryption failed");
  return out;
}

std::optional<std::string> gcm_decrypt(std::string_view key, std::string_view nonce, std::string_view aad,
                                       std::string_view sealed) {
  if (sealed.size() < TAG_SIZE) return std::nullopt;
  std::string_view body = sealed.substr(0, sealed.size() - TAG_SIZE);
  // Copied because the control call that sets the tag takes a pointer to non-const memory.
  std::string tag(sealed.substr(body.size()));
  CipherCtx ctx = gcm_context(key, nonce, false);
  std::string out(body.size(), '\0');
  int len = 0, tail = 0;
  // The decrypted bytes stay unproven until the final call compares the tag, which therefore has
  // to be set before it.
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), checked_len(aad)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(body), checked_len(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1) {
    // Nothing of an unverified plain text leaves this function.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// A head shorter than the magic compares unequal here, since substr shortens its count instead of
// throwing.
bool has_magic(std::string_view head, const Kind& kind) { return head.substr(0, MAGIC_SIZE) == kind.magic; }

std::string seal_with(std::string_view content, std::string_view password, const Kind& kind, std::string_view salt,
                      std::string_view nonce) {
  // open() finds the parts by fixed offsets, so a salt or nonce of another length would shift all
  // that follows it.
  if (salt.size() != SALT_SIZE || nonce.size() != NONCE_SIZE) throw std::invalid_argument("salt or nonce size");
  std::string key = derive_key(password, salt);
  std::string sealed = gcm_encrypt(key, nonce, kind.magic, content);
  OPENSSL_cleanse(key.data(), key.size());
  std::string out;
  // With 100 bytes of content the blob takes 8 + 16 + 12 + 116 = 152 bytes.
  out.reserve(MAGIC_SIZE + SALT_SIZE + NONCE_SIZE + sealed.size());
  out.append(kind.magic).append(salt).append(nonce).append(sealed);
  return out;
}

std::string seal(std::string_view content, std::string_view password, const Kind& kind) {
  // A new salt gives a new key for each seal, so sealing the same content twice under one password
  // gives different blobs.
  std::string salt = random_bytes(SALT_SIZE);
  std::string nonce = random_bytes(NONCE_SIZE);
  return seal_with(content, password, kind, salt, nonce);
}

std::string open(std::string_view blob, std::string_view password, const Kind& kind) {
  // Refused before the key is derived: a foreign file costs no 200000 rounds.
  if (blob.size() < MIN_SIZE || !has_magic(blob, kind)) throw EnvelopeError(kind.not_envelope);
  // Salt is bytes 8 to 23, nonce 24 to 35, and ciphertext with tag runs from 36 on; the size check
  // above guarantees that these cuts lie inside the blob.
  std::string_view salt = blob.substr(MAGIC_SIZE, SALT_SIZE);
  std::string_view nonce = blob.substr(MAGIC_SIZE + SALT_SIZE, NONCE_SIZE);
  std::string key = derive_key(password, salt);
  auto plain = gcm_decrypt(key, nonce, kind.magic, blob.substr(MAGIC_SIZE + SALT_SIZE + NONCE_SIZE));
  OPENSSL_cleanse(key.data(), key.size());
  if (!plain) throw EnvelopeError(kind.cannot_open);
  return std::move(*plain);
}

}  // namespace helin::envelope
