/*
 * Keeps tile pictures as blobs in one SQLite table and reads them back by source, zoom, column and
 * row. The constructor opens the file and makes the table; get, put and count each prepare their
 * own statement and turn a SqliteError into an empty answer. A null db_ marks a store that failed
 * to open, so they test it first.
 */
#include "client/map/tile_store.h"

#include "client/app/sqlite_db.h"
#include "common/platform/folders.h"

namespace helin::client {

namespace {

// Parameters 1 to 4 stand in this order in both get and put; a change to either statement must
// keep it.
void bind_key(SqliteStatement& q, const std::string& source, int z, int x, int y) {
  q.bind(1, source).bind(2, z).bind(3, x).bind(4, y);
}

}  // namespace

std::filesystem::path map_tiles_path() {
  auto dir = platform::roaming_dir() / "禾邻系统";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / "map_tiles.db";
}

TileStore::TileStore(const std::filesystem::path& file) {
  try {
    db_ = std::make_unique<SqliteDb>(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Several map windows may write the same file: wait briefly on a lock.
    db_->busy_timeout(2000);
    db_->exec(
        "CREATE TABLE IF NOT EXISTS tiles (source TEXT NOT NULL, z INTEGER NOT NULL, x INTEGER NOT NULL, "
        "y INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (source, z, x, y)) WITHOUT ROWID");
  } catch (const SqliteError&) {
    // Also drops a file that opened but refused the table, so a non-null db_ means the table was
    // there.
    db_.reset();
  }
}

// Defined here because unique_ptr needs the complete SqliteDb to delete it.
TileStore::~TileStore() = default;

// A failure of the file reads as no tile, no write, no tiles: the map then
// fetches from the network.
std::optional<QByteArray> TileStore::get(const std::string& source, int z, int x, int y) const {
  if (!db_) return std::nullopt;
  try {
    SqliteStatement q(*db_, "SELECT data FROM tiles WHERE source = ? AND z = ? AND x = ? AND y = ?");
    bind_key(q, source, z, x, y);
    if (!q.step()) return std::nullopt;
    const std::string_view bytes = q.blob(0);
    // Copies the bytes, so the result does not depend on q, which ends here.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  } catch (const SqliteError&) {
    return std::nullopt;
  }
}

bool TileStore::put(const std::string& source, int z, int x, int y, const QByteArray& data) {
  if (!db_) return false;
  try {
    SqliteStatement q(*db_, "INSERT OR REPLACE INTO tiles (source, z, x, y, data) VALUES (?, ?, ?, ?, ?)");
    bind_key(q, source, z, x, y);
    q.bind_blob(5, std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    q.run();
    return true;
  } catch (const SqliteError&) {
    return false;
  }
}

long long TileStore::count() const {
  if (!db_) return 0;
  try {
    SqliteStatement q(*db_, "SELECT COUNT(*) FROM tiles");
    return q.step() ? q.integer(0) : 0;
  } catch (const SqliteError&) {
    return 0;
  }
}

}  // namespace helin::client
