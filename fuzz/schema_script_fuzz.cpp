// The first-run set-up's path through a schema script: the script split into
// statements, each CREATE TABLE converted to SQLite's dialect and the result
// split again, as build_sqlite_db() does before anything reaches SQLite.
// Checks the splitter's promise: no statement is empty, none keeps blanks at
// its ends or a trailing semicolon.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/store/bootstrap_sqlite.h"

namespace {

void check_statements(const std::vector<std::string>& statements) {
  for (const std::string& s : statements) {
    if (s.empty() || s.back() == ';') std::abort();
    if (std::isspace(static_cast<unsigned char>(s.front())) || std::isspace(static_cast<unsigned char>(s.back())))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  const auto statements = helin::split_statements(script);
  check_statements(statements);
  for (const std::string& statement : statements) {
    const std::string converted = helin::mysql_create_to_sqlite(statement);
    check_statements(helin::split_statements(converted));
  }
  return 0;
}
