#include "api/security/account_columns.h"

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin {

namespace {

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

// The accounts' step of the start's schema upkeep.
SchemaOnce account_columns_step{ensure_account_columns};

void ensure_account_columns(Cursor& cur) {
  upkeep::users_columns(cur);
  flag_administrators_once(cur);
}

std::optional<Json> read_token_account(Cursor& cur, std::int64_t id) {
  return cur.execute("SELECT id, username, role, token_version FROM users WHERE id = %s", {id}).fetchone();
}

}  // namespace helin
