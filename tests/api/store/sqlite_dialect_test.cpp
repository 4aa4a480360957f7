// The MySQL-to-SQLite rewrite, step by step, and the statements it makes
// run on a real SQLite file.
#include "api/store/sqlite_dialect.h"
#include "api/store/sqlite_store.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace helin {
namespace {

struct RewriteCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* in;
  const char* out;
};

class AdaptSql : public ::testing::TestWithParam<RewriteCase> {};

// Compares the result of the whole rewrite, not of one step, and prints the input on failure
// because the test name alone does not show the statement.
TEST_P(AdaptSql, Rewrites) { EXPECT_EQ(adapt_sql(GetParam().in), GetParam().out) << GetParam().in; }

// The steps run in this order and the text must match exactly. A column listing ends the rewrite,
// so 'a%s' keeps its %s there, while the last step turns even a quoted '%s' into ?. "Untouched"
// concerns the step under test: the upsert with NOW() keeps its ON DUPLICATE KEY clause but still
// gets its ?. FIELD accepts no parentheses among its arguments, so of two nested calls only the
// inner one changes. SQLite's DISTINCT aggregates take a single argument, hence the separate
// function for DISTINCT with a separator other than the comma.
const RewriteCase kCases[] = {
    // 1. column listing: final, exact name, backquotes optional
    {"show_all", "SHOW COLUMNS FROM residents", "SELECT name AS Field FROM pragma_table_info('residents')"},
    {"show_like", "show columns from `households` like 'land_area'",
     "SELECT name AS Field FROM pragma_table_info('households') WHERE name = 'land_area'"},
    {"show_like_no_pattern", "SHOW COLUMNS FROM t LIKE 'a%s'", "SELECT name AS Field FROM pragma_table_info('t') WHERE name = 'a%s'"},
    {"show_other_untouched", "SHOW COLUMNS FROM t WHERE x", "SHOW COLUMNS FROM t WHERE x"},
    // 2. upsert
    {"upsert", "INSERT INTO app_settings (`k`, `v`) VALUES (%s, %s) ON DUPLICATE KEY UPDATE v = VALUES(v);",
     "INSERT INTO app_settings (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v=excluded.v"},
    {"upsert_multiline", "INSERT INTO s (k , v)\n VALUES (%s,%s)\n ON DUPLICATE KEY UPDATE `v`=VALUES(`v`), n = n + 1",
     "INSERT INTO s (k, v) VALUES (?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v, n = n + 1"},
    {"upsert_with_function_untouched", "INSERT INTO s (k, v) VALUES (%s, NOW()) ON DUPLICATE KEY UPDATE v = VALUES(v)",
     "INSERT INTO s (k, v) VALUES (?, NOW()) ON DUPLICATE KEY UPDATE v = VALUES(v)"},
    // 3. FIELD
    {"field", "ORDER BY FIELD(relation, '户主') DESC",
     "ORDER BY (CASE WHEN relation = '户主' THEN 1 ELSE 0 END) DESC"},
    {"field_three", "SELECT FIELD(x, 'a', 'b,c', \"d\")",
     "SELECT (CASE WHEN x = 'a' THEN 1 WHEN x = 'b,c' THEN 2 WHEN x = \"d\" THEN 3 ELSE 0 END)"},
    {"field_one_arg_untouched", "SELECT FIELD(x)", "SELECT FIELD(x)"},
    {"field_inner_parens_untouched", "SELECT FIELD(TRIM(x), 'a')", "SELECT FIELD(TRIM(x), 'a')"},
    {"field_nested_inner_only", "SELECT FIELD(FIELD(a, 'x'), 1)",
     "SELECT FIELD((CASE WHEN a = 'x' THEN 1 ELSE 0 END), 1)"},
    {"field_suffix_name", "SELECT myfield(a, 'b')", "SELECT my(CASE WHEN a = 'b' THEN 1 ELSE 0 END)"},
    // 4-6
    {"insert_ignore", "INSERT  IGNORE INTO t (a) VALUES (%s)", "INSERT OR IGNORE INTO t (a) VALUES (?)"},
    {"char_length", "WHERE CHAR_LENGTH(id_card) = 18", "WHERE length(id_card) = 18"},
    {"cast_unsigned", "ORDER BY CAST(group_name AS UNSIGNED)", "ORDER BY CAST(group_name AS INTEGER)"},
    {"cast_with_parens_untouched", "CAST(TRIM(g) AS UNSIGNED)", "CAST(TRIM(g) AS UNSIGNED)"},
    // 7. GROUP_CONCAT
    {"gc_plain_untouched", "SELECT GROUP_CONCAT(name) FROM t", "SELECT GROUP_CONCAT(name) FROM t"},
    {"gc_separator", "SELECT GROUP_CONCAT(name SEPARATOR '、') FROM t", "SELECT GROUP_CONCAT(name, '、') FROM t"},
    {"gc_order_dropped", "SELECT GROUP_CONCAT(name ORDER BY id) FROM t", "SELECT GROUP_CONCAT(name, ',') FROM t"},
    {"gc_distinct_comma", "SELECT GROUP_CONCAT(DISTINCT name ORDER BY name) FROM t",
     "SELECT GROUP_CONCAT(DISTINCT name) FROM t"},
    {"gc_distinct_separator", "SELECT GROUP_CONCAT(DISTINCT name ORDER BY name SEPARATOR '、') FROM t",
     "SELECT helin_group_concat_distinct(name, '、') FROM t"},
    {"gc_nested_parens", "SELECT GROUP_CONCAT(COALESCE(a, b) SEPARATOR ';') FROM t",
     "SELECT GROUP_CONCAT(COALESCE(a, b), ';') FROM t"},
    {"gc_quote_in_separator", R"(SELECT GROUP_CONCAT(a SEPARATOR '\'') FROM t)", "SELECT GROUP_CONCAT(a, '''') FROM t"},
    // 8. placeholders, also inside quotes; doubled percent stays
    {"placeholders", "WHERE a = %s AND b LIKE '%s' AND c = '%%'", "WHERE a = ? AND b LIKE '?' AND c = '%%'"},
};

