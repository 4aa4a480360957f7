// The Web Mercator projection of the XYZ tile scheme: 256-pixel tiles, tile
// column x growing east, row y growing south, 2^z tiles a side at zoom z.
#pragma once

namespace helin::client::web_mercator {

inline constexpr int TILE_SIZE = 256;
// The latitude limit of the square world (±85.05112878°).
inline constexpr double MAX_LAT = 85.0511287798066;

struct Pixel {
  double x = 0, y = 0;
};
struct Tile {
  int x = 0, y = 0;
};

// The world pixel of a point at `zoom` (latitude clamped to ±MAX_LAT).
Pixel world_pixel(double lat, double lng, int zoom);
// The point of a world pixel at `zoom`: {lat, lng} in x and y.
void lat_lng_of(const Pixel& p, int zoom, double& lat, double& lng);
// The tile holding the point at `zoom`, inside 0..2^zoom-1 on both axes.
Tile tile_of(double lat, double lng, int zoom);

}  // namespace helin::client::web_mercator
