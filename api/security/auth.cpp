// Tokens and the request dependencies: who is asking and what they may do.
//
// Both token kinds are HS256 JSON Web Tokens under the process-wide secret,
// read from Services::secret at each use so a rotated secret takes effect on
// the next request. The kinds are kept apart by the `typ` claim: an access
// token carries none and is refused where an unlock token is asked for, an
// unlock token carries "portal_unlock" and never signs a user in. Each
// carries the account's version of its kind (`ver`, `pv`; absent: 0), so a
// password change, a reset, a disabled account or a new PIN ends every
// token made before it rather than leaving it good for its whole lifetime.
#include <jwt.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "common/text.h"

namespace helin {

namespace {

constexpr std::int64_t kAccessTokenSeconds = 72 * 3600;
constexpr std::int64_t kUnlockTokenSeconds = 4 * 3600;
constexpr const char* kUnlockType = "portal_unlock";

using JwtPtr = std::unique_ptr<jwt_t, decltype(&jwt_free)>;

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::int64_t expiry_in(std::int64_t seconds) { return static_cast<std::int64_t>(now_seconds()) + seconds; }

// A signed HS256 token carrying `claims`. Throws when the library refuses
// (an empty secret among others): no unsigned token ever leaves here.
std::string sign_hs256(const Json& claims, const std::string& secret) {
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) throw std::runtime_error("jwt_new failed");
  JwtPtr jwt(raw, jwt_free);
  if (jwt_add_grants_json(jwt.get(), claims.dump().c_str()) != 0) throw std::runtime_error("jwt claims refused");
  if (jwt_set_alg(jwt.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(secret.data()),
                  static_cast<int>(secret.size())) != 0)
    throw std::runtime_error("jwt signing key refused");
  char* encoded = jwt_encode_str(jwt.get());
  if (!encoded) throw std::runtime_error("jwt encoding failed");
  std::string token(encoded);
  std::free(encoded);
  return token;
}

// The claims of `token` when it is signed with HS256 under `secret` and its
// `exp` lies ahead; nullopt otherwise. The library verifies whatever
// algorithm the token's header names and lets "none" through unverified, so
// the algorithm is checked here: a token signed any other way is refused.
// The library does not look at `exp`, so that is checked here too, and a
// token without one is refused rather than valid forever.
std::optional<Json> verified_claims(const std::string& token, const std::string& secret) {
  if (token.empty() || secret.empty()) return std::nullopt;
  jwt_t* raw = nullptr;
  if (jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char*>(secret.data()),
                 static_cast<int>(secret.size())) != 0 || !raw)
    return std::nullopt;
  JwtPtr jwt(raw, jwt_free);
  if (jwt_get_alg(jwt.get()) != JWT_ALG_HS256) return std::nullopt;
  char* text = jwt_get_grants_json(jwt.get(), nullptr);
  if (!text) return std::nullopt;
  Json claims = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::free(text);
  if (!claims.is_object()) return std::nullopt;
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= now_seconds()) return std::nullopt;
  return claims;
}

// `sub` as a user id: text of decimal digits only. Our tokens always write
// it as text; anything else is a token we did not make.
std::optional<std::int64_t> subject_id(const Json& sub) {
  if (!sub.is_string()) return std::nullopt;
  const std::string& s = sub.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  if (ec != std::errc() || end != s.data() + s.size() || s[0] == '-') return std::nullopt;
  return id;
}

// The token of an "Authorization: Bearer <token>" header; empty for a
// missing header, another scheme or an empty token.
std::string bearer_token(const Request& req) {
  std::string header = trim_copy(req.header("Authorization"));
  auto space = header.find(' ');
  if (space == std::string::npos) return {};
  std::string scheme = header.substr(0, space);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer") return {};
  return trim_copy(header.substr(space + 1));
}

constexpr const char* kAccessVersionClaim = "ver";
constexpr const char* kUnlockVersionClaim = "pv";