// Names each test after its case instead of its index, as in Steps/AdaptSql.Rewrites/show_all.
INSTANTIATE_TEST_SUITE_P(Steps, AdaptSql, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives each test its own database file with four committed people, ids 1 to 4 in insertion order.
// Many expected ids, counts and positions below rest on these rows, so a change to them reaches
// most tests.
class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = sqlite_connect(dir_.file("t.db"));
    cur().execute("CREATE TABLE people (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, relation TEXT, "
                  "grp TEXT, card TEXT UNIQUE)");
    // The name 乙 appears twice for the DISTINCT and by-name tests, and the group texts, one of
    // them empty, serve the cast test. The card is left out and stays NULL, which a UNIQUE column
    // accepts any number of times.
    const char* rows[][3] = {{"乙", "子", "3组"}, {"甲", "户主", ""}, {"丙", "女", "12组"}, {"乙", "孙子", "3组"}};
    for (auto& r : rows) cur().execute("INSERT INTO people (name, relation, grp) VALUES (%s, %s, %s)", {r[0], r[1], r[2]});
    // Sets the state that a later rollback returns to; uncommitted, these rows would be undone
    // with the test's own.
    conn_->commit();
  }
  // Tests call this anew for every step and still read rowcount and lastrowid of the step before,
  // so that state has to outlive a single call.
  Cursor& cur() { return conn_->cursor(); }
  // Declared before conn_ and so destroyed after it: the connection is gone before the directory
  // that holds its file.
  test::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(SqliteStore, ColumnListingFindsOnlyTheExactColumn) {
  // A column that does not exist gives an empty result, not an error.
  EXPECT_FALSE(cur().execute("SHOW COLUMNS FROM people LIKE 'land_area'").fetchone());
  auto row = cur().execute("SHOW COLUMNS FROM people LIKE 'name'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["Field"], "name");
  EXPECT_EQ(cur().execute("SHOW COLUMNS FROM people").fetchall().size(), 5u);
}

TEST_F(SqliteStore, UpsertUpdatesAndInserts) {
  cur().execute("CREATE TABLE app_settings (k TEXT PRIMARY KEY, v TEXT)");
  // The rewrite takes the first listed column, k, as the conflict target, which SQLite accepts
  // only because k is the primary key.
  const char* up = "INSERT INTO app_settings (k, v) VALUES (%s, %s) ON DUPLICATE KEY UPDATE v = VALUES(v)";
  cur().execute(up, {"village_name", "旧"});
  cur().execute(up, {"village_name", "新"});
  cur().execute(up, {"village_code", "001"});
  auto rows = cur().execute("SELECT k, v FROM app_settings ORDER BY k").fetchall();
  // The second run met village_name and replaced its value, the third added village_code, which
  // sorts first.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["v"], "001");
  EXPECT_EQ(rows[1]["v"], "新");
}

TEST_F(SqliteStore, FieldPutsTheHeadFirst) {
  // FIELD gives 1 for 户主 and 0 for the others, so DESC lifts that row to the top and id orders the
  // rest: 甲, then 乙, 丙, 乙.
  auto rows = cur().execute("SELECT name FROM people ORDER BY FIELD(relation, '户主') DESC, id").fetchall();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["name"], "甲");
  EXPECT_EQ(rows[1]["name"], "乙");
  EXPECT_EQ(rows[2]["name"], "丙");
  // Positions count from 1 in the argument list. The fourth row's 孙子 contains 子 but is compared
  // whole, so it gets 0.
  auto pos = cur().execute("SELECT FIELD(relation, '子', '女', '户主') AS p FROM people ORDER BY id").fetchall();
  EXPECT_EQ(pos[0]["p"], 1);
  EXPECT_EQ(pos[1]["p"], 3);
  EXPECT_EQ(pos[2]["p"], 2);
  EXPECT_EQ(pos[3]["p"], 0);
}

