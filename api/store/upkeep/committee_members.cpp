// Upkeep of the village teams' table, committee_members, made at run time
// (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

// The MySQL form carries the keys, the engine and the character set; the
// SQLite form the same columns with INTEGER ids and no keys. Time stamps
// default to the local time on both (SQLite's CURRENT_TIMESTAMP is UTC).
void committee_members_table(Cursor& cur) {
  bool sqlite = cur.kind() == StoreKind::sqlite;
  if (sqlite) {
    cur.execute(
        "CREATE TABLE IF NOT EXISTS committee_members (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " resident_id INTEGER DEFAULT NULL, name VARCHAR(50) NOT NULL DEFAULT '',"
        " id_card VARCHAR(32) NOT NULL DEFAULT '', phone VARCHAR(30) NOT NULL DEFAULT '',"
        " gender VARCHAR(10) NOT NULL DEFAULT '未知', role_title VARCHAR(50) NOT NULL DEFAULT '村委委员',"
        " duty_desc VARCHAR(255) NOT NULL DEFAULT '', grid_id INTEGER DEFAULT NULL,"
        " team_type VARCHAR(20) NOT NULL DEFAULT 'committee', term_start DATE DEFAULT NULL,"
        " term_end DATE DEFAULT NULL, is_current INTEGER NOT NULL DEFAULT 1,"
        " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
        " sort_order INTEGER NOT NULL DEFAULT 0,"
        " created_at DATETIME NOT NULL DEFAULT (datetime('now','localtime')),"
        " updated_at DATETIME NOT NULL DEFAULT (datetime('now','localtime')))");
  } else {
    cur.execute(
        "CREATE TABLE IF NOT EXISTS committee_members (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
        " resident_id INT UNSIGNED DEFAULT NULL, name VARCHAR(50) NOT NULL DEFAULT '',"
        " id_card VARCHAR(32) NOT NULL DEFAULT '', phone VARCHAR(30) NOT NULL DEFAULT '',"
        " gender VARCHAR(10) NOT NULL DEFAULT '未知', role_title VARCHAR(50) NOT NULL DEFAULT '村委委员',"
        " duty_desc VARCHAR(255) NOT NULL DEFAULT '', grid_id INT UNSIGNED DEFAULT NULL,"
        " team_type VARCHAR(20) NOT NULL DEFAULT 'committee', term_start DATE DEFAULT NULL,"
        " term_end DATE DEFAULT NULL, is_current TINYINT(1) NOT NULL DEFAULT 1,"
        " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
        " sort_order INT NOT NULL DEFAULT 0, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
        " KEY idx_cm_resident (resident_id), KEY idx_cm_role (role_title), KEY idx_cm_team (team_type),"
        " KEY idx_cm_grid (grid_id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  }
  // Tables made before the teams other than the committee existed.
  add_missing_columns(cur, "committee_members",
                      {{"team_type", "team_type VARCHAR(20) NOT NULL DEFAULT 'committee'"},
                       {"duty_desc", "duty_desc VARCHAR(255) NOT NULL DEFAULT ''"},
                       {"grid_id", sqlite ? "grid_id INTEGER DEFAULT NULL" : "grid_id INT UNSIGNED DEFAULT NULL"}});
}

}  // namespace helin::upkeep
