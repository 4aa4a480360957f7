// libFuzzer target: a backup read and applied as a restore reads and
// applies it. The first byte picks the path: even, the rest is a plain ZIP
// archive (an older backup, an upload); odd, the rest is the JSON document,
// put into an archive here so the fuzzer spends its time on the document.
// The document is checked, then applied to an in-memory register whose
// transaction is rolled back afterwards; the register's tables and columns
// must come out of every input unchanged. The reader's cap on one value's
// length is set low here, so that short inputs meet it: a document it takes
// holds no longer string, however its strings are escaped.
//
//   scripts/fuzz.sh backup_reader_fuzz   (seeds: fuzz/corpus/backup_reader_fuzz/)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "api/register/backup_archive.h"
#include "api/register/backup_document.h"
#include "api/register/backup_restore.h"
#include "api/store/sqlite_store.h"

namespace {

using helin::Json;

// A small register: the tables a restore meets, with the constraints that
// make rows fail (unique, not null, check) and keys of every kind.
std::unique_ptr<helin::Connection>& register_connection() {
  static std::unique_ptr<helin::Connection> conn = [] {
    auto c = helin::sqlite_connect(":memory:");
    auto& cur = c->cursor();
    for (const char* sql : {
             "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE, "
             "role TEXT DEFAULT 'viewer', status INTEGER DEFAULT 1)",
             "CREATE TABLE residents (id INTEGER PRIMARY KEY AUTOINCREMENT, household_id INTEGER, name TEXT DEFAULT '', "
             "birth_date TEXT, life_status TEXT DEFAULT '' CHECK (length(life_status) < 8))",
             "CREATE TABLE app_settings (k TEXT PRIMARY KEY, v TEXT)",
             "CREATE TABLE grid_buildings (grid_id INTEGER NOT NULL, building TEXT NOT NULL, PRIMARY KEY (grid_id, building))",
             "CREATE TABLE notes (body TEXT, amount REAL)",
             "INSERT INTO users (id, username, role) VALUES (1, 'admin', 'admin')",
             "INSERT INTO residents (id, name) VALUES (7, 'x')",
         })
      cur.execute(sql);
    c->commit();
    return c;
  }();
  return conn;
}

std::string schema_of(helin::Cursor& cur) {
  std::string out;
  for (const Json& row : cur.execute("SELECT type, name, sql FROM sqlite_master ORDER BY name").fetchall())
    out += row.dump() + "\n";
  return out;
}

constexpr std::size_t kFuzzValueChars = 64;

// The characters of the longest string (key or value) of the document the
// stream holds, read by the library's own parser; 0 when it does not parse.
std::size_t longest_string(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Longest : nlohmann::json_sax<Json> {
    std::size_t most = 0;
    void note(const std::string& s) {
      std::size_t n = 0;
      for (unsigned char c : s) n += (c & 0xC0) != 0x80;
      most = std::max(most, n);
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& s) override {
      note(s);
      return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& k) override {
      note(k);
      return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } sax;
  if (!Json::sax_parse(text, &sax)) return 0;
  return sax.most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string archive;
  if (data[0] & 1) {
    helin::backup::ZipWriter zip("helin_backup_20240101_000000.json", 1700000000);
    zip.write(rest);
    archive = zip.finish();
  } else {
    archive = std::move(rest);
  }

  auto& conn = register_connection();
  auto& cur = conn->cursor();
  static const std::string schema = schema_of(cur);
  try {
    // Smaller caps than the server's keep the fuzzer fast and let short
    // inputs reach the cap on one value's length; the counting is the same.
    helin::backup::JsonMember member(archive, 8u << 20, kFuzzValueChars);
    helin::backup::DocumentScan scan = helin::backup::scan_document(member.open());
    // A document the reader took holds no string longer than the cap.
    if (longest_string(member.open()) > kFuzzValueChars) std::abort();
    if (!scan.tables_valid) return 0;
    Json caller = {{"id", 1}, {"username", "admin"}, {"role", "admin"}, {"status", 1}};
    helin::backup::ApplyResult result = helin::backup::apply_document(cur, member.open(), scan, caller);
    if (!result.restored.is_object()) std::abort();
  } catch (const helin::backup::ReadError&) {
    // A refused backup: what the route answers with 400.
  }
  conn->rollback();
  // No input may change what the register is made of.
  if (schema_of(cur) != schema) std::abort();
  return 0;
}
