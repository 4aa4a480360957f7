// The write lock of saves that check before they insert: on both stores a
// second locked block waits for the first and sees its row, so 16 parallel
// creates of one person, household number, roster row or branch name store
// exactly one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/security/tokens.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class WriteLock : public ApiTest {};

TEST_P(WriteLock, SecondBlockWaitsAndSeesTheFirstOnesRow) {
  sql("CREATE TABLE lock_probe (k VARCHAR(16))");
  const ConnectionFactory& db = server_->services().db;
  std::atomic<bool> first_in{false};
  std::atomic<std::int64_t> seen_by_second{-1};
  std::thread second;
  with_write_lock(db, kRegisterLock, [&](Cursor& cur) {
    second = std::thread([&] {
      while (!first_in) std::this_thread::yield();
      seen_by_second = with_write_lock(db, kRegisterLock, [](Cursor& c) {
        return as_int(c.execute("SELECT COUNT(*) AS n FROM lock_probe").fetchone()->at("n"));
      });
    });
    cur.execute("INSERT INTO lock_probe (k) VALUES ('a')");
    first_in = true;
    // Nothing happens: a bounded wait, in which a lock that let the second
    // block in would have let it run its one SELECT.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen_by_second, -1);
  });
  second.join();
  EXPECT_EQ(seen_by_second, 1);
}

