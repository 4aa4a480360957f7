// Schema upkeep helpers on both stores, and the upkeep of a server's start on
// a register of an earlier version.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "api/security/services.h"
#include "api/store/catalog.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/residents_birth_day.h"
#include "api/store/upkeep/table_upkeep.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

class SchemaUpkeep : public test::StoreTest {};

TEST_P(SchemaUpkeep, FlagIsKeptOnlyAfterTheStepCommitted) {
  Services services(config_);
  int runs = 0;
  bool fail = true;
  SchemaOnce once([&](Cursor& cur) {
    ++runs;
    cur.execute("CREATE TABLE IF NOT EXISTS upkeep_t (id INTEGER NOT NULL, a VARCHAR(10) NOT NULL DEFAULT '')");
    if (fail) throw StoreError("lost connection");
  });
  EXPECT_THROW(once.ensure(services.db, database_key(services)), StoreError);
  fail = false;
  once.ensure(services.db, database_key(services));  // a failed step runs again
  once.ensure(services.db, database_key(services));
  EXPECT_EQ(runs, 2);
  once.reset();
  once.ensure(services.db, database_key(services));
  EXPECT_EQ(runs, 3);

  with_db(services.db, [](Cursor& cur) {
    EXPECT_TRUE(table_exists(cur, "upkeep_t"));
    EXPECT_FALSE(table_exists(cur, "upkeep_missing"));
    add_missing_columns(cur, "upkeep_t", {{"a", "a VARCHAR(10)"}, {"b", "b INTEGER NULL"}, {"c", "c NOT A TYPE ("}});
    EXPECT_EQ(column_names(cur, "upkeep_t"), (std::set<std::string>{"id", "a", "b"}));
    EXPECT_TRUE(column_names(cur, "upkeep_missing").empty());
  });
}

// The tables' upkeep runs these on registers that may already hold the
// index, or cannot take it: neither may fail the step.
TEST_P(SchemaUpkeep, IndexHelpersMakeAnIndexOnceUnderTheStoresNameAndSkipAFailure) {
  Services services(config_);
  with_db(services.db, [](Cursor& cur) {
    cur.execute("CREATE TABLE IF NOT EXISTS upkeep_ix (id INTEGER NOT NULL, a INTEGER NOT NULL DEFAULT 0)");
  });
  with_db(services.db, [](Cursor& cur) {
    for (int run = 0; run < 2; ++run) upkeep_column_index(cur, "upkeep_ix", "upkeep_ix_a", "idx_upkeep_a", "a");
    upkeep_column_index(cur, "upkeep_ix", "upkeep_ix_b", "idx_upkeep_b", "no_such_column");
    upkeep_index(cur, "CREATE INDEX IF NOT EXISTS upkeep_missing_a ON upkeep_missing (a)");
  });
  std::set<std::string> indexes;
  with_db(services.db, [&](Cursor& cur) {
    const char* sql = GetParam() == StoreKind::sqlite
                          ? "SELECT name AS n FROM sqlite_master WHERE type = 'index' AND tbl_name = 'upkeep_ix'"
                          : "SELECT DISTINCT index_name AS n FROM information_schema.statistics"
                            " WHERE table_schema = DATABASE() AND table_name = 'upkeep_ix'";
    for (const Json& row : cur.execute(sql).fetchall()) indexes.insert(as_text(row["n"]));
  });
  EXPECT_EQ(indexes, (std::set<std::string>{GetParam() == StoreKind::sqlite ? "upkeep_ix_a" : "idx_upkeep_a"}));
}

TEST_P(SchemaUpkeep, FlagDoesNotCarryOverToAnotherDatabase) {
  Services first(config_);
  test::TempDir other_dir;
  Config other_config = test::fresh_config(GetParam(), other_dir);
  Services second(other_config);
  int runs = 0;
  SchemaOnce once([&](Cursor&) { ++runs; });
  once.ensure(first.db, database_key(first));
  once.ensure(second.db, database_key(second));
  once.ensure(first.db, database_key(first));
  EXPECT_EQ(runs, 2);
  EXPECT_NE(database_key(first), database_key(second));
  test::drop_database(other_config);
}

