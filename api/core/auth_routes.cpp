// POST /api/login and GET /api/me.
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>

#include "api/core/core_routes.h"
#include "api/http/request_guards.h"
#include "api/http/validate.h"
#include "api/register/app_settings.h"
#include "api/register/users_table.h"
#include "api/security/account_columns.h"
#include "api/security/passwords.h"
#include "api/security/request_user.h"
#include "api/security/sign_in_limit.h"
#include "api/security/tokens.h"
#include "common/text.h"

namespace helin::core {

namespace {

// The user name is bounded as the users route bounds it, before anything
// about the try is counted: a name of megabytes made every refused try
// cost that much memory in the sign-in counts.
const Schema LoginIn = {
    text("username").required().max_chars(64),
    text("password").required(),
};

constexpr const char* kDefaultSubtitle = "社区户籍 · 专项档案 · 内网办公";

// The key the guessing limit counts an account under: its id when the name
// names one, so that "Admin" and "admin" (one account on MySQL, whose
// comparison ignores case) share one count; the name as sent otherwise.
std::string limit_key(const std::optional<Json>& row, const std::string& username) {
  return row ? "#" + as_text((*row)["id"]) : "@" + username;
}

[[noreturn]] void refuse_too_many(std::chrono::seconds wait) {
  auto minutes = (wait.count() + 59) / 60;
  throw HttpError(429, "登录失败次数过多，请" + std::to_string(minutes) + "分钟后再试");
}

// A finite number from text, or nullopt.
std::optional<double> parse_coordinate(const std::string& text) {
  std::string t = trim_copy(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The organisation block of the login reply; the starting block whenever
// the settings cannot be read.
Json login_org(const Services& services) {
  Json org = {{"village_name", ""},          {"village_code", ""},     {"display_title", APP_NAME},
              {"subtitle", kDefaultSubtitle}, {"office_lat", nullptr}, {"office_lng", nullptr},
              {"office_label", "村委会"}};
  try {
    auto rows = with_db(services.db, [](Cursor& cur) {
      return settings_of(cur, {"village_name", "village_code", "office_lat", "office_lng"});
    });
    std::string name, code, lat_text, lng_text;
    for (const auto& [k, v] : rows) {
      if (k == "village_name") name = trim_copy(v);
      else if (k == "village_code") code = trim_copy(v);
      else if (k == "office_lat") lat_text = v;
      else if (k == "office_lng") lng_text = v;
    }
    // Both coordinates or neither: one alone places nothing.
    auto lat = parse_coordinate(lat_text), lng = parse_coordinate(lng_text);
    org["village_name"] = name;
    org["village_code"] = code;
    org["display_title"] = name.empty() ? APP_NAME : name;
    org["subtitle"] = name.empty() ? kDefaultSubtitle : APP_NAME;
    if (lat && lng) {
      org["office_lat"] = *lat;
      org["office_lng"] = *lng;
    }
  } catch (const std::exception&) {
    // The login still succeeds with the starting block.
  }
  return org;
}

// The user record of the login and /api/me replies.
Json login_user(std::int64_t id, const std::string& username, const std::string& display_name,
                const std::string& role, bool is_reimburse_clerk, bool has_portal_pin) {
  return {{"id", id},     {"username", username},
          {"display_name", display_name}, {"role", role},
          {"is_reimburse_clerk", is_reimburse_clerk}, {"has_portal_pin", has_portal_pin}};
}

Reply login(const Services& services, SignInLimit& limit, const std::shared_future<std::string>& decoy,
            const Request& req) {
  Json body = validate(req.json(), LoginIn);
  const std::string username = trim_copy(body["username"].get<std::string>());
  const std::string password = body["password"].get<std::string>();  // as sent: blanks count
  const std::string& address = req.remote_address();

  auto row = with_db(services.db, [&](Cursor& cur) {
    return users_table::find_for_sign_in(cur, username);
  });
  // Counted before bcrypt runs, so a refused guess costs the server nothing.
  const std::string account = limit_key(row, username);
  if (auto wait = limit.begin(account, address)) refuse_too_many(*wait);
  bool active = row && as_int((*row)["status"]) == 1;
  std::string hash = row ? as_text((*row)["password_hash"]) : std::string();
  // Unknown and disabled accounts still pay for one bcrypt check, so the
  // reply's timing does not tell which user names exist.
  bool ok = false;
  try {
    ok = verify_password(password, active ? hash : decoy.get()) && active;
  } catch (...) {
    limit.finish(account, address, false);
    throw;
  }
  // The password has just verified against the stored hash, so it still is
  // the initial one exactly when it equals it: no second bcrypt check.
  bool must_change = ok && !services.config.admin_initial_password.empty() &&
                     password == services.config.admin_initial_password;
  // The initial password ships with every copy of the program, and the
  // server listens on every interface: from anywhere but this machine it
  // would let the whole office network in until someone changes it. A page
  // of any web site open in a browser on this machine comes from loopback
  // too, and the open CORS lets it read the token: a sign-in that carries
  // an Origin the configuration does not list counts as from afar.
  bool initial_from_afar =
      must_change && (!is_loopback_address(address) ||
                      !origin_is_listed_or_absent(req.header("Origin"), services.config.http.cors_origins));
  limit.finish(account, address, ok && !initial_from_afar);
  if (!ok) throw HttpError(400, "账号或密码错误");
  if (initial_from_afar) throw HttpError(403, "初始密码只能在本机登录，请先在本机修改密码");

  const Json& r = *row;
  std::int64_t id = as_int(r["id"]);
  std::string token = create_token(services, {{"id", id},
                                              {"username", r["username"]},
                                              {"role", r["role"]},
                                              {"token_version", r.value("token_version", Json())}});
  Json reply = {{"token", token},
                {"user", login_user(id, as_text(r["username"]), as_text(r["display_name"]), as_text(r["role"]),
                                    as_int(r.value("is_reimburse_clerk", Json())) == 1,
                                    !trim_copy(as_text(r.value("portal_pin_hash", Json()))).empty())},
                {"must_change_password", must_change},
                {"org", login_org(services)}};
  Reply out(std::move(reply));
  out.log(LogEntry{.user_id = id, .action = "login", .target_type = "user", .target_id = id});
  return out;
}

// The sign-in's failure counts and its decoy hash, kept by the App for as
// long as it serves: route_to holds its contexts by reference.
struct SignInCounts {
  std::unique_ptr<SignInLimit> limit;
  // What an unknown or disabled account's password is checked against. Made
  // on a thread of its own when the routes are registered: made at the first
  // sign-in, it had doubled that sign-in's bcrypt time.
  std::shared_future<std::string> decoy;
};

Reply login_route(const Services& services, const SignInCounts& counts, const Request& req) {
  return login(services, *counts.limit, counts.decoy, req);
}

Reply me_route(const Services& services, const Request& req) {
  RequestUser u = current_user(services, req);
  return Json{{"user", login_user(u.id, u.username, u.display_name, u.role, user_can_portal_finance(u),
                                  u.has_portal_pin)}};
}

}  // namespace

void register_auth_routes(App& app, Services& services) {
  SignInCounts& counts = app.state<SignInCounts>();
  if (!counts.limit) counts.limit = std::make_unique<SignInLimit>(services.clock);
  if (!counts.decoy.valid()) counts.decoy = std::async(std::launch::async, [] { return hash_password("decoy"); }).share();
  app.post("/api/login", route_to(login_route, services, counts), kMaxJsonBody);

  app.get("/api/me", route_to(me_route, services));
}

}  // namespace helin::core
