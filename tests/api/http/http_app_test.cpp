// The HTTP spine over real loopback HTTP: error replies, CORS, health,
// configuration and the stored signing secret.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/http/validate.h"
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
  }
  void TearDown() override {
    server_.reset();
    StoreTest::TearDown();
  }
  std::unique_ptr<test::TestServer> server_;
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

  auto garbage = c->Post("/api/test/echo", "{not json", "application/json");
  EXPECT_EQ(garbage->status, 422);

  auto boom = c->Get("/api/test/boom");
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(boom->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(boom->body.find("secret internals"), std::string::npos);

  EXPECT_EQ(c->Get("/api/nothing-here")->status, 404);
  EXPECT_EQ(c->Delete("/api/health")->status, 405);
}

TEST_P(Spine, CorsIsOpenWithCredentials) {
  httplib::Headers h = {{"Origin", "http://192.0.2.7:5173"},
                        {"Access-Control-Request-Method", "PUT"},
                        {"Access-Control-Request-Headers", "authorization,content-type"}};
  auto pre = server_->client()->Options("/api/residents/1", h);
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 200);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "http://192.0.2.7:5173");
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Credentials"), "true");
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Headers"), "authorization,content-type");
  auto get = server_->client()->Get("/api/health", {{"Origin", "http://example.test"}});
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), "http://example.test");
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
  EXPECT_EQ(build_server(config_)->services.get_secret(), "test-secret-0123456789");  // no table yet
  set_row("   ");
  EXPECT_EQ(build_server(config_)->services.get_secret(), "test-secret-0123456789");
  set_row("  stored-secret  ");
  EXPECT_EQ(build_server(config_)->services.get_secret(), "stored-secret");
}

HELIN_BOTH_STORES(Spine);

TEST(Health, UnreadableDatabaseAnswersOkFalse) {
  test::TempDir dir;
  Config c = test::fresh_config(StoreKind::sqlite, dir);
  c.sqlite_path = dir.file("no-such-folder/helin.db");
  test::TestServer server(c);
  auto r = server.client()->Get("/api/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json body = test::body_of(r);
  EXPECT_EQ(body["ok"], false);
  EXPECT_FALSE(body["error"].get<std::string>().empty());
}

TEST(Health, UnreachableMysqlAnswersOkFalse) {
  test::TempDir dir;
  Config c = test::fresh_config(StoreKind::sqlite, dir);
  c.standalone = false;
  c.db_mode = "mysql";
  c.mysql.host = "127.0.0.1";
  c.mysql.port = 1;  // nothing listens there
  test::TestServer server(c);
  auto r = server.client()->Get("/api/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(test::body_of(r)["ok"], false);
}

}  // namespace
}  // namespace helin
