// The machinery of schema upkeep: existence checks that work on both
// stores, column and index helpers, and SchemaOnce, the per-database "done"
// flag of a module's step that is set only after the step committed. What
// each table gets (its indexes, its added columns, the tables made at run
// time) is in api/store/upkeep/table_upkeep.h.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/store/store.h"

namespace helin {

// True when the table exists in the cursor's database. `table` is a name
// from the code, never from a request.
bool table_exists(Cursor& cur, const std::string& table);

// The column names of `table` (empty when the table is missing).
std::set<std::string> column_names(Cursor& cur, const std::string& table);

bool column_exists(Cursor& cur, const std::string& table, const std::string& column);

// Adds each missing column: `columns` pairs a name with its definition in
// the cursor's store dialect ("`introducer` VARCHAR(100) NOT NULL DEFAULT ''").
// A failure of one addition is ignored (a concurrent step may have added it).
void add_missing_columns(Cursor& cur, const std::string& table,
                         const std::vector<std::pair<std::string, std::string>>& columns);

// One named thing of the schema (a table, a column) written in each store's
// form, with the form for the store of `kind`.
struct StoreForms {
  const char* name;
  const char* mysql;
  const char* sqlite;
  const char* in(StoreKind kind) const { return kind == StoreKind::sqlite ? sqlite : mysql; }
};

// The current local date-time as an SQL expression of the store: MySQL's
// NOW(), and on SQLite datetime('now','localtime'), since SQLite's own
// CURRENT_TIMESTAMP is UTC and would put updated_at hours away from created_at.
const char* now_expr(StoreKind kind);

// A module's schema step, run at most once per process and database.
// A database is named by a key that tells it from every other one the
// process works on (database_key() of api/security/services.h: the SQLite
// file, or the MySQL server and schema), so a flag never carries over from
// one database to another. ensure() runs the step on a connection of its own and records it as done
// only after that connection committed: a failed step leaves no flag set on
// missing tables, and the next run of it tries again. Concurrent runs are
// harmless: every statement of a step only creates or adds what is missing.
//
// Every SchemaOnce enters a process-wide registry when it is constructed and
// leaves it when destroyed. Declare a module's steps at namespace scope, so
// they are registered while the program loads. Handlers never run a step:
// the server runs them all (ensure_all) when it starts, before it serves
// (api/app/start_upkeep.h), so no request builds an index or finds a table
// of a later version missing; the whole-register operations (backup,
// restore, clear) run ensure_all again first, so that a step left undone
// has made its tables before the register is dumped, refilled or emptied,
// and no DDL (an implicit commit on MySQL) falls inside their transaction.
class SchemaOnce {
 public:
  using Step = std::function<void(Cursor&)>;
  explicit SchemaOnce(Step step);
  ~SchemaOnce();
  SchemaOnce(const SchemaOnce&) = delete;
  SchemaOnce& operator=(const SchemaOnce&) = delete;

  void ensure(const ConnectionFactory& db, const std::string& database);
  // Forgets every database (after a restore or clear replaced the tables).
  void reset();

  // Runs every registered step not yet done for the database, in the order
  // the steps were registered. A step that fails is left undone and the
  // others still run; returns the number that failed, with the first
  // failure's text in `first_error` when given.
  static int ensure_all(const ConnectionFactory& db, const std::string& database,
                        std::string* first_error = nullptr);
  // reset() on every registered step: after a restore or a clear, whose rows
  // may differ from what the steps saw (a step may seed rows).
  static void reset_all();
  // How many steps are registered (for tests).
  static size_t registered();

 private:
  Step step_;
  std::mutex mu_;
  std::set<std::string> done_;
};

// ---- Index helpers of the tables' upkeep (api/store/upkeep/) ----
//
// An index only makes reads quicker: each helper skips a failure (a
// concurrent step made it meanwhile, the store refused it), since reads
// without the index are slower, never wrong. DDL: run inside a SchemaOnce
// step, before a block's first write.

// Runs one index statement (CREATE INDEX IF NOT EXISTS, DROP INDEX IF
// EXISTS ...); a failure is skipped.
void upkeep_index(Cursor& cur, const std::string& sql);

// On MySQL, which has no CREATE INDEX IF NOT EXISTS: creates index `name`
// on `table` (`columns`) unless the table has an index of that name; a
// failure is skipped. `table` and `name` are fixed names of the code.
void upkeep_mysql_index(Cursor& cur, const std::string& table, const std::string& name, const std::string& columns);

// On MySQL: whether `table` has an index named `name` (fixed names of the
// code). Throws what the catalogue read throws.
bool mysql_index_exists(Cursor& cur, const std::string& table, const std::string& name);

// An index of plain columns on either store: `sqlite_name` on SQLite
// (CREATE INDEX IF NOT EXISTS), `mysql_name` on MySQL (upkeep_mysql_index).
// Registers made by earlier versions carry these names, so they are kept
// even where the two differ. A failure is skipped.
void upkeep_column_index(Cursor& cur, const std::string& table, const std::string& sqlite_name,
                         const std::string& mysql_name, const std::string& columns);

}  // namespace helin
