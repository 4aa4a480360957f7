// First-run set-up of the stand-alone register: the base schema script
// (sql/mysql_dump_schema.sql, in the form MySQL's dump tool writes) is found,
// split into statements, its CREATE TABLE statements converted to SQLite's
// dialect and run on a new file, and the first administrator seeded.
// A MySQL deployment loads the same script itself; nothing here touches MySQL.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace helin {

// The folders searched for the script, in order: sql beside the program's
// parent folder, then sql in the program's folder.
std::vector<std::filesystem::path> schema_folders();

// The first of mysql_dump_schema.sql, then schema.sql, in each folder in
// turn. Throws std::runtime_error "找不到数据库结构文件 sql/mysql_dump_schema.sql".
std::filesystem::path find_schema_file();
std::filesystem::path find_schema_file(const std::vector<std::filesystem::path>& folders);

// The statements of a script: lines starting with "--" dropped, a line ending
// in ";" closes a statement; each statement trimmed and stripped of trailing
// semicolons; empty ones left out. Block comments stay in place, so the dump
// tool's /*!40101 ... */; lines come out as statements of their own.
std::vector<std::string> split_statements(const std::string& script);

// SQLite statements for one MySQL CREATE TABLE: CREATE TABLE IF NOT EXISTS
// first, then one CREATE [UNIQUE] INDEX IF NOT EXISTS per key, each ending in
// ";" and a line break (so split_statements() takes them apart again).
// Empty when the statement is not a plain CREATE TABLE `name` (...) — CREATE
// TABLE IF NOT EXISTS included.
std::string mysql_create_to_sqlite(const std::string& create_stmt);

// SQLite form of one column definition; empty for a line to drop (keys,
// constraints, blank). An AUTO_INCREMENT column comes back as exactly
// "`name` INTEGER PRIMARY KEY AUTOINCREMENT", which is how a caller tells it.
// DEFAULT CURRENT_TIMESTAMP becomes local time, as MySQL's DATETIME fills it.
std::string convert_column(const std::string& line);

// Builds the tables of `script` in the SQLite file at `path` (its folder made
// when missing) and, while `users` is empty, seeds the administrator "admin"
// with `admin_password` and the village name. Statements SQLite refuses are
// skipped; a missing `users` or `app_settings` table fails with SQLite's
// error and nothing of the seed is kept. Throws std::runtime_error.
void build_sqlite_db(const std::string& path, const std::string& script, const std::string& admin_password);

// build_sqlite_db() with the script of find_schema_file().
void init_sqlite_db(const std::string& path, const std::string& admin_password);

// The data folder, created when missing.
std::filesystem::path default_data_dir();

// HELIN_SQLITE_PATH trimmed when not empty, else helin.db in the data folder.
std::string default_db_path();

// Runs init_sqlite_db() on default_db_path() when the file is missing or
// smaller than 100 bytes (a file the set-up never finished; one of 1 to 99
// bytes cannot be opened by SQLite and is replaced); a file of 100 bytes or
// more is left as it is. Returns the path.
std::string ensure_standalone_db(const std::string& admin_password);

}  // namespace helin
