// Who is asking, and what they may do: the access token of the request
// checked and the account re-read from `users` on every request.
#pragma once

#include <cstdint>
#include <string>

#include "api/http/app.h"
#include "api/security/services.h"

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

// 401 "未登录" / "登录已失效" / "账号不可用", else the user. A token
// made under another token_version than the account's is "登录已失效".
// For a viewer, the reply to `req` is masked (mask_viewer_reply).
RequestUser current_user(const Services& services, const Request& req);
// 403 "只读账号无写权限" for viewers.
RequestUser require_write(const Services& services, const Request& req);
// 403 "需要管理员权限" unless admin.
RequestUser require_admin(const Services& services, const Request& req);
inline bool user_can_portal_finance(const RequestUser& user) { return user.is_reimburse_clerk == 1; }

}  // namespace helin