TEST_P(SchemaUpkeep, EveryStepIsRegisteredAndRunsForTheWholeRegister) {
  Services services(config_);
  size_t at_load = SchemaOnce::registered();
  // The modules' own steps registered while the program loaded.
  EXPECT_GE(at_load, 6u);
  std::vector<std::string> ran;
  {
    SchemaOnce a([&](Cursor&) { ran.push_back("a"); });
    SchemaOnce b([&](Cursor&) {
      ran.push_back("b");
      throw StoreError("refused");
    });
    SchemaOnce c([&](Cursor&) { ran.push_back("c"); });
    EXPECT_EQ(SchemaOnce::registered(), at_load + 3);
    // A failing step does not keep the others from running.
    EXPECT_GE(SchemaOnce::ensure_all(services.db, database_key(services)), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    SchemaOnce::ensure_all(services.db, database_key(services));  // done steps stay done; the failed one runs again
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "b"}));
    SchemaOnce::reset_all();
    ran.clear();
    SchemaOnce::ensure_all(services.db, database_key(services));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  }
  EXPECT_EQ(SchemaOnce::registered(), at_load);  // gone with their objects
}

// The residents' birth-day column of the figures' upkeep, on MySQL: added
// to a register made without it (its rows get their day at once, as the
// age figures read it), left out of SELECT * and of the catalogue, indexed
// with the living filter's columns, and its index alone made again where it
// went missing. Nothing on SQLite, whose figures index the expression.
TEST_P(SchemaUpkeep, ResidentsBirthDayColumnOfTheFigures) {
  namespace day = residents_birth_day;
  test::create_schema(config_);
  Services services(config_);
  auto index_columns = [](Cursor& cur) {
    std::string out;
    for (const Json& r : cur.execute("SELECT column_name AS c FROM information_schema.statistics WHERE table_schema = "
                                     "DATABASE() AND table_name = 'residents' AND index_name = %s ORDER BY seq_in_index",
                                     {day::kIndex})
                             .fetchall())
      out += (out.empty() ? "" : ", ") + as_text(r["c"]);
    return out;
  };
  size_t stored = 0;
  with_db(services.db, [&](Cursor& cur) {
    cur.execute("INSERT INTO residents (id, name, id_card, birth_date) VALUES (1, 'a', '110101198001011234', NULL), "
                "(2, 'b', '110101198001011234', '1990-02-03'), (3, 'c', '11010119800230123X', NULL)");
    stored = catalog::table_columns(cur, "residents").size();
  });
  for (int run = 0; run < 2; ++run) with_db(services.db, [](Cursor& cur) { upkeep::residents_figures_indexes(cur); });
  with_db(services.db, [&](Cursor& cur) {
    const bool my = cur.kind() == StoreKind::mysql;
    EXPECT_EQ(column_exists(cur, "residents", day::kColumn), my);
    EXPECT_EQ(catalog::table_columns(cur, "residents").size(), stored);
    auto whole = cur.execute("SELECT * FROM residents WHERE id = 1").fetchone();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->contains("id_card"));
    EXPECT_FALSE(whole->contains(day::kColumn));
    if (!my) return;
    EXPECT_EQ(index_columns(cur), day::kIndexColumns);
    Json days = Json::array();
    for (const Json& r : cur.execute(std::string("SELECT ") + day::kColumn + " AS d FROM residents ORDER BY id").fetchall())
      days.push_back(r["d"]);
    EXPECT_EQ(days, Json::parse("[19800101, 19900203, null]"));
    cur.execute(std::string("DROP INDEX ") + day::kIndex + " ON residents");
  });
  if (GetParam() != StoreKind::mysql) return;
  with_db(services.db, [](Cursor& cur) { upkeep::residents_figures_indexes(cur); });
  with_db(services.db, [&](Cursor& cur) {
    EXPECT_EQ(index_columns(cur), day::kIndexColumns);
    // The column dropped by hand leaves its index on the other columns.
    cur.execute(std::string("ALTER TABLE residents DROP COLUMN ") + day::kColumn);
    EXPECT_EQ(index_columns(cur), "deleted_at, life_status, gender");
  });
  with_db(services.db, [](Cursor& cur) { upkeep::residents_figures_indexes(cur); });
  with_db(services.db, [&](Cursor& cur) {
    EXPECT_EQ(index_columns(cur), day::kIndexColumns);
    EXPECT_EQ(cur.execute(std::string("SELECT ") + day::kColumn + " AS d FROM residents WHERE id = 2").fetchone()->at("d"),
              19900203);
  });
}

