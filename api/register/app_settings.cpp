/*
 * Reads and writes key and value settings on the caller's cursor and derives typed values from
 * them. Numbers must parse as a whole; a stored text that does not leads to a default or to null,
 * not to an error.
 */
#include "api/register/app_settings.h"

#include <cmath>
#include <optional>

#include "api/http/config.h"
#include "api/store/sql_text.h"
#include "common/text.h"

namespace helin {

std::string get_setting(Cursor& cur, const std::string& key, const std::string& fallback) {
  auto row = cur.execute("SELECT v FROM app_settings WHERE k = %s", {key}).fetchone();
  if (!row) return fallback;
  std::string v = as_text((*row)["v"]);
  return v.empty() ? fallback : v;
}

std::vector<std::pair<std::string, std::string>> settings_of(Cursor& cur, const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, std::string>> out;
  // No keys, no query: MySQL refuses an IN list without entries.
  if (keys.empty()) return out;
  Args args(keys.begin(), keys.end());
  for (const Json& r : cur.execute("SELECT k, v FROM app_settings WHERE k IN " + placeholders(args.size()), args)
                           .fetchall())
    out.emplace_back(as_text(r.value("k", Json())), as_text(r.value("v", Json())));
  return out;
}

void set_setting(Cursor& cur, const std::string& key, const std::string& value) {
  // The update branch depends on a unique key over `k`; without one, each call would add another
  // row.
  cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s) ON DUPLICATE KEY UPDATE v = VALUES(v)", {key, value});
}

namespace {

// The whole text as a finite number, else nullopt.
std::optional<double> read_number(const std::string& raw) {
  std::string s = trim_copy(raw);
  if (s.empty()) return std::nullopt;
  try {
    size_t used = 0;
    double d = std::stod(s, &used);
    // stod also accepts "inf", "nan" and a numeric start such as "30.5N"; all three are turned
    // away here.
    if (used != s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::int64_t backup_interval_hours(Cursor& cur) {
  std::string raw = trim_copy(get_setting(cur, "backup_interval_hours"));
  // Twelve digits stay far inside 64 bits, so stoll cannot overflow. A sign, a decimal point or a
  // thirteenth digit gives 24.
  bool digits = !raw.empty() && raw.size() <= 12;
  for (char c : raw) digits = digits && c >= '0' && c <= '9';
  return digits ? std::stoll(raw) : 24;
}

Json org_record(Cursor& cur) {
  std::string name = trim_copy(get_setting(cur, "village_name"));
  Json lat = nullptr, lng = nullptr;
  auto la = read_number(get_setting(cur, "office_lat"));
  auto lo = read_number(get_setting(cur, "office_lng"));
  // A position stored by other means that is unreadable or out of bounds is
  // served as no position rather than breaking the login page.
  if (la && lo && *la >= -90 && *la <= 90 && *lo >= -180 && *lo <= 180) {
    lat = *la;
    lng = *lo;
  }
  // With a village name stored, the name is the title and APP_NAME the subtitle; without one,
  // APP_NAME moves up and a fixed line takes its place.
  return {{"village_name", name},
          {"village_code", trim_copy(get_setting(cur, "village_code"))},
          {"village_intro", trim_copy(get_setting(cur, "village_intro"))},
          {"display_title", name.empty() ? std::string(APP_NAME) : name},
          {"subtitle", name.empty() ? std::string("社区户籍 · 专项档案 · 内网办公") : std::string(APP_NAME)},
          {"office_lat", lat},
          {"office_lng", lng},
          {"office_label", "村委会"}};
}

}  // namespace helin
