// The HTTP spine over real loopback HTTP: routing order, error replies,
// CORS and the Host check, path decoding, body limits, the connection
// threads, the error log, health, configuration and the stored secret.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "api/http/file_names.h"
#include "api/http/request_guards.h"
#include "api/http/validate.h"
#include "tests/support/raw_connection.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

TEST(Config, DbModeSelectsTheStore) {
  struct Case {
    const char* raw;
    bool sqlite;
  } cases[] = {{" SQLite ", true}, {"standalone", true}, {"LOCAL", true}, {"mysql", false}, {"sqlite3", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_sqlite_mode(c.raw), c.sqlite) << c.raw;
  setenv("HELIN_DB_MODE", " SQLite ", 1);
  EXPECT_TRUE(Config::from_env().standalone);
  setenv("HELIN_DB_MODE", "postgres", 1);
  EXPECT_FALSE(Config::from_env().standalone);
  unsetenv("HELIN_DB_MODE");
}

TEST(Config, EveryHelinVariableOverridesTheFile) {
  struct Env {
    const char* name;
    const char* value;
  } env[] = {{"HELIN_ADMIN_INITIAL_PASSWORD", "From#Env2024"},
             {"HELIN_HTTP_THREADS", "128"},
             {"HELIN_DB_POOL_SIZE", "12"},
             {"HELIN_CORS_ORIGINS", "http://a.test, http://b.test:5173"},
             {"HELIN_ALLOWED_HOSTS", "office.lan,Helin-Server"}};
  for (const auto& e : env) setenv(e.name, e.value, 1);
  Config c = Config::from_env();
  EXPECT_EQ(c.admin_initial_password, "From#Env2024");
  EXPECT_EQ(c.http.threads, 128u);
  EXPECT_EQ(c.db_pool_size, 12u);
  EXPECT_EQ(c.http.cors_origins, (std::vector<std::string>{"http://a.test", "http://b.test:5173"}));
  EXPECT_EQ(c.http.allowed_hosts, (std::vector<std::string>{"office.lan", "Helin-Server"}));
  setenv("HELIN_HTTP_THREADS", "many", 1);
  EXPECT_EQ(Config::from_env().http.threads, 64u);
  setenv("HELIN_DB_POOL_SIZE", "0", 1);
  EXPECT_EQ(Config::from_env().db_pool_size, kDefaultPoolSize);
  for (const auto& e : env) unsetenv(e.name);
  c = Config::from_env();
  EXPECT_EQ(c.admin_initial_password, "Quorl@580917");  // the file beside the program
  EXPECT_EQ(c.http.threads, 64u);
  EXPECT_EQ(c.db_pool_size, kDefaultPoolSize);
  EXPECT_EQ(c.http.cors_origins, std::vector<std::string>{"*"});
  EXPECT_TRUE(c.http.allowed_hosts.empty());
}

TEST(Config, LockWaitIsWholeSecondsWithinItsBounds) {
  unsetenv("HELIN_DB_LOCK_WAIT");
  EXPECT_EQ(Config::from_env().lock_wait_seconds, 30);
  for (auto [raw, seconds] : {std::pair{"5", 5}, {" 50 ", 50}, {"0", 30}, {"51", 30}, {"2.5", 30}, {"soon", 30}}) {
    setenv("HELIN_DB_LOCK_WAIT", raw, 1);
    EXPECT_EQ(Config::from_env().lock_wait_seconds, seconds) << raw;
  }
  unsetenv("HELIN_DB_LOCK_WAIT");
}

TEST(Config, BindHostAndTheShippedMysqlPassword) {
  unsetenv("HELIN_BIND_HOST");
  unsetenv("HELIN_DB_PASSWORD");
  unsetenv("HELIN_DB_MODE");
  Config shipped = Config::from_env();
  EXPECT_EQ(shipped.bind_host, "0.0.0.0");
  EXPECT_TRUE(uses_shipped_mysql_password(shipped));  // the file beside the program
  setenv("HELIN_BIND_HOST", "  127.0.0.1 ", 1);
  setenv("HELIN_DB_PASSWORD", "Own#Office2024", 1);
  Config own = Config::from_env();
  EXPECT_EQ(own.bind_host, "127.0.0.1");
  EXPECT_FALSE(uses_shipped_mysql_password(own));
  setenv("HELIN_BIND_HOST", "   ", 1);
  unsetenv("HELIN_DB_PASSWORD");
  setenv("HELIN_DB_MODE", "sqlite", 1);
  Config local = Config::from_env();
  EXPECT_EQ(local.bind_host, "0.0.0.0");
  EXPECT_FALSE(uses_shipped_mysql_password(local));  // no MySQL to sign in to
  unsetenv("HELIN_BIND_HOST");
  unsetenv("HELIN_DB_MODE");
}

TEST(LoopbackAddresses, OnlyThisMachinesOwn) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},          {"127.255.3.9", true},     {"::1", true},
               {"::ffff:127.0.0.1", true},   {"::ffff:192.168.1.20", false}, {"128.0.0.1", false},
               {"192.168.1.20", false},      {"10.0.0.127", false},     {"fe80::1", false},
               {"", false},                  {"localhost", false},      {"127.0.0.1 ", false}};
  for (const auto& c : cases) EXPECT_EQ(is_loopback_address(c.address), c.loopback) << c.address;
}

