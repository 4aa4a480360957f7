// The register always keeps an active administrator: the lock that account
// changes run under, and the check they make inside it.
//
// Two administrators who demote or disable each other at the same moment
// each passed the gate of their request before either change was written,
// so both changes went through and left no one to administer the register.
// Every change that can take the administrator role or the account away
// (a demotion, a disabling, the clear that deletes every other account)
// therefore runs under kAccountsLock and re-reads its caller there: the
// second of two such changes then finds its caller no longer an
// administrator and is refused. Since no administrator can demote, disable
// or delete their own account, the caller who passes stays one, and the
// register keeps at least that one.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/store/store.h"

namespace helin {

// The write lock of every change to accounts (with_write_lock).
inline constexpr std::string_view kAccountsLock = "users";

// Inside a block that holds kAccountsLock: 403 "需要管理员权限" unless
// `caller_id` still names an active administrator (role "admin", status 1)
// as the register stands now.
void require_active_admin(Cursor& cur, std::int64_t caller_id);

}  // namespace helin
