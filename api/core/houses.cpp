// House routes: the paged list, the map list, create, update, the position
// update and delete. Houses hold no personal data: nothing is masked. The
// statements are the houses table's (houses_table.h); the lists are read
// here.
#include "api/core/houses.h"

#include <charconv>
#include <cmath>

#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/houses_table.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin::core {

namespace {

// HouseIn: text stored as sent (absent or null: empty), a coordinate that
// cannot be read as a number taken as none. Bounds follow the columns.
const Schema HouseIn = {
    text("building").as_sent().max_chars(64),
    text("unit").as_sent().max_chars(32),
    text("room_no").as_sent().max_chars(32),
    text("address").as_sent().max_chars(255),
    text("remark").as_sent().max_chars(500),
    number("lat").lenient().decimal(10, 7),
    number("lng").lenient().decimal(10, 7),
};
// The position route checks the ranges itself, in its own words.
const Schema HouseLocationIn = {
    number("lat").lenient(),
    number("lng").lenient(),
};

// Shortest round-trip decimal, a whole number with one decimal place (28.0).
std::string coordinate_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The position columns of registers made before them.
SchemaOnce house_coords{upkeep::houses_table};

// --- statements ---

void require_house(Cursor& cur, std::int64_t hid) {
  if (!houses_table::exists(cur, hid)) throw HttpError(404, "房屋不存在");
}

Args house_values(const Json& h) {
  return {h["building"], h["unit"], h["room_no"], h["address"], h["remark"], h["lat"], h["lng"]};
}

// {total, marked, items}: with `marked_only`, up to 3000 houses with both
// coordinates and the count of all houses; else up to 5000 houses and the
// number returned.
Json houses_for_map(Cursor& cur, bool marked_only) {
  if (marked_only) {
    auto items = houses_table::by_place(cur, 3000, true);
    auto all = houses_table::count(cur);
    auto marked = static_cast<std::int64_t>(items.size());
    return Json{{"total", all.value_or(0)}, {"marked", marked}, {"items", std::move(items)}};
  }
  auto items = houses_table::by_place(cur, 5000, false);
  std::int64_t marked = 0;
  for (const Json& h : items) marked += !h["lat"].is_null() && !h["lng"].is_null();
  auto total = static_cast<std::int64_t>(items.size());
  return Json{{"total", total}, {"marked", marked}, {"items", std::move(items)}};
}

std::int64_t insert_house(Cursor& cur, const Json& h) {
  return houses_table::insert_form(cur, house_values(h));
}

void update_house(Cursor& cur, std::int64_t hid, const Json& h) {
  require_house(cur, hid);
  houses_table::update_form(cur, hid, house_values(h));
}

// The position as stored afterwards: {lat, lng}.
Json set_house_location(Cursor& cur, std::int64_t hid, const Json& lat, const Json& lng) {
  require_house(cur, hid);
  return houses_table::set_location(cur, hid, lat, lng);
}

void delete_house(Cursor& cur, std::int64_t hid) {
  require_house(cur, hid);
  houses_table::remove(cur, hid);
}

// --- routes ---

Reply house_list_route(const Services& s, Request& req) {
  current_user(s, req);
  Paging page = paging(req, 20, 500);
  std::string q = req.query_or("q", ""), building = req.query_or("building", "");
  return with_db(s.db, [&](Cursor& cur) { return list_houses(cur, q, building, page); });
}

Reply house_map_route(const Services& s, Request& req) {
  current_user(s, req);
  bool marked_only = query_flag(req, "marked_only", false);
  return with_db(s.db, [&](Cursor& cur) { return houses_for_map(cur, marked_only); });
}

Reply house_create_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  Json h = validate(req.json(), HouseIn);
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return insert_house(cur, h); });
  std::string detail = h["address"].get<std::string>().empty() ? h["room_no"].get<std::string>() : h["address"].get<std::string>();
  return Reply(Json{{"id", id}}).log({user.id, "create", "house", id, detail});
}

Reply house_update_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  Json h = validate(req.json(), HouseIn);
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_house(cur, hid, h); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "house", hid, ""});
}

Reply house_location_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  Json pos = validate(req.json(), HouseLocationIn);
  const Json &lat = pos["lat"], &lng = pos["lng"];
  if (!lat.is_null() && std::fabs(lat.get<double>()) > 90) throw HttpError(400, "纬度无效");
  if (!lng.is_null() && std::fabs(lng.get<double>()) > 180) throw HttpError(400, "经度无效");
  if (lat.is_null() != lng.is_null()) throw HttpError(400, "经纬度需同时填写或同时清空");
  Json stored =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return set_house_location(cur, hid, lat, lng); });
  std::string detail = lat.is_null() ? "clear" : coordinate_text(lat.get<double>()) + "," + coordinate_text(lng.get<double>());
  return Reply(Json{{"ok", true}, {"lat", stored["lat"]}, {"lng", stored["lng"]}})
      .log({user.id, "locate", "house", hid, detail});
}

Reply house_delete_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  // Under the lock of the household saves that name a house.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { delete_house(cur, hid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "house", hid, ""});
}

}  // namespace

Json list_houses(Cursor& cur, const std::string& q, const std::string& building, const Paging& page) {
  auto found = houses_table::list_page(cur, q, building, page);
  return {{"total", found.total}, {"items", std::move(found.rows)}};
}

void register_house_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/houses", route_to(house_list_route, s));
  app.get("/api/houses/map", route_to(house_map_route, s));
  app.post("/api/houses", route_to(house_create_route, s));
  app.put("/api/houses/{hid:int}", route_to(house_update_route, s));
  app.put("/api/houses/{hid:int}/location", route_to(house_location_route, s));
  app.del("/api/houses/{hid:int}", route_to(house_delete_route, s));
}

}  // namespace helin::core
