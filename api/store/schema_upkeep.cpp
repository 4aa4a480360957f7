#include "api/store/schema_upkeep.h"

#include <algorithm>

namespace helin {

namespace {

// The registry of every live SchemaOnce. A function-local static, so that it
// exists before the first step of any file registers itself during the
// program's load, whatever the order in which files are initialised, and
// outlives them at exit.
struct StepRegistry {
  std::mutex mu;
  std::vector<SchemaOnce*> steps;
};

StepRegistry& step_registry() {
  static StepRegistry registry;
  return registry;
}

}  // namespace

bool table_exists(Cursor& cur, const std::string& table) {
  if (cur.kind() == StoreKind::sqlite)
    return cur.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name = %s", {table}).fetchone()
        .has_value();
  return cur
      .execute("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = %s",
               {table})
      .fetchone()
      .has_value();
}

std::set<std::string> column_names(Cursor& cur, const std::string& table) {
  std::set<std::string> out;
  if (!table_exists(cur, table)) return out;
  // SHOW COLUMNS is rewritten to the table-info pragma on SQLite.
  for (const Json& row : cur.execute("SHOW COLUMNS FROM " + table).fetchall()) out.insert(as_text(row["Field"]));
  return out;
}

bool column_exists(Cursor& cur, const std::string& table, const std::string& column) {
  return column_names(cur, table).count(column) > 0;
}

void add_missing_columns(Cursor& cur, const std::string& table,
                         const std::vector<std::pair<std::string, std::string>>& columns) {
  std::set<std::string> have = column_names(cur, table);
  for (const auto& [name, definition] : columns) {
    if (have.count(name)) continue;
    try {
      cur.execute("ALTER TABLE " + table + " ADD COLUMN " + definition);
    } catch (const std::exception&) {
      // Added meanwhile by another request, or refused by this store: the
      // remaining columns are still worth adding.
    }
  }
}

const char* now_expr(StoreKind kind) {
  return kind == StoreKind::sqlite ? "datetime('now','localtime')" : "NOW()";
}

SchemaOnce::SchemaOnce(Step step) : step_(std::move(step)) {
  StepRegistry& r = step_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.steps.push_back(this);
}

SchemaOnce::~SchemaOnce() {
  StepRegistry& r = step_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.steps.erase(std::remove(r.steps.begin(), r.steps.end(), this), r.steps.end());
}

void SchemaOnce::ensure(const ConnectionFactory& db, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.count(key)) return;
  }
  with_db(db, [&](Cursor& cur) { step_(cur); });
  std::lock_guard<std::mutex> lock(mu_);
  done_.insert(key);
}

void SchemaOnce::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  done_.clear();
}

}  // namespace helin

namespace helin {

int SchemaOnce::ensure_all(const ConnectionFactory& db, const std::string& key, std::string* first_error) {
  std::vector<SchemaOnce*> steps;
  {
    // Run on a copy without the lock: a step that makes a SchemaOnce of its
    // own (a function-local one) must not deadlock on the registry. Steps
    // live as long as the program, so none goes away while this runs.
    StepRegistry& r = step_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    steps = r.steps;
  }
  int failed = 0;
  for (SchemaOnce* step : steps) {
    try {
      step->ensure(db, key);
    } catch (const std::exception& e) {
      if (failed++ == 0 && first_error) *first_error = e.what();
    }
  }
  return failed;
}

void SchemaOnce::reset_all() {
  StepRegistry& r = step_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (SchemaOnce* step : r.steps) step->reset();
}

size_t SchemaOnce::registered() {
  StepRegistry& r = step_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.steps.size();
}

}  // namespace helin

namespace helin {

void upkeep_index(Cursor& cur, const std::string& sql) {
  try {
    cur.execute(sql);
  } catch (const std::exception&) {
    // Without the index the reads are slower, never wrong.
  }
}

bool mysql_index_exists(Cursor& cur, const std::string& table, const std::string& name) {
  return cur
      .execute("SELECT 1 AS x FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
               "table_name = %s AND index_name = %s",
               {table, name})
      .fetchone()
      .has_value();
}

void upkeep_mysql_index(Cursor& cur, const std::string& table, const std::string& name, const std::string& columns) {
  try {
    if (!mysql_index_exists(cur, table, name)) cur.execute("CREATE INDEX " + name + " ON " + table + " (" + columns + ")");
  } catch (const std::exception&) {
    // Made meanwhile by another request, or refused: slower, never wrong.
  }
}

void upkeep_column_index(Cursor& cur, const std::string& table, const std::string& sqlite_name,
                         const std::string& mysql_name, const std::string& columns) {
  if (cur.kind() == StoreKind::sqlite)
    upkeep_index(cur, "CREATE INDEX IF NOT EXISTS " + sqlite_name + " ON " + table + " (" + columns + ")");
  else
    upkeep_mysql_index(cur, table, mysql_name, columns);
}

}  // namespace helin
