/*
 * Converts between latitude and longitude, world pixels and tile numbers, all scaled by the
 * world's width at the zoom.
 */
#include "client/map/web_mercator.h"

#include <algorithm>
#include <cmath>

namespace helin::client::web_mercator {

namespace {
constexpr double kPi = 3.14159265358979323846;
double world_size(int zoom) { return TILE_SIZE * std::ldexp(1.0, zoom); }
}  // namespace

Pixel world_pixel(double lat, double lng, int zoom) {
  const double size = world_size(zoom);
  // Towards a pole the tangent below grows without bound; the clamp keeps y finite.
  const double r = std::clamp(lat, -MAX_LAT, MAX_LAT) * kPi / 180.0;
  // At zoom 0 the point (0, 0) gives x = y = 128.
  return {(lng + 180.0) / 360.0 * size, (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * size};
}

void lat_lng_of(const Pixel& p, int zoom, double& lat, double& lng) {
  const double size = world_size(zoom);
  lng = p.x / size * 360.0 - 180.0;
  const double n = kPi * (1.0 - 2.0 * p.y / size);
  lat = std::atan(std::sinh(n)) * 180.0 / kPi;
}

Tile tile_of(double lat, double lng, int zoom) {
  const Pixel p = world_pixel(lat, lng, zoom);
  const int last = (1 << zoom) - 1;
  // Longitude 180 at zoom 1 gives x = 512, column 2, cut to 1.
  return {std::clamp(static_cast<int>(std::floor(p.x / TILE_SIZE)), 0, last),
          std::clamp(static_cast<int>(std::floor(p.y / TILE_SIZE)), 0, last)};
}

}  // namespace helin::client::web_mercator
