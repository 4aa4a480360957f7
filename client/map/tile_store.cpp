#include "client/map/tile_store.h"

#include <sqlite3.h>

#include "common/platform/folders.h"

namespace helin::client {

namespace {

// A prepared statement finalized on every path out.
struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
  ~Statement() { sqlite3_finalize(st); }
  void bind_key(const std::string& source, int z, int x, int y) {
    sqlite3_bind_text(st, 1, source.data(), static_cast<int>(source.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, z);
    sqlite3_bind_int(st, 3, x);
    sqlite3_bind_int(st, 4, y);
  }
};

}  // namespace

std::filesystem::path map_tiles_path() {
  auto dir = platform::roaming_dir() / "禾邻系统";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / "map_tiles.db";
}

TileStore::TileStore(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Several map windows may write the same file: wait briefly on a lock.
  sqlite3_busy_timeout(db_, 2000);
  const char* schema =
      "CREATE TABLE IF NOT EXISTS tiles (source TEXT NOT NULL, z INTEGER NOT NULL, x INTEGER NOT NULL, "
      "y INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (source, z, x, y)) WITHOUT ROWID";
  if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

TileStore::~TileStore() { sqlite3_close(db_); }

std::optional<QByteArray> TileStore::get(const std::string& source, int z, int x, int y) const {
  if (!db_) return std::nullopt;
  Statement q(db_, "SELECT data FROM tiles WHERE source = ? AND z = ? AND x = ? AND y = ?");
  if (!q.st) return std::nullopt;
  q.bind_key(source, z, x, y);
  if (sqlite3_step(q.st) != SQLITE_ROW) return std::nullopt;
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(q.st, 0));
  return QByteArray(bytes, sqlite3_column_bytes(q.st, 0));
}

bool TileStore::put(const std::string& source, int z, int x, int y, const QByteArray& data) {
  if (!db_) return false;
  Statement q(db_, "INSERT OR REPLACE INTO tiles (source, z, x, y, data) VALUES (?, ?, ?, ?, ?)");
  if (!q.st) return false;
  q.bind_key(source, z, x, y);
  sqlite3_bind_blob(q.st, 5, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  return sqlite3_step(q.st) == SQLITE_DONE;
}

long long TileStore::count() const {
  if (!db_) return 0;
  Statement q(db_, "SELECT COUNT(*) FROM tiles");
  return q.st && sqlite3_step(q.st) == SQLITE_ROW ? sqlite3_column_int64(q.st, 0) : 0;
}

}  // namespace helin::client
