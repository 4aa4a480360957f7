/*
 * Reads and writes accounts on registers that may lack the later columns. The reads try their
 * fullest statement first and drop to a narrower one on a StoreError, so a row may come back
 * without the later fields. insert narrows in the same way, but stops with a 400 as soon as the
 * next statement would lose something the account asked for. update has no narrower form: it
 * writes just the columns that are set and turns a refusal into a 400 where it can name the cause.
 */
#include "api/register/users_table.h"

#include <iterator>

#include "api/http/app.h"

namespace helin::users_table {

namespace {

// The first of `reads` that the register can run; the last one's failure
// when none can.
std::vector<Json> first_readable(Cursor& cur, const std::vector<const char*>& reads, const Args& args) {
  // The loop ends by the return or by the rethrow on the last read, so `reads` must hold at least
  // one statement. A StoreError of whatever cause moves on to the next read.
  for (size_t i = 0;; ++i) {
    try {
      return cur.execute(reads[i], args).fetchall();
    } catch (const StoreError&) {
      if (i + 1 == reads.size()) throw;
    }
  }
}

// Being [[noreturn]], it can end a catch handler of insert, which otherwise would have to return
// an id.
[[noreturn]] void refuse_taken_name() { throw HttpError(400, "用户名已存在"); }

}  // namespace

// An unknown user name is an answer, not a failure: the first statement that runs returns nullopt
// and no narrower one is tried. A register lacking just token_version fails the first read and is
// served by the second, still with the clerk flag and the PIN hash.
std::optional<Json> find_for_sign_in(Cursor& cur, const std::string& username) {
  const char* reads[] = {
      "SELECT id, username, password_hash, display_name, role, status, is_reimburse_clerk, portal_pin_hash,"
      " token_version FROM users WHERE username = %s",
      "SELECT id, username, password_hash, display_name, role, status, is_reimburse_clerk, portal_pin_hash "
      "FROM users WHERE username = %s",
      "SELECT id, username, password_hash, display_name, role, status FROM users WHERE username = %s",
  };
  for (size_t i = 0;; ++i) {
    try {
      return cur.execute(reads[i], {username}).fetchone();
    } catch (const StoreError&) {
      if (i + 1 == std::size(reads)) throw;
    }
  }
}

// The LEFT JOIN keeps accounts without a bound member, their cadre fields null. Where the binding
// column exists but committee_members does not, the second read still gives committee_member_id.
std::vector<Json> all_accounts(Cursor& cur) {
  return first_readable(
      cur,
      {
          "SELECT u.id, u.username, u.display_name, u.role, u.status, u.created_at, u.is_reimburse_clerk,"
          " u.portal_pin_hash, u.committee_member_id, m.name AS cadre_name, m.role_title AS cadre_role,"
          " m.team_type AS cadre_team_type "
          "FROM users u LEFT JOIN committee_members m ON m.id = u.committee_member_id ORDER BY u.id",
          "SELECT id, username, display_name, role, status, created_at, is_reimburse_clerk, portal_pin_hash,"
          " committee_member_id FROM users ORDER BY id",
          "SELECT id, username, display_name, role, status, created_at FROM users ORDER BY id",
      },
      {});
}

// Leaving out `except_uid` lets an account keep its own binding on a change without clashing with
// itself.
std::optional<std::string> member_holder(Cursor& cur, std::int64_t member_id, std::int64_t except_uid) {
  auto row = cur.execute("SELECT username FROM users WHERE committee_member_id = %s AND id <> %s LIMIT 1",
                         {member_id, except_uid})
                 .fetchone();
  if (!row) return std::nullopt;
  return as_text((*row)["username"]);
}

std::int64_t insert(Cursor& cur, const NewAccount& a) {
  // Kept for the last fallback, which reports why the full insert failed rather than why the
  // narrowest one did.
  std::string first_failure;
  try {
    return cur
        .execute(
            "INSERT INTO users (username, password_hash, display_name, role, is_reimburse_clerk, portal_pin_hash,"
            " committee_member_id) VALUES (%s, %s, %s, %s, %s, %s, %s)",
            {a.username, a.password_hash, a.display_name, a.role, a.clerk ? 1 : 0, a.pin_hash, a.member_id})
        .lastrowid();
  } catch (const IntegrityError&) {
    // Handlers are tried in order, so the specific ones must stand before std::exception;
    // otherwise a taken name would lead on to the narrower inserts.
    refuse_taken_name();
  } catch (const TransactionAborted&) {
    throw;  // not an older table: the store gave the transaction up
  } catch (const std::exception& e) {
    first_failure = e.what();
  }
  // The next insert leaves out the clerk flag and the PIN, so it may run only when neither was
  // asked for. With clerk false, no PIN and member 7 it goes on and still stores the binding; with
  // clerk true it stops here.
  if (a.clerk || !a.pin_hash.empty()) throw HttpError(400, "请先执行数据库升级（报账员字段）");
  try {
    return cur
        .execute("INSERT INTO users (username, password_hash, display_name, role, committee_member_id)"
                 " VALUES (%s, %s, %s, %s, %s)",
                 {a.username, a.password_hash, a.display_name, a.role, a.member_id})
        .lastrowid();
  } catch (const IntegrityError&) {
    refuse_taken_name();
  } catch (const TransactionAborted&) {
    throw;
  } catch (const std::exception&) {
  }
  // The same rule for the binding: the last insert has no member column, so just an account with a
  // null member gets there.
  if (!a.member_id.is_null()) throw HttpError(400, "请先执行数据库升级（村干部绑定字段）");
  try {
    return cur
        .execute("INSERT INTO users (username, password_hash, display_name, role) VALUES (%s, %s, %s, %s)",
                 {a.username, a.password_hash, a.display_name, a.role})
        .lastrowid();
  } catch (const IntegrityError&) {
    refuse_taken_name();
  } catch (const DataError&) {
    throw HttpError(400, "角色无效，请先执行数据库升级");
  } catch (const TransactionAborted&) {
    throw;
  } catch (const std::exception&) {
    throw HttpError(400, "创建失败：" + first_failure);
  }
}

std::optional<Json> find_for_change(Cursor& cur, std::int64_t uid) {
  try {
    return cur.execute("SELECT id, display_name, portal_pin_hash FROM users WHERE id = %s", {uid}).fetchone();
  } catch (const StoreError&) {
    return cur.execute("SELECT id, display_name FROM users WHERE id = %s", {uid}).fetchone();
  }
}

// `sets` and `args` grow together, in placeholder order, with `uid` last. A display name with
// end_sessions gives "display_name = %s, token_version = COALESCE(token_version, 0) + 1" and the
// arguments name, uid. The result true means the statement ran, not that a row had that id.
bool update(Cursor& cur, std::int64_t uid, const AccountSets& s) {
  std::vector<std::string> sets;
  Args args;
  auto set = [&](const char* column, const Json& value) {
    sets.push_back(std::string(column) + " = %s");
    args.push_back(value);
  };
  if (s.display_name) set("display_name", *s.display_name);
  if (s.role) set("role", *s.role);
  if (s.status) set("status", *s.status);
  if (s.password_hash) set("password_hash", *s.password_hash);
  // Pushed without an argument, since the store computes the value: a null version becomes 1, 4
  // becomes 5.
  if (s.end_sessions) sets.push_back("token_version = COALESCE(token_version, 0) + 1");
  if (s.clerk) set("is_reimburse_clerk", *s.clerk);
  if (s.pin_hash) {
    set("portal_pin_hash", *s.pin_hash);
    sets.push_back("portal_pin_version = COALESCE(portal_pin_version, 0) + 1");
  }
  // Stands after display_name on purpose of order: when both are set the column is assigned twice,
  // and the later assignment wins.
  if (s.member_display_name) set("display_name", *s.member_display_name);
  if (s.member_id) set("committee_member_id", *s.member_id);
  if (sets.empty()) return false;

  std::string sql = "UPDATE users SET ";
  for (size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i];
  sql += " WHERE id = %s";
  args.push_back(uid);
  try {
    cur.execute(sql, args);
  } catch (const DataError&) {
    throw HttpError(400, "角色无效，请先执行数据库升级");
  } catch (const StoreError& e) {
    // The store's message is searched for the column's name to pick the reply; a StoreError naming
    // none of these goes on unchanged.
    std::string what = e.what();
    if (what.find("is_reimburse_clerk") != std::string::npos || what.find("portal_pin_hash") != std::string::npos)
      throw HttpError(400, "请先执行数据库升级（报账员字段）");
    if (what.find("committee_member_id") != std::string::npos)
      throw HttpError(400, "请先执行数据库升级（村干部绑定字段）");
    throw;
  }
  return true;
}

void raise_pin_version(Cursor& cur, std::int64_t uid) {
  cur.execute("UPDATE users SET portal_pin_version = COALESCE(portal_pin_version, 0) + 1 WHERE id = %s", {uid});
}

// Hash and version change in one statement, so a new hash is never stored beside the old version.
void set_pin(Cursor& cur, std::int64_t uid, const std::string& pin_hash) {
  cur.execute(
      "UPDATE users SET portal_pin_hash = %s, portal_pin_version = COALESCE(portal_pin_version, 0) + 1 "
      "WHERE id = %s",
      {pin_hash, uid});
}

}  // namespace helin::users_table
