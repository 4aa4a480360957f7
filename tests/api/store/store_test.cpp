// Both stores behind one interface: the block is one transaction, errors
// arrive as the same types, values come back in the same shapes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/store/int_rows.h"
#include "api/store/mysql_store.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

class Stores : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    services_ = std::make_unique<Services>(config_);
    bool mysql = GetParam() == StoreKind::mysql;
    with_db(services_->db, [&](Cursor& cur) {
      cur.execute(mysql ? "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL UNIQUE, "
                          "amount DECIMAL(10,2), born DATE, at DATETIME, n INT)"
                        : "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                          "amount REAL, born TEXT, at TEXT, n INTEGER)");
    });
  }
  std::int64_t count() {
    return with_db(services_->db, [](Cursor& cur) { return as_int(cur.execute("SELECT COUNT(*) AS c FROM t").fetchone()->at("c")); });
  }
  std::unique_ptr<Services> services_;
};

TEST_P(Stores, RefusedBlockLeavesNoRow) {
  EXPECT_THROW(with_db(services_->db,
                       [](Cursor& cur) {
                         cur.execute("INSERT INTO t (name) VALUES (%s)", {"甲"});
                         throw HttpError(400, "refused");
                       }),
               HttpError);
  EXPECT_EQ(count(), 0);
  with_db(services_->db, [](Cursor& cur) { cur.execute("INSERT INTO t (name) VALUES (%s)", {"乙"}); });
  EXPECT_EQ(count(), 1);
}

TEST_P(Stores, ValuesComeBackAlike) {
  auto row = with_db(services_->db, [](Cursor& cur) {
    cur.execute("INSERT INTO t (name, amount, born, at, n) VALUES (%s, %s, %s, %s, %s)",
                {"丙", 12.5, "1990-02-28", "2024-01-02 03:04:05", true});
    EXPECT_EQ(cur.lastrowid(), 1);
    EXPECT_EQ(cur.rowcount(), 1);
    return *cur.execute("SELECT * FROM t WHERE name = %s", {"丙"}).fetchone();
  });
  EXPECT_EQ(row["id"], 1);
  EXPECT_DOUBLE_EQ(row["amount"].get<double>(), 12.5);
  EXPECT_EQ(row["born"], "1990-02-28");
  EXPECT_EQ(row["at"], "2024-01-02 03:04:05");
  EXPECT_EQ(row["n"], 1);
  auto none = with_db(services_->db, [](Cursor& cur) { return cur.execute("SELECT * FROM t WHERE id = %s", {99}).fetchone(); });
  EXPECT_FALSE(none);
}

TEST_P(Stores, ConstraintAndValueErrorsHaveOneType) {
  with_db(services_->db, [](Cursor& cur) { cur.execute("INSERT INTO t (name) VALUES (%s)", {"丁"}); });
  EXPECT_THROW(with_db(services_->db, [](Cursor& cur) { cur.execute("INSERT INTO t (name) VALUES (%s)", {"丁"}); }),
               IntegrityError);
  EXPECT_THROW(with_db(services_->db, [](Cursor& cur) { cur.execute("INSERT INTO t (name) VALUES (%s)", {nullptr}); }),
               IntegrityError);
  if (GetParam() == StoreKind::mysql) {
    EXPECT_THROW(
        with_db(services_->db, [](Cursor& cur) { cur.execute("INSERT INTO t (name) VALUES (%s)", {std::string(30, 'x')}); }),
        DataError);
  }
  EXPECT_EQ(count(), 1);
}

TEST_P(Stores, FailedStatementInsideABlockCanBeCaught) {
  with_db(services_->db, [](Cursor& cur) {
    cur.execute("INSERT INTO t (name) VALUES (%s)", {"戊"});
    EXPECT_THROW(cur.execute("INSERT INTO t (name) VALUES (%s)", {"戊"}), IntegrityError);
    cur.execute("INSERT INTO t (name) VALUES (%s)", {"己"});
  });
  EXPECT_EQ(count(), 2);
}

