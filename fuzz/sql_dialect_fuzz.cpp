// adapt_sql() on any statement text. Besides finding crashes, it checks the
// rule the SQLite store relies on: a statement that names none of the
// constructs the rewrite knows comes back as written, only its %s marks
// turned into SQLite's ? placeholders.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/store/sqlite_dialect.h"

namespace {

bool mentions(std::string_view sql, std::string_view word) {
  std::string lower(sql);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

bool rewrite_applies(std::string_view sql) {
  for (std::string_view word : {"show", "duplicate", "field(", "ignore", "char_length", "unsigned", "group_concat"})
    if (mentions(sql, word)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  std::string out = helin::adapt_sql(sql);
  if (!rewrite_applies(sql)) {
    std::string expected(sql);
    for (size_t p = expected.find("%s"); p != std::string::npos; p = expected.find("%s", p + 1))
      expected.replace(p, 2, "?");
    if (out != expected) std::abort();
  }
  return 0;
}
