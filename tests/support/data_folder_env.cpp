/*
 * Isolates each test's environment and data folder, and makes and counts small people registers.
 * SetUp saves and clears the listed variables, points the user folders below home_ and installs a
 * test protector; TearDown forgets the unlocked password, drops the protector and puts the
 * variables back. The environment and protector belong to the whole process, so tests on this
 * fixture must not run side by side in one process.
 */
#include "tests/support/data_folder_env.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>

#include "api/security/db_crypto.h"
#include "api/store/sqlite_store.h"

namespace helin::test {
namespace {

// The variables saved, cleared and restored around each test. One that SetUp or a test sets must
// be listed here, or its value leaks into the next test.
constexpr const char* VARS[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR",         "HELIN_SQLITE_PATH",
                                "HELIN_DB_MODE", "HELIN_UPLOAD_DIR", "HELIN_BACKUP_DIR", "HELIN_LOCAL_PORT",
                                "HELIN_BIND_HOST"};

}  // namespace

std::string TestProtector::protect(std::string_view plain, std::string_view description) {
  return "TEST|" + std::string(description) + "|" + std::string(plain);
}

std::optional<std::string> TestProtector::unprotect(std::string_view blob, std::string_view description) {
  // The description is part of the frame, so a blob sealed under another description is refused.
  // With description "db", TEST|db|pw has a head of 8 characters and yields pw.
  std::string head = "TEST|" + std::string(description) + "|";
  if (refuse || blob.substr(0, head.size()) != head) return std::nullopt;
  return std::string(blob.substr(head.size()));
}

void DataFolderTest::SetUp() {
  for (const char* v : VARS) {
    const char* cur = std::getenv(v);
    // An unset variable is kept as nullopt, apart from an empty one, so TearDown can unset it
    // again. The value is copied before unsetenv, which may invalidate the pointer from getenv.
    saved_env_.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
    ::unsetenv(v);
  }
  std::filesystem::create_directories(home_.path() / "share");
  std::filesystem::create_directories(home_.path() / "config");
  std::filesystem::create_directories(home_.path() / "tmp");
  ::setenv("XDG_DATA_HOME", home_.file("share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
  ::setenv("TMPDIR", home_.file("tmp").c_str(), 1);
  protector_ = std::make_shared<TestProtector>();
  platform::set_data_protector(protector_);
  // The unlocked password outlives a single test, so it is forgotten here as well as in TearDown.
  db_crypto::forget_unlocked_password();
}

void DataFolderTest::TearDown() {
  db_crypto::forget_unlocked_password();
  platform::set_data_protector(nullptr);
  for (auto& [name, value] : saved_env_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

std::filesystem::path DataFolderTest::data() const { return home_.path() / "share" / "禾邻系统" / "data"; }

std::vector<std::string> DataFolderTest::data_files() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty list and not an
  // exception.
  for (auto& e : std::filesystem::directory_iterator(data(), ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string error_text(const std::function<void()>& f) {
  try {
    // Only exceptions derived from std::exception become text; others pass through to the caller.
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(accepted)";
}

void make_register(const std::filesystem::path& path, int rows) {
  std::filesystem::create_directories(path.parent_path());
  auto conn = sqlite_connect(path.string());
  auto& cur = conn->cursor();
  cur.execute("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
  std::vector<Args> batch;
  for (int i = 1; i <= rows; ++i) batch.push_back({i, "居民" + std::to_string(i)});
  if (!batch.empty()) cur.executemany("INSERT INTO people (id, name) VALUES (%s, %s)", batch);
  conn->commit();
}

int count_people_in_image(const std::string& bytes) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // The buffer must come from SQLite's allocator: with FREEONCLOSE, SQLite frees it itself, on
  // close or when deserializing fails, so there is no free here.
  auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buf);
  // An image of a WAL-mode file says so in bytes 18-19; memory databases
  // have no write-ahead log, so read it as a rollback-journal file.
  if (bytes.size() > 19 && buf[18] == 2) buf[18] = buf[19] = 1;
  // Stays -1 when the image cannot be read or has no people table, which keeps that apart from a
  // count of 0.
  int n = -1;
  if (sqlite3_deserialize(db, "main", buf, bytes.size(), bytes.size(),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM people", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    // The statement must be finalized before the close, or sqlite3_close reports busy and leaves
    // the database open.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

int count_people(const std::filesystem::path& path) {
  auto conn = sqlite_connect(path.string());
  auto row = conn->cursor().execute("SELECT COUNT(*) AS n FROM people").fetchone();
  // COUNT(*) without grouping yields one row even for an empty table, so the row can be
  // dereferenced.
  return static_cast<int>(as_int((*row)["n"]));
}

}  // namespace helin::test