TEST_F(SqliteStore, GroupConcatKeepsDistinctWithASeparator) {
  auto row = cur().execute("SELECT GROUP_CONCAT(DISTINCT name ORDER BY name SEPARATOR '、') AS n FROM people").fetchone();
  std::string joined = (*row)["n"];
  EXPECT_EQ(std::count(joined.begin(), joined.end(), ','), 0);
  // three distinct names, two separators of three bytes each
  EXPECT_EQ(joined.size(), 3u * 3u + 2u * 3u) << joined;
  // Without DISTINCT all four names are joined, 乙 twice, by SQLite's default comma: three commas.
  std::string plain = cur().execute("SELECT GROUP_CONCAT(name) AS n FROM people").fetchone()->at("n");
  EXPECT_EQ(std::count(plain.begin(), plain.end(), ','), 3);
}

TEST_F(SqliteStore, CastUnsignedReadsLeadingDigits) {
  // Only the first cast is rewritten to INTEGER. The one around TRIM reaches SQLite as UNSIGNED, a
  // type name it treats as numeric, and that reads leading digits too.
  auto rows = cur().execute("SELECT CAST(grp AS UNSIGNED) AS g, CAST(TRIM(grp) AS UNSIGNED) AS t FROM people ORDER BY id")
                  .fetchall();
  EXPECT_EQ(rows[0]["g"], 3);
  // An empty text has no leading digits and casts to 0, not to NULL.
  EXPECT_EQ(rows[1]["g"], 0);
  EXPECT_EQ(rows[2]["g"], 12);
  EXPECT_EQ(rows[0]["t"], 3);
  EXPECT_EQ(rows[1]["t"], 0);
}

TEST_F(SqliteStore, CursorCountsAndIds) {
  cur().execute("INSERT INTO people (name) VALUES (%s)", {"丁"});
  EXPECT_EQ(cur().lastrowid(), 5);
  EXPECT_EQ(cur().rowcount(), 1);
  // SQLite counts every matched row, changed or not.
  cur().execute("UPDATE people SET grp = grp WHERE grp = %s", {"3组"});
  EXPECT_EQ(cur().rowcount(), 2);
  // A SELECT sets rowcount to -1 but leaves lastrowid at the last insert's id.
  cur().execute("SELECT * FROM people");
  EXPECT_EQ(cur().rowcount(), -1);
  EXPECT_EQ(cur().lastrowid(), 5);
  std::vector<Args> many = {{"戊"}, {"己"}};
  cur().executemany("INSERT INTO people (name) VALUES (%s)", many);
  // The sum over the batch, one row from each of the two runs, while lastrowid is that of the
  // final run.
  EXPECT_EQ(cur().rowcount(), 2);
  EXPECT_EQ(cur().lastrowid(), 7);
}

TEST_F(SqliteStore, LaterColumnOfTheSameNameWins) {
  // A row is keyed by column name, so it can hold just one value for a.
  auto row = cur().execute("SELECT 1 AS a, 2 AS a").fetchone();
  EXPECT_EQ((*row)["a"], 2);
}

