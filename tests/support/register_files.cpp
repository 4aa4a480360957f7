/*
 * Lays down files that are not a working register, from plain bytes to a real register broken at
 * one spot. The SQLite ones come from the project's own connection and set-up code, so they carry
 * what that code leaves; the raw ones share one writer that replaces whatever was there.
 */
#include "tests/support/register_files.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "api/register/first_run.h"
#include "api/store/sqlite_store.h"

namespace helin::test {

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

void make_empty_file(const fs::path& path) { write_bytes(path, ""); }

void make_database_without_tables(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  sqlite_connect(path.string())->cursor().execute("SELECT 1");
}

void make_database_without_users(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  auto conn = sqlite_connect(path.string());
  conn->cursor().execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
  conn->cursor().execute("INSERT INTO notes (body) VALUES ('另一个程序的数据')");
  conn->commit();
}

void make_damaged_register(const fs::path& path) {
  init_sqlite_db(path.string(), "Damaged#Pass2024");
  std::int64_t page_size = 0, root = 0;
  {
    auto conn = sqlite_connect(path.string());
    page_size = as_int(conn->cursor().execute("PRAGMA page_size").fetchone()->at("page_size"));
    root = as_int(conn->cursor().execute("SELECT rootpage FROM sqlite_master WHERE name = 'users'").fetchone()->at("rootpage"));
    // Moves the log's pages into the main file and empties the log; a copy of the page left there
    // would be read in place of the damaged one.
    conn->cursor().execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Page 1 holds the schema, which must stay readable.
  if (page_size <= 0 || root <= 1) throw std::runtime_error("users has no page of its own");
  // The page header of the table's root: a page type no b-tree has.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  // Pages count from 1: with 4096-byte pages, root 3 starts at 8192.
  f.seekp((root - 1) * page_size);
  f.write(std::string(16, '\xff').data(), 16);
}

void make_junk_file(const fs::path& path) { write_bytes(path, std::string(5000, 'x')); }

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace helin::test
