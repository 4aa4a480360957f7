#include "api/register/first_run.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "api/security/passwords.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/schema_upkeep.h"
#include "api/store/sqlite_store.h"

namespace helin {

namespace fs = std::filesystem;

namespace {
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

void exec_or_throw(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}

// Runs one statement with text arguments bound in order.
void run_bound(sqlite3* db, const char* sql, const std::vector<std::string>& args) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  for (size_t i = 0; i < args.size(); ++i) {
    sqlite3_bind_text(raw, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(raw) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

std::int64_t count_users(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM users", -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  return sqlite3_column_int64(raw, 0);
}

void seed_first_rows(sqlite3* db, const std::string& admin_password) {
  std::string hash = hash_password(admin_password);
  exec_or_throw(db, "BEGIN");
  try {
    run_bound(db, "INSERT INTO users (username, password_hash, display_name, role, status) VALUES (?, ?, ?, ?, 1)",
              {"admin", hash, "系统管理员", "admin"});
    run_bound(db, "INSERT INTO app_settings (k, v) VALUES (?, ?)", {"village_name", "本村（单机版）"});
    exec_or_throw(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

void build_sqlite_db(const std::string& path, const std::string& script, const std::string& admin_password) {
  // An administrator with an empty password would let anyone in; a missing
  // configuration line must stop the set-up, not weaken it.
  if (admin_password.empty()) throw std::runtime_error("未配置初始管理员密码 HELIN_ADMIN_INITIAL_PASSWORD");
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error(raw ? sqlite3_errmsg(raw) : "无法打开数据库文件 " + path);
  sqlite3_busy_timeout(raw, 30000);
  exec_or_throw(raw, "PRAGMA foreign_keys = OFF");

  exec_or_throw(raw, "BEGIN");
  for (const std::string& stmt : split_statements(script)) {
    if (!is_create_table(stmt)) continue;
    for (const std::string& sqlite_stmt : split_statements(mysql_create_to_sqlite(stmt))) {
      // A table or index that exists already, or one SQLite cannot take, is
      // skipped; the seed below reports a table the register cannot do without.
      sqlite3_exec(raw, sqlite_stmt.c_str(), nullptr, nullptr, nullptr);
    }
  }
  exec_or_throw(raw, "COMMIT");

  if (count_users(raw) == 0) seed_first_rows(raw, admin_password);
}

void init_sqlite_db(const std::string& path, const std::string& admin_password) {
  build_sqlite_db(path, read_schema_file(find_schema_file()), admin_password);
}

bool needs_first_run(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < 100) return true;
  // A database without a table was opened and left by some program (a
  // server started on a register that was not there): nothing in it to keep.
  return inspect_sqlite_file(path, false) == SqliteFile::no_tables;
}

std::string ensure_standalone_db(const std::string& admin_password) {
  std::string path = default_db_path();
  if (!needs_first_run(path)) return path;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // SQLite's header alone is 100 bytes: a shorter, non-empty file is the
  // remnant of a set-up that never finished, and SQLite refuses it as "not a
  // database" forever. An empty file is a valid empty database and stays.
  if (!ec && size > 0 && size < 100) fs::remove(path);
  init_sqlite_db(path, admin_password);
  return path;
}

FirstAdmin add_first_admin(Cursor& cur, const std::string& admin_password) {
  if (!table_exists(cur, "users")) return FirstAdmin::no_users_table;
  auto row = cur.execute("SELECT COUNT(*) AS n FROM users").fetchone();
  if (row && as_int((*row)["n"]) > 0) return FirstAdmin::accounts_exist;
  cur.execute("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
              {"admin", hash_password(admin_password), "系统管理员", "admin"});
  return FirstAdmin::added;
}

}  // namespace helin
