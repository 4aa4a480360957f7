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
