// Upkeep of the residents table and its text index (table_upkeep.h).
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "api/store/catalog.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/residents_birth_day.h"
#include "api/store/upkeep/residents_list_columns.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

namespace {

// The last object the text index's build creates: while it stands, the
// index is whole (the build is one transaction), and dropping `residents`
// (a restore that makes the table anew) takes it away with the table.
constexpr const char* kResidentsTextLastTrigger = "residents_text_after_delete";

std::int64_t residents_text_count(Cursor& cur, const char* sql) { return as_int(cur.execute(sql).fetchone()->at("n")); }

// The three triggers stand, the insert trigger of this shape (it fills the
// columns of the short grams).
bool residents_text_triggers_stand(Cursor& cur) {
  auto row = cur.execute("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'trigger' AND name IN "
                         "('residents_text_after_insert', 'residents_text_after_update', %s) AND "
                         "(name <> 'residents_text_after_insert' OR instr(sql, %s) > 0)",
                         {std::string(kResidentsTextLastTrigger), std::string(kResidentsTextNumberGrams)})
                 .fetchone();
  return row && as_int((*row)["n"]) == 3;
}

// Whole when the triggers stand and the index holds one row per resident.
bool residents_text_complete(Cursor& cur) {
  return residents_text_triggers_stand(cur) &&
         residents_text_count(cur, "SELECT COUNT(*) AS n FROM residents_text") ==
             residents_text_count(cur, "SELECT COUNT(*) AS n FROM residents");
}

// The row of the index for the resident `r`: its columns and values.
std::string residents_text_row(const std::string& r) {
  return std::string("(rowid, name, id_card, phone, ") + kResidentsTextNameGrams + ", " + kResidentsTextNumberGrams +
         ") SELECT " + r + ".id, " + r + ".name, " + r + ".id_card, " + r + ".phone, " + sqlite_short_grams(r + ".name") +
         ", " + sqlite_short_grams(r + ".id_card") + " || ' ' || " + sqlite_short_grams(r + ".phone");
}

void build_residents_text(Cursor& cur) {
  cur.execute("DROP TRIGGER IF EXISTS residents_text_after_insert");
  cur.execute("DROP TRIGGER IF EXISTS residents_text_after_update");
  cur.execute("DROP TRIGGER IF EXISTS residents_text_after_delete");
  cur.execute("DROP TABLE IF EXISTS residents_text");
  search_gram_positions(cur);
  cur.execute(std::string("CREATE VIRTUAL TABLE residents_text USING fts5(name, id_card, phone, ") +
              kResidentsTextNameGrams + ", " + kResidentsTextNumberGrams + ", tokenize = 'trigram')");
  cur.execute("INSERT INTO residents_text " + residents_text_row("r") + " FROM residents r");
  cur.execute("CREATE TRIGGER residents_text_after_insert AFTER INSERT ON residents BEGIN INSERT INTO residents_text " +
              residents_text_row("new") + "; END");
  // An update that leaves the texts as they were writes nothing here.
  cur.execute(
      "CREATE TRIGGER residents_text_after_update AFTER UPDATE OF id, name, id_card, phone ON residents WHEN "
      "old.id IS NOT new.id OR old.name IS NOT new.name OR old.id_card IS NOT new.id_card OR old.phone IS NOT "
      "new.phone BEGIN DELETE FROM residents_text WHERE rowid = old.id; INSERT INTO residents_text " +
      residents_text_row("new") + "; END");
  cur.execute(
      "CREATE TRIGGER residents_text_after_delete AFTER DELETE ON residents BEGIN "
      "DELETE FROM residents_text WHERE rowid = old.id; END");
}

// ---- MySQL: the list's columns and the living count ----

namespace list_columns = residents_list_columns;

// The living test of a trigger's row (`row`: NEW or OLD), the list's own.
std::string living_count_test(const std::string& row) {
  return "(" + row + ".deleted_at IS NULL AND " + index_keys::resident_list_status(row) + " = '在世')";
}

// The statement of the trigger `name` as the server holds it open (SHOW
// CREATE TRIGGER; information_schema parses every trigger of the table
// from its file on each read, about 2 ms a request); nullopt when it does
// not stand or cannot be seen.
std::optional<std::string> living_trigger_body(Cursor& cur, const char* name) {
  try {
    auto row = cur.execute(std::string("SHOW CREATE TRIGGER ") + name).fetchone();
    if (!row || !row->contains("SQL Original Statement")) return std::nullopt;
    return as_text((*row)["SQL Original Statement"]);
  } catch (const StoreError&) {
    // No such trigger, or no right to see it.
    return std::nullopt;
  }
}

// The session variable under which the triggers keep nothing: a session
// writing the residents whole counts them anew at its end
// (residents_living_count_set_aside).
constexpr const char* kLivingAsideVariable = "@helin_living_count_aside";

// A trigger of this version keeps the households' counts and the birth
// days' too: its body names both tables. An older body (a register of an
// earlier version) keeps the one count alone, or that and the households'.
bool is_current_body(const std::string& body) {
  return body.find(list_columns::kHouseholdLivingTable) != std::string::npos &&
         body.find(list_columns::kLivingBirthDaysTable) != std::string::npos;
}

// The list's birth day of a trigger's row, the number the age bands count.
std::string living_birth_day(const std::string& row) { return list_columns::mysql_birth_day(row + "."); }

// The statements that move the household `row`.household_id's count by one.
std::string household_count_up(const std::string& row) {
  return std::string("INSERT INTO ") + list_columns::kHouseholdLivingTable + " (household_id, n) VALUES (" + row +
         ".household_id, 1) ON DUPLICATE KEY UPDATE n = n + 1;";
}
std::string household_count_down(const std::string& row) {
  return std::string("UPDATE ") + list_columns::kHouseholdLivingTable + " SET n = n - 1 WHERE household_id = " + row +
         ".household_id;";
}

// The statements that move the count of the day in the variable `day` by
// one (none for a row without a birth day).
std::string birth_day_up(const std::string& day) {
  return "IF " + day + " IS NOT NULL THEN INSERT INTO " + list_columns::kLivingBirthDaysTable + " (day, n) VALUES (" +
         day + ", 1) ON DUPLICATE KEY UPDATE n = n + 1; END IF;";
}
std::string birth_day_down(const std::string& day) {
  return "IF " + day + " IS NOT NULL THEN UPDATE " + list_columns::kLivingBirthDaysTable +
         " SET n = n - 1 WHERE day = " + day + "; END IF;";
}

// Each trigger moves the counts by the rows that become or stop being live
// and living, or move between households or birth days; rows that stay as
// they were cost a few tests, no statement. (The birth day, a long
// expression, is worked out only for a row whose day or living state may
// have moved.)
void create_living_triggers(Cursor& cur) {
  const std::string table = list_columns::kLivingCountTable;
  const std::string keeping = std::string(kLivingAsideVariable) + " IS NULL";
  const std::string moved = "NOT (OLD.household_id <=> NEW.household_id)";
  const std::string day_may_move = "(" + living_count_test("NEW") + " <> " + living_count_test("OLD") +
                                   " OR NOT (OLD.birth_date <=> NEW.birth_date) OR NOT (OLD.id_card <=> NEW.id_card))";
  const std::string bodies[] = {
      "AFTER INSERT ON residents FOR EACH ROW IF " + keeping + " AND " + living_count_test("NEW") + " THEN UPDATE " +
          table + " SET n = n + 1 WHERE k = 1; IF NEW.household_id IS NOT NULL THEN " + household_count_up("NEW") +
          " END IF; BEGIN DECLARE new_day INT DEFAULT " + living_birth_day("NEW") + "; " + birth_day_up("new_day") +
          " END; END IF",
      "AFTER UPDATE ON residents FOR EACH ROW IF " + keeping + " THEN IF " + living_count_test("NEW") + " <> " +
          living_count_test("OLD") + " THEN UPDATE " + table + " SET n = n + IF(" + living_count_test("NEW") +
          ", 1, -1) WHERE k = 1; END IF; IF " + living_count_test("OLD") + " AND OLD.household_id IS NOT NULL AND (" +
          moved + " OR NOT " + living_count_test("NEW") + ") THEN " + household_count_down("OLD") + " END IF; IF " +
          living_count_test("NEW") + " AND NEW.household_id IS NOT NULL AND (" + moved + " OR NOT " +
          living_count_test("OLD") + ") THEN " + household_count_up("NEW") + " END IF; IF " + day_may_move +
          " THEN BEGIN DECLARE old_day INT DEFAULT IF(" + living_count_test("OLD") + ", " + living_birth_day("OLD") +
          ", NULL); DECLARE new_day INT DEFAULT IF(" + living_count_test("NEW") + ", " + living_birth_day("NEW") +
          ", NULL); IF NOT (old_day <=> new_day) THEN " + birth_day_down("old_day") + " " + birth_day_up("new_day") +
          " END IF; END; END IF; END IF",
      "AFTER DELETE ON residents FOR EACH ROW IF " + keeping + " AND " + living_count_test("OLD") + " THEN UPDATE " +
          table + " SET n = n - 1 WHERE k = 1; IF OLD.household_id IS NOT NULL THEN " + household_count_down("OLD") +
          " END IF; BEGIN DECLARE old_day INT DEFAULT " + living_birth_day("OLD") + "; " + birth_day_down("old_day") +
          " END; END IF"};
  for (size_t i = 0; i < std::size(list_columns::kLivingTriggers); ++i) {
    const char* name = list_columns::kLivingTriggers[i];
    const auto body = living_trigger_body(cur, name);
    if (body && is_current_body(*body)) continue;
    // An older body: made anew (the count that follows fixes what a write
    // between the two statements moved).
    if (body) cur.execute(std::string("DROP TRIGGER ") + name);
    cur.execute(std::string("CREATE TRIGGER ") + name + " " + bodies[i]);
  }
}

// The households' counts made anew from the table as it holds them now.
void count_households_anew(Cursor& cur) {
  const std::string households = list_columns::kHouseholdLivingTable;
  cur.execute("DELETE FROM " + households);
  cur.execute("INSERT INTO " + households + " (household_id, n) SELECT household_id, COUNT(*) FROM residents WHERE " +
              "household_id IS NOT NULL AND " + living_count_test("residents") + " GROUP BY household_id");
}

// The birth days' counts made anew from the table as it holds them now.
void count_birth_days_anew(Cursor& cur) {
  const std::string days = list_columns::kLivingBirthDaysTable;
  cur.execute("DELETE FROM " + days);
  cur.execute("INSERT INTO " + days + " (day, n) SELECT day, COUNT(*) FROM (SELECT " + list_columns::mysql_birth_day("") +
              " AS day FROM residents WHERE " + living_count_test("residents") +
              ") living WHERE day IS NOT NULL GROUP BY day");
}

// Whether the three triggers stand with this version's bodies. A table
// made anew by hand (the base schema script) loses them.
bool living_triggers_current(Cursor& cur) {
  for (const char* t : list_columns::kLivingTriggers) {
    const auto body = living_trigger_body(cur, t);
    if (!body || !is_current_body(*body)) return false;
  }
  return true;
}

}  // namespace

