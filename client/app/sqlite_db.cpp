/*
 * Wraps SQLite's C calls in two classes that own their handles and throw SqliteError when opening,
 * preparing, binding or stepping fails. A statement is prepared on a connection, bound, stepped,
 * and read column by column while step reports a row; reset makes it ready for another round. It
 * keeps a reference to its SqliteDb for raising errors, so the connection object must outlive it.
 */
#include "client/app/sqlite_db.h"

namespace helin::client {

SqliteDb::SqliteDb(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Without memory for a handle SQLite has no message to give, only its code.
    const std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    // A failed open can still leave a handle, and the destructor will not close it because the
    // constructor throws. The text is copied first, since the message belongs to the handle.
    sqlite3_close_v2(raw);
    throw SqliteError(rc, text);
  }
  db_ = raw;
}

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

void SqliteDb::busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }

void SqliteDb::exec(const std::string& sql) {
  char* error = nullptr;
  if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error); rc != SQLITE_OK) {
    const std::string text = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw SqliteError(rc, text);
  }
}

long long SqliteDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

void SqliteDb::fail() const { throw SqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

SqliteStatement::SqliteStatement(SqliteDb& db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    db.fail();
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, long long value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
  check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail();
}

void SqliteStatement::run() {
  while (step()) {
  }
}

// sqlite3_reset repeats the last step's error code, which step has already thrown, so it is
// ignored here. It also keeps the bindings, hence the second call.
void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

long long SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqliteStatement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The text is fetched before its length: fetching may convert the value to UTF-8, and the bytes
  // must be counted after that. NULL becomes an empty string.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::string_view SqliteStatement::blob(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

void SqliteStatement::check(int rc) {
  if (rc != SQLITE_OK) db_.fail();
}

}  // namespace helin::client
