// Files that lie where a register should, none of them one: what the
// server's start and the desktop client's start must refuse or set up, and
// never write into.
#pragma once

#include <filesystem>
#include <string>

namespace helin::test {

// Each makes its file at `path`, the folder included.

// A file of no byte.
void make_empty_file(const std::filesystem::path& path);
// What opening the path with SQLite leaves where no file was (a server
// started before the set-up): a database in WAL mode without a table.
void make_database_without_tables(const std::filesystem::path& path);
// Another program's database: tables, but no `users`.
void make_database_without_users(const std::filesystem::path& path);
// A register (the first run's tables and administrator) whose `users`
// table has a damaged page: its schema reads, its pages do not.
void make_damaged_register(const std::filesystem::path& path);
// 5000 bytes that are no SQLite database.
void make_junk_file(const std::filesystem::path& path);

// The file's bytes; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);

}  // namespace helin::test