void residents_table(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) {
    upkeep_mysql_index(cur, "residents", "idx_last_household", "last_household_id");
    return;
  }
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_last_household ON residents (last_household_id)");
  // The checks' conditions carry the index's own terms, which lets SQLite
  // use the partial index.
  upkeep_index(cur,
               "CREATE INDEX IF NOT EXISTS residents_live_heads ON residents"
               " (household_id, relation, life_status, name, deleted_at)"
               " WHERE deleted_at IS NULL AND relation = '户主'");
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_created ON residents (deleted_at, created_at)");
}

void residents_list_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) {
    // MySQL has no expression indexes: the plain columns the walk seeks on.
    upkeep_mysql_index(cur, "residents", "idx_household_relation", "household_id, relation");
    upkeep_mysql_index(cur, "residents", "idx_birth_date", "birth_date");
    return;
  }
  const std::string status = index_keys::resident_list_status("");
  const std::string head_last = "(" + index_keys::resident_head_last("") + ")";
  const std::string birth = index_keys::resident_list_birth_date(StoreKind::sqlite, "");
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_household_order ON residents (household_id, " +
                        head_last + ") WHERE deleted_at IS NULL");
  // Age bands: the status, then a range of birth dates.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_life_birth ON residents (" + status + ", " + birth +
                        ") WHERE deleted_at IS NULL");
  // The plain count and the text search read this index alone, never the
  // wide table rows (it holds every column they name).
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_search ON residents (" + status +
                        ", name, id_card, phone, household_id, life_status, deleted_at) WHERE deleted_at IS NULL");
  // The household half of a search reads the matching households' members
  // from this index alone (its unary-plus deleted_at test rules out the
  // partial indexes), never their wide table rows.
  upkeep_index(cur,
               "CREATE INDEX IF NOT EXISTS residents_household_text ON residents "
               "(household_id, deleted_at, life_status, name, id_card, phone)");
  // The page's walk (named by it, INDEXED BY): each household's live
  // residents in page order with the status and birth-date keys its filters
  // test, so a deep page skips residents in the index alone.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_walk ON residents (household_id, " + head_last +
                        ", id, " + status + ", " + birth + ") WHERE deleted_at IS NULL");
  // A roster's count seeks its residents here rather than in the table.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_by_id ON residents (id, " + status +
                        ") WHERE deleted_at IS NULL");
  // The few residents whose numbers could hold a search's non-ASCII text:
  // when there are none, such a search tests names alone.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_unusual_numbers ON residents (id) WHERE " +
                        index_keys::residents_unusual_numbers_condition());
  // The residents the list leaves out by default, for its count.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_unlisted ON residents (deleted_at, life_status) WHERE " +
                        index_keys::residents_unlisted_condition());
}