TEST(FileNames, OnlyABareNameUnderItsFolder) {
  for (const char* ok : {"a.png", "照片 1.jpg", "%2e%2e%2f", ".hidden"}) EXPECT_EQ(bare_file_name(ok), ok);
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../a", "a/b", "a\\b", "..\\a", "a..b",
                                                         std::string("a\0b", 3)}) {
    try {
      bare_file_name(bad);
      ADD_FAILURE() << bad;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_EQ(e.detail, "文件名无效");
    }
  }
  EXPECT_EQ(file_in_folder("/srv/uploads", "a.png"), std::filesystem::path("/srv/uploads/a.png"));
}

// A connection thread that cannot be started (the process is out of
// threads or address space) refuses its connection with 503 and closes it;
// the accept loop goes on, the failure is logged once, and connections are
// served as before once a thread starts again.
TEST(ConnectionThreads, AFailedThreadStartRefusesTheConnectionAndServingGoesOn) {
  std::atomic<bool> failing{true};
  std::atomic<int> refused_starts{0};
  std::mutex mu;
  std::vector<std::string> lines;
  App app;
  app.set_error_log([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  });
  app.set_thread_starter([&](std::function<void()> body) {
    if (failing) {
      ++refused_starts;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    }
    return std::thread(std::move(body));
  });
  app.get("/api/test/ping", [](Request&) -> Reply { return Json{{"ok", true}}; });
  const int port = app.bind_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { app.run(); });
  app.wait_until_ready();

  for (int i = 0; i < 3; ++i) {
    httplib::Client client("127.0.0.1", port);
    test::give_deadline(client);
    auto r = client.Get("/api/test/ping");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(test::body_of(r)["detail"], "服务器繁忙，请稍后再试");
    EXPECT_EQ(r->get_header_value("Connection"), "close");
  }
  EXPECT_EQ(refused_starts, 3);
  failing = false;
  httplib::Client client("127.0.0.1", port);
  test::give_deadline(client);
  auto r = client.Get("/api/test/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  app.stop();
  serving.join();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("cannot start a connection thread, refusing connections: ", 0), 0u) << lines[0];
}

class Spine : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    server_ = std::make_unique<test::TestServer>(config_);
    App& app = server_->server().app;
    app.post("/api/test/echo", [](Request& req) -> Reply {
      Json in = validate(req.json(), {text("name").required(), integer("n")});
      return in;
    });
    app.get("/api/test/boom", [](Request&) -> Reply { throw std::runtime_error("secret internals"); });
    app.get("/api/test/refuse", [](Request&) -> Reply { throw HttpError(404, "居民不存在"); });
    app.post("/api/test/ignore", [](Request&) -> Reply { return Json{{"ok", true}}; });
    app.post(
        "/api/test/upload", [](Request& req) -> Reply { return Json{{"size", req.body().size()}}; }, 8u << 20);
    app.get("/api/test/files/{name}", [](Request& req) -> Reply {
      return Json{{"name", bare_file_name(req.param("name"))}};
    });
    app.get("/api/test/tree/{rest:path}", [](Request& req) -> Reply {
      return Json{{"name", bare_file_name(req.param("rest"))}};
    });
  }
  void TearDown() override {
    server_.reset();
    StoreTest::TearDown();
  }
  // Keeps the lines the app logs from now on.
  void capture_error_log() {
    server_->server().app.set_error_log([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_lines_.push_back(line);
    });
  }
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_lines_;
  }
  std::unique_ptr<test::TestServer> server_;

 private:
  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
};

