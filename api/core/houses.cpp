// House routes: the paged list, the map list, create, update, the position
// update and delete. Houses hold no personal data: nothing is masked.
#include <charconv>
#include <cmath>

#include "api/app/config.h"
#include "api/core/houses.h"
#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/store/schema_upkeep.h"

namespace helin::core {

namespace {

const char* const kHouseText[] = {"building", "unit", "room_no", "address", "remark"};

// A coordinate as the bodies take it: null, empty or unreadable text gives
// null (no refusal); a number or numeric text gives the number.
Json coordinate(const Json& v) {
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_boolean()) {
    d = v.get<bool>() ? 1 : 0;
  } else if (v.is_string()) {
    std::string s = trim_copy(v.get<std::string>());
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return nullptr;
  } else {
    return nullptr;
  }
  return std::isfinite(d) ? Json(d) : Json();
}

Json body_object(const Request& req) {
  const Json& raw = req.json();
  if (!raw.is_object())
    throw HttpError(422, Json::array({{{"loc", {"body"}}, {"msg", "value is not a valid dict"}, {"type", "type_error.dict"}}}));
  return raw;
}

// HouseIn: text fields stored as sent (absent or null: empty), lat and lng
// converted as coordinates.
Json house_in(const Request& req) {
  Json raw = body_object(req);
  Json out = Json::object();
  for (const char* f : kHouseText) {
    auto it = raw.find(f);
    if (it == raw.end() || it->is_null()) {
      out[f] = "";
    } else if (it->is_string()) {
      out[f] = *it;
    } else {
      throw HttpError(422, Json::array({{{"loc", {"body", f}}, {"msg", "str type expected"}, {"type", "type_error.str"}}}));
    }
  }
  out["lat"] = coordinate(raw.value("lat", Json()));
  out["lng"] = coordinate(raw.value("lng", Json()));
  return out;
}

// Shortest round-trip decimal, a whole number with one decimal place (28.0).
std::string coordinate_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

void ensure_house_coords(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) {
    add_missing_columns(cur, "houses", {{"lat", "`lat` DECIMAL(10,7) NULL COMMENT '纬度' AFTER `remark`"}});
    add_missing_columns(cur, "houses", {{"lng", "`lng` DECIMAL(10,7) NULL COMMENT '经度' AFTER `lat`"}});
  } else {
    add_missing_columns(cur, "houses", {{"lat", "lat REAL"}, {"lng", "lng REAL"}});
  }
}

SchemaOnce house_coords{ensure_house_coords};

bool flag_query(const Request& req, const std::string& name) {
  std::string v = trim_copy(req.query_or(name, ""));
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v.empty() || v == "false" || v == "0" || v == "no" || v == "off" || v == "n" || v == "f") return false;
  if (v == "true" || v == "1" || v == "yes" || v == "on" || v == "y" || v == "t") return true;
  throw HttpError(422, Json::array({{{"loc", {"query", name}}, {"msg", "value could not be parsed to a boolean"},
                                     {"type", "type_error.bool"}}}));
}

void require_house(Cursor& cur, std::int64_t hid) {
  if (!cur.execute("SELECT id FROM houses WHERE id = %s", {hid}).fetchone()) throw HttpError(404, "房屋不存在");
}

}  // namespace

// The position columns never fail a request.
void ensure_house_columns(const Services& s) {
  try {
    house_coords.ensure(s);
  } catch (const std::exception&) {
  }
}

Json list_houses(Cursor& cur, const std::string& q, const std::string& building, std::int64_t offset,
                 std::int64_t limit) {
  std::string where = "1 = 1";
  Args args;
  if (std::string t = trim_copy(q); !t.empty()) {
    where += " AND (building LIKE %s OR unit LIKE %s OR room_no LIKE %s OR address LIKE %s)";
    args.insert(args.end(), 4, contains_pattern(t));
  }
  if (std::string t = trim_copy(building); !t.empty()) {
    where += " AND building LIKE %s";
    args.push_back(contains_pattern(t));
  }
  auto count = cur.execute("SELECT COUNT(*) AS n FROM houses WHERE " + where, args).fetchone();
  args.push_back(limit);
  args.push_back(offset);
  auto items = cur.execute("SELECT * FROM houses WHERE " + where + " ORDER BY id DESC LIMIT %s OFFSET %s", args).fetchall();
  return {{"total", count ? as_int((*count)["n"]) : 0}, {"items", items}};
}

