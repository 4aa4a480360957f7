// The store's connection pool over real HTTP, on both stores: a request that
// finds every connection lent past the pool's wait is answered 503; on
// SQLite a read is never kept waiting behind saves queued for the write
// lock; a connection whose server session ended, or whose register file was
// replaced, is closed and never lent again; nothing a request left on its
// connection (a transaction, the write lock, a session setting) reaches the
// next one; 256 clients at once never make the server open more
// connections than the pool holds; and a MySQL server that refuses another
// session (the account at its limit) makes the pool a busy one, not a
// broken one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class ConnectionPools : public ApiTest {
 protected:
  // The fixture's server again, with a pool of `size` connections.
  void serve_with_pool(std::size_t size) {
    server_.reset();
    Config c = config_;
    c.db_pool_size = size;
    server_ = std::make_unique<TestServer>(c);
  }

  // A connection of the test's own, outside the server's pool.
  std::unique_ptr<Connection> own_connection() const {
    return config_.standalone ? sqlite_connect(*config_.sqlite_path) : mysql_connect(config_.mysql);
  }

  std::unique_ptr<httplib::Client> kept_alive_client() const {
    auto client = server_->client();
    client->set_keep_alive(true);
    return client;
  }

  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
};

TEST_P(ConnectionPools, ARequestPastThePoolsWaitIsAnswered503) {
  serve_with_pool(1);
  std::unique_ptr<Connection> held = server_->services().db();  // the pool's only connection
  held->cursor().execute("SELECT 1");
  auto refused = call("GET", "/api/me", viewer_);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(body_of(refused)["detail"], "服务器繁忙，请稍后再试");
  held.reset();
  get("/api/me", viewer_);
  EXPECT_EQ(server_->services().pool->open_count(), 1u);
}

// SQLite's writers take turns in the process: while a save waits for
// another writer (here one outside the server, holding the register's write
// lock), its connection stays lent, and a read coming meanwhile is lent
// another rather than waiting behind the save (a pool of one).
TEST_P(ConnectionPools, AReadNeverWaitsBehindAQueuedSave) {
  if (GetParam() == StoreKind::mysql) GTEST_SKIP() << "MySQL's writers wait inside the server";
  serve_with_pool(1);
  get("/api/residents", staff_);
  auto writer = own_connection();
  writer->lock_for_write(kRegisterLock);
  int saved = 0;
  std::thread save([&] {
    auto r = call("POST", "/api/notices", staff_, {{"title", "排队"}});
    saved = r ? r->status : -1;
  });
  test::poll_until([&] { return server_->services().pool->writers_waiting() > 0; }, std::chrono::milliseconds(0));
  EXPECT_EQ(server_->services().pool->writers_waiting(), 1u);
  get("/api/residents", staff_);  // not 503 after the pool's wait
  writer->commit();
  save.join();
  EXPECT_EQ(saved, 200);
  EXPECT_LE(server_->services().pool->open_count(), 1u);
}