void residents_list_columns(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  namespace lc = residents_list_columns;
  try {
    const bool has_status = column_exists(cur, "residents", lc::kStatus);
    const bool has_birth = column_exists(cur, "residents", lc::kBirthDay);
    if (!has_status || !has_birth) {
      // Columns and indexes in one statement: all come, or none. A column
      // dropped by hand leaves its indexes behind on the other columns,
      // holding the names: those go first.
      std::string alter = "ALTER TABLE residents ";
      for (const char* index : {lc::kStatusIndex, lc::kHouseholdIndex})
        if (mysql_index_exists(cur, "residents", index)) alter += std::string("DROP INDEX ") + index + ", ";
      if (!has_status)
        alter += std::string("ADD COLUMN ") + lc::kStatus + " VARCHAR(16) AS (" + lc::mysql_status("") +
                 ") VIRTUAL INVISIBLE, ";
      if (!has_birth)
        alter += std::string("ADD COLUMN ") + lc::kBirthDay + " INT AS (" + lc::mysql_birth_day("") +
                 ") VIRTUAL INVISIBLE, ";
      cur.execute(alter + "ADD INDEX " + lc::kStatusIndex + " (" + lc::kStatusIndexColumns + "), ADD INDEX " +
                  lc::kHouseholdIndex + " (" + lc::kHouseholdIndexColumns + ")");
      return;
    }
  } catch (const std::exception&) {
    // A server without invisible or indexed virtual columns, or no right to
    // alter the table: the list tests the expressions themselves.
    return;
  }
  upkeep_mysql_index(cur, "residents", lc::kStatusIndex, lc::kStatusIndexColumns);
  upkeep_mysql_index(cur, "residents", lc::kHouseholdIndex, lc::kHouseholdIndexColumns);
}

