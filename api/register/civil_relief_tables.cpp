/*
 * Builds and runs one CREATE TABLE statement for a relief list, in the dialect of the store behind
 * the cursor. Each requested field is looked up in a map that holds its MySQL and SQLite column
 * forms, and the id, stamps and keys are added around them. A table that already exists is left as
 * it is, so a form changed in the map reaches only tables created afterwards.
 */
#include "api/register/civil_relief_tables.h"

#include <map>
#include <utility>

namespace helin::civil_relief_tables {

namespace {

// Column forms: {MySQL, SQLite}.
const std::map<std::string, std::pair<std::string, std::string>> kCivilColumnForms = {
    {"resident_id", {"INT UNSIGNED NULL", "INTEGER"}},
    {"household_id", {"INT UNSIGNED NULL", "INTEGER"}},
    {"name", {"VARCHAR(50) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"head_name", {"VARCHAR(50) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"id_card", {"VARCHAR(32) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"phone", {"VARCHAR(32) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"gender", {"VARCHAR(10) NOT NULL DEFAULT '未知'", "TEXT NOT NULL DEFAULT '未知'"}},
    {"certificate_no", {"VARCHAR(64) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"reason", {"VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"care_info", {"VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"guardian", {"VARCHAR(64) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"care_level", {"VARCHAR(32) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"cert_date", {"DATE NULL", "TEXT NULL"}},
    {"address", {"VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
    {"remark", {"VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"}},
};

}  // namespace

void create_table(Cursor& cur, const std::string& kind, const std::vector<std::string>& fields) {
  bool sqlite = cur.kind() == StoreKind::sqlite;
  // SQLite declares the primary key on the column itself; MySQL accepts AUTO_INCREMENT only on a
  // key column, which the PRIMARY KEY clause at the end of its branch provides.
  std::string sql = "CREATE TABLE IF NOT EXISTS " + kind + " (\n  id " +
                    (sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "INT UNSIGNED NOT NULL AUTO_INCREMENT");
  for (const auto& f : fields) {
    // A field without a form makes at() throw std::out_of_range before any SQL runs.
    const auto& forms = kCivilColumnForms.at(f);
    sql += ",\n  " + f + " " + (sqlite ? forms.second : forms.first);
  }
  if (sqlite) {
    // SQLite's own CURRENT_TIMESTAMP is UTC, hence the datetime expression. It has no ON UPDATE
    // clause either, so updated_at moves only when a statement sets it.
    sql += ",\n  created_at TEXT DEFAULT (datetime('now', 'localtime')),\n"
           "  updated_at TEXT DEFAULT (datetime('now', 'localtime'))\n)";
  } else {
    // The first field picks the unique key: resident_id gives uk_resident, and anything else gives
    // uk_household on household_id, which must then be among the fields. `fields` must not be
    // empty, as front() is undefined there. The link is nullable, and a MySQL unique key admits
    // many NULLs, so unlinked rows do not collide.
    sql += ",\n  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
           "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
           "  PRIMARY KEY (id),\n  UNIQUE KEY " +
           std::string(fields.front() == "resident_id" ? "uk_resident (resident_id)" : "uk_household (household_id)") +
           "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  }
  cur.execute(sql);
}

}  // namespace helin::civil_relief_tables
