// Datum conversion between WGS-84 (what the register stores and the world
// imagery draws in) and GCJ-02 (the datum of the domestic satellite tiles).
// Points outside the China box are returned unchanged by both directions.
#pragma once

namespace helin::client::geo_conv {

struct LatLng {
  double lat = 0, lng = 0;
};

// Outside the box longitude 72.004..137.8347, latitude 0.8293..55.8271
// (bounds inclusive: a point on a bound is inside).
bool _out_of_china(double lat, double lng);
// The GCJ-02 point of a WGS-84 point, degrees.
LatLng wgs84_to_gcj02(double lat, double lng);
// One-step inverse: the forward shift of the given point taken off again.
// Within a few metres of the exact inverse, against a shift of hundreds.
LatLng gcj02_to_wgs84(double lat, double lng);

}  // namespace helin::client::geo_conv