// A connection breaks between two requests of a keep-alive client (which
// the same server thread serves): on MySQL the server ends every session of
// the register; on SQLite the register is replaced by another file under its
// name, as the working file is when a sealed copy is opened (its log and
// index removed first). The next request is served on a new connection,
// reading the new file. On SQLite a connection lent while the file was
// replaced, and given back after the server wrote to the new file, leaves
// the new file's log alone.
TEST_P(ConnectionPools, ABrokenConnectionIsNeverLentAgain) {
  serve_with_pool(2);
  auto client = kept_alive_client();
  auto total = [&](const std::string& q) {
    auto r = client->Get("/api/residents?q=" + q, bearer(admin_));
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
    return r && r->status == 200 ? as_int(Json::parse(r->body)["total"]) : -1;
  };
  EXPECT_EQ(total("替换"), 0);
  std::unique_ptr<Connection> lent_across;
  if (GetParam() == StoreKind::mysql) {
    auto admin = own_connection();
    auto sessions = [&] {
      auto rows = admin->cursor()
                      .execute("SELECT ID AS id FROM information_schema.PROCESSLIST "
                               "WHERE DB = DATABASE() AND ID <> CONNECTION_ID()")
                      .fetchall();
      admin->commit();
      return rows;
    };
    auto killed = sessions();
    ASSERT_FALSE(killed.empty());
    for (const Json& row : killed) admin->cursor().execute("KILL CONNECTION " + std::to_string(as_int(row["id"])));
    const auto deadline = std::chrono::steady_clock::now() + test::deadline();
    while (!sessions().empty()) ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sessions never ended";
    admin->cursor().execute("INSERT INTO residents (name, gender, life_status) VALUES ('替换', '男', '在世')");
    admin->commit();
  } else {
    namespace fs = std::filesystem;
    const fs::path path = *config_.sqlite_path;
    const fs::path next = path.string() + ".next";
    own_connection()->cursor().execute("VACUUM INTO %s", {next.string()});
    {
      auto conn = sqlite_connect(next.string());
      conn->cursor().execute("INSERT INTO residents (name, gender, life_status) VALUES ('替换', '男', '在世')");
      conn->commit();
    }
    lent_across = server_->services().db();
    lent_across->cursor().execute("SELECT COUNT(*) AS n FROM residents").fetchall();
    EXPECT_EQ(total("替换"), 0);  // the pool's second connection, idle again
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    fs::rename(next, path);
  }
  EXPECT_EQ(total("替换"), 1);

  auto made = client->Post("/api/residents", bearer(staff_), Json{{"name", "新库"}}.dump(), "application/json");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200) << made->body;
  lent_across.reset();
  EXPECT_EQ(total("新库"), 1);
  auto own = own_connection();
  EXPECT_EQ(as_int(own->cursor().execute("SELECT COUNT(*) AS n FROM residents WHERE name = '新库'").fetchone()->at("n")),
            1);
}

// A request that fails after it wrote and changed its session: the next
// request on the same connection (a pool of one) finds no transaction, no
// lock and the connection's own settings (MySQL: autocommit off, as every
// connection of the store runs, foreign-key checks on, no user variable);
// a writer outside the pool is not kept waiting.
TEST_P(ConnectionPools, NothingOfAFailedRequestReachesTheNext) {
  serve_with_pool(1);
  sql("CREATE TABLE pool_probe (k VARCHAR(16))");
  const Services& s = server_->services();
  const bool mysql = GetParam() == StoreKind::mysql;
  server_->server().app.get("/api/test/pool/leave", [&s, mysql](Request&) -> Reply {
    with_db(s.db, [mysql](Cursor& cur) {
      if (mysql) {
        cur.execute("SET @helin_left = 1");
        cur.execute("SET FOREIGN_KEY_CHECKS = 0");
        cur.execute("SET autocommit = 1");
      } else {
        cur.execute("INSERT INTO pool_probe (k) VALUES ('left')");
        cur.execute("SAVEPOINT helin_left");
        cur.execute("INSERT INTO pool_probe (k) VALUES ('left')");
      }
      throw HttpError(400, "left");
    });
    return Json::object();
  });
  server_->server().app.get("/api/test/pool/state", [&s, mysql](Request&) -> Reply {
    return with_db(s.db, [mysql](Cursor& cur) -> Json {
      if (!mysql) return Json::object();
      return *cur.execute("SELECT @@autocommit AS autocommit, @@foreign_key_checks AS fk, @helin_left AS left_over")
                  .fetchone();
    });
  });
  auto client = kept_alive_client();
  auto left = client->Get("/api/test/pool/leave");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->status, 400);
  auto state = client->Get("/api/test/pool/state");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->status, 200) << state->body;
  if (mysql) EXPECT_EQ(body_of(state), Json({{"autocommit", 0}, {"fk", 1}, {"left_over", nullptr}}));

  auto own = own_connection();
  own->cursor().execute("INSERT INTO pool_probe (k) VALUES ('outside')");
  own->commit();
  EXPECT_EQ(sql("SELECT k FROM pool_probe ORDER BY k"), std::vector<Json>({Json{{"k", "outside"}}}));
  auto made = client->Post("/api/residents", bearer(staff_), Json{{"name", "之后"}}.dump(), "application/json");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200) << made->body;
  EXPECT_EQ(s.pool->open_count(), 1u);
}

