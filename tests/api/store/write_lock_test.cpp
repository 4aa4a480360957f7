// The write lock of saves that check before they insert: on both stores a
// second locked block waits for the first and sees its row, so 16 parallel
// creates of one person, household number, roster row or branch name store
// exactly one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

HELIN_BOTH_STORES(WriteLock);

}  // namespace
}  // namespace helin::test
