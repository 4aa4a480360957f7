// Schema upkeep of route modules that add their own tables and columns at
// run time: existence checks that work on both stores, and a per-database
// "done" flag that is set only after the step committed.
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
// missing tables, and the next request runs it again. Call ensure() before
// the handler opens its own block, so that MySQL's implicit commit of DDL
// can never split a request's writes. Concurrent first runs are harmless:
// every statement of a step only creates or adds what is missing.
//
// Every SchemaOnce enters a process-wide registry when it is constructed and
// leaves it when destroyed. Declare a module's steps at namespace scope, so
// they are registered while the program loads: the whole-register operations
// (backup, restore, clear) run every step first (ensure_all), so that each
// module's tables exist before the register is dumped, refilled or emptied,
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

  // Runs every registered step for the database, in the order the
  // steps were registered. A step that fails is left for its own module to
  // report and the others still run; returns the number that failed.
  static int ensure_all(const ConnectionFactory& db, const std::string& database);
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

// ---- Upkeep of the residents table ----
//
// The residents table's columns and indexes that registers made by earlier
// versions lack, each created only when missing (both stores): the index on
// last_household_id (the household dossier's former members) and, on
// SQLite, the live heads of households with what the checkup reads of them
// and the live residents by the month they were recorded. Indexes keyed by
// an expression of the register (a birth date, a life-status key, the
// checkup's suspects, the resident list's order) are created by the module
// that owns the expression. A failed index is skipped: reads without it are
// slower, never wrong. DDL: run it inside a SchemaOnce step, before a
// block's first write.
void upkeep_residents_table(Cursor& cur);

// ---- Upkeep of the households table ----
//
// The households table's missing column land_area (a failure to add it on
// MySQL is thrown, so the step runs again), then upkeep_households_indexes.
void upkeep_households_table(Cursor& cur);
// The households table's indexes alone, never failing: by house and bin
// mark (both stores) and, on SQLite, the live households in group and
// number order (the household list's walk), by separated and vacant mark,
// and by the time they were recorded. Indexes as upkeep_residents_table.
// For the steps of modules that read the households but never their land.
void upkeep_households_indexes(Cursor& cur);

// ---- Indexes of the summary pages' counts ----
//
// On MySQL, the residents' indexes the counts of the statistics, the
// dashboard and the full-screen display read by (the deceased by death
// date, the residents by the time they were recorded, the living with
// their gender, birth date, ID number and household); SQLite's are made by
// the module that owns their expressions (birth_groups). Never failing,
// as upkeep_residents_table. Nothing on SQLite. Runs
// upkeep_residents_birth_day first.
void upkeep_residents_figures_indexes(Cursor& cur);
// On MySQL, the residents' invisible virtual column of the birth day the
// age figures read, with its index (residents_birth_day.h), added to a
// register that lacks it, or its index alone where only that is missing.
// Never failing: where the server cannot add it (no invisible or indexed
// virtual columns, no right to alter the table) the figures work the day
// out per row, with the same answers. Nothing on SQLite, whose figures
// index the expression itself.
void upkeep_residents_birth_day(Cursor& cur);
// On MySQL, the households by the time they were recorded and by their
// separated and vacant marks (SQLite's are upkeep_households_indexes').
// Nothing on SQLite.
void upkeep_households_figures_indexes(Cursor& cur);
// On MySQL, the change history's rows by kind and time and by kind and
// person (SQLite's: birth_groups). Nothing on SQLite.
void upkeep_change_logs_indexes(Cursor& cur);

// ---- Upkeep of the houses table ----
//
// The position columns lat and lng that registers made before them lack
// (add_missing_columns: a failed addition is skipped).
void upkeep_houses_table(Cursor& cur);

}  // namespace helin