TEST_F(SqliteStore, ErrorsAreMappedByKind) {
  cur().execute("UPDATE people SET card = %s WHERE id = 1", {"X"});
  EXPECT_THROW(cur().execute("UPDATE people SET card = %s WHERE id = 2", {"X"}), IntegrityError);
  // This is 2^64 - 1, beyond SQLite's signed 64-bit integers, whose largest value is 2^63 - 1.
  EXPECT_THROW(cur().execute("INSERT INTO people (name) VALUES (%s)", {Json(18446744073709551615ull)}), DataError);
  EXPECT_THROW(cur().execute("SELEKT 1"), StoreError);
  // One placeholder and no value: the mismatch is an error, not a silent NULL.
  EXPECT_THROW(cur().execute("SELECT %s", {}), StoreError);
}

TEST_F(SqliteStore, FailedStatementKeepsTheTransaction) {
  cur().execute("INSERT INTO people (name, card) VALUES (%s, %s)", {"庚", "C1"});
  // The refused insert undoes only itself; the transaction opened before it stays open for the
  // next insert.
  EXPECT_THROW(cur().execute("INSERT INTO people (name, card) VALUES (%s, %s)", {"辛", "C1"}), IntegrityError);
  cur().execute("INSERT INTO people (name) VALUES (%s)", {"壬"});
  conn_->rollback();
  // Back to the four fixture rows: the inserts before and after the failure were both still
  // uncommitted.
  EXPECT_EQ(cur().execute("SELECT COUNT(*) AS n FROM people").fetchone()->at("n"), 4);
}

// A connection keeps the statements it prepared: a reused one carries no
// rows, bindings or state over from its last use, a failed step leaves it
// usable, and the same statement run inside a walk of its own rows gets a
// statement of its own.
TEST_F(SqliteStore, ReusedStatementsStartClean) {
  // The tests pass the same text each time, since reuse is what they exercise; the result sizes 2,
  // 1 and 0 would show rows or a name left from the previous run.
  const char* by_name = "SELECT name, relation FROM people WHERE name = %s ORDER BY id";
  EXPECT_EQ(cur().execute(by_name, {"乙"}).fetchall().size(), 2u);
  EXPECT_EQ(cur().execute(by_name, {"甲"}).fetchall().size(), 1u);
  EXPECT_EQ(cur().execute(by_name, {"无"}).fetchall().size(), 0u);

  const char* insert = "INSERT INTO people (name, card) VALUES (%s, %s)";
  cur().execute(insert, {"庚", "C1"});
  EXPECT_THROW(cur().execute(insert, {"辛", "C1"}), IntegrityError);
  cur().execute(insert, {"辛", "C2"});
  EXPECT_EQ(cur().lastrowid(), 6);  // the refused row took no id
  EXPECT_THROW(cur().execute(insert, {"壬"}), StoreError);  // too few values

  std::vector<std::string> seen;
  // The inner query runs on the same connection with another name. Had it shared the outer
  // statement, it would have rebound and reset it in the middle of the walk.
  cur().each_row(by_name, {"乙"}, [&](const auto&, const auto& cells) {
    seen.push_back(cells[1].template get<std::string>());
    // The same text again while its first use still walks its rows.
    EXPECT_EQ(conn_->cursor().execute(by_name, {"丙"}).fetchall().size(), 1u);
  });
  // Both 乙 rows arrive, in id order and once each, despite the query run between them.
  EXPECT_EQ(seen, (std::vector<std::string>{"子", "孙子"}));
  EXPECT_EQ(cur().execute(by_name, {"乙"}).fetchall().size(), 2u);
}

TEST_F(SqliteStore, PragmasAreSet) {
  EXPECT_EQ(cur().execute("PRAGMA journal_mode").fetchone()->at("journal_mode"), "wal");
  // With 0, SQLite does not enforce foreign keys on this connection.
  EXPECT_EQ(cur().execute("PRAGMA foreign_keys").fetchone()->at("foreign_keys"), 0);
  // SQLite reports the NORMAL level as 1.
  EXPECT_EQ(cur().execute("PRAGMA synchronous").fetchone()->at("synchronous"), 1);
}

}  // namespace
}  // namespace helin
