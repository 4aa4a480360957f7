/*
 * Seals and opens backup contents in the shared envelope, and keeps a remembered password in a
 * protected file. Both directions put the password through the same check, so stray spaces around
 * it never decide whether a backup opens.
 */
#include "api/security/backup_crypto.h"

#include <fstream>
#include <stdexcept>

#include "api/http/validate.h"
#include "common/envelope.h"
#include "common/platform/data_protection.h"
#include "common/platform/folders.h"
#include "common/shown_error.h"
#include "common/text.h"

namespace helin::backup_crypto {
namespace {

constexpr const char* DESCRIPTION = "helin-backup";

std::filesystem::path remember_file() { return platform::data_dir() / "backup_pass.remember"; }

// Length counts after trimming: " 12345 " leaves 5 characters and is refused.
std::string checked_password(const std::string& password) {
  std::string p = trim_copy(password);
  if (utf8_length(p) < 6) throw ShownError("备份密码至少 6 位");
  return p;
}

}  // namespace

std::string encrypt_backup_bytes(const std::string& content, const std::string& password) {
  return envelope::seal(content, checked_password(password), envelope::BACKUP);
}

std::string decrypt_backup_bytes(const std::string& blob, const std::string& password) {
  return envelope::open(blob, checked_password(password), envelope::BACKUP);
}

bool is_encrypted_backup(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(envelope::MAGIC_SIZE, '\0');
  // A file shorter than the magic fails this read, as does one that did not open, so both answer
  // false.
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
  return envelope::has_magic(head, envelope::BACKUP);
}

std::optional<std::string> try_load_remembered_backup_password() {
  return platform::load_protected(remember_file(), DESCRIPTION);
}

void save_remembered_backup_password(const std::string& password) {
  try {
    // Goes in unchecked and untrimmed; checked_password applies its rules when the password is
    // next used.
    platform::save_protected(remember_file(), password, DESCRIPTION);
  } catch (...) {
    // Remembering is a convenience; the backup itself goes on.
  }
}

void clear_remembered_backup_password() {
  std::error_code ec;
  // With an error_code, remove reports a failure there instead of throwing.
  std::filesystem::remove(remember_file(), ec);
}

}  // namespace helin::backup_crypto