void residents_living_count(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  const std::string table = residents_list_columns::kLivingCountTable;
  const std::string households = residents_list_columns::kHouseholdLivingTable;
  const std::string days = residents_list_columns::kLivingBirthDaysTable;
  try {
    cur.execute("CREATE TABLE IF NOT EXISTS " + table +
                " (k TINYINT NOT NULL PRIMARY KEY, n BIGINT NOT NULL) ENGINE=InnoDB COMMENT='" +
                catalog::kDerivedTableComment + " the live, living residents, kept by triggers on residents'");
    cur.execute("CREATE TABLE IF NOT EXISTS " + households +
                " (household_id INT NOT NULL PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB COMMENT='" +
                catalog::kDerivedTableComment +
                " the live, living residents of each household, kept by triggers on residents'");
    cur.execute("CREATE TABLE IF NOT EXISTS " + days +
                " (day INT NOT NULL PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB COMMENT='" +
                catalog::kDerivedTableComment +
                " the live, living residents born on each day, kept by triggers on residents'");
    create_living_triggers(cur);
  } catch (const std::exception&) {
    // No right to make triggers (a server that logs statements for
    // replication may ask for more): the list counts the residents itself.
    try {
      cur.execute("DELETE FROM " + table);
    } catch (const std::exception&) {
      // No table either.
    }
    return;
  }
  // Counted anew each time, so a count that went wrong (rows written while
  // a trigger was missing) is right again after the next start. The read
  // lock waits for every writer of the residents and keeps new ones out
  // until the count is in: none falls between the count and its triggers.
  try {
    cur.execute("LOCK TABLES residents READ, " + table + " WRITE, " + households + " WRITE, " + days + " WRITE");
    cur.execute("DELETE FROM " + table);
    cur.execute("INSERT INTO " + table + " (k, n) SELECT 1, COUNT(*) FROM residents WHERE " +
                living_count_test("residents"));
    count_households_anew(cur);
    count_birth_days_anew(cur);
    cur.execute("UNLOCK TABLES");
  } catch (const std::exception&) {
    // No right to lock: the count is not trusted, and the list counts.
    try {
      cur.execute("UNLOCK TABLES");
      cur.execute("DELETE FROM " + table);
    } catch (const std::exception&) {
    }
  }
}

