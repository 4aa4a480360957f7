// The statements of the `users` table (the accounts): the sign-in's read by
// user name, the account list with the bound village-team member, the
// insert, the read before a change and the change itself, which bound
// member an account holds, and the second PIN's hash and version. An older
// register without the later columns (account_columns.h) is read with
// less, and a write it cannot take is refused in the system's words.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock. The account routes (core/users.cpp) hold the
// accounts' write lock around a check and its write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::users_table {

// The account named `username` with its password hash (id, username,
// password_hash, display_name, role, status, and is_reimburse_clerk,
// portal_pin_hash and token_version where the register has them).
std::optional<Json> find_for_sign_in(Cursor& cur, const std::string& username);

// Every account in id order, with its bound member (cadre_name, cadre_role,
// cadre_team_type) where the register has the column and the team table.
std::vector<Json> all_accounts(Cursor& cur);

// The user name of an account other than `except_uid` bound to member
// `member_id`. StoreError where the register has no binding column.
std::optional<std::string> member_holder(Cursor& cur, std::int64_t member_id, std::int64_t except_uid);

struct NewAccount {
  std::string username;  // trimmed
  std::string password_hash;
  std::string display_name;  // trimmed
  std::string role;
  bool clerk = false;
  std::string pin_hash;  // empty without PIN
  Json member_id;        // the bound member, or null
};
// Inserts the account; returns its id. 400 "用户名已存在" for a taken name.
// A register that cannot store the clerk flag, the PIN or the binding asked
// for refuses the account (400) rather than creating one without them; what
// was not asked for is left out on an older register.
std::int64_t insert(Cursor& cur, const NewAccount& a);

// id, display_name and (where the register has it) portal_pin_hash of
// account `uid`.
std::optional<Json> find_for_change(Cursor& cur, std::int64_t uid);

// The columns a change writes; an empty optional leaves its column alone.
struct AccountSets {
  std::optional<Json> display_name, role, status, password_hash;
  bool end_sessions = false;  // raises token_version
  std::optional<Json> clerk;
  std::optional<std::string> pin_hash;  // with it, portal_pin_version is raised
  std::optional<Json> member_display_name;  // the bound member's name, when the change takes it
  std::optional<Json> member_id;
};
// Writes `sets` to account `uid`; false (nothing written) when they set
// nothing. A column the register lacks is refused in the system's words.
bool update(Cursor& cur, std::int64_t uid, const AccountSets& sets);

// Raises the account's PIN version, ending its unlock tokens.
void raise_pin_version(Cursor& cur, std::int64_t uid);
// Stores a new PIN hash and raises the PIN version.
void set_pin(Cursor& cur, std::int64_t uid, const std::string& pin_hash);

}  // namespace helin::users_table