// The version a token was made under: its claim `key` as a whole number,
// 0 when absent (a token made before versions existed, on an account that
// has never moved on), nullopt for anything else.
std::optional<std::int64_t> claimed_version(const Json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end()) return 0;
  if (!it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

RequestUser request_user_of(const Json& row) {
  RequestUser u;
  u.id = as_int(row["id"]);
  u.username = as_text(row["username"]);
  u.display_name = as_text(row["display_name"]);
  u.role = as_text(row["role"]);
  u.status = as_int(row["status"]);
  u.is_reimburse_clerk = as_int(row.value("is_reimburse_clerk", Json())) != 0 ? 1 : 0;
  u.portal_pin_hash = as_text(row.value("portal_pin_hash", Json()));
  u.has_portal_pin = !trim_copy(u.portal_pin_hash).empty();
  u.token_version = as_int(row.value("token_version", Json()));
  u.portal_pin_version = as_int(row.value("portal_pin_version", Json()));
  return u;
}

// The account by id; an older `users` table without the version, clerk and
// PIN columns is read without them.
std::optional<Json> read_account(Cursor& cur, std::int64_t id) {
  const char* reads[] = {
      "SELECT id, username, display_name, role, status, is_reimburse_clerk, portal_pin_hash, token_version,"
      " portal_pin_version FROM users WHERE id = %s",
      "SELECT id, username, display_name, role, status, is_reimburse_clerk, portal_pin_hash FROM users "
      "WHERE id = %s",
      "SELECT id, username, display_name, role, status FROM users WHERE id = %s",
  };
  for (size_t i = 0;; ++i) {
    try {
      return cur.execute(reads[i], {id}).fetchone();
    } catch (const StoreError&) {
      if (i + 1 == std::size(reads)) throw;
    }
  }
}

}  // namespace

std::string create_token(const Services& services, const Json& user) {
  Json claims = {{"sub", as_text(user.value("id", Json()))},
                 {"username", as_text(user.value("username", Json()))},
                 {"role", as_text(user.value("role", Json()))},
                 {kAccessVersionClaim, as_int(user.value("token_version", Json()))},
                 {"exp", expiry_in(kAccessTokenSeconds)}};
  return sign_hs256(claims, services.secret->get());
}

RequestUser current_user(const Services& services, const Request& req) {
  std::string token = bearer_token(req);
  if (token.empty()) throw HttpError(401, "未登录");
  auto claims = verified_claims(token, services.secret->get());
  // A token with `typ` is some other kind (the unlock token): never a sign-in.
  if (!claims || claims->contains("typ")) throw HttpError(401, "登录已失效");
  auto id = subject_id(claims->value("sub", Json()));
  if (!id) throw HttpError(401, "登录已失效");
  auto row = with_db(services.db, [&](Cursor& cur) { return read_account(cur, *id); });
  if (!row || as_int((*row)["status"]) != 1) throw HttpError(401, "账号不可用");
  // The id must still name the account the token was issued to: a restore
  // or a clear gives ids to other accounts, and an open sign-in must not go
  // on as whoever holds the id now.
  const Json& name = claims->value("username", Json());
  if (!name.is_string() || name.get<std::string>() != as_text((*row)["username"])) throw HttpError(401, "登录已失效");
  RequestUser user = request_user_of(*row);
  // Made before the password last changed or the account was last disabled.
  if (claimed_version(*claims, kAccessVersionClaim) != user.token_version) throw HttpError(401, "登录已失效");
  // Whatever the route serves a viewer, its texts reach them masked: the
  // one place every reply to a viewer passes (masking.h).
  if (user.role == "viewer") req.set_reply_filter(&mask_viewer_reply);
  return user;
}

RequestUser require_write(const Services& services, const Request& req) {
  RequestUser user = current_user(services, req);
  if (user.role == "viewer") throw HttpError(403, "只读账号无写权限");
  return user;
}

RequestUser require_admin(const Services& services, const Request& req) {
  RequestUser user = current_user(services, req);
  if (user.role != "admin") throw HttpError(403, "需要管理员权限");
  return user;
}

std::string create_portal_unlock_token(const Services& services, const RequestUser& user) {
  Json claims = {{"sub", std::to_string(user.id)},
                 {"typ", kUnlockType},
                 {kUnlockVersionClaim, user.portal_pin_version},
                 {"exp", expiry_in(kUnlockTokenSeconds)}};
  return sign_hs256(claims, services.secret->get());
}

bool verify_portal_unlock_token(const Services& services, const std::string& token, const RequestUser& user) {
  try {
    auto claims = verified_claims(token, services.secret->get());
    if (!claims || claims->value("typ", Json()) != kUnlockType) return false;
    auto sub = claims->find("sub");
    std::optional<std::int64_t> id = sub == claims->end() ? std::optional<std::int64_t>(0) : subject_id(*sub);
    // Made under an earlier PIN, or before a lock-out.
    return id && *id == user.id && claimed_version(*claims, kUnlockVersionClaim) == user.portal_pin_version;
  } catch (...) {
    return false;
  }
}

}  // namespace helin
