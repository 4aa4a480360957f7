#include "api/store/schema_upkeep.h"

#include <algorithm>

#include "api/store/residents_birth_day.h"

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

int SchemaOnce::ensure_all(const ConnectionFactory& db, const std::string& key) {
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
    } catch (const std::exception&) {
      ++failed;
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

namespace {

// Runs one index statement; a failure leaves the reads slower, never wrong.
void table_upkeep_index(Cursor& cur, const std::string& sql) {
  try {
    cur.execute(sql);
  } catch (const std::exception&) {
  }
}

// On MySQL: whether `table` has an index named `name`.
bool table_upkeep_mysql_has_index(Cursor& cur, const char* table, const char* name) {
  return cur
      .execute("SELECT 1 AS x FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
               "table_name = %s AND index_name = %s",
               {table, name})
      .fetchone()
      .has_value();
}

// On MySQL, which has no CREATE INDEX IF NOT EXISTS: creates index `name`
// on `table` (`columns`) unless the schema has an index of that name.
void table_upkeep_mysql_index(Cursor& cur, const char* table, const char* name, const char* columns) {
  try {
    if (!table_upkeep_mysql_has_index(cur, table, name))
      cur.execute(std::string("CREATE INDEX ") + name + " ON " + table + " (" + columns + ")");
  } catch (const std::exception&) {
  }
}

}  // namespace

// ---- Upkeep of the residents table ----

void upkeep_residents_table(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) {
    table_upkeep_mysql_index(cur, "residents", "idx_last_household", "last_household_id");
    return;
  }
  table_upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_last_household ON residents (last_household_id)");
  // The checks' conditions carry the index's own terms, which lets SQLite
  // use the partial index.
  table_upkeep_index(cur,
                     "CREATE INDEX IF NOT EXISTS residents_live_heads ON residents"
                     " (household_id, relation, life_status, name, deleted_at)"
                     " WHERE deleted_at IS NULL AND relation = '户主'");
  table_upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_created ON residents (deleted_at, created_at)");
}

// ---- Upkeep of the households table ----

void upkeep_households_table(Cursor& cur) {
  const bool sqlite = cur.kind() == StoreKind::sqlite;
  if (!column_exists(cur, "households", "land_area")) {
    try {
      cur.execute(sqlite ? "ALTER TABLE households ADD COLUMN land_area REAL NOT NULL DEFAULT 0"
                         : "ALTER TABLE households ADD COLUMN land_area DECIMAL(16,6) NOT NULL DEFAULT 0 "
                           "COMMENT '户主耕地面积(亩)' AFTER head_name");
    } catch (const std::exception&) {
      if (!sqlite) throw;  // on SQLite another request added it meanwhile
    }
  }
  upkeep_households_indexes(cur);
}

void upkeep_households_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) {
    table_upkeep_mysql_index(cur, "households", "idx_household_house_deleted", "house_id, deleted_at");
    return;
  }
  // A read of every household takes house and bin mark from the index's few
  // pages rather than from the table's wide rows.
  table_upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_house_deleted ON households (house_id, deleted_at)");
  // Live households only, so the list's walk never reads a table row to skip
  // a deleted one; the expression as the walk writes it.
  table_upkeep_index(cur,
                     "CREATE INDEX IF NOT EXISTS households_live_group_order ON households "
                     "(group_id, COALESCE(household_no, '')) WHERE deleted_at IS NULL");
  // The marked are few: the checkup reads them alone.
  table_upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_separated ON households (is_separated, deleted_at)");
  table_upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_vacant ON households (is_vacant, deleted_at)");
  // The households recorded in a month (the dashboard's month).
  table_upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_created ON households (created_at)");
}

// ---- Indexes of the summary pages' counts (MySQL) ----
//
// Kept apart from the tables' own upkeep above: these serve the counts of
// the statistics, the dashboard and the full-screen display only, which on
// MySQL would otherwise read every resident's wide row once per count.

