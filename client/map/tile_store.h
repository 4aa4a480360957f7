// The local store of downloaded map tiles: one SQLite file, tiles keyed by
// source, zoom, column and row. A store that cannot be opened answers no
// tile and keeps nothing; the map then works on the network alone.
// One object per thread (the map widget's, on the UI thread).
#pragma once

#include <QByteArray>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace helin::client {

class SqliteDb;

// <roaming settings folder>/禾邻系统/map_tiles.db; the folder is made when missing.
std::filesystem::path map_tiles_path();

class TileStore {
 public:
  explicit TileStore(const std::filesystem::path& file);
  ~TileStore();
  TileStore(const TileStore&) = delete;
  TileStore& operator=(const TileStore&) = delete;

  bool is_open() const { return db_ != nullptr; }
  std::optional<QByteArray> get(const std::string& source, int z, int x, int y) const;
  // Keeps (or replaces) the tile; false when the store could not write it.
  bool put(const std::string& source, int z, int x, int y, const QByteArray& data);
  // The number of tiles kept.
  long long count() const;

 private:
  std::unique_ptr<SqliteDb> db_;
};

}  // namespace helin::client
