/*
 * Holds the fixed table of tile sources and turns a source plus the settings into a fetchable
 * address. A key picks a row, tile_template chooses between the stored address and the row's
 * default, and tile_url fills in one tile's numbers.
 */
#include "client/map/tile_sources.h"

#include <QUrl>

namespace helin::client {

const std::vector<TileSource>& tile_sources() {
  static const std::vector<TileSource> sources = {
      {"amap", "高德卫星（快）", true, 18, "tile_amap_url", TILE_AMAP},
      {"esri", "ESRI", false, 19, "tile_esri_url", TILE_ESRI},
      {"google", "Google", false, 20, "tile_google_url", TILE_GOOGLE},
  };
  return sources;
}

const TileSource& tile_source(const std::string& key) {
  for (const auto& s : tile_sources())
    if (key == s.key) return s;
  return tile_sources().front();
}

std::string next_tile_key(const std::string& key) {
  const auto& all = tile_sources();
  // With three rows the last index gives (2 + 1) % 3 = 0, back to the first key.
  for (size_t i = 0; i < all.size(); ++i)
    if (key == all[i].key) return all[(i + 1) % all.size()].key;
  return all[1 % all.size()].key;
}

bool usable_tile_template(const QString& url_template) {
  // The check runs on a copy with 0 in each placeholder, so it judges the shape that is really
  // fetched.
  const QUrl url(QString(url_template).replace("{x}", "0").replace("{y}", "0").replace("{z}", "0"));
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString tile_template(const TileSource& source, const Record& settings) {
  const QString stored = QString::fromStdString(text_at(settings, source.setting)).trimmed();
  return usable_tile_template(stored) ? stored : QString::fromUtf8(source.default_url);
}

QString tile_url(const QString& url_template, int z, int x, int y) {
  return QString(url_template)
      .replace("{x}", QString::number(x))
      .replace("{y}", QString::number(y))
      .replace("{z}", QString::number(z));
}

}  // namespace helin::client