void upkeep_residents_birth_day(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  namespace day = residents_birth_day;
  try {
    if (!column_exists(cur, "residents", day::kColumn)) {
      // Column and index in one statement: both come, or neither. INVISIBLE
      // keeps it out of SELECT *, so rows read whole look as before; the
      // catalogue leaves generated columns out, so no backup carries it and
      // no restore writes it (the server refuses a value for it). A column
      // dropped by hand leaves its index behind on the other columns, which
      // would hold the name: that one goes first.
      const bool stale = table_upkeep_mysql_has_index(cur, "residents", day::kIndex);
      cur.execute(std::string("ALTER TABLE residents ") + (stale ? "DROP INDEX " + std::string(day::kIndex) + ", " : "") +
                  "ADD COLUMN " + day::kColumn + " INT AS (" + day::mysql_number("") + ") VIRTUAL INVISIBLE, ADD INDEX " +
                  day::kIndex + " (" + day::kIndexColumns + ")");
      return;
    }
  } catch (const std::exception&) {
    // A server without invisible or indexed virtual columns, or no right to
    // alter the table: the figures work the day out themselves.
    return;
  }
  table_upkeep_mysql_index(cur, "residents", day::kIndex, day::kIndexColumns);
}

void upkeep_residents_figures_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  // The living by birth day: the age bands count them by ranges of it.
  upkeep_residents_birth_day(cur);
  // The deceased by their death date.
  table_upkeep_mysql_index(cur, "residents", "idx_figures_deceased", "life_status, deleted_at, death_date");
  // The live residents recorded in a month (the display's trends).
  table_upkeep_mysql_index(cur, "residents", "idx_figures_live_created", "deleted_at, created_at");
  // The living recorded since a day, in the bin too (the dashboard's month).
  table_upkeep_mysql_index(cur, "residents", "idx_figures_created_status", "created_at, life_status");
  // The living with all that the age bands and genders read of them, and
  // their household: a pass over this index instead of the table.
  table_upkeep_mysql_index(cur, "residents", "idx_figures_living",
                           "deleted_at, life_status, gender, birth_date, id_card, household_id");
  // The live residents by household with all that the checkup's head checks
  // read of them: those checks and the display's living per household read
  // this index alone, each household's members side by side.
  table_upkeep_mysql_index(cur, "residents", "idx_live_household_members",
                           "deleted_at, household_id, relation, life_status, name");
}

void upkeep_households_figures_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  // The households recorded in a month (the dashboard's month).
  table_upkeep_mysql_index(cur, "households", "idx_figures_created", "created_at");
  // The marked are few: the statistics count them and the checkup reads them alone.
  table_upkeep_mysql_index(cur, "households", "idx_figures_separated", "is_separated, deleted_at");
  table_upkeep_mysql_index(cur, "households", "idx_figures_vacant", "is_vacant, deleted_at");
  // The live households with their head names in id order: the checkup's
  // comparison with the heads reads them here, not from the wide rows.
  table_upkeep_mysql_index(cur, "households", "idx_figures_live_head_names", "deleted_at, id, head_name");
}

void upkeep_change_logs_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  // A month's rows of one kind, and one person's rows of a kind.
  table_upkeep_mysql_index(cur, "change_logs", "idx_action_created", "entity_type, action, created_at, entity_id");
  table_upkeep_mysql_index(cur, "change_logs", "idx_action_entity", "entity_type, action, entity_id, created_at");
}

// ---- Upkeep of the houses table ----

void upkeep_houses_table(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) {
    add_missing_columns(cur, "houses", {{"lat", "`lat` DECIMAL(10,7) NULL COMMENT '纬度' AFTER `remark`"}});
    add_missing_columns(cur, "houses", {{"lng", "`lng` DECIMAL(10,7) NULL COMMENT '经度' AFTER `lat`"}});
  } else {
    add_missing_columns(cur, "houses", {{"lat", "lat REAL"}, {"lng", "lng REAL"}});
  }
}

}  // namespace helin
