// The client's SQLite connection: what it reads back, and every failure of
// the library reported with SQLite's code and text rather than passed over.
#include "client/app/sqlite_db.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

class SqliteDbTest : public ::testing::Test {
 protected:
  // The folders are a fixture member, so they outlive the connections that each test body opens on
  // this path.
  std::filesystem::path file() const { return folders_.root() / "local.db"; }
  test::UserFolders folders_;
};

TEST_F(SqliteDbTest, ReadsBackWhatItBound) {
  SqliteDb db(file(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.exec("CREATE TABLE t (n INTEGER, s TEXT, b BLOB)");
  SqliteStatement insert(db, "INSERT INTO t (n, s, b) VALUES (?, ?, ?)");
  // Parameters count from 1, while the columns read below count from 0. The explicit length 3
  // keeps the byte after the embedded NUL, which a plain C string would lose.
  insert.bind(1, 7).bind(2, "七").bind_blob(3, std::string("a\0b", 3)).run();
  EXPECT_EQ(db.last_insert_rowid(), 1);
  // SQLite refuses new bindings on a statement that has been stepped until it is reset.
  insert.reset();
  insert.bind(1, 8).bind_null(2).bind_null(3).run();

  SqliteStatement q(db, "SELECT n, s, b FROM t ORDER BY n");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.integer(0), 7);
  EXPECT_EQ(q.text(1), "七");
  EXPECT_EQ(q.blob(2), std::string_view("a\0b", 3));
  ASSERT_TRUE(q.step());
  // A NULL column reads as empty text and an empty blob, so these getters alone do not tell NULL
  // from an empty value.
  EXPECT_EQ(q.text(1), "");
  EXPECT_TRUE(q.blob(2).empty());
  EXPECT_FALSE(q.step());
}

// Each failure, where SQLite reports it: the prepare, the step, a plain
// statement and the opening of a file.
TEST_F(SqliteDbTest, ReportsEachFailureWithSqlitesCodeAndText) {
  SqliteDb db(file(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.exec("CREATE TABLE t (n INTEGER NOT NULL UNIQUE)");
  // Turns a thrown SqliteError into a code and text pair. An action that does not throw yields
  // SQLITE_OK, which fails the checks below.
  auto failure = [](auto&& action) -> std::pair<int, std::string> {
    try {
      action();
    } catch (const SqliteError& e) {
      return {e.code(), e.what()};
    }
    return {SQLITE_OK, "no failure"};
  };
  // The constructor alone must throw here, as the statement is never stepped.
  const auto prepare = failure([&] { SqliteStatement q(db, "SELECT n FROM missing"); });
  EXPECT_EQ(prepare.first, SQLITE_ERROR);
  EXPECT_NE(prepare.second.find("no such table: missing"), std::string::npos) << prepare.second;

  db.exec("INSERT INTO t (n) VALUES (1)");
  const auto step = failure([&] { SqliteStatement(db, "INSERT INTO t (n) VALUES (1)").run(); });
  // This is the extended result code, 2067, made of the primary SQLITE_CONSTRAINT 19 plus 8 * 256;
  // an error carrying only the primary code would not match.
  EXPECT_EQ(step.first, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_NE(step.second.find("UNIQUE constraint failed"), std::string::npos) << step.second;

  const auto exec = failure([&] { db.exec("DROP TABLE missing"); });
  EXPECT_EQ(exec.first, SQLITE_ERROR);
  EXPECT_NE(exec.second.find("no such table: missing"), std::string::npos) << exec.second;

  const auto open =
      failure([&] { SqliteDb(folders_.root() / "no folder" / "x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); });
  // SQLITE_OPEN_CREATE makes a missing file but not its missing parent folder, hence the failure.
  EXPECT_EQ(open.first, SQLITE_CANTOPEN);
}

}  // namespace
}  // namespace helin::client