TEST_P(Spine, HealthAnswersOk) {
  auto r = server_->client()->Get("/api/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(test::body_of(r), Json({{"ok", true}, {"app", "禾邻系统"}}));
}

TEST_P(Spine, ErrorRepliesHaveTheirShapes) {
  auto c = server_->client();
  auto refused = c->Get("/api/test/refuse");
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(test::body_of(refused), Json({{"detail", "居民不存在"}}));

  auto invalid = c->Post("/api/test/echo", R"({"n": "x"})", "application/json");
  EXPECT_EQ(invalid->status, 422);
  Json detail = test::body_of(invalid)["detail"];
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0], Json({{"loc", {"body", "name"}}, {"msg", "field required"}, {"type", "value_error.missing"}}));
  EXPECT_EQ(detail[1]["loc"], Json({"body", "n"}));

  for (const char* body : {"{not json", R"({"name": "x", "n": 1e400})"}) {
    auto garbage = c->Post("/api/test/echo", body, "application/json");
    EXPECT_EQ(garbage->status, 422) << body;
    EXPECT_EQ(test::body_of(garbage)["detail"][0]["type"], "value_error.jsondecode") << body;
  }

  // JSON only under a JSON media type; parameters aside.
  for (auto [type, status] : {std::pair{"text/plain", 415}, {"application/x-www-form-urlencoded", 415},
                              {"", 415}, {"application/json; charset=utf-8", 200}, {"Application/JSON", 200},
                              {"application/merge-patch+json", 200}}) {
    auto r = c->Post("/api/test/echo", R"({"name": "甲"})", type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, status) << type;
    if (status == 415) {
      EXPECT_EQ(test::body_of(r)["detail"], "请求内容须为 JSON（Content-Type: application/json）");
    }
  }

  // An unexpected failure says so in our words, as JSON like every reply,
  // and keeps its own text for the log.
  auto boom = c->Get("/api/test/boom");
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(boom->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(test::body_of(boom), Json({{"detail", "服务器内部错误"}}));
  EXPECT_EQ(boom->body.find("secret internals"), std::string::npos);

  EXPECT_EQ(c->Get("/api/nothing-here")->status, 404);
  EXPECT_EQ(c->Delete("/api/health")->status, 405);
}

// Tokens travel in the Authorization header, so a credentialed CORS reply
// buys nothing: no origin is ever told it may send credentials.
TEST_P(Spine, CorsNeverAllowsCredentials) {
  httplib::Headers h = {{"Origin", "http://192.0.2.7:5173"},
                        {"Access-Control-Request-Method", "PUT"},
                        {"Access-Control-Request-Headers", "authorization,content-type"}};
  auto pre = server_->client()->Options("/api/residents/1", h);
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 200);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(pre->has_header("Access-Control-Allow-Credentials"));
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Headers"), "authorization,content-type");
  auto get = server_->client()->Get("/api/health", {{"Origin", "http://example.test"}});
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(get->has_header("Access-Control-Allow-Credentials"));

  // With a list of origins, only those are named; others get no grant.
  Config listed = config_;
  listed.http.cors_origins = {"http://office.test:5173"};
  test::TestServer s(listed);
  for (auto [origin, granted] : {std::pair{"http://office.test:5173", true}, {"http://evil.example", false}}) {
    auto r = s.client()->Options("/api/login", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), granted ? origin : "") << origin;
    EXPECT_EQ(r->get_header_value("Vary"), "Origin");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Credentials"));
  }
}

