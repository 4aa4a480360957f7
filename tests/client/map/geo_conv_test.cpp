// The datum conversion, the tile numbering and the tile sources. The
// expected points were computed apart from this code (an independent
// script of the same formulas).
#include "client/map/geo_conv.h"
#include "client/map/tile_sources.h"
#include "client/map/web_mercator.h"

#include <cmath>

#include <gtest/gtest.h>

namespace helin::client {
namespace {

// Metres between two nearby points (equirectangular, enough at this scale).
double metres(const geo_conv::LatLng& a, const geo_conv::LatLng& b) {
  // A degree of longitude shrinks with the cosine of the latitude, so dx is scaled at the mean
  // latitude and dy is not. A step of 0.001 degree in latitude comes to about 111 m.
  const double r = 6371000.0, rad = 3.14159265358979323846 / 180.0;
  const double dx = (b.lng - a.lng) * rad * std::cos((a.lat + b.lat) / 2 * rad), dy = (b.lat - a.lat) * rad;
  return r * std::hypot(dx, dy);
}

TEST(GeoConv, ShiftsPointsInsideChinaAsComputedApart) {
  struct Case {
    double lat, lng, want_lat, want_lng;
  };
  const Case cases[] = {
      {30.5728, 104.0668, 30.570346141, 104.069305477},
      {39.9042, 116.4074, 39.905603343, 116.413642254},
      {28.2, 112.9, 28.196462283, 112.905400970},
      // Exactly on the box's corners: inside, so shifted.
      {0.8293, 72.004, 0.830562768, 72.007709103},
      {55.8271, 137.8347, 55.829618112, 137.843728550},
  };
  // The tolerance of 1e-6 degree is about 0.1 m on the ground, far below the shift itself. The
  // first point moves by about 363 m, and the check for more than 100 m fails at once if a
  // conversion hands its input back.
  for (const Case& c : cases) {
    const auto g = geo_conv::wgs84_to_gcj02(c.lat, c.lng);
    EXPECT_NEAR(g.lat, c.want_lat, 1e-6) << c.lat << "," << c.lng;
    EXPECT_NEAR(g.lng, c.want_lng, 1e-6) << c.lat << "," << c.lng;
    EXPECT_GT(metres({c.lat, c.lng}, g), 100.0);
  }
  // Where villages are, the one-step inverse comes back within 2 m of a
  // shift of hundreds (far out at the box's corners its error grows).
  for (const Case& c : {cases[0], cases[1], cases[2]}) {
    const auto g = geo_conv::wgs84_to_gcj02(c.lat, c.lng);
    EXPECT_LT(metres({c.lat, c.lng}, geo_conv::gcj02_to_wgs84(g.lat, g.lng)), 2.0) << c.lat << "," << c.lng;
  }
}

TEST(GeoConv, LeavesPointsOutsideTheBoxUnchanged) {
  // The first point lies far to the west. The other four lie 0.0001 degree beyond one edge each,
  // so a bound that is slightly off, or compared the wrong way round, shows up here.
  const double outside[][2] = {{30.5728, 10.0}, {0.8292, 100.0}, {55.8272, 100.0}, {30.0, 72.0039}, {30.0, 137.8348}};
  for (const auto& p : outside) {
    EXPECT_TRUE(geo_conv::_out_of_china(p[0], p[1])) << p[0] << "," << p[1];
    const auto g = geo_conv::wgs84_to_gcj02(p[0], p[1]);
    const auto w = geo_conv::gcj02_to_wgs84(p[0], p[1]);
    // Exact equality is meant: outside the box the input has to come back untouched, without a
    // round trip through arithmetic.
    EXPECT_EQ(g.lat, p[0]);
    EXPECT_EQ(g.lng, p[1]);
    EXPECT_EQ(w.lat, p[0]);
    EXPECT_EQ(w.lng, p[1]);
  }
  EXPECT_FALSE(geo_conv::_out_of_china(0.8293, 72.004));
  EXPECT_FALSE(geo_conv::_out_of_china(55.8271, 137.8347));
}

TEST(WebMercator, NumbersTilesOfKnownPoints) {
  struct Case {
    double lat, lng;
    int zoom, x, y;
  };
  // The column is the whole part of (lng + 180) / 360 * 2^zoom. For 104.0668 at zoom 15 that is
  // 25856.39, so 25856. The point 0, 0 at zoom 1 lies where four tiles meet and belongs to the one
  // right of and below it.
  const Case cases[] = {
      {30.5728, 104.0668, 15, 25856, 13458},
      {39.9042, 116.4074, 10, 843, 388},
      {51.4779, -0.0015, 16, 32767, 21801},
      {-33.8568, 151.2153, 12, 3768, 2457},
      {0.0, 0.0, 1, 1, 1},
      {89.9, 179.9999, 3, 7, 0},  // clamped into the square world
  };
  for (const Case& c : cases) {
    const auto t = web_mercator::tile_of(c.lat, c.lng, c.zoom);
    EXPECT_EQ(t.x, c.x) << c.lat << "," << c.lng;
    EXPECT_EQ(t.y, c.y) << c.lat << "," << c.lng;
    double lat = 0, lng = 0;
    web_mercator::lat_lng_of(web_mercator::world_pixel(c.lat, c.lng, c.zoom), c.zoom, lat, lng);
    EXPECT_NEAR(lng, c.lng, 1e-9);
    // A latitude beyond the limit is clamped on the way in and cannot come back, so 89.9 is
    // checked for its longitude alone.
    if (std::fabs(c.lat) < web_mercator::MAX_LAT) {
      EXPECT_NEAR(lat, c.lat, 1e-9);
    }
  }
}

TEST(TileSources, SwitchInOrderAndUseOnlyWebAddresses) {
  EXPECT_EQ(next_tile_key("amap"), "esri");
  EXPECT_EQ(next_tile_key("esri"), "google");
  EXPECT_EQ(next_tile_key("google"), "amap");
  // An unknown key counts as "amap", so its successor is "esri".
  EXPECT_EQ(next_tile_key("nonsense"), "esri");
  EXPECT_EQ(tile_source("esri").max_zoom, 19);
  EXPECT_EQ(tile_source("google").max_zoom, 20);
  EXPECT_EQ(tile_source("x").key, std::string("amap"));
  // This address takes the row before the column: x 25856 and y 13458 end up as 13458/25856.
  EXPECT_EQ(tile_url(TILE_ESRI, 15, 25856, 13458),
            "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/15/13458/25856");
  const TileSource& amap = tile_source("amap");
  const struct {
    const char* stored;
    QString used;
  } cases[] = {
      {"http://127.0.0.1:8/appmaptile?x={x}&y={y}&z={z}", "http://127.0.0.1:8/appmaptile?x={x}&y={y}&z={z}"},
      {"file:///etc/passwd?{x}{y}{z}", TILE_AMAP},
      {"ftp://host/{z}/{x}/{y}", TILE_AMAP},
      {"", TILE_AMAP},
      {"https:///no-host/{z}", TILE_AMAP},
  };
  // A stored address that is refused gives way to the built-in one, so a bad setting still leaves
  // a usable template.
  for (const auto& c : cases) EXPECT_EQ(tile_template(amap, Record{{"tile_amap_url", c.stored}}), c.used) << c.stored;
  EXPECT_EQ(tile_template(amap, Record::object()), TILE_AMAP);
}

}  // namespace
}  // namespace helin::client