// Integer rows read whole: the same rows on both stores, grouped by a key
// or not, a null or non-integer cell as kNoInt, nothing for no rows.
TEST_P(Stores, IntRowsComeBackAlikeGroupedOrNot) {
  with_db(services_->db, [](Cursor& cur) {
    cur.executemany("INSERT INTO t (name, n, born) VALUES (%s, %s, %s)",
                    {{"甲", 5, "2020-01-01"}, {"乙", nullptr, "2020-01-01"}, {"丙", -7, nullptr}, {"丁", 9, "2021-02-03"}});
  });
  using Rows = std::multiset<std::vector<std::int64_t>>;
  auto read = [&](const std::string& key, const std::string& from) {
    std::map<std::string, Rows> out;
    with_db(services_->db, [&](Cursor& cur) {
      each_int_rows(cur, key, {"id", "n", "CASE WHEN n IS NULL THEN 1 ELSE 0 END"}, from, {},
                    [&](const Json& k, std::span<const std::int64_t> cells) {
                      ASSERT_EQ(cells.size() % 3, 0u);
                      for (size_t i = 0; i < cells.size(); i += 3)
                        out[k.is_null() ? "(null)" : k.get<std::string>()].insert({cells[i], cells[i + 1], cells[i + 2]});
                    });
    });
    return out;
  };
  EXPECT_EQ(read("", "FROM t"),
            (std::map<std::string, Rows>{{"(null)", {{1, 5, 0}, {2, kNoInt, 1}, {3, -7, 0}, {4, 9, 0}}}}));
  EXPECT_EQ(read("born", "FROM t"),
            (std::map<std::string, Rows>{
                {"2020-01-01", {{1, 5, 0}, {2, kNoInt, 1}}}, {"(null)", {{3, -7, 0}}}, {"2021-02-03", {{4, 9, 0}}}}));
  EXPECT_TRUE(read("", "FROM t WHERE id > 100").empty());
  EXPECT_TRUE(read("born", "FROM t WHERE id > 100").empty());
  // A text is no integer, even one that reads as a number.
  with_db(services_->db, [](Cursor& cur) { cur.execute("UPDATE t SET name = '12' WHERE id = 1"); });
  std::vector<std::int64_t> name;
  with_db(services_->db, [&](Cursor& cur) {
    each_int_rows(cur, "", {"name"}, "FROM t WHERE id = 1", {},
                  [&](const Json&, std::span<const std::int64_t> cells) { name.assign(cells.begin(), cells.end()); });
  });
  EXPECT_EQ(name, std::vector<std::int64_t>{kNoInt});
}

// Statements the server has prepared on this connection so far (MySQL).
std::int64_t prepared_so_far(Cursor& cur) {
  return as_int(cur.execute("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'").fetchone()->at("Value"));
}