// ---- the start's upkeep ----

// One thing a table family's upkeep makes: a table, a column ("table.column")
// or an index of `table`, under each store's name (null: none on that store).
struct UpkeepMade {
  enum Kind { a_table, a_column, an_index } kind;
  const char* table;
  const char* sqlite;
  const char* mysql;
};

bool upkeep_made(Cursor& cur, const UpkeepMade& m) {
  const char* name = cur.kind() == StoreKind::sqlite ? m.sqlite : m.mysql;
  switch (m.kind) {
    case UpkeepMade::a_table:
      return table_exists(cur, name);
    case UpkeepMade::a_column:
      return column_exists(cur, m.table, name);
    case UpkeepMade::an_index:
      if (cur.kind() == StoreKind::mysql) return mysql_index_exists(cur, m.table, name);
      return cur.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND name = %s", {name}).fetchone().has_value();
  }
  return false;
}

// Per table family: what makes the base register one of an earlier version
// (the columns it lacks; the tables and indexes made at run time it lacks
// already), and what the family's upkeep makes of it.
struct OldRegisterFamily {
  const char* family;
  std::vector<const char*> earlier;  // statements on both stores
  std::vector<UpkeepMade> made;
};

const std::vector<OldRegisterFamily>& old_register_families() {
  using M = UpkeepMade;
  static const std::vector<OldRegisterFamily> families = {
      {"residents",
       {},
       {{M::an_index, "residents", "residents_live_walk", "idx_household_relation"},
        {M::an_index, "residents", "residents_last_household", "idx_last_household"},
        {M::an_index, "residents", "residents_live_birth_day", "idx_figures_living"},
        {M::a_table, "", "residents_text", nullptr},
        {M::a_column, "residents", nullptr, "figures_birth_day"}}},
      {"households, houses, village_groups",
       {"ALTER TABLE households DROP COLUMN land_area", "ALTER TABLE houses DROP COLUMN lat",
        "ALTER TABLE houses DROP COLUMN lng"},
       {{M::a_column, "households", "land_area", "land_area"},
        {M::a_column, "houses", "lat", "lat"},
        {M::a_column, "houses", "lng", "lng"},
        {M::an_index, "households", "households_live_group_order", "idx_household_house_deleted"},
        {M::an_index, "village_groups", "village_groups_list_order", nullptr}}},
      {"veterans, resident_benefits",
       {"ALTER TABLE veterans DROP COLUMN service_status"},
       {{M::a_column, "veterans", "service_status", "service_status"},
        {M::an_index, "resident_benefits", "idx_rb_household", "idx_rb_household"}}},
      {"party",
       {"ALTER TABLE party_members DROP COLUMN introducer"},
       {{M::a_column, "party_members", "introducer", "introducer"},
        {M::a_table, "", "party_branches", "party_branches"},
        {M::a_table, "", "party_excellent_awards", "party_excellent_awards"}}},
      {"civil relief",
       {},
       {{M::a_table, "", "only_children", "only_children"},
        {M::a_table, "", "two_daughter_households", "two_daughter_households"},
        {M::a_table, "", "unsupported_children", "unsupported_children"},
        {M::a_table, "", "shidu_elderly", "shidu_elderly"},
        {M::a_table, "", "shinen_elderly", "shinen_elderly"}}},
      {"head_onecards",
       {"ALTER TABLE head_onecards DROP COLUMN resident_id"},
       {{M::a_column, "head_onecards", "resident_id", "resident_id"},
        {M::an_index, "head_onecards", "idx_hoc_resident", "idx_hoc_resident"}}},
      {"committee_members", {}, {{M::a_table, "", "committee_members", "committee_members"}}},
      {"users",
       {"ALTER TABLE users DROP COLUMN token_version", "ALTER TABLE users DROP COLUMN portal_pin_version",
        "ALTER TABLE users DROP COLUMN is_reimburse_clerk"},
       {{M::a_column, "users", "token_version", "token_version"},
        {M::a_column, "users", "portal_pin_version", "portal_pin_version"},
        {M::a_column, "users", "is_reimburse_clerk", "is_reimburse_clerk"}}},
      {"change_logs", {}, {{M::an_index, "change_logs", "change_logs_action_created", "idx_action_created"}}},
      {"visit_records",
       {},
       {{M::an_index, "visit_records", "visit_records_date_id", "idx_visit_date_id"},
        {M::an_index, "visit_records", "idx_visit_follow", "idx_visit_follow"}}},
      {"finance",
       {},
       {{M::a_table, "", "ledger_records", "ledger_records"},
        {M::a_table, "", "reimburse_categories", "reimburse_categories"},
        {M::a_table, "", "reimburse_records", "reimburse_records"}}},
      {"documents",
       {},
       {{M::a_table, "", "village_docs", "village_docs"}, {M::a_table, "", "village_doc_templates", "village_doc_templates"}}},
      {"farm", {}, {{M::a_table, "", "farm_plots", "farm_plots"}, {M::a_table, "", "farm_plantings", "farm_plantings"}}},
  };
  return families;
}

