/*
 * Shifts points between the two datums. The forward direction computes an offset in metres from
 * the distance to 105 E, 35 N and turns it into degrees with the ellipsoid's radii at that
 * latitude. The inverse reuses the forward direction.
 */
#include "client/map/geo_conv.h"

#include <cmath>

namespace helin::client::geo_conv {

namespace {

// The Krasovsky ellipsoid the datum is built on.
constexpr double kSemiMajor = 6378245.0;
constexpr double kEccSquared = 0.006693421622965943;
constexpr double kPi = 3.14159265358979323846;

double shift_lat(double x, double y) {
  double t = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
  t += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  t += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
  t += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
  return t;
}

double shift_lng(double x, double y) {
  double t = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
  t += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  t += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
  t += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
  return t;
}

}  // namespace

bool _out_of_china(double lat, double lng) {
  // The ranges are negated as a whole so that NaN, which fails every comparison, counts as
  // outside.
  return !(lng >= 72.004 && lng <= 137.8347) || !(lat >= 0.8293 && lat <= 55.8271);
}

LatLng wgs84_to_gcj02(double lat, double lng) {
  if (_out_of_china(lat, lng)) return {lat, lng};
  const double x = lng - 105.0, y = lat - 35.0;
  const double r = lat / 180.0 * kPi;
  const double m = 1 - kEccSquared * std::sin(r) * std::sin(r);
  const double s = std::sqrt(m);
  // The divisor is the length of one degree of latitude in metres. At 35 N, 105 E the shifts are
  // -100 m and 300 m, which give about -0.0009 and 0.0033 degrees.
  const double d_lat = shift_lat(x, y) * 180.0 / ((kSemiMajor * (1 - kEccSquared)) / (m * s) * kPi);
  const double d_lng = shift_lng(x, y) * 180.0 / (kSemiMajor / s * std::cos(r) * kPi);
  return {lat + d_lat, lng + d_lng};
}

LatLng gcj02_to_wgs84(double lat, double lng) {
  if (_out_of_china(lat, lng)) return {lat, lng};
  const LatLng g = wgs84_to_gcj02(lat, lng);
  // This is lat - (g.lat - lat): 30.000 with a forward result of 30.002 gives 29.998.
  return {2 * lat - g.lat, 2 * lng - g.lng};
}

}  // namespace helin::client::geo_conv