// A batch of many rows, their types changing from row to row: every row
// written, rowcount the sum, lastrowid the last row's; on MySQL the
// statement is prepared once for the whole batch.
TEST_P(Stores, ExecutemanyRunsEveryRowOfALargeBatch) {
  constexpr int kRows = 600;
  std::vector<Args> inserts, updates;
  for (int i = 0; i < kRows; ++i) {
    inserts.push_back({"n" + std::to_string(i), i % 3 == 0 ? Json(nullptr) : Json(i), i % 2 ? Json("2020-01-02") : Json(nullptr)});
    updates.push_back({i + 1000, i + 1});
  }
  const bool mysql = GetParam() == StoreKind::mysql;
  with_db(services_->db, [&](Cursor& cur) {
    const std::int64_t before = mysql ? prepared_so_far(cur) : 0;
    cur.executemany("INSERT INTO t (name, n, born) VALUES (%s, %s, %s)", inserts);
    EXPECT_EQ(cur.rowcount(), kRows);
    EXPECT_EQ(cur.lastrowid(), kRows);
    // Every row's value differs from the stored one, so both stores count each.
    cur.executemany("UPDATE t SET n = %s WHERE id = %s", updates);
    EXPECT_EQ(cur.rowcount(), kRows);
    if (mysql) EXPECT_EQ(prepared_so_far(cur) - before, 2);
  });
  EXPECT_EQ(count(), kRows);
  auto rows = with_db(services_->db, [&](Cursor& cur) {
    return cur.execute("SELECT id, name, n, born FROM t WHERE id IN (%s, %s, %s) ORDER BY id", {1, 2, kRows}).fetchall();
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["name"], "n0");
  EXPECT_EQ(rows[0]["n"], 1000);
  EXPECT_TRUE(rows[0]["born"].is_null());
  EXPECT_EQ(rows[1]["n"], 1001);
  EXPECT_EQ(rows[1]["born"], "2020-01-02");
  EXPECT_EQ(rows[2]["name"], "n" + std::to_string(kRows - 1));
  EXPECT_EQ(rows[2]["n"], 1000 + kRows - 1);
}

// A batch whose row fails midway: the failure's own type, the rows before
// it written within the block (which may go on and commit them), none after
// it; on MySQL rowcount and lastrowid as the last row run before left them.
TEST_P(Stores, ExecutemanyStopsAtTheFailingRow) {
  struct FailingRow {
    const char* what;
    Json value;  // the name of row 3
    bool integrity;
  };
  std::vector<FailingRow> cases = {{"duplicate name", "b1", true}, {"null name", nullptr, true}};
  if (GetParam() == StoreKind::mysql) cases.push_back({"name too long", std::string(30, 'x'), false});
  for (const FailingRow& c : cases) {
    SCOPED_TRACE(c.what);
    with_db(services_->db, [](Cursor& cur) { cur.execute("DELETE FROM t"); });
    std::vector<Args> batch = {{"b0"}, {"b1"}, {"b2"}, {c.value}, {"b4"}, {"b5"}};
    with_db(services_->db, [&](Cursor& cur) {
      cur.execute("INSERT INTO t (name) VALUES (%s)", {"a"});
      const std::int64_t first = cur.lastrowid();
      auto run = [&] { cur.executemany("INSERT INTO t (name) VALUES (%s)", batch); };
      if (c.integrity)
        EXPECT_THROW(run(), IntegrityError);
      else
        EXPECT_THROW(run(), DataError);
      if (GetParam() == StoreKind::mysql) {
        EXPECT_EQ(cur.rowcount(), 1);
        EXPECT_EQ(cur.lastrowid(), first + 3);
      }
      auto names = cur.execute("SELECT name FROM t ORDER BY id").fetchall();
      std::vector<std::string> got;
      for (const Json& r : names) got.push_back(as_text(r["name"]));
      EXPECT_EQ(got, (std::vector<std::string>{"a", "b0", "b1", "b2"}));
    });
    EXPECT_EQ(count(), 4);
  }
}

// A store with no room left for a write says so by type, on both stores:
// SQLite's "database or disk is full" (here the file's page limit) and
// MariaDB's full table (here a memory table's size limit); the SQLite block
// that met it keeps nothing.
TEST_P(Stores, AStoreOutOfRoomThrowsDiskFullError) {
  const bool mysql = GetParam() == StoreKind::mysql;
  if (mysql)
    with_db(services_->db, [](Cursor& cur) {
      cur.execute("SET SESSION max_heap_table_size = 16384");
      cur.execute("CREATE TABLE roomless (k CHAR(255)) ENGINE=MEMORY");
    });
  bool full = false, store_error = false;
  try {
    with_db(services_->db, [&](Cursor& cur) {
      if (!mysql) {
        const std::int64_t pages = as_int(cur.execute("PRAGMA page_count").fetchone()->begin().value());
        cur.execute("PRAGMA max_page_count = " + std::to_string(pages + 1));
      }
      const std::string text(mysql ? 255 : 2000, 'x');
      for (int i = 0; i < 10000; ++i)
        cur.execute(mysql ? "INSERT INTO roomless (k) VALUES (%s)" : "INSERT INTO t (name) VALUES (%s)",
                    {text.substr(0, text.size() - 5) + std::to_string(10000 + i)});
    });
  } catch (const DiskFullError&) {
    full = true;
  } catch (const StoreError&) {
    store_error = true;
  }
  EXPECT_TRUE(full);
  EXPECT_FALSE(store_error);
  EXPECT_EQ(count(), 0);  // (a memory table keeps what it took: it has no transactions)
}

HELIN_BOTH_STORES(Stores);

// A statement the server does not answer (a lost server or network) fails
// the request at the read time-out instead of holding its worker for ever.
TEST(MysqlStore, AnUnansweredStatementFailsAtTheReadTimeout) {
  auto settings = test::mysql_test_settings();
  if (!settings) GTEST_SKIP() << "no MariaDB test server configured";
  settings->read_timeout = 1;
  auto conn = mysql_connect(*settings);
  EXPECT_THROW(conn->cursor().execute("SELECT SLEEP(5)"), StoreError);
}

}  // namespace
}  // namespace helin
