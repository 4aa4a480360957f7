// Upkeep of the five civil-relief lists' tables, made at run time
// (table_upkeep.h): their stored columns and their creation in the store's
// form.
#include <map>
#include <utility>

#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

namespace {

// Column forms: {MySQL, SQLite}.
const std::map<std::string, std::pair<std::string, std::string>>& civil_column_forms() {
  // Built on the first call and kept for the life of the program. Every name listed in
  // civil_table_columns needs an entry here, because civil_relief_table looks each one up with
  // at(), which throws std::out_of_range for a name it does not find.
  static const std::map<std::string, std::pair<std::string, std::string>> forms = {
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
  return forms;
}

// Each list's stored columns in insert order, the link first.
const std::map<std::string, std::vector<std::string>>& civil_table_columns() {
  // The first name of each list also decides the unique key of the MySQL form, so a link column
  // moved from the front would change that key.
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"only_children",
       {"resident_id", "name", "id_card", "phone", "gender", "certificate_no", "cert_date", "address", "remark"}},
      {"two_daughter_households", {"household_id", "head_name", "id_card", "phone", "cert_date", "address", "remark"}},
      {"unsupported_children",
       {"resident_id", "name", "id_card", "phone", "gender", "reason", "guardian", "cert_date", "address", "remark"}},
      {"shidu_elderly", {"resident_id", "name", "id_card", "phone", "gender", "cert_date", "address", "remark"}},
      {"shinen_elderly",
       {"resident_id", "name", "id_card", "phone", "gender", "care_level", "care_info", "cert_date", "address",
        "remark"}},
  };
  return tables;
}

}  // namespace

// The reference points into the static map, so callers may keep it. A table name outside the map
// throws std::out_of_range.
const std::vector<std::string>& civil_relief_columns(const std::string& table) {
  return civil_table_columns().at(table);
}

void civil_relief_table(Cursor& cur, const std::string& table) {
  // Looked up before any SQL is built: a table name cannot be bound as an argument and is joined
  // into the text, so only a name known to the map gets that far.
  const std::vector<std::string>& fields = civil_relief_columns(table);
  bool sqlite = cur.kind() == StoreKind::sqlite;
  // SQLite accepts AUTOINCREMENT only on a column declared INTEGER PRIMARY KEY, so the key stands
  // in the column itself; the MySQL form names it at the end.
  std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (\n  id " +
                    (sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "INT UNSIGNED NOT NULL AUTO_INCREMENT");
  for (const auto& f : fields) {
    const auto& forms = civil_column_forms().at(f);
    // The comma leads because id is already written. For cert_date this adds "cert_date DATE NULL"
    // on MySQL and "cert_date TEXT NULL" on SQLite.
    sql += ",\n  " + f + " " + (sqlite ? forms.second : forms.first);
  }
  if (sqlite) {
    // SQLite has no ON UPDATE clause, so this default stamps updated_at at the insert only; a
    // later UPDATE has to set it.
    sql += ",\n  created_at TEXT DEFAULT (datetime('now', 'localtime')),\n"
           "  updated_at TEXT DEFAULT (datetime('now', 'localtime'))\n)";
  } else {
    // A list that starts with resident_id gets uk_resident, and two_daughter_households gets
    // uk_household. MySQL lets a unique key hold many nulls, so rows without a link do not
    // collide.
    sql += ",\n  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
           "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
           "  PRIMARY KEY (id),\n  UNIQUE KEY " +
           std::string(fields.front() == "resident_id" ? "uk_resident (resident_id)" : "uk_household (household_id)") +
           "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  }
  cur.execute(sql);
}

}  // namespace helin::upkeep
