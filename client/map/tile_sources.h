// The three satellite tile sources of the house map, in switching order, and
// their address templates: each a key of client_settings.json whose default
// is the public service's https address. {x}, {y}, {z}: tile column, row, zoom.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "client/net/json_util.h"

namespace helin::client {

inline constexpr const char* TILE_AMAP = "https://webst01.is.autonavi.com/appmaptile?style=6&x={x}&y={y}&z={z}";
inline constexpr const char* TILE_ESRI =
    "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}";
inline constexpr const char* TILE_GOOGLE = "https://mt1.google.com/vt/lyrs=s&hl=zh-CN&x={x}&y={y}&z={z}&s=Ga";

struct TileSource {
  const char* key;           // amap, esri, google
  const char* label;         // as the switch message names it
  bool gcj02;                // pictures drawn in the GCJ-02 datum
  int max_zoom;
  const char* setting;       // the key of client_settings.json holding the template
  const char* default_url;   // the template when the setting holds none usable
};

// amap, esri, google.
const std::vector<TileSource>& tile_sources();
// The source of `key`; amap for an unknown key.
const TileSource& tile_source(const std::string& key);
// The key after `key` in switching order, wrapping round (unknown: as amap).
std::string next_tile_key(const std::string& key);
// The template of `source` from `settings`: the setting when it is an http
// or https address, else the default. Other schemes are never used.
QString tile_template(const TileSource& source, const Record& settings);
// True for an http:// or https:// address with a host.
bool usable_tile_template(const QString& url_template);
// The template with {x}, {y} and {z} filled in.
QString tile_url(const QString& url_template, int z, int x, int y);

}  // namespace helin::client