std::optional<std::int64_t> residents_living_count_now(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return std::nullopt;
  try {
    if (!living_triggers_current(cur)) return std::nullopt;
    auto row = cur.execute(std::string("SELECT n FROM ") + residents_list_columns::kLivingCountTable + " WHERE k = 1")
                   .fetchone();
    if (row) return as_int((*row)["n"]);
  } catch (const StoreError&) {
    // No such trigger or table (yet), or no right to see the triggers.
  }
  return std::nullopt;
}

std::optional<std::int64_t> residents_living_born_count(Cursor& cur, std::int64_t upto,
                                                       std::optional<std::int64_t> after) {
  if (cur.kind() != StoreKind::mysql) return std::nullopt;
  try {
    if (!living_triggers_current(cur)) return std::nullopt;
    Args args{upto};
    if (after) args.push_back(*after);
    // The kept count's row is there only while the counts were made at the
    // start (residents_living_count empties it where they were not): read
    // beside the days' sum, in the same statement.
    auto row = cur.execute(std::string("SELECT (SELECT COUNT(*) FROM ") + residents_list_columns::kLivingCountTable +
                               " WHERE k = 1) AS kept, (SELECT COALESCE(SUM(n), 0) FROM " +
                               residents_list_columns::kLivingBirthDaysTable + " WHERE day <= %s" +
                               (after ? " AND day > %s" : "") + ") AS n",
                           args)
                   .fetchone();
    if (row && as_int((*row)["kept"]) == 1) return as_int((*row)["n"]);
  } catch (const StoreError&) {
    // No such table (yet).
  }
  return std::nullopt;
}

bool residents_living_count_set_aside(Cursor& cur) {
  if (!residents_living_count_now(cur)) return false;
  cur.execute(std::string("SET ") + kLivingAsideVariable + " = 1");
  return true;
}

void residents_living_count_make_anew(Cursor& cur, bool aside) {
  if (!aside) return;
  cur.execute(std::string("UPDATE ") + residents_list_columns::kLivingCountTable +
              " SET n = (SELECT COUNT(*) FROM residents WHERE " + living_count_test("residents") + ") WHERE k = 1");
  count_households_anew(cur);
  count_birth_days_anew(cur);
  cur.execute(std::string("SET ") + kLivingAsideVariable + " = NULL");
}

