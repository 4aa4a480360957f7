// The encrypted envelope: one byte layout for the register's database copy
// and for backups.
//
//   magic (8) | salt (16) | nonce (12) | AES-256-GCM ciphertext | tag (16)
//
// Key: PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes and the salt,
// 200000 rounds, 32 bytes. The 8 magic bytes are the associated data, so a
// database copy never opens as a backup, nor a backup as a database copy.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/shown_error.h"

namespace helin::envelope {

// One use of the envelope: its magic and the texts of its two refusals.
struct Kind {
  std::string_view magic;
  const char* not_envelope;  // too short, or another magic
  const char* cannot_open;   // wrong password or damaged bytes
};

inline constexpr Kind DB{"HELINDB1", "不是有效的加密库文件", "库密码错误或文件已损坏"};
inline constexpr Kind BACKUP{"HELINBK1", "不是加密备份文件", "备份密码错误或文件已损坏"};

inline constexpr std::size_t MAGIC_SIZE = 8;
inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t KEY_SIZE = 32;
// Magic, salt, nonce and tag around empty content.
inline constexpr std::size_t MIN_SIZE = MAGIC_SIZE + SALT_SIZE + NONCE_SIZE + TAG_SIZE;
inline constexpr int KDF_ROUNDS = 200000;

// A refusal of open(); what() is one of the Kind's texts, the system's words.
struct EnvelopeError : ShownError {
  using ShownError::ShownError;
};

// Seals `content` under `password` with fresh random salt and nonce.
std::string seal(std::string_view content, std::string_view password, const Kind& kind);
// The same with the given salt (16 bytes) and nonce (12 bytes); for known-answer tests.
std::string seal_with(std::string_view content, std::string_view password, const Kind& kind,
                      std::string_view salt, std::string_view nonce);
// The content of `blob`. A blob shorter than MIN_SIZE or without the kind's
// magic is refused with kind.not_envelope before any key is derived; a tag
// that does not verify with kind.cannot_open.
std::string open(std::string_view blob, std::string_view password, const Kind& kind);
// True when `head` begins with the kind's magic.
bool has_magic(std::string_view head, const Kind& kind);

// --- primitives, shared with the platform's data protection ---

// `n` bytes from the system's secure generator; throws std::runtime_error when it fails.
std::string random_bytes(std::size_t n);
// PBKDF2-HMAC-SHA256, KDF_ROUNDS rounds, KEY_SIZE bytes.
std::string derive_key(std::string_view password, std::string_view salt);
// AES-256-GCM: ciphertext followed by the 16-byte tag.
std::string gcm_encrypt(std::string_view key, std::string_view nonce, std::string_view aad,
                        std::string_view plain);
// The plain text, or nullopt when the tag does not verify.
std::optional<std::string> gcm_decrypt(std::string_view key, std::string_view nonce, std::string_view aad,
                                       std::string_view sealed);

}  // namespace helin::envelope
