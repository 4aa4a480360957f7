#include "api/security/account_columns.h"

namespace helin {

namespace {

struct ExtraColumn {
  const char* name;
  const char* mysql_form;
  const char* sqlite_form;
};

// In the order they were added to the system.
const ExtraColumn kExtraColumns[] = {
    {"committee_member_id", "INT UNSIGNED DEFAULT NULL COMMENT '绑定村干部'", "INTEGER DEFAULT NULL"},
    {"is_reimburse_clerk", "TINYINT(1) NOT NULL DEFAULT 0 COMMENT '报账员'", "INTEGER NOT NULL DEFAULT 0"},
    {"portal_pin_hash", "VARCHAR(255) NOT NULL DEFAULT '' COMMENT '账本/报账二次密码'",
     "VARCHAR(255) NOT NULL DEFAULT ''"},
    {"token_version", "INT NOT NULL DEFAULT 0 COMMENT '登录令牌版本'", "INTEGER NOT NULL DEFAULT 0"},
    {"portal_pin_version", "INT NOT NULL DEFAULT 0 COMMENT '二次密码解锁令牌版本'", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr const char* kClerkFlagMarker = "reimburse_clerk_flag_v1";

bool succeeds(Cursor& cur, const std::string& sql, const Args& args = {}) {
  try {
    cur.execute(sql, args);
    cur.fetchall();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void add_missing_columns(Cursor& cur) {
  // One probe answers for all of them on every database but the older ones.
  if (succeeds(cur,
               "SELECT committee_member_id, is_reimburse_clerk, portal_pin_hash, token_version, portal_pin_version "
               "FROM users LIMIT 1"))
    return;
  for (const auto& col : kExtraColumns) {
    if (succeeds(cur, std::string("SELECT ") + col.name + " FROM users LIMIT 1")) continue;
    const char* form = cur.kind() == StoreKind::sqlite ? col.sqlite_form : col.mysql_form;
    succeeds(cur, std::string("ALTER TABLE users ADD COLUMN ") + col.name + " " + form);
  }
}

// Flags the administrators of a register that has never been flagged. The
// marker is stored only once the flags are set, so a failed update (the
// column could not be added) is tried again rather than skipped for good.
void flag_administrators_once(Cursor& cur) {
  std::optional<Json> marker;
  try {
    marker = cur.execute("SELECT v FROM app_settings WHERE k = %s", {kClerkFlagMarker}).fetchone();
  } catch (const std::exception&) {
    return;  // no settings table: nothing could record the flagging
  }
  if (marker) return;
  if (!succeeds(cur,
                "UPDATE users SET is_reimburse_clerk = 1 "
                "WHERE role = %s AND (is_reimburse_clerk = 0 OR is_reimburse_clerk IS NULL)",
                {"admin"}))
    return;
  succeeds(cur, "INSERT IGNORE INTO app_settings (k, v) VALUES (%s, %s)", {kClerkFlagMarker, "1"});
}

}  // namespace

void ensure_account_columns(Cursor& cur) {
  add_missing_columns(cur);
  flag_administrators_once(cur);
}

std::optional<Json> read_token_account(Cursor& cur, std::int64_t id) {
  return cur.execute("SELECT id, username, role, token_version FROM users WHERE id = %s", {id}).fetchone();
}

}  // namespace helin