// 256 clients, each on a connection of its own opened one after another,
// send a list, a save and a dossier at once: none is answered with a server
// failure (MySQL's "Too many connections" among them), and the server never
// holds more store connections than its pool, once they have answered. (A request the listener did
// not take in, when a client's idle connection had been closed meanwhile,
// is sent again: the listener is not what this case is about.)
TEST_P(ConnectionPools, TwoHundredFiftySixClientsAtOnceStayWithinThePool) {
  constexpr int kClients = 256;
  constexpr std::size_t kPool = 16;
  serve_with_pool(kPool);
  auto hid = as_int(post("/api/households", {{"household_no", "H-1"}, {"head_name", "张三"}}, staff_)["id"]);
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(kept_alive_client());
    auto r = clients.back()->Get("/api/health");
    ASSERT_TRUE(r && r->status == 200) << "client " << i;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::vector<int>> statuses(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return go; });
      }
      httplib::Client& c = *clients[static_cast<size_t>(i)];
      const httplib::Headers h = bearer(staff_);
      const std::string saved_body = Json{{"name", "并发" + std::to_string(i)}, {"household_id", hid}}.dump();
      const std::function<httplib::Result()> requests[] = {
          [&] { return c.Get("/api/residents?page=1&page_size=20", h); },
          [&] { return c.Post("/api/residents", h, saved_body, "application/json"); },
          [&] { return c.Get("/api/households/" + std::to_string(hid) + "/dossier", h); },
      };
      for (const auto& request : requests) {
        const auto deadline = std::chrono::steady_clock::now() + test::deadline();
        httplib::Result r = request();
        while (!r && std::chrono::steady_clock::now() < deadline) r = request();
        statuses[static_cast<size_t>(i)].push_back(r ? r->status : -1);
      }
    });
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  int saved = 0;
  for (int i = 0; i < kClients; ++i)
    for (size_t k = 0; k < statuses[static_cast<size_t>(i)].size(); ++k) {
      const int status = statuses[static_cast<size_t>(i)][k];
      EXPECT_TRUE(status == 200 || status == 503) << "client " << i << " request " << k << ": " << status;
      if (k == 1 && status == 200) ++saved;
    }
  EXPECT_GE(as_int(sql("SELECT COUNT(*) AS n FROM residents WHERE name LIKE '并发%'").at(0)["n"]), saved);
  EXPECT_LE(server_->services().pool->open_count(), kPool);
  // SQLite may open more while writers wait for each other (connection_pool.h).
  if (GetParam() == StoreKind::mysql) EXPECT_LE(server_->services().connections_opened(), kPool);
}

// An account of the test's own on the suite's MariaDB server, allowed at
// most `sessions` sessions at once (MAX_USER_CONNECTIONS) and every right a
// server needs on the test's database; dropped with the object. The suite's
// account may make accounts but holds no grant option, so the rights are
// written into the privilege table as GRANT would write them. Nothing of
// the server's own settings changes.
class LimitedAccount {
 public:
  LimitedAccount(const MysqlSettings& admin, const std::string& database, int sessions)
      : admin_(admin), user_(database + "_lim") {
    std::string pattern;  // the database's name as a pattern of the table, "_" taken as itself
    for (char c : database) pattern += c == '_' ? std::string("\\_") : std::string(1, c);
    run("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY '" + std::string(kPassword) +
        "' WITH MAX_USER_CONNECTIONS " + std::to_string(sessions));
    run("INSERT INTO mysql.db (Host, Db, User, Select_priv, Insert_priv, Update_priv, Delete_priv, Create_priv, "
        "Drop_priv, Index_priv, Alter_priv, Create_tmp_table_priv, Lock_tables_priv) VALUES ('%', '" + pattern +
        "', '" + user_ + "', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y')");
    run("FLUSH PRIVILEGES");
  }
  ~LimitedAccount() {
    try {
      run("DROP USER IF EXISTS '" + user_ + "'@'%'");
    } catch (...) {
    }
  }
  LimitedAccount(const LimitedAccount&) = delete;
  LimitedAccount& operator=(const LimitedAccount&) = delete;

