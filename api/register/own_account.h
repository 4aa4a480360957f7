// The statements over one user's own row of `users` that the office and
// backup routes need (the account routes of the core hold the rest): its
// password hash, the hash's replacement, and the whole row a restore keeps.
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/store/store.h"

namespace helin::own_account {

// The stored password hash of user `user_id` ("" without the user).
std::string password_hash(Cursor& cur, std::int64_t user_id);
// Replaces the hash only while it is still `old_hash`, raising the token
// version (which ends every session of the old password); the rows changed.
std::int64_t replace_password_hash(Cursor& cur, std::int64_t user_id, const std::string& old_hash,
                                   const std::string& new_hash);
// The row of user `user_id` with every column.
std::optional<Json> find(Cursor& cur, std::int64_t user_id);

}  // namespace helin::own_account