// DNS rebinding: a page whose own name was pointed at this server reads its
// replies as same-origin. Its requests carry its name as Host.
TEST_P(Spine, HostMustBeAnAddressLocalhostOrAListedName) {
  Config c = config_;
  c.http.allowed_hosts = {"office.lan"};
  test::TestServer s(c);
  const std::string port = std::to_string(s.port());
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},  {"LocalHost", 200},
      {"192.168.1.20:8088", 200}, {"[::1]:8088", 200},         {"office.lan:8088", 200},
      {"OFFICE.LAN.", 200},       {"evil.example", 400},       {"evil.example:8088", 400},
      {"127.0.0.1.nip.io", 400},  {"localhost.evil.example", 400}, {"office.lan.evil.example", 400},
      {"::1", 400},               {"[::1", 400},               {"127.0.0.1:80x", 400},
  };
  for (const auto& k : cases) {
    auto r = s.client()->Get("/api/health", {{"Host", k.host}});
    ASSERT_TRUE(r) << k.host;
    EXPECT_EQ(r->status, k.status) << k.host;
  }
  // Writes and preflights alike; a name listed on another server only.
  auto post = s.client()->Post("/api/login", {{"Host", "evil.example"}}, "{}", "application/json");
  EXPECT_EQ(post->status, 400);
  EXPECT_NE(test::body_of(post)["detail"].get<std::string>().find("HELIN_ALLOWED_HOSTS"), std::string::npos);
  EXPECT_EQ(s.client()->Options("/api/login", {{"Host", "evil.example"}})->status, 400);
  EXPECT_EQ(server_->client()->Get("/api/health", {{"Host", "office.lan"}})->status, 400);
}

// The HTTP layer decodes the path once; decoding parameters again turned
// "%252e%252e%252f" into "../". A parameter that names a file is a bare name.
TEST_P(Spine, PathParametersAreDecodedOnceAndFileNamesAreBare) {
  struct Case {
    const char* path;
    int status;
    const char* name;
  } cases[] = {
      {"/api/test/files/%252e%252e%252fhelin.db", 200, "%2e%2e%2fhelin.db"},
      {"/api/test/files/%E7%85%A7%E7%89%87.png", 200, "照片.png"},
      {"/api/test/files/..", 400, nullptr},
      {"/api/test/files/%2e%2e", 400, nullptr},
      {"/api/test/files/..%5Chelin.db", 400, nullptr},
      {"/api/test/files/a%00b", 400, nullptr},
      {"/api/test/tree/..%2F..%2Fhelin.db", 400, nullptr},
      {"/api/test/tree/sub/a.png", 400, nullptr},
      {"/api/test/tree/a.png", 200, "a.png"},
  };
  for (const auto& c : cases) {
    auto r = server_->client()->Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << r->body;
    Json want = c.name ? Json{{"name", c.name}} : Json{{"detail", "文件名无效"}};
    EXPECT_EQ(test::body_of(r), want) << c.path;
  }
}

using Raw = test::RawConnection;
using test::status_line;

// A body used to be read whole, up to 256 MB, before the handler could look
// at the token. Now a handler reads it only when it asks, never beyond its
// route's limit, and a declared length over the limit is refused unread.
TEST_P(Spine, BodiesAreReadOnlyWhenAskedAndNeverBeyondTheLimit) {
  const std::string port = std::to_string(server_->port());
  auto head = [&](const std::string& path, const std::string& length_header) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\n" + length_header + "\r\n\r\n";
  };
  // 256 MB announced, one byte sent: the refusal comes at once and the
  // connection closes, the rest never read.
  for (const std::string& length : {std::string("268435456"), std::to_string(kMaxJsonBody + 1)}) {
    Raw raw(server_->port());
    raw.send(head("/api/test/echo", "Content-Length: " + length) + "{");
    std::string reply = raw.until_closed();
    EXPECT_TRUE(raw.closed) << length;
    EXPECT_EQ(status_line(reply), "HTTP/1.1 413 Payload Too Large") << length;
    EXPECT_NE(reply.find("请求内容过大，上限 2 MB"), std::string::npos) << reply;
  }
  // A chunked body is cut off as it crosses the limit.
  {
    Raw raw(server_->port());
    raw.send(head("/api/test/echo", "Transfer-Encoding: chunked"));
    const std::string chunk(64 * 1024, ' ');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (size_t sent = 0; sent <= kMaxJsonBody; sent += chunk.size()) raw.send(size + chunk + "\r\n");
    std::string reply = raw.until_closed();
    EXPECT_EQ(status_line(reply), "HTTP/1.1 413 Payload Too Large");
  }
  // Without a token nothing is read: the refusal is the token's.
  {
    Raw raw(server_->port());
    raw.send(head("/api/residents", "Content-Length: 268435456") + "{");
    EXPECT_EQ(status_line(raw.until_closed()), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(raw.closed);
  }
  // Up to the limit itself a body is taken; an upload route sets a larger one.
  auto c = server_->client();
  std::string pad(kMaxJsonBody - std::string(R"({"name":"x","pad":""})").size(), 'a');
  auto at_limit = c->Post("/api/test/echo", R"({"name":"x","pad":")" + pad + R"("})", "application/json");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
  auto upload = c->Post("/api/test/upload", std::string(3u << 20, 'x'), "application/octet-stream");
  ASSERT_TRUE(upload);
  EXPECT_EQ(test::body_of(upload)["size"], 3u << 20);
}

