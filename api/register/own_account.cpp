/*
 * Reads and changes one users row by id. The hash that password_hash returns can go back as
 * old_hash, which makes the check and the write one statement.
 */
#include "api/register/own_account.h"

namespace helin::own_account {

std::string password_hash(Cursor& cur, std::int64_t user_id) {
  auto row = cur.execute("SELECT password_hash FROM users WHERE id = %s", {user_id}).fetchone();
  return row ? as_text((*row)["password_hash"]) : std::string();
}

std::int64_t replace_password_hash(Cursor& cur, std::int64_t user_id, const std::string& old_hash,
                                   const std::string& new_hash) {
  // COALESCE starts a null version at 0, since NULL + 1 would stay NULL.
  cur.execute(
      "UPDATE users SET password_hash = %s, token_version = COALESCE(token_version, 0) + 1 "
      "WHERE id = %s AND password_hash = %s",
      {new_hash, user_id, old_hash});
  return cur.rowcount();
}

std::optional<Json> find(Cursor& cur, std::int64_t user_id) {
  return cur.execute("SELECT * FROM users WHERE id = %s", {user_id}).fetchone();
}

}  // namespace helin::own_account
