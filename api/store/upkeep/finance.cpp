// Upkeep of the finance area's tables, made at run time: ledger_records
// (the ledger), reimburse_categories and reimburse_records (the
// reimbursement register), each in the store's own form (table_upkeep.h).
// On SQLite the stamps default to local time, as MySQL's CURRENT_TIMESTAMP
// is, so rows read alike.
#include <stdexcept>

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

namespace {

// The three tables in their order of creation.
const StoreForms kFinanceTables[] = {
    {"ledger_records",
     "CREATE TABLE IF NOT EXISTS ledger_records (\n"
     "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
     "  type VARCHAR(10) NOT NULL DEFAULT 'expense',\n"
     "  category VARCHAR(64) NOT NULL DEFAULT '',\n"
     "  amount DECIMAL(12,2) NOT NULL DEFAULT 0.00,\n"
     "  record_date DATE NOT NULL,\n"
     "  note VARCHAR(255) NOT NULL DEFAULT '',\n"
     "  created_by INT UNSIGNED DEFAULT NULL,\n"
     "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
     "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
     "  PRIMARY KEY (id),\n"
     "  KEY idx_date (record_date),\n"
     "  KEY idx_type (type)\n"
     ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
     "CREATE TABLE IF NOT EXISTS ledger_records (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  type VARCHAR(10) NOT NULL DEFAULT 'expense',\n"
     "  category VARCHAR(64) NOT NULL DEFAULT '',\n"
     "  amount REAL NOT NULL DEFAULT 0,\n"
     "  record_date DATE NOT NULL,\n"
     "  note VARCHAR(255) NOT NULL DEFAULT '',\n"
     "  created_by INTEGER,\n"
     "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
     "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
     ")"},
    {"reimburse_categories",
     "CREATE TABLE IF NOT EXISTS reimburse_categories (\n"
     "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
     "  name VARCHAR(64) NOT NULL,\n"
     "  require_project TINYINT(1) NOT NULL DEFAULT 0,\n"
     "  created_by INT UNSIGNED DEFAULT NULL,\n"
     "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
     "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
     "  PRIMARY KEY (id),\n"
     "  UNIQUE KEY uk_name (name)\n"
     ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
     "CREATE TABLE IF NOT EXISTS reimburse_categories (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  name VARCHAR(64) NOT NULL UNIQUE,\n"
     "  require_project INTEGER NOT NULL DEFAULT 0,\n"
     "  created_by INTEGER,\n"
     "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
     "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
     ")"},
    {"reimburse_records",
     "CREATE TABLE IF NOT EXISTS reimburse_records (\n"
     "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
     "  created_by INT UNSIGNED NOT NULL,\n"
     "  status VARCHAR(20) NOT NULL DEFAULT 'pending',\n"
     "  occur_date DATE NOT NULL,\n"
     "  category VARCHAR(64) NOT NULL DEFAULT '',\n"
     "  amount DECIMAL(12,2) NOT NULL DEFAULT 0.00,\n"
     "  summary VARCHAR(255) NOT NULL DEFAULT '',\n"
     "  note VARCHAR(255) NOT NULL DEFAULT '',\n"
     "  project_id INT UNSIGNED DEFAULT NULL,\n"
     "  is_bundle TINYINT(1) NOT NULL DEFAULT 0,\n"
     "  parent_id INT UNSIGNED DEFAULT NULL,\n"
     "  registered_at DATE DEFAULT NULL,\n"
     "  invoiced_at DATE DEFAULT NULL,\n"
     "  counted_at DATE DEFAULT NULL,\n"
     "  claimed_at DATE DEFAULT NULL,\n"
     "  paid_at DATE DEFAULT NULL,\n"
     "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
     "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
     "  PRIMARY KEY (id),\n"
     "  KEY idx_user_status (created_by, status),\n"
     "  KEY idx_occur (occur_date),\n"
     "  KEY idx_parent (parent_id)\n"
     ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
     "CREATE TABLE IF NOT EXISTS reimburse_records (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  created_by INTEGER NOT NULL,\n"
     "  status VARCHAR(20) NOT NULL DEFAULT 'pending',\n"
     "  occur_date DATE NOT NULL,\n"
     "  category VARCHAR(64) NOT NULL DEFAULT '',\n"
     "  amount REAL NOT NULL DEFAULT 0,\n"
     "  summary VARCHAR(255) NOT NULL DEFAULT '',\n"
     "  note VARCHAR(255) NOT NULL DEFAULT '',\n"
     "  project_id INTEGER DEFAULT NULL,\n"
     "  is_bundle INTEGER NOT NULL DEFAULT 0,\n"
     "  parent_id INTEGER DEFAULT NULL,\n"
     "  registered_at DATE DEFAULT NULL,\n"
     "  invoiced_at DATE DEFAULT NULL,\n"
     "  counted_at DATE DEFAULT NULL,\n"
     "  claimed_at DATE DEFAULT NULL,\n"
     "  paid_at DATE DEFAULT NULL,\n"
     "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
     "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
     ")"},
};

// what() is the bare name of the first missing table, not a sentence for a user. The type derives
// from std::runtime_error, so a handler for StoreError lets it pass, and since it is local to this
// file, other code can catch it only as std::runtime_error or std::exception.
struct FinanceTablesMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Works in two passes over kFinanceTables: the first tries to create every table, the second
// checks that each exists. What counts is the state at the end, so a CREATE that fails on a table
// already present goes unnoticed, and a repeated call changes nothing. A table added to the array
// is created and checked without any change here.
void finance_tables(Cursor& cur) {
  // No table declares a foreign key, so the store does not depend on this order; project_id and
  // parent_id in reimburse_records are plain numbers that it does not check against another row.
  for (const auto& t : kFinanceTables) {
    // The try is inside the loop, unlike the single one in farm_tables: when ledger_records fails,
    // the two reimbursement tables are still attempted.
    try {
      // Picks the text for the connected store. The two forms of an entry must keep the same
      // column names, since later statements are written once for both stores. Amounts differ in
      // kind: DECIMAL(12,2) holds exact cents up to 9999999999.99, while SQLite's REAL is a binary
      // fraction, so sums there may need rounding to two places. An existing table is left as it
      // is, so a column added to these texts appears in newly made tables only.
      cur.execute(t.in(cur.kind()));
    } catch (const std::exception&) {
      // Reported below, or by the route.
    }
  }
  // Runs after all the attempts, so a missing table is reported only once the others have had
  // their chance. With ledger_records present and both reimbursement tables absent, the error
  // names reimburse_categories, the earlier of the two in the array.
  for (const auto& t : kFinanceTables)
    if (!table_exists(cur, t.name)) throw FinanceTablesMissing(t.name);
}

}  // namespace helin::upkeep
