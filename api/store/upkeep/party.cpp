// Upkeep of the party rosters: party_branches and party_excellent_awards,
// made at run time, and the columns later versions added to party_members
// (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

// Creates the table only where none stands, so a repeated call changes nothing. For the same
// reason, a column added to this text alone never reaches a table that already exists; it needs a
// column upkeep such as party_members_columns. Both dialects must keep the same column names.
void party_branches_table(Cursor& cur) {
  if (cur.kind() == StoreKind::sqlite) {
    // The defaults fill the two times on insert only, as local time text. An update that does not
    // set updated_at leaves it as it was.
    cur.execute(
        "CREATE TABLE IF NOT EXISTS party_branches (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " name TEXT NOT NULL DEFAULT '', code TEXT NOT NULL DEFAULT '', secretary_name TEXT NOT NULL DEFAULT '',"
        " phone TEXT NOT NULL DEFAULT '', address TEXT NOT NULL DEFAULT '', remark TEXT NOT NULL DEFAULT '',"
        " sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT DEFAULT (datetime('now','localtime')),"
        " updated_at TEXT DEFAULT (datetime('now','localtime')))");
    return;
  }
  // Here the server itself moves updated_at whenever an update changes a row.
  cur.execute(
      "CREATE TABLE IF NOT EXISTS party_branches (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
      " name VARCHAR(100) NOT NULL DEFAULT '', code VARCHAR(30) NOT NULL DEFAULT '',"
      " secretary_name VARCHAR(50) NOT NULL DEFAULT '', phone VARCHAR(30) NOT NULL DEFAULT '',"
      " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
      " sort_order INT NOT NULL DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP,"
      " updated_at DATETIME DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)"
      " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
}

// An award carries its own name, ID number and branch text, and both ids may be null with no
// foreign key, so a row can stand without a member or resident.
void party_excellent_awards_table(Cursor& cur) {
  if (cur.kind() == StoreKind::sqlite) {
    // The year is not worked out from the date: a row inserted with award_date 2023-07-01 and no
    // award_year holds 0.
    cur.execute(
        "CREATE TABLE IF NOT EXISTS party_excellent_awards (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " party_member_id INTEGER, resident_id INTEGER, name TEXT NOT NULL DEFAULT '',"
        " id_card TEXT NOT NULL DEFAULT '', party_branch TEXT NOT NULL DEFAULT '',"
        " award_year INTEGER NOT NULL DEFAULT 0, award_title TEXT NOT NULL DEFAULT '优秀党员',"
        " award_level TEXT NOT NULL DEFAULT '', award_date TEXT, remark TEXT NOT NULL DEFAULT '',"
        " created_at TEXT DEFAULT (datetime('now','localtime')), updated_at TEXT DEFAULT (datetime('now','localtime')))");
    return;
  }
  cur.execute(
      "CREATE TABLE IF NOT EXISTS party_excellent_awards (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
      " party_member_id INT NULL, resident_id INT NULL, name VARCHAR(50) NOT NULL DEFAULT '',"
      " id_card VARCHAR(32) NOT NULL DEFAULT '', party_branch VARCHAR(100) NOT NULL DEFAULT '',"
      " award_year INT NOT NULL DEFAULT 0, award_title VARCHAR(100) NOT NULL DEFAULT '优秀党员',"
      " award_level VARCHAR(50) NOT NULL DEFAULT '', award_date DATE NULL,"
      " remark VARCHAR(255) NOT NULL DEFAULT '', created_at DATETIME DEFAULT CURRENT_TIMESTAMP,"
      " updated_at DATETIME DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)"
      " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
}

// Existing rows get NULL in the first five columns and '' in introducer. SQLite adds a NOT NULL
// column only with a non-null default, so that default must stay. DATE has numeric affinity there,
// yet a text such as 2024-05-01 is no number and stays text.
void party_members_columns(Cursor& cur) {
  // One statement form serves both stores for these six columns.
  add_missing_columns(cur, "party_members",
                      {{"party_branch_id", "party_branch_id INTEGER NULL"},
                       {"apply_date", "apply_date DATE NULL"},
                       {"activist_date", "activist_date DATE NULL"},
                       {"probation_date", "probation_date DATE NULL"},
                       {"confirmation_date", "confirmation_date DATE NULL"},
                       {"introducer", "introducer VARCHAR(100) NOT NULL DEFAULT ''"}});
}

}  // namespace helin::upkeep