void residents_birth_day(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  namespace day = helin::residents_birth_day;
  try {
    if (!column_exists(cur, "residents", day::kColumn)) {
      // Column and index in one statement: both come, or neither. INVISIBLE
      // keeps it out of SELECT *, so rows read whole look as before; the
      // catalogue leaves generated columns out, so no backup carries it and
      // no restore writes it (the server refuses a value for it). A column
      // dropped by hand leaves its index behind on the other columns, which
      // would hold the name: that one goes first.
      const bool stale = mysql_index_exists(cur, "residents", day::kIndex);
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
  upkeep_mysql_index(cur, "residents", day::kIndex, day::kIndexColumns);
}

void residents_figures_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) {
    // On MySQL the counts would otherwise read every resident's wide row
    // once per count. The living by birth day: the age bands count them by
    // ranges of it.
    residents_birth_day(cur);
    // The deceased by their death date.
    upkeep_mysql_index(cur, "residents", "idx_figures_deceased", "life_status, deleted_at, death_date");
    // The live residents recorded in a month (the display's trends).
    upkeep_mysql_index(cur, "residents", "idx_figures_live_created", "deleted_at, created_at");
    // The living recorded since a day, in the bin too (the dashboard's month).
    upkeep_mysql_index(cur, "residents", "idx_figures_created_status", "created_at, life_status");
    // The living with all that the age bands and genders read of them, and
    // their household: a pass over this index instead of the table.
    upkeep_mysql_index(cur, "residents", "idx_figures_living",
                       "deleted_at, life_status, gender, birth_date, id_card, household_id");
    // The live residents by household with all that the checkup's head
    // checks read of them: those checks and the display's living per
    // household read this index alone, each household's members side by side.
    upkeep_mysql_index(cur, "residents", "idx_live_household_members",
                       "deleted_at, household_id, relation, life_status, name");
    return;
  }
  const std::string key = index_keys::resident_status_key("");
  // The trailing columns are those the keys are worked out of: with them the
  // counts read the index alone, never a resident row.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_birth_day ON residents (" + key + ", " +
                        index_keys::resident_figures_birth(StoreKind::sqlite, "").date +
                        ", deleted_at, life_status, birth_date, id_card) WHERE deleted_at IS NULL");
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_gender ON residents (" + key +
                        ", gender, deleted_at, life_status) WHERE deleted_at IS NULL");
  // The deceased by their death date.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_death ON residents (" + key +
                        ", death_date, deleted_at, life_status) WHERE deleted_at IS NULL");
  // The residents recorded in a month: the live ones (the screen's trends:
  // residents_table's residents_live_created) and the living, in the bin
  // too, by status key (the dashboard's month, a range for each living key).
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_status_created ON residents (" + key + ", created_at)");
  // Its forerunner, which nothing reads any more.
  upkeep_index(cur, "DROP INDEX IF EXISTS residents_created");
  // The living of each household, in household order.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_live_household_status ON residents (household_id, " + key +
                        ", deleted_at, life_status) WHERE deleted_at IS NULL");
}

void residents_checkup_index(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS residents_checkup_suspects ON residents (deleted_at, id) WHERE " +
                        index_keys::resident_checkup_suspects(""));
}

void residents_household_living_index(Cursor& cur) {
  upkeep_column_index(cur, "residents", "idx_household_living", "idx_household_living",
                      "household_id, deleted_at, life_status, relation");
}

void residents_text_index(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  if (residents_text_complete(cur)) return;
  // The check again under the write lock: another process may have built
  // it meanwhile; the block's commit ends the transaction.
  cur.execute("BEGIN IMMEDIATE");
  try {
    if (!residents_text_complete(cur)) build_residents_text(cur);
  } catch (...) {
    // Nothing of a half build may reach the caller's commit.
    try {
      cur.execute("ROLLBACK");
    } catch (...) {
      // The connection's close rolls back as well.
    }
    throw;
  }
}

bool residents_text_index_ready(Cursor& cur) {
  return cur.kind() == StoreKind::sqlite && residents_text_triggers_stand(cur);
}

}  // namespace helin::upkeep
