// The base schema script of the stand-alone register (sql/mysql_dump_schema.sql,
// in the form MySQL's dump tool writes): found, read, split into statements,
// and its CREATE TABLE statements converted to SQLite's dialect; and where the
// register file lies. The first run that builds and seeds the file is
// api/register/first_run.h. A MySQL deployment loads the same script itself;
// nothing here touches MySQL.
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

// The script's text, a leading UTF-8 BOM removed. Throws std::runtime_error
// "无法读取数据库结构文件 <path>".
std::string read_schema_file(const std::filesystem::path& path);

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

// True when the statement starts with CREATE TABLE, in any case.
bool is_create_table(const std::string& stmt);

// SQLite form of one column definition; empty for a line to drop (keys,
// constraints, blank). An AUTO_INCREMENT column comes back as exactly
// "`name` INTEGER PRIMARY KEY AUTOINCREMENT", which is how a caller tells it.
// DEFAULT CURRENT_TIMESTAMP becomes local time, as MySQL's DATETIME fills it.
std::string convert_column(const std::string& line);

// The data folder, created when missing.
std::filesystem::path default_data_dir();

// HELIN_SQLITE_PATH trimmed when not empty, else helin.db in the data folder.
std::string default_db_path();

}  // namespace helin