// A register of an earlier version, opened by this one: every table
// family's tables, columns and indexes are there once the server has
// started, before any request.
TEST_P(SchemaUpkeep, ARegisterOfAnEarlierVersionGetsEveryFamilysUpkeepAtTheStart) {
  test::create_base_schema(config_);
  auto each_made = [&](Cursor& cur, const std::function<void(const OldRegisterFamily&, const UpkeepMade&)>& check) {
    for (const auto& f : old_register_families())
      for (const auto& m : f.made)
        if ((GetParam() == StoreKind::sqlite ? m.sqlite : m.mysql) != nullptr) check(f, m);
  };
  {
    Services earlier(config_);
    with_db(earlier.db, [&](Cursor& cur) {
      for (const auto& f : old_register_families())
        for (const char* sql : f.earlier) cur.execute(sql);
      each_made(cur, [&](const OldRegisterFamily& f, const UpkeepMade& m) {
        EXPECT_FALSE(upkeep_made(cur, m)) << f.family << ": " << m.table << " " << (m.sqlite ? m.sqlite : m.mysql);
      });
    });
  }
  test::TestServer server(config_);
  EXPECT_EQ(server.server().upkeep_retry, nullptr);  // nothing left undone
  with_db(server.services().db, [&](Cursor& cur) {
    each_made(cur, [&](const OldRegisterFamily& f, const UpkeepMade& m) {
      EXPECT_TRUE(upkeep_made(cur, m)) << f.family << ": " << m.table << " "
                                       << (GetParam() == StoreKind::sqlite ? m.sqlite : m.mysql);
    });
  });
}

// The start never waits on a step that fails (the store refused, a lock
// held elsewhere): the server serves, and the step runs again by itself
// until it succeeds.
TEST_P(SchemaUpkeep, AStepThatFailsAtTheStartIsTriedAgainWhileTheServerServes) {
  test::create_schema(config_);
  std::atomic<int> runs{0};
  SchemaOnce refused_once([&](Cursor&) {
    if (runs++ == 0) throw StoreError("MySQL server has gone away");
  });
  test::TestServer server(config_);
  ASSERT_NE(server.server().upkeep_retry, nullptr);
  auto health = server.client()->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_TRUE(server.server().upkeep_retry->wait_done(std::chrono::minutes(1)));
  EXPECT_EQ(runs, 2);
}

// A register without its tables (a MySQL database the operator has not
// loaded, an SQLite path with no file): the start makes no table, not even
// the run-time ones, and the next start on the loaded register does the
// upkeep.
TEST_P(SchemaUpkeep, AStartOnARegisterWithoutItsTablesMakesNone) {
  auto tables = [&](Cursor& cur) {
    return cur
        .execute(GetParam() == StoreKind::sqlite ? "SELECT name FROM sqlite_master WHERE type = 'table'" : "SHOW TABLES")
        .fetchall()
        .size();
  };
  {
    test::TestServer empty(config_);
    EXPECT_EQ(empty.server().upkeep_retry, nullptr);
    EXPECT_EQ(with_db(empty.services().db, tables), 0u);
  }
  test::create_schema(config_);
  test::TestServer loaded(config_);
  with_db(loaded.services().db, [&](Cursor& cur) { EXPECT_TRUE(table_exists(cur, "committee_members")); });
}

HELIN_BOTH_STORES(SchemaUpkeep);

}  // namespace
}  // namespace helin