TEST_P(WriteLock, SixteenParallelCreatesStoreOne) {
  sql("INSERT INTO households (household_no, head_name) VALUES ('H-1', '李梅')");
  auto hid = as_int(sql("SELECT id FROM households").at(0)["id"]);
  sql("INSERT INTO residents (household_id, name, id_card, gender) VALUES (%s, '李梅', '430102198001011234', '女')",
      {hid});
  auto rid = as_int(sql("SELECT id FROM residents").at(0)["id"]);
  struct Case {
    std::string path;
    Json body;
    std::string count_sql;
  } cases[] = {
      {"/api/residents", {{"name", "王五"}, {"id_card", "430102199001011234"}},
       "SELECT COUNT(*) AS n FROM residents WHERE id_card = '430102199001011234'"},
      {"/api/households", {{"household_no", "H-2"}}, "SELECT COUNT(*) AS n FROM households WHERE household_no = 'H-2'"},
      {"/api/veterans", {{"resident_id", rid}}, "SELECT COUNT(*) AS n FROM veterans"},
      {"/api/dibao_households", {{"household_id", hid}}, "SELECT COUNT(*) AS n FROM dibao_households"},
      {"/api/only_children", {{"resident_id", rid}}, "SELECT COUNT(*) AS n FROM only_children"},
      {"/api/party-branches", {{"name", "第一支部"}}, "SELECT COUNT(*) AS n FROM party_branches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<int> statuses(16, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statuses.size(); ++i)
      threads.emplace_back([&, i] {
        // Each create goes over a connection already answered once. Sixteen
        // fresh connections at once outrun the listener's small backlog on
        // a loaded core, and a request held back by that long enough meets
        // the server's 5 s wait for a connection's first request, which
        // closes it unanswered: a matter of the listener, not of the lock.
        // The opening read is asked again until it is answered.
        auto client = server_->client();
        client->set_keep_alive(true);
        const httplib::Headers headers = {{"Authorization", "Bearer " + staff_}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!client->Get("/api/health", headers) && std::chrono::steady_clock::now() < deadline) {
        }
        auto r = client->Post(c.path, headers, c.body.dump(), "application/json");
        statuses[i] = r ? r->status : -static_cast<int>(r.error());
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 15)  // the duplicate refusal, never a 500
        << ::testing::PrintToString(statuses) << " (below 0: no reply, the negated httplib::Error)";
    EXPECT_EQ(as_int(sql(c.count_sql).at(0)["n"]), 1);
  }
}

// Waits (up to a minute) until `done` holds; false when it never did.
bool wait_for_condition(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Two connections that really deadlock: each block updates its first row,
// waits until the other holds its own, then asks for the other's row. InnoDB
// ends one of them (1213); its block is run again once the other has
// committed, so both land whole and neither caller sees the deadlock.
TEST_P(WriteLock, ADeadlockedBlockIsRunAgainAndBothLand) {
  if (GetParam() != StoreKind::mysql) GTEST_SKIP() << "SQLite has one writer: its blocks wait, they never deadlock";
  sql("CREATE TABLE deadlock_probe (id INT PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
  sql("INSERT INTO deadlock_probe (id, v) VALUES (1, 0), (2, 0)");
  const ConnectionFactory& db = server_->services().db;
  std::atomic<int> attempts{0}, holding{0};
  std::string failures;
  std::mutex failures_mu;
  auto crosswise = [&](int first, int second) {
    try {
      with_db(db, [&](Cursor& cur) {
        const int attempt = ++attempts;
        cur.execute("UPDATE deadlock_probe SET v = v + 1 WHERE id = %s", {first});
        if (attempt <= 2) {  // the first attempt of each: hold one row, then want the other's
          ++holding;
          if (!wait_for_condition([&] { return holding.load() >= 2; })) throw std::runtime_error("no partner");
        }
        cur.execute("UPDATE deadlock_probe SET v = v + 1 WHERE id = %s", {second});
      });
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(failures_mu);
      failures += std::string(e.what()) + "\n";
    }
  };
  std::thread a(crosswise, 1, 2), b(crosswise, 2, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures, "");
  EXPECT_EQ(attempts.load(), 3);  // the deadlock's victim ran twice
  for (const Json& row : sql("SELECT v FROM deadlock_probe ORDER BY id")) EXPECT_EQ(as_int(row["v"]), 2);
}

// A block the store keeps ending is tried kBlockAttempts times, then given
// up with BusyError and nothing of it written; an inner block leaves the
// running again to the outermost one, and no other failure is run again.
TEST_P(WriteLock, ABlockTheStoreKeepsEndingIsGivenUpWithNothingWritten) {
  sql("CREATE TABLE busy_probe (k VARCHAR(16))");
  const ConnectionFactory& db = server_->services().db;
  int attempts = 0, inner = 0;
  EXPECT_THROW(with_write_lock(db, kRegisterLock,
                               [&](Cursor& cur) {
                                 ++attempts;
                                 cur.execute("INSERT INTO busy_probe (k) VALUES ('a')");
                                 throw BusyError("1213: Deadlock found when trying to get lock");
                               }),
               BusyError);
  EXPECT_EQ(attempts, store_detail::kBlockAttempts);
  EXPECT_EQ(sql("SELECT k FROM busy_probe").size(), 0u);
  attempts = 0;
  EXPECT_THROW(with_db(db,
                       [&](Cursor&) {
                         ++attempts;
                         with_db(db, [&](Cursor&) {
                           ++inner;
                           throw BusyError("lock wait timeout");
                         });
                       }),
               BusyError);
  EXPECT_EQ(attempts, store_detail::kBlockAttempts);
  EXPECT_EQ(inner, store_detail::kBlockAttempts);
  attempts = 0;
  EXPECT_THROW(with_db(db,
                       [&](Cursor&) {
                         ++attempts;
                         throw StoreError("no such table: x");
                       }),
               StoreError);
  EXPECT_EQ(attempts, 1);
}

// Another connection holds what a save needs past the store's wait (here
// one second): the save is tried again, then answered 503 in our words, and
// none of its writes stays; once the holder lets go, the same save lands.
TEST_P(WriteLock, ALockWaitThatRunsOutAnswers503AndWritesNothing) {
  Config quick_config = config_;
  quick_config.lock_wait_seconds = 1;
  TestServer quick(quick_config);
  const std::string token =
      create_token(quick.services(), {{"id", staff_id_}, {"username", "staff"}, {"role", "staff"}});
  sql("INSERT INTO households (household_no, head_name) VALUES ('L-1', '甲')");
  const Json hid = sql("SELECT id FROM households WHERE household_no = 'L-1'").at(0)["id"];
  sql("INSERT INTO residents (household_id, name, relation) VALUES (%s, '甲', '户主'), (%s, '乙', '子')", {hid, hid});
  const Json son = sql("SELECT id FROM residents WHERE name = '乙'").at(0)["id"];
  const std::string state_sql = "SELECT r.relation, h.head_name FROM residents r JOIN households h"
                                " ON h.id = r.household_id WHERE h.id = %s ORDER BY r.id";
  const std::vector<Json> before = sql(state_sql, {hid});
  auto change_head = [&] {
    auto client = quick.client();
    return client->Post("/api/households/" + as_text(hid) + "/change-head-recalc", {{"Authorization", "Bearer " + token}},
                        Json{{"new_head_resident_id", son}}.dump(), "application/json");
  };
  auto open_holder = [&] {
    return GetParam() == StoreKind::sqlite ? sqlite_connect(*config_.sqlite_path) : mysql_connect(config_.mysql);
  };
  struct Holder {
    const char* what;
    std::function<void(Connection&)> hold;
    bool mysql_only;
  } holders[] = {
      {"the write lock", [](Connection& c) { c.lock_for_write(kRegisterLock); }, false},
      // The head's name is written last, after the members' words: a row
      // lock there ends the block after its first writes (MySQL 1205).
      {"a row lock",
       [&](Connection& c) { c.cursor().execute("UPDATE households SET remark = 'held' WHERE id = %s", {hid}); }, true},
  };
  for (const Holder& h : holders) {
    if (h.mysql_only && GetParam() != StoreKind::mysql) continue;
    SCOPED_TRACE(h.what);
    std::unique_ptr<Connection> holder = open_holder();
    h.hold(*holder);
    auto r = change_head();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(body_of(r), Json({{"detail", "数据正被他人修改，请稍后重试"}}));
    EXPECT_EQ(sql(state_sql, {hid}), before);
    holder->rollback();
  }
  auto r = change_head();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_NE(sql(state_sql, {hid}), before);
}

HELIN_BOTH_STORES(WriteLock);

}  // namespace
}  // namespace helin::test
