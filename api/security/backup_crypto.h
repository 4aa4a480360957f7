// Backup files in the encrypted envelope (magic "HELINBK1"), and the
// remembered backup password (backup_pass.remember in the data folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace helin::backup_crypto {

// The password is trimmed; under 6 characters: "备份密码至少 6 位".
std::string encrypt_backup_bytes(const std::string& content, const std::string& password);
// As above for the password; a short or foreign blob: "不是加密备份文件"; a
// wrong password or damaged bytes: "备份密码错误或文件已损坏".
std::string decrypt_backup_bytes(const std::string& blob, const std::string& password);
// True when the file's first 8 bytes are the backup magic; false when not
// or when the file cannot be read.
bool is_encrypted_backup(const std::filesystem::path& path);

// The remembered password, or nullopt when none is stored or it cannot be opened.
std::optional<std::string> try_load_remembered_backup_password();
// Stores the password as given; every failure is ignored.
void save_remembered_backup_password(const std::string& password);
// Deletes the remembered password; failures are ignored.
void clear_remembered_backup_password();

}  // namespace helin::backup_crypto
