// First run of a register: on SQLite the tables of the base schema script
// (api/store/bootstrap_sqlite.h) built on a new file and the first
// administrator seeded with a bcrypt hash of the configured password; on
// MySQL, whose tables the operator loads, the first administrator alone.
#pragma once

#include <string>

#include "api/store/store.h"

namespace helin {

// Builds the tables of `script` in the SQLite file at `path` (its folder made
// when missing) and, while `users` is empty, seeds the administrator "admin"
// with `admin_password` and the village name. Statements SQLite refuses are
// skipped; a missing `users` or `app_settings` table fails with SQLite's
// error and nothing of the seed is kept. Throws std::runtime_error.
void build_sqlite_db(const std::string& path, const std::string& script, const std::string& admin_password);

// build_sqlite_db() with the script of find_schema_file().
void init_sqlite_db(const std::string& path, const std::string& admin_password);

// True when the SQLite file at `path` is still to be set up: missing,
// smaller than 100 bytes (a set-up that never finished; one of 1 to 99 bytes
// cannot be opened by SQLite), or a database that holds no table (a file
// some program opened and left empty). Any other file holds something to
// keep, a register or not.
bool needs_first_run(const std::string& path);

// Runs init_sqlite_db() on default_db_path() when needs_first_run() (a file
// of 1 to 99 bytes is replaced, an empty database built into); any other
// file is left as it is. Returns the path.
std::string ensure_standalone_db(const std::string& admin_password);

// What add_first_admin() found.
enum class FirstAdmin {
  added,           // `users` was empty: "admin" is its first account
  accounts_exist,  // `users` has accounts: nothing added
  no_users_table,  // the base tables are not loaded: nothing added
};

// While `users` is empty, adds the administrator "admin" ("系统管理员",
// role admin, active) with a bcrypt hash of `admin_password` (not empty: the
// caller refuses an empty one), on the caller's cursor inside the caller's
// block. The MySQL set-up of helin-server --init-register.
FirstAdmin add_first_admin(Cursor& cur, const std::string& admin_password);

}  // namespace helin