// A small body the handler never read is dropped, so a kept-alive
// connection goes on with its next request.
TEST_P(Spine, AnUnreadSmallBodyLeavesTheConnectionUsable) {
  auto c = server_->client();
  c->set_keep_alive(true);
  for (int i = 0; i < 3; ++i) {
    auto r = c->Post("/api/test/ignore", R"({"unused": "body"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(c->Get("/api/health")->status, 200);
  }
}

// Each connection holds its thread while it idles between requests; with a
// fixed pool of 8 threads, 8 kept-alive clients stalled every other request
// for as long as they kept their connections (at least the keep-alive
// time-out, 5 s, after their last request).
TEST_P(Spine, IdleKeepAliveClientsDoNotStallANewRequest) {
  Config c = config_;
  c.http.threads = 4;
  test::TestServer small(c);
  // Twice as many clients as threads, each holding its connection open: it
  // asks again after a pause well within the server's idle limit, so a
  // server that lets only idle connections go would keep the new request
  // waiting for their 100 requests each, far past the one deadline below.
  const size_t holders_n = 2 * c.http.threads;
  std::atomic<bool> done{false};
  std::atomic<size_t> holding{0};
  std::vector<std::thread> holders;
  for (size_t i = 0; i < holders_n; ++i)
    holders.emplace_back([&] {
      auto client = small.client();
      client->set_keep_alive(true);
      bool counted = false;
      while (!done) {
        auto r = client->Get("/api/health");
        if (r && r->status == 200 && !counted) {
          counted = true;
          ++holding;
        }
        // A pause between requests; under the 5 s idle limit, its length counts for nothing.
        for (int tick = 0; tick < 20 && !done; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  test::poll_until([&] { return holding >= holders_n; }, std::chrono::milliseconds(5));
  EXPECT_EQ(holding, holders_n) << "clients beyond the threads were never served";
  auto fresh = small.client();
  auto r = fresh->Get("/api/health");
  done = true;
  for (auto& t : holders) t.join();
  ASSERT_TRUE(r) << "stalled behind kept-alive connections: " << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
}

// The failures no handler names get a JSON reply in our words, with the
// status that tells the client what to do (503: try again; 507: free some
// space); the failure's own text goes to the log only.
TEST_P(Spine, StoreFailuresAnswerJsonInOurWords) {
  capture_error_log();
  App& app = server_->server().app;
  app.get("/api/test/busy", [](Request&) -> Reply { throw BusyError("1213: Deadlock found when trying to get lock"); });
  app.get("/api/test/full", [](Request&) -> Reply { throw DiskFullError("database or disk is full"); });
  app.get("/api/test/full-file", [](Request&) -> Reply {
    throw std::system_error(ENOSPC, std::generic_category(), "cannot write /srv/helin/uploads/a.bin");
  });
  app.get("/api/test/full-nested", [](Request&) -> Reply {
    try {
      throw std::system_error(EDQUOT, std::generic_category(), "cannot write");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("saving the seal"));
    }
  });
  app.get("/api/test/other-file", [](Request&) -> Reply {
    throw std::system_error(EACCES, std::generic_category(), "cannot write /srv/helin/uploads/a.bin");
  });
  app.get("/api/test/thrown-int", [](Request&) -> Reply { throw 42; });
  struct Case {
    const char* path;
    int status;
    const char* detail;
    const char* logged;
  } cases[] = {
      {"/api/test/busy", 503, "数据正被他人修改，请稍后重试", "503 GET /api/test/busy: 1213: Deadlock found when trying to get lock"},
      {"/api/test/full", 507, "磁盘空间不足，数据未保存", "507 GET /api/test/full: database or disk is full"},
      {"/api/test/full-file", 507, "磁盘空间不足，数据未保存", "507 GET /api/test/full-file: cannot write /srv/helin/uploads/a.bin: "},
      {"/api/test/full-nested", 507, "磁盘空间不足，数据未保存", "507 GET /api/test/full-nested: saving the seal"},
      {"/api/test/other-file", 500, "服务器内部错误", "500 GET /api/test/other-file: cannot write /srv/helin/uploads/a.bin: "},
      {"/api/test/thrown-int", 500, "服务器内部错误", "500 GET /api/test/thrown-int: (unknown error)"},
  };
  auto c = server_->client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto r = c->Get(k.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(test::body_of(r), Json({{"detail", k.detail}}));
  }
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(cases[i].logged, 0), 0u) << lines[i];
}

// A 500 leaves its route and error text in the server's log; never the
// body, which may hold passwords or ID numbers, nor the query.
TEST_P(Spine, AnUnexpectedErrorIsLoggedWithItsRouteAndNoBody) {
  capture_error_log();
  App& app = server_->server().app;
  app.post("/api/test/boom-body", [](Request& req) -> Reply {
    req.json();
    throw std::runtime_error("disk gone");
  });
  auto c = server_->client();
  auto r = c->Post("/api/test/boom-body?id_card=430102198001011234", R"({"password": "Hunter#2024"})",
                   "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(test::body_of(r), Json({{"detail", "服务器内部错误"}}));
  EXPECT_EQ(c->Get("/api/test/boom")->status, 500);
  EXPECT_EQ(c->Get("/api/test/refuse")->status, 404);  // a refusal is no error
  EXPECT_EQ(logged(), (std::vector<std::string>{"500 POST /api/test/boom-body: disk gone",
                                                "500 GET /api/test/boom: secret internals"}));
}

TEST_P(Spine, StoredSecretIsLoadedAtStart) {
  bool mysql = GetParam() == StoreKind::mysql;
  auto set_row = [&](const std::string& v) {
    with_db(server_->services().db, [&](Cursor& cur) {
      cur.execute(mysql ? "CREATE TABLE IF NOT EXISTS app_settings (k VARCHAR(64) PRIMARY KEY, v TEXT)"
                        : "CREATE TABLE IF NOT EXISTS app_settings (k TEXT PRIMARY KEY, v TEXT)");
      cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s) ON DUPLICATE KEY UPDATE v = VALUES(v)",
                  {"jwt_secret", v});
    });
  };
  EXPECT_EQ(build_server(config_)->services.secret->get(), "test-secret-0123456789");  // no table yet
  set_row("   ");
  EXPECT_EQ(build_server(config_)->services.secret->get(), "test-secret-0123456789");
  set_row("  stored-secret  ");
  EXPECT_EQ(build_server(config_)->services.secret->get(), "stored-secret");
}

HELIN_BOTH_STORES(Spine);

// Health answers without a login, so it names no path, host, database or
// account of the store: only that the store is unavailable. The store's own
// words go to the server's error log.
TEST(Health, AnUnavailableStoreIsSaidSoAndItsWordsAreLogged) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<std::optional<Config>()> config;  // nullopt: not on this machine
  };
  const Case cases[] = {
      {"SQLite file in no folder",
       [&]() -> std::optional<Config> {
         Config c = test::fresh_config(StoreKind::sqlite, dir);
         c.sqlite_path = dir.file("no-such-folder/helin.db");
         return c;
       }},
      {"MySQL where nothing listens",
       [&]() -> std::optional<Config> {
         Config c = test::fresh_config(StoreKind::sqlite, dir);
         c.standalone = false;
         c.db_mode = "mysql";
         c.mysql.host = "127.0.0.1";
         c.mysql.port = 1;
         return c;
       }},
      {"MariaDB without the database",
       [&]() -> std::optional<Config> {
         auto settings = test::mysql_test_settings();
         if (!settings) return std::nullopt;
         Config c = test::fresh_config(StoreKind::sqlite, dir);
         c.standalone = false;
         c.db_mode = "mysql";
         c.mysql = *settings;
         c.mysql.database = "helin_no_such_database_here";
         return c;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Config> config = c.config();
    if (!config) continue;
    test::TestServer server(*config);
    std::mutex mu;
    std::vector<std::string> lines;
    server.server().app.set_error_log([&](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(line);
    });
    auto r = server.client()->Get("/api/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(test::body_of(r), Json({{"ok", false}, {"error", "数据库不可用"}}));
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("health: ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("health: ").size());
  }
}

}  // namespace
}  // namespace helin
