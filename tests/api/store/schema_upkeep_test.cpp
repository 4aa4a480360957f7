// Schema upkeep helpers on both stores, and the percentage rounding.
#include <gtest/gtest.h>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/percent.h"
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

HELIN_BOTH_STORES(SchemaUpkeep);

TEST(Percent, TiesGoToTheEvenDigitInIntegers) {
  struct Case {
    std::int64_t part, whole;
    double want;
  } cases[] = {
      {1, 16, 6.2},    // 6.25
      {203, 3200, 6.3},  // 6.34375
      {127, 2000, 6.4},  // 6.35
      {1, 3, 33.3},    {2, 3, 66.7}, {1, 1, 100.0}, {0, 5, 0.0}, {3, 0, 0.0}, {1, 8, 12.5}, {1, 80, 1.2},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_1dp(c.part, c.whole), c.want) << c.part << "/" << c.whole;
}

}  // namespace
}  // namespace helin
