// Upkeep of the office documents' tables, made at run time:
// village_doc_templates (the custom certificate templates) and village_docs
// (the documents), with the columns and index later versions added
// (table_upkeep.h).
#include <stdexcept>

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

namespace {

// body_text and fields_json carry no default, since MySQL takes no plain literal default on a TEXT
// column; an insert should supply both. MEDIUMTEXT lifts the 64 KB limit that TEXT would put on a
// body.
constexpr const char* kTemplatesMysql =
    "CREATE TABLE IF NOT EXISTS village_doc_templates (\n"
    "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  prefix VARCHAR(16) NOT NULL DEFAULT 'ZM',\n"
    "  body_text MEDIUMTEXT NOT NULL,\n"
    "  fields_json TEXT NOT NULL,\n"
    "  created_by INT UNSIGNED NULL,\n"
    "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_tpl_title (title)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
// SQLite's CREATE TABLE has no KEY clause, so the title index stands in the MySQL form only.
// SQLite also does not enforce the VARCHAR lengths: a title of 300 characters is stored whole
// here.
constexpr const char* kTemplatesSqlite =
    "CREATE TABLE IF NOT EXISTS village_doc_templates (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  prefix VARCHAR(16) NOT NULL DEFAULT 'ZM',\n"
    "  body_text TEXT NOT NULL,\n"
    "  fields_json TEXT NOT NULL,\n"
    "  created_by INTEGER,\n"
    "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
    "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
    ")";
// doc_date and body_text have no default and must come with the insert, while fields_json may be
// null, unlike in the templates table. The key on doc_no is not unique, so the table itself
// accepts two documents with the same number.
constexpr const char* kDocsMysql =
    "CREATE TABLE IF NOT EXISTS village_docs (\n"
    "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  kind VARCHAR(16) NOT NULL DEFAULT 'cert',\n"
    "  template_key VARCHAR(40) NOT NULL DEFAULT 'blank',\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  doc_no VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  party_name VARCHAR(80) NOT NULL DEFAULT '',\n"
    "  id_card VARCHAR(32) NOT NULL DEFAULT '',\n"
    "  body_text MEDIUMTEXT NOT NULL,\n"
    "  fields_json TEXT NULL,\n"
    "  status VARCHAR(16) NOT NULL DEFAULT 'draft',\n"
    "  doc_date DATE NOT NULL,\n"
    "  use_seal TINYINT(1) NOT NULL DEFAULT 1,\n"
    "  resident_id INT UNSIGNED NULL,\n"
    "  created_by INT UNSIGNED NULL,\n"
    "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_docs_date (doc_date),\n"
    "  KEY idx_docs_status (status),\n"
    "  KEY idx_docs_no (doc_no),\n"
    "  KEY idx_docs_resident (resident_id)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
// Keep the columns in step with kDocsMysql. A column added to both forms reaches new tables only,
// as IF NOT EXISTS leaves an existing one untouched; older tables get theirs from the list in
// document_tables.
constexpr const char* kDocsSqlite =
    "CREATE TABLE IF NOT EXISTS village_docs (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  kind VARCHAR(16) NOT NULL DEFAULT 'cert',\n"
    "  template_key VARCHAR(40) NOT NULL DEFAULT 'blank',\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  doc_no VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  party_name VARCHAR(80) NOT NULL DEFAULT '',\n"
    "  id_card VARCHAR(32) NOT NULL DEFAULT '',\n"
    "  body_text TEXT NOT NULL,\n"
    "  fields_json TEXT,\n"
    "  status VARCHAR(16) NOT NULL DEFAULT 'draft',\n"
    "  doc_date DATE NOT NULL,\n"
    "  use_seal INTEGER NOT NULL DEFAULT 1,\n"
    "  resident_id INTEGER,\n"
    "  created_by INTEGER,\n"
    "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
    "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
    ")";

// Derives from std::runtime_error and not from StoreError, so a handler for StoreError does not
// catch it. The type is local to this file: callers elsewhere can catch it only by a base class,
// and what() is the bare table name.
struct DocTablesMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Success is judged by whether both tables exist afterwards, not by whether the CREATE statements
// ran, so a failed CREATE does no harm when the table is already there.
void document_tables(Cursor& cur) {
  bool mysql = cur.kind() == StoreKind::mysql;
  for (const char* sql : {mysql ? kTemplatesMysql : kTemplatesSqlite, mysql ? kDocsMysql : kDocsSqlite}) {
    // The try stands inside the loop, so a failure on the templates table does not keep
    // village_docs from being attempted.
    try {
      cur.execute(sql);
    } catch (const std::exception&) {
      // Reported below.
    }
  }
  if (!table_exists(cur, "village_doc_templates")) throw DocTablesMissing("village_doc_templates");
  if (!table_exists(cur, "village_docs")) throw DocTablesMissing("village_docs");
  // Must come before the index below, which needs resident_id to exist. The definitions suit a
  // table that already has rows: use_seal has the default 1 and resident_id may be null.
  add_missing_columns(cur, "village_docs",
                      {{"use_seal", mysql ? "use_seal TINYINT(1) NOT NULL DEFAULT 1" : "use_seal INTEGER NOT NULL DEFAULT 1"},
                       {"resident_id", mysql ? "resident_id INT UNSIGNED NULL" : "resident_id INTEGER"}});
  // Made meanwhile by another request, or skipped: the index only speeds lookups.
  upkeep_column_index(cur, "village_docs", "idx_docs_resident", "idx_docs_resident", "resident_id");
}

}  // namespace helin::upkeep
