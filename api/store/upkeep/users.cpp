// Upkeep of the accounts table, users (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

namespace {

// In the order they were added to the system.
const StoreForms kUsersExtraColumns[] = {
    {"committee_member_id", "INT UNSIGNED DEFAULT NULL COMMENT '绑定村干部'", "INTEGER DEFAULT NULL"},
    {"is_reimburse_clerk", "TINYINT(1) NOT NULL DEFAULT 0 COMMENT '报账员'", "INTEGER NOT NULL DEFAULT 0"},
    {"portal_pin_hash", "VARCHAR(255) NOT NULL DEFAULT '' COMMENT '账本/报账二次密码'",
     "VARCHAR(255) NOT NULL DEFAULT ''"},
    {"token_version", "INT NOT NULL DEFAULT 0 COMMENT '登录令牌版本'", "INTEGER NOT NULL DEFAULT 0"},
    {"portal_pin_version", "INT NOT NULL DEFAULT 0 COMMENT '二次密码解锁令牌版本'", "INTEGER NOT NULL DEFAULT 0"},
};

bool users_statement_succeeds(Cursor& cur, const std::string& sql) {
  try {
    cur.execute(sql);
    cur.fetchall();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void users_columns(Cursor& cur) {
  // One probe answers for all of them on every database but the older ones.
  if (users_statement_succeeds(
          cur, "SELECT committee_member_id, is_reimburse_clerk, portal_pin_hash, token_version, portal_pin_version "
               "FROM users LIMIT 1"))
    return;
  for (const auto& col : kUsersExtraColumns) {
    if (users_statement_succeeds(cur, std::string("SELECT ") + col.name + " FROM users LIMIT 1")) continue;
    users_statement_succeeds(cur, std::string("ALTER TABLE users ADD COLUMN ") + col.name + " " + col.in(cur.kind()));
  }
}

}  // namespace helin::upkeep
