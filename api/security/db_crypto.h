// The register's database file kept encrypted between runs.
//
// While the program runs it works on the plain working file (helin.db); at
// exit seal_database() writes the encrypted copy (helin.db.enc, magic
// "HELINDB1") and removes the working file. db_crypto.json records whether
// encryption is on; db_crypto.remember holds the remembered password under
// the platform's data protection. Every file here is replaced whole
// (temporary file, flush, rename), so a crash never leaves half a file.
//
// Operations raise std::runtime_error whose text the client shows as it is;
// a refused operation changes no file. All functions are safe to call from
// several threads; the operations run one at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace helin::db_crypto {

// HELIN_SQLITE_PATH trimmed when not empty, else helin.db in the data folder.
std::filesystem::path plain_db_path();
// The working path with ".enc" appended.
std::filesystem::path enc_db_path();

// db_crypto.json says enabled true, or the encrypted copy exists.
bool is_encryption_enabled();
// Encryption is on, no password is unlocked in this process, and the copy exists.
bool needs_unlock();

// The envelope with the database magic; no length rule on the password.
// decrypt_bytes refuses a short or foreign blob with "不是有效的加密库文件"
// and a wrong password or damage with "库密码错误或文件已损坏".
std::string encrypt_bytes(const std::string& content, const std::string& password);
std::string decrypt_bytes(const std::string& blob, const std::string& password);
// Read the whole source, replace the whole target.
void encrypt_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  const std::string& password);
void decrypt_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  const std::string& password);

// The remembered password, or nullopt when none is stored or it cannot be opened.
std::optional<std::string> try_load_remembered_password();
// Failures are ignored.
void save_remembered_password(const std::string& password);
void clear_remembered_password();

// A working file "stands for nothing" when it is shorter than a database's
// header (100 bytes) or a database without a table: what a program that
// opened the path where no register was leaves behind. It counts as absent
// below, and the encrypted copy is the register.
//
// Opens the register with `password` (trimmed; "库密码至少 6 位" under 6
// characters). Only the encrypted copy: it is decrypted into the working
// file. Copy and working file: the password is checked against the copy in
// memory and the working file is kept, since it is never older than the
// copy. Neither: "未找到数据库文件". Then the password is held as unlocked,
// encryption is recorded as on, and the password is remembered or forgotten.
void unlock_database(const std::string& password, bool remember = false);
// Turns encryption on for the existing working file ("当前没有可加密的数据库文件"
// without one) and writes the copy at once; the working file stays until the seal.
void enable_encryption(const std::string& password, bool remember = false);
// Turns encryption off: the password must open the copy; the working file
// is restored from the copy when it stands for nothing, then the copy is
// removed.
void disable_encryption(const std::string& password);
// Re-encrypts under `new_password` after checking `old_password`: the
// working file when present (and, beside a copy, a register), else the
// copy's own content.
void change_encryption_password(const std::string& old_password, const std::string& new_password,
                                bool remember = false);
// Seals the working file into the copy from a consistent image of the
// database, then removes the working file with its -wal and -shm. Does
// nothing unless encryption is on (or `force`), a password is unlocked and
// the working file exists; nor when a copy exists and the working file is
// no database of tables (damaged, or one that stands for nothing): the copy
// is never replaced by what holds less. Call with no connection of this process left
// open on the file. Never throws; true when a copy was written.
bool seal_database(bool force = false) noexcept;

// Forgets the unlocked password, as a new process would start: after the
// exit seal the register is locked again.
void forget_unlocked_password();

// enabled, unlocked, has_enc_file, has_plain_file, remembered, plain_path, enc_path.
nlohmann::json status();

}  // namespace helin::db_crypto
