// The shared services that the assembly hands to every route module:
// the connection factory, the signing secret, the request dependencies,
// password and token helpers, masking and the operation-log writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "api/app/clock.h"
#include "api/app/config.h"
#include "api/http/app.h"
#include "api/register/special_registry.h"
#include "api/store/store.h"

namespace helin {

// Who is asking: re-read from `users` on every request.
struct RequestUser {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string role;  // "admin", "staff" or "viewer"
  std::int64_t status = 0;
  int is_reimburse_clerk = 0;
  std::string portal_pin_hash;
  bool has_portal_pin = false;
  // Raised by every password change or reset and by disabling the account
  // (token_version), and by every PIN change, reset or lock-out
  // (portal_pin_version): a token carries the value it was made under and
  // stops working once the account's has moved on. 0 on a register
  // without the columns.
  std::int64_t token_version = 0;
  std::int64_t portal_pin_version = 0;
};

// The process-wide signing secret. Read by every token check and replaced
// whole by set(); guarded, since requests read it while an administrator
// rotates it.
class SecretHolder {
 public:
  std::string get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void set(std::string v) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  std::string value_;
};

class Services {
 public:
  explicit Services(Config config);

  const Config config;
  bool standalone() const { return config.standalone; }
  StoreKind store() const { return config.standalone ? StoreKind::sqlite : StoreKind::mysql; }

  // A new connection on every call, except within a request's
  // RequestConnection scope (the dispatcher opens one around each handler
  // and its log rows), whose blocks share one connection in turn (see
  // request_connection.h); no pool across requests. SQLite: the path is
  // taken anew on every call (see Config::sqlite_path).
  ConnectionFactory db;
  std::string sqlite_path() const;
  // How many store connections db has opened so far (the idle one that
  // keeps an SQLite register open not counted).
  std::uint64_t connections_opened() const { return *opened_; }

  // "Now" for every time rule of the routes; tests move it.
  Clock clock;

  std::string get_secret() const { return secret_->get(); }
  void set_secret(const std::string& value) const { secret_->set(value); }

  // --- passwords (passwords.cpp) ---
  // bcrypt $2b$, cost 12.
  std::string hash_password(const std::string& password) const;
  // False on a mismatch and on an empty or malformed hash.
  bool verify_password(const std::string& plain, const std::string& hashed) const;

  // --- sign-in (auth.cpp) ---
  // HS256 access token for a record with id, username, role and
  // token_version (absent: 0), valid 72 hours.
  std::string create_token(const Json& user) const;
  // 401 "未登录" / "登录已失效" / "账号不可用", else the user. A token
  // made under another token_version than the account's is "登录已失效".
  RequestUser current_user(const Request& req) const;
  // 403 "只读账号无写权限" for viewers.
  RequestUser require_write(const Request& req) const;
  // 403 "需要管理员权限" unless admin.
  RequestUser require_admin(const Request& req) const;
  bool user_can_portal_finance(const RequestUser& user) const { return user.is_reimburse_clerk == 1; }
  // The unlock token of the finance area (4 hours), tied to the user's
  // portal_pin_version.
  std::string create_portal_unlock_token(const RequestUser& user) const;
  // True only for an unlock token of `user` made under the user's current
  // portal_pin_version; false on any error.
  bool verify_portal_unlock_token(const std::string& token, const RequestUser& user) const;

  // --- masking (services.cpp) ---
  // False for a viewer; otherwise the request's online flag.
  static bool can_see_plain(const RequestUser& user, bool online);
  // First 4 and last 4 characters with one * for each hidden one (<8 unchanged).
  static std::string mask_id_card(const std::string& value, bool plain);
  // First 3, "****", last 4 (<7 characters unchanged).
  static std::string mask_phone(const std::string& value, bool plain);

  // One op_logs row on a connection of its own, detail cut to 500
  // characters. Never fails. Called by the dispatcher for the rows a reply
  // carries (Reply::log), so never from inside a handler's block.
  void write_log(const LogEntry& entry) const;

  // The special-roster registry, filled while the routes are registered
  // (core rosters first, the civil-relief kinds last) and read-only after.
  SpecialRegistry SPECIAL;

 private:
  // Holds one idle SQLite connection on the register while the server
  // lives (see keep_register_open).
  void keep_register_open(const std::string& path) const;

  std::shared_ptr<std::atomic<std::uint64_t>> opened_;
  std::shared_ptr<SecretHolder> secret_;
  mutable std::mutex keeper_mu_;
  mutable std::string keeper_path_;
  mutable std::unique_ptr<Connection> keeper_;
};

}  // namespace helin
