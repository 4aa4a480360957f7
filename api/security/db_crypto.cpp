#include "api/security/db_crypto.h"

#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <openssl/crypto.h>

#include "api/http/validate.h"
#include "api/store/sqlite_store.h"
#include "common/envelope.h"
#include "common/platform/data_protection.h"
#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "common/shown_error.h"
#include "common/text.h"

namespace helin::db_crypto {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

constexpr const char* DESCRIPTION = "helin-db";
constexpr std::string_view SQLITE_HEADER = "SQLite format 3";

// The unlocked password: set by the UI thread's dialogs, read by the exit
// seal on another thread. Replaced whole under its own lock.
std::mutex password_mu;
std::optional<std::string> unlocked;

// Operations run one at a time: a dialog's password change and the exit
// seal must not write the copy at the same moment.
std::recursive_mutex ops_mu;

std::optional<std::string> unlocked_password() {
  std::lock_guard<std::mutex> lock(password_mu);
  return unlocked;
}

void set_unlocked_password(std::optional<std::string> password) {
  std::lock_guard<std::mutex> lock(password_mu);
  if (unlocked) OPENSSL_cleanse(unlocked->data(), unlocked->size());
  unlocked = std::move(password);
}

fs::path state_file() { return platform::data_dir() / "db_crypto.json"; }
fs::path remember_file() { return platform::data_dir() / "db_crypto.remember"; }

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

fs::path companion(const std::string& suffix) { return fs::path(plain_db_path().string() + suffix); }

Json read_state() {
  auto text = platform::read_file(state_file());
  if (!text) return Json::object();
  Json j = Json::parse(*text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

void write_state(bool enabled) {
  Json j = read_state();
  j["enabled"] = enabled;
  platform::replace_file(state_file(), j.dump(2) + "\n");
}

std::string read_whole(const fs::path& p) {
  auto bytes = platform::read_file(p);
  if (!bytes) throw std::runtime_error("无法读取文件 " + p.string());
  return std::move(*bytes);
}

bool looks_like_sqlite(const std::string& head) { return head.rfind(SQLITE_HEADER, 0) == 0; }

// A consistent image of the database file: every committed transaction,
// including those still in the write-ahead log, as one snapshot. Copying
// the file's bytes instead would miss the log and could catch a page
// half-written by a concurrent commit.
std::string database_image(const fs::path& path) {
  std::string head = platform::read_file(path).value_or("").substr(0, 16);
  if (!looks_like_sqlite(head)) return read_whole(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, &sqlite3_close);
  if (rc != SQLITE_OK) throw std::runtime_error(std::string("无法打开数据库：") + sqlite3_errmsg(db));
  sqlite3_busy_timeout(db, 30000);
  sqlite3_int64 size = 0;
  unsigned char* data = sqlite3_serialize(db, "main", &size, 0);
  if (!data) throw std::runtime_error(std::string("无法读取数据库：") + sqlite3_errmsg(db));
  std::string image(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  sqlite3_free(data);
  return image;
}

// Puts decrypted content in place as the working file. A -wal or -shm left
// from an earlier file would be replayed into the new one and corrupt it.
void restore_working_file(const std::string& content) {
  remove_quietly(companion("-wal"));
  remove_quietly(companion("-shm"));
  platform::replace_file(plain_db_path(), content);
}

// A working file that stands for nothing of the register: missing, too
// short to hold a database, or a database without a table (one a server
// opened where no register was, and left). The encrypted copy is the
// register then. Taken for the newer working copy, such a file was served
// empty and then sealed over the copy.
bool stands_for_nothing(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < 100) return true;
  return inspect_sqlite_file(path.string(), false) == SqliteFile::no_tables;
}

// Whether the working file may go into the encrypted copy: a database that
// holds tables, or anything while there is no copy to lose. A file SQLite
// cannot read, or one that stands for nothing, never replaces the copy.
bool may_replace_copy(const fs::path& plain) {
  if (!file_exists(enc_db_path())) return true;
  const SqliteFile kind = inspect_sqlite_file(plain.string(), false);
  return kind == SqliteFile::register_db || kind == SqliteFile::not_register;
}

void check_opens(const fs::path& path) {
  std::string head = platform::read_file(path).value_or("").substr(0, 16);
  if (!looks_like_sqlite(head)) return;
  auto conn = sqlite_connect(path.string());
  conn->cursor().execute("SELECT 1").fetchone();
}

void remember_or_forget(const std::string& password, bool remember) {
  if (remember)
    save_remembered_password(password);
  else
    clear_remembered_password();
}

std::string trimmed_min6(const std::string& password, const char* refusal) {
  std::string p = trim_copy(password);
  if (utf8_length(p) < 6) throw ShownError(refusal);
  return p;
}

}  // namespace

fs::path plain_db_path() {
  if (const char* p = std::getenv("HELIN_SQLITE_PATH")) {
    std::string t = trim_copy(p);
    if (!t.empty()) return t;
  }
  return platform::data_dir() / "helin.db";
}

fs::path enc_db_path() { return fs::path(plain_db_path().string() + ".enc"); }

bool is_encryption_enabled() {
  Json st = read_state();
  if (st.contains("enabled") && st["enabled"].is_boolean() && st["enabled"].get<bool>()) return true;
  return file_exists(enc_db_path());
}

bool needs_unlock() { return is_encryption_enabled() && !unlocked_password() && file_exists(enc_db_path()); }

std::string encrypt_bytes(const std::string& content, const std::string& password) {
  return envelope::seal(content, password, envelope::DB);
}

std::string decrypt_bytes(const std::string& blob, const std::string& password) {
  return envelope::open(blob, password, envelope::DB);
}

void encrypt_file(const fs::path& source, const fs::path& target, const std::string& password) {
  platform::replace_file(target, encrypt_bytes(read_whole(source), password));
}

void decrypt_file(const fs::path& source, const fs::path& target, const std::string& password) {
  platform::replace_file(target, decrypt_bytes(read_whole(source), password));
}

std::optional<std::string> try_load_remembered_password() {
  return platform::load_protected(remember_file(), DESCRIPTION);
}

void save_remembered_password(const std::string& password) {
  try {
    platform::save_protected(remember_file(), password, DESCRIPTION);
  } catch (...) {
    // Without a remembered password the next start asks for it.
  }
}

void clear_remembered_password() { remove_quietly(remember_file()); }

void unlock_database(const std::string& password, bool remember) {
  std::string pw = trimmed_min6(password, "库密码至少 6 位");
  std::lock_guard<std::recursive_mutex> ops(ops_mu);
  fs::path plain = plain_db_path(), enc = enc_db_path();
  if (file_exists(enc)) {
    std::string content = decrypt_bytes(read_whole(enc), pw);
    // A working file beside the copy is what the last run worked on and is
    // never older than the copy: decrypting over it would lose its newest
    // transactions. The copy only checks the password then. A working file
    // that stands for nothing is no such run's work.
    if (stands_for_nothing(plain)) restore_working_file(content);
    OPENSSL_cleanse(content.data(), content.size());
  } else if (!file_exists(plain)) {
    throw ShownError("未找到数据库文件");
  }
  check_opens(plain);
  set_unlocked_password(pw);
  write_state(true);
  remember_or_forget(pw, remember);
}

void enable_encryption(const std::string& password, bool remember) {
  std::string pw = trimmed_min6(password, "库密码至少 6 位");
  std::lock_guard<std::recursive_mutex> ops(ops_mu);
  if (!file_exists(plain_db_path())) throw ShownError("当前没有可加密的数据库文件");
  // The copy first: should writing it fail, encryption is not recorded as on.
  platform::replace_file(enc_db_path(), encrypt_bytes(database_image(plain_db_path()), pw));
  set_unlocked_password(pw);
  write_state(true);
  remember_or_forget(pw, remember);
}

void change_encryption_password(const std::string& old_password, const std::string& new_password,
                                bool remember) {
  std::string old_pw = trim_copy(old_password);
  std::string new_pw = trimmed_min6(new_password, "新库密码至少 6 位");
  std::lock_guard<std::recursive_mutex> ops(ops_mu);
  fs::path plain = plain_db_path(), enc = enc_db_path();
  auto current = unlocked_password();
  std::optional<std::string> copy_content;
  if (!current) {
    if (utf8_length(old_pw) < 6) throw ShownError("库密码至少 6 位");
    if (file_exists(enc))
      copy_content = decrypt_bytes(read_whole(enc), old_pw);
    else if (!file_exists(plain))
      throw ShownError("未找到数据库文件");
  } else if (*current != old_pw) {
    if (!file_exists(enc)) throw ShownError("原库密码不正确");
    copy_content = decrypt_bytes(read_whole(enc), old_pw);
  }
  if (file_exists(plain) && may_replace_copy(plain)) {
    platform::replace_file(enc, encrypt_bytes(database_image(plain), new_pw));
  } else if (file_exists(enc)) {
    // No working file: the register lives only in the copy, so the copy's
    // own content is what goes under the new password.
    if (!copy_content) copy_content = decrypt_bytes(read_whole(enc), old_pw);
    platform::replace_file(enc, encrypt_bytes(*copy_content, new_pw));
  }
  if (copy_content) OPENSSL_cleanse(copy_content->data(), copy_content->size());
  set_unlocked_password(new_pw);
  write_state(true);
  remember_or_forget(new_pw, remember);
}

void disable_encryption(const std::string& password) {
  std::string pw = trim_copy(password);
  std::lock_guard<std::recursive_mutex> ops(ops_mu);
  fs::path plain = plain_db_path(), enc = enc_db_path();
  auto current = unlocked_password();
  if (file_exists(enc)) {
    std::string content = decrypt_bytes(read_whole(enc), pw);
    if (stands_for_nothing(plain)) restore_working_file(content);
    OPENSSL_cleanse(content.data(), content.size());
  } else if (current && *current != pw) {
    throw ShownError("库密码不正确");
  }
  if (std::error_code ec; !fs::remove(enc, ec) && ec) throw std::runtime_error("无法删除加密库文件：" + ec.message());
  set_unlocked_password(std::nullopt);
  write_state(false);
  clear_remembered_password();
}

bool seal_database(bool force) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> ops(ops_mu);
    if (!force && !is_encryption_enabled()) return false;
    auto pw = unlocked_password();
    fs::path plain = plain_db_path();
    if (!pw || !file_exists(plain) || !may_replace_copy(plain)) return false;
    std::string image = database_image(plain);
    platform::replace_file(enc_db_path(), encrypt_bytes(image, *pw));
    OPENSSL_cleanse(image.data(), image.size());
    // The copy is on disk; now no plain copy of the register may remain.
    // The main file goes first: a -wal left alone by a crash here is
    // removed before the next decrypt, never replayed.
    remove_quietly(plain);
    remove_quietly(companion("-wal"));
    remove_quietly(companion("-shm"));
    try {
      write_state(true);
    } catch (...) {
      // The copy alone already says encryption is on.
    }
    return true;
  } catch (...) {
    // Any failure leaves the working file and the previous copy as they were.
    return false;
  }
}

void forget_unlocked_password() { set_unlocked_password(std::nullopt); }

Json status() {
  return Json{{"enabled", is_encryption_enabled()},
              {"unlocked", unlocked_password().has_value()},
              {"has_enc_file", file_exists(enc_db_path())},
              {"has_plain_file", file_exists(plain_db_path())},
              {"remembered", file_exists(remember_file())},
              {"plain_path", plain_db_path().string()},
              {"enc_path", enc_db_path().string()}};
}

}  // namespace helin::db_crypto