  // `settings` signing in as this account.
  MysqlSettings as_account(MysqlSettings settings) const {
    settings.user = user_;
    settings.password = kPassword;
    return settings;
  }
  void allow(int sessions) { run("ALTER USER '" + user_ + "'@'%' WITH MAX_USER_CONNECTIONS " + std::to_string(sessions)); }

 private:
  static constexpr const char* kPassword = "Limited#Pass2024";
  void run(const std::string& statement) {
    MysqlSettings a = admin_;
    a.database = "";
    auto conn = mysql_connect(a);
    conn->cursor().execute(statement);
    conn->commit();
  }
  MysqlSettings admin_;
  std::string user_;
};

// The server signs in to MySQL as an account allowed two sessions, with a
// pool of four. Two saves hold both sessions while they wait for the
// register's write lock, which a session of the test's own holds; a third
// request finds no room on the server, whatever the pool's size says. It
// waits for a connection of the pool's own rather than failing (500): it is
// served once a save gives its connection back; answered 503 when none does
// within the pool's wait; and served by a new session as soon as the
// server has room again, before any save ends.
TEST_P(ConnectionPools, AStoreThatRefusesSessionsIsABusyPool) {
  if (GetParam() == StoreKind::sqlite) GTEST_SKIP() << "SQLite opens a file: it has no limit of sessions";
  LimitedAccount account(config_.mysql, config_.mysql.database, 2);
  server_.reset();
  Config c = config_;
  c.mysql = account.as_account(c.mysql);
  c.db_pool_size = 4;
  server_ = std::make_unique<TestServer>(c);
  ConnectionPool& pool = *server_->services().pool;
  get("/api/me", viewer_);

  auto holder = own_connection();
  struct Call {
    std::thread thread;
    std::atomic<int> status{0};
  };
  auto start = [&](Call& call, std::function<httplib::Result()> request) {
    call.thread = std::thread([&call, request] {
      auto r = request();
      call.status = r ? r->status : -1;
    });
  };
  auto save = [&] { return call("POST", "/api/residents", staff_, {{"name", "排队"}}); };
  auto me = [&] { return call("GET", "/api/me", viewer_); };
  // Both sessions of the account held by saves waiting for the lock.
  auto hold_both = [&](Call (&saves)[2]) {
    holder->lock_for_write(kRegisterLock);
    for (Call& s : saves) start(s, save);
    test::poll_until([&] { return pool.lent_count() == 2; }, std::chrono::milliseconds(0));
    ASSERT_EQ(pool.lent_count(), 2u);
  };
  auto end_saves = [&](Call (&saves)[2]) {
    holder->commit();  // lets the lock go
    for (Call& s : saves) {
      s.thread.join();
      EXPECT_EQ(s.status, 200);
    }
  };

  {
    SCOPED_TRACE("a connection given back serves the request in line");
    Call saves[2], waiting;
    hold_both(saves);
    start(waiting, me);
    test::poll_until([&] { return waiting.status != 0 || pool.waiting() == 1; }, std::chrono::milliseconds(0));
    EXPECT_EQ(waiting.status, 0) << "answered at once";
    EXPECT_EQ(pool.ceiling(), 2u);
    end_saves(saves);
    waiting.thread.join();
    EXPECT_EQ(waiting.status, 200);
  }
  {
    SCOPED_TRACE("none given back within the wait");
    Call saves[2];
    hold_both(saves);
    auto refused = me();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(body_of(refused)["detail"], "服务器繁忙，请稍后再试");
    end_saves(saves);
  }
  {
    SCOPED_TRACE("the server has room again");
    Call saves[2], waiting;
    hold_both(saves);
    start(waiting, me);
    test::poll_until([&] { return waiting.status != 0 || pool.waiting() == 1; }, std::chrono::milliseconds(0));
    account.allow(8);
    waiting.thread.join();
    EXPECT_EQ(waiting.status, 200);
    EXPECT_EQ(pool.lent_count(), 2u) << "served before a save ended";
    EXPECT_EQ(pool.ceiling(), 4u);
    end_saves(saves);
  }
  EXPECT_LE(pool.open_count(), 4u);
}

HELIN_BOTH_STORES(ConnectionPools);

}  // namespace
}  // namespace helin::test
