// Administration: the village record, the caller's own password, the
// security status and the token-signing secret. The backups, restore and
// clearing are in backups.cpp, the offline snapshot in offline_snapshot.cpp.
#include "api/routes/village_admin.h"

#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>

#include "api/http/validate.h"
#include "api/register/app_settings.h"
#include "api/register/own_account.h"
#include "api/security/account_columns.h"
#include "api/security/passwords.h"
#include "api/security/request_user.h"
#include "api/security/signing_secret.h"
#include "api/security/tokens.h"
#include "common/text.h"

namespace helin::village_admin {

namespace {

const Schema PasswordIn = {
    text("old_password").required(),
    text("new_password").required().min_chars(6),
};
const Schema JwtIn = {
    text("secret").required().min_chars(kMinSetSecretChars),
};
// The stored settings are text of any length; the route cuts the code and
// the introduction to their lengths itself.
const Schema VillageIn = {
    // A name of blanks passes the body rule and is refused as "请填写村名".
    text("village_name").required().keep_blank().min_chars(1).max_chars(80),
    text("village_code"),
    text("village_intro"),
    number("office_lat"),
    number("office_lng"),
};

constexpr const char* kRotatedPrefix = "VfwtpXob@";

// "28.2" -> "28.2000000": the stored form of an office coordinate.
std::string seven_decimals(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.7f", v);
  return buf;
}

// 24 random bytes in the unpadded URL-safe Base64 alphabet (32 characters).
std::string random_token_text() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source");
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  return out;
}

std::string stored_password_hash(Cursor& cur, std::int64_t user_id) {
  return own_account::password_hash(cur, user_id);
}

Reply update_org(const Services& s, const Request& req) {
  RequestUser user = require_admin(s, req);
  Json in = validate(req.json(), VillageIn);
  std::string name = trim_copy(as_text(in["village_name"]));
  if (name.empty()) throw HttpError(400, "请填写村名");
  std::string code = utf8_prefix(trim_copy(as_text(in["village_code"])), 40);
  std::string intro = utf8_prefix(trim_copy(as_text(in["village_intro"])), 2000);
  const Json &lat = in["office_lat"], &lng = in["office_lng"];
  if (lat.is_null() != lng.is_null()) throw HttpError(400, "村委会经纬度需同时填写或同时清空");
  bool has_pos = !lat.is_null();
  if (has_pos && (lat.get<double>() < -90 || lat.get<double>() > 90 || lng.get<double>() < -180 ||
                  lng.get<double>() > 180))
    throw HttpError(400, "村委会坐标无效");
  Json rec = with_db(s.db, [&](Cursor& cur) {
    set_setting(cur, "village_name", name);
    set_setting(cur, "village_code", code);
    set_setting(cur, "village_intro", intro);
    set_setting(cur, "office_lat", has_pos ? seven_decimals(lat.get<double>()) : "");
    set_setting(cur, "office_lng", has_pos ? seven_decimals(lng.get<double>()) : "");
    return org_record(cur);
  });
  rec["ok"] = true;
  std::string office = has_pos ? as_text(lat) + "," + as_text(lng) : "clear";
  return Reply(rec).log({user.id, "update", "settings", nullptr, "village_name=" + name + ";office=" + office});
}

Reply change_my_password(const Services& s, const Request& req) {
  RequestUser user = current_user(s, req);
  Json in = validate(req.json(), PasswordIn);
  std::string old_pw = in["old_password"], new_pw = in["new_password"];
  check_new_password(new_pw, "new_password");
  // bcrypt runs outside any block, so a slow check holds no connection open.
  std::string hash = with_db(s.db, [&](Cursor& cur) { return stored_password_hash(cur, user.id); });
  if (hash.empty() || !verify_password(old_pw, hash)) throw HttpError(400, "原密码不正确");
  if (new_pw == old_pw) throw HttpError(400, "新密码不能与原密码相同");
  if (new_pw == s.config.admin_initial_password) throw HttpError(400, "请勿使用默认弱密码");
  std::string new_hash = hash_password(new_pw);
  std::optional<Json> account = with_db(s.db, [&](Cursor& cur) -> std::optional<Json> {
    // Only over the hash that was checked: a change made meanwhile wins.
    // The raised version ends every session opened under the old password.
    if (own_account::replace_password_hash(cur, user.id, hash, new_hash) <= 0) return std::nullopt;
    return read_token_account(cur, user.id);
  });
  if (!account) throw HttpError(400, "原密码不正确");
  // This session goes on under a token of the new version.
  return Reply(Json{{"ok", true}, {"token", create_token(s, *account)}})
      .log({user.id, "update", "user", user.id, "change_password"});
}

Json security_status(const Services& s, const RequestUser& user) {
  std::string hash;
  Json out = with_db(s.db, [&](Cursor& cur) {
    hash = stored_password_hash(cur, user.id);
    return Json{{"jwt_customized", meets_secret_rules(get_setting(cur, "jwt_secret"))},
                {"last_backup_at", get_setting(cur, "last_backup_at")},
                {"backup_interval_hours", backup_interval_hours(cur)}};
  });
  const std::string& initial = s.config.admin_initial_password;
  out["must_change_password"] = !initial.empty() && !hash.empty() && verify_password(initial, hash);
  return out;
}

// Stores the secret and makes it current once the store has it, so a failed
// write never leaves the server signing with a secret that a restart loses.
void install_secret(const Services& s, const std::string& secret) {
  with_db(s.db, [&](Cursor& cur) { set_setting(cur, "jwt_secret", secret); });
  s.secret->set(secret);
}

Reply update_jwt(const Services& s, const Request& req) {
  RequestUser user = require_admin(s, req);
  Json in = validate(req.json(), JwtIn);
  std::string secret = trim_copy(as_text(in["secret"]));
  if (auto refusal = secret_refusal(secret)) throw HttpError(400, *refusal);
  install_secret(s, secret);
  return Reply(Json{{"ok", true}, {"hint", "新密钥已生效，已签发令牌将在过期后失效"}})
      .log({user.id, "update", "settings", nullptr, "jwt_secret"});
}

// The new secret is neither answered nor logged: a signing secret never
// leaves the server.
Reply rotate_jwt(const Services& s, const RequestUser& user) {
  install_secret(s, kRotatedPrefix + random_token_text());
  return Reply(Json{{"ok", true}}).log({user.id, "update", "settings", nullptr, "jwt_rotate"});
}

Reply org_route(const Services& s, const Request&) {
  return with_db(s.db, [](Cursor& cur) { return org_record(cur); });
}

Reply security_status_route(const Services& s, const Request& req) { return security_status(s, current_user(s, req)); }

Reply rotate_jwt_route(const Services& s, const Request& req) { return rotate_jwt(s, require_admin(s, req)); }

}  // namespace

void register_routes(App& app, Services& services) {
  std::error_code ec;
  std::filesystem::create_directories(services.config.backup_dir, ec);  // a failure is ignored
  const Services& s = services;

  app.get("/api/org", route_to(org_route, s));
  app.put("/api/org", route_to(update_org, s));
  app.post("/api/me/password", route_to(change_my_password, s));
  app.get("/api/security/status", route_to(security_status_route, s));
  app.put("/api/security/jwt", route_to(update_jwt, s));
  app.post("/api/security/jwt/rotate", route_to(rotate_jwt_route, s));
}

}  // namespace helin::village_admin