void register_house_routes(App& app, Services& services) {
  Services& s = services;

  app.get("/api/houses", [&s](Request& req) -> Reply {
    s.current_user(req);
    Paging paged = paging(req, 20, 500);
    std::string q = req.query_or("q", ""), building = req.query_or("building", "");
    ensure_house_columns(s);
    return with_db(s.db, [&](Cursor& cur) { return list_houses(cur, q, building, paged.offset(), paged.page_size); });
  });

  app.get("/api/houses/map", [&s](Request& req) -> Reply {
    s.current_user(req);
    bool marked_only = flag_query(req, "marked_only");
    ensure_house_columns(s);
    return with_db(s.db, [&](Cursor& cur) {
      const std::string cols = "SELECT id, building, unit, room_no, address, remark, lat, lng FROM houses ";
      const std::string order = " ORDER BY building, unit, room_no, id";
      if (marked_only) {
        auto items = cur.execute(cols + "WHERE lat IS NOT NULL AND lng IS NOT NULL" + order + " LIMIT 3000").fetchall();
        auto all = cur.execute("SELECT COUNT(*) AS n FROM houses").fetchone();
        std::int64_t marked = static_cast<std::int64_t>(items.size());
        return Json{{"total", all ? as_int((*all)["n"]) : 0}, {"marked", marked}, {"items", std::move(items)}};
      }
      auto items = cur.execute(cols + order + " LIMIT 5000").fetchall();
      std::int64_t marked = 0;
      for (const Json& h : items) marked += !h["lat"].is_null() && !h["lng"].is_null();
      std::int64_t total = static_cast<std::int64_t>(items.size());
      return Json{{"total", total}, {"marked", marked}, {"items", std::move(items)}};
    });
  });

  app.post("/api/houses", [&s](Request& req) -> Reply {
    auto user = s.require_write(req);
    Json h = house_in(req);
    ensure_house_columns(s);
    std::int64_t id = with_db(s.db, [&](Cursor& cur) {
      return cur
          .execute("INSERT INTO houses (building, unit, room_no, address, remark, lat, lng) VALUES (%s, %s, %s, %s, %s, %s, %s)",
                   {h["building"], h["unit"], h["room_no"], h["address"], h["remark"], h["lat"], h["lng"]})
          .lastrowid();
    });
    std::string detail = h["address"].get<std::string>().empty() ? h["room_no"].get<std::string>() : h["address"].get<std::string>();
    return Reply(Json{{"id", id}}).log({user.id, "create", "house", id, detail});
  });

  app.put("/api/houses/{hid:int}", [&s](Request& req) -> Reply {
    auto user = s.require_write(req);
    std::int64_t hid = req.int_param("hid");
    Json h = house_in(req);
    ensure_house_columns(s);
    with_db(s.db, [&](Cursor& cur) {
      require_house(cur, hid);
      cur.execute(
          "UPDATE houses SET building = %s, unit = %s, room_no = %s, address = %s, remark = %s, lat = %s, lng = %s "
          "WHERE id = %s",
          {h["building"], h["unit"], h["room_no"], h["address"], h["remark"], h["lat"], h["lng"], hid});
    });
    return Reply(Json{{"ok", true}}).log({user.id, "update", "house", hid, ""});
  });

  app.put("/api/houses/{hid:int}/location", [&s](Request& req) -> Reply {
    auto user = s.require_write(req);
    std::int64_t hid = req.int_param("hid");
    Json raw = body_object(req);
    Json lat = coordinate(raw.value("lat", Json())), lng = coordinate(raw.value("lng", Json()));
    if (!lat.is_null() && std::fabs(lat.get<double>()) > 90) throw HttpError(400, "纬度无效");
    if (!lng.is_null() && std::fabs(lng.get<double>()) > 180) throw HttpError(400, "经度无效");
    if (lat.is_null() != lng.is_null()) throw HttpError(400, "经纬度需同时填写或同时清空");
    ensure_house_columns(s);
    auto stored = with_db(s.db, [&](Cursor& cur) {
      require_house(cur, hid);
      cur.execute("UPDATE houses SET lat = %s, lng = %s WHERE id = %s", {lat, lng, hid});
      return *cur.execute("SELECT lat, lng FROM houses WHERE id = %s", {hid}).fetchone();
    });
    std::string detail = lat.is_null() ? "clear" : coordinate_text(lat.get<double>()) + "," + coordinate_text(lng.get<double>());
    return Reply(Json{{"ok", true}, {"lat", stored["lat"]}, {"lng", stored["lng"]}})
        .log({user.id, "locate", "house", hid, detail});
  });

  app.del("/api/houses/{hid:int}", [&s](Request& req) -> Reply {
    auto user = s.require_write(req);
    std::int64_t hid = req.int_param("hid");
    with_db(s.db, [&](Cursor& cur) {
      require_house(cur, hid);
      cur.execute("DELETE FROM houses WHERE id = %s", {hid});
    });
    return Reply(Json{{"ok", true}}).log({user.id, "delete", "house", hid, ""});
  });
}

}  // namespace helin::core
