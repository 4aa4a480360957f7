// One connection to a SQLite file of the client's own (the capture store of
// the medical-insurance check, the map's tile cache) and its prepared
// statements. Every failure of the library is a SqliteError carrying
// SQLite's code and text: each store turns it into what its callers expect
// (words of its own, or no tile). One connection per thread.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace helin::client {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  // SQLite's result code, extended where the library gave one.
  int code() const { return code_; }

 private:
  int code_;
};

class SqliteDb {
 public:
  // Opens `file` with sqlite3_open_v2's `flags` (SQLITE_OPEN_*).
  SqliteDb(const std::filesystem::path& file, int flags);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // How long a statement waits on another connection's lock.
  void busy_timeout(int ms);
  // Runs one or more statements without results.
  void exec(const std::string& sql);
  long long last_insert_rowid() const;
  // The connection's last failure as a SqliteError.
  [[noreturn]] void fail() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized when it goes out of scope.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Arguments count from 1, as in SQLite; each is copied.
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, long long value);
  SqliteStatement& bind_blob(int index, std::string_view bytes);
  SqliteStatement& bind_null(int index);
  // True while a row is ready; false when done.
  bool step();
  // Steps through to the end.
  void run();
  // Ready to run again, every argument unbound.
  void reset();

  // Columns count from 0; what they read is the current row's.
  long long integer(int column) const;
  std::string text(int column) const;
  // The bytes stay valid until the next step or reset.
  std::string_view blob(int column) const;

 private:
  void check(int rc);
  SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace helin::client
