// The operator's set-up of a register for the stand-alone server
// (helin-server --init-register), which the plain start never does.
//
// SQLite: the first-run set-up of the in-process start (ensure_standalone_db:
// the file at HELIN_SQLITE_PATH, else helin.db in the data folder, built from
// the base schema script with the first administrator and the village name
// when it is missing or smaller than 100 bytes; any other file is left as it
// is), the register made owner-only first.
//
// MySQL: the operator loads the base schema script into the database
// (`mariadb helin < sql/mysql_dump_schema.sql`); the system never runs it
// there. This adds the first administrator alone, while `users` is empty:
// "admin", "系统管理员", with a bcrypt hash of the configured initial password
// (HELIN_ADMIN_INITIAL_PASSWORD), so the first sign-in is told to change it.
#pragma once

#include <string>

#include "api/http/config.h"

namespace helin {

// Sets the register of `config` up and returns a line for the operator
// saying what it found and did. Throws std::runtime_error (no initial
// password configured, no base tables on MySQL, a store that cannot be
// reached, an SQLite file left as it was that is no register: see
// require_sqlite_register).
std::string set_up_register(const Config& config);

// The SQLite register of `config`: its fixed path, else default_db_path().
std::string sqlite_register_path(const Config& config);

// Refuses, before a server opens it, an SQLite file that is no register to
// serve: missing, empty or a database without tables (no set-up ran),
// damaged or no SQLite database (PRAGMA quick_check), or a database without
// `users`. Serving such a file answered health ok and every sign-in 500, and
// wrote the server's own tables into it. Throws std::runtime_error in the
// operator's words, naming the file and what to do; reads the file only.
void require_sqlite_register(const std::string& path);

}  // namespace helin
