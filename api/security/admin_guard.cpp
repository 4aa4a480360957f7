/*
 * Re-reads the caller's role and status through the caller's own cursor; a deleted account is
 * refused just like a demoted one.
 */
#include "api/security/admin_guard.h"

#include "api/http/app.h"

namespace helin {

void require_active_admin(Cursor& cur, std::int64_t caller_id) {
  auto row = cur.execute("SELECT role, status FROM users WHERE id = %s", {caller_id}).fetchone();
  if (!row || as_text((*row)["role"]) != "admin" || as_int((*row)["status"]) != 1)
    throw HttpError(403, "需要管理员权限");
}

}  // namespace helin
