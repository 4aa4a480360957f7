// The HTTP spine over real loopback HTTP: routing order, error replies,
// CORS, health, configuration and the stored signing secret.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/http/validate.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

TEST(Router, FirstRegisteredMatchWins) {
  Router r;
  int hit = 0;
  r.add("GET", "/api/residents/{rid:int}", [&](Request&) { hit = 1; return Reply(); });
  r.add("GET", "/api/residents/check-id", [&](Request&) { hit = 2; return Reply(); });
  r.add("GET", "/api/residents/{name}", [&](Request&) { hit = 3; return Reply(); });
  r.add("GET", "/api/files/{rest:path}", [&](Request&) { hit = 4; return Reply(); });
  struct Case {
    const char* path;
    int want;
    const char* param;
    const char* value;
  } cases[] = {
      {"/api/residents/12", 1, "rid", "12"},
      {"/api/residents/check-id", 2, nullptr, nullptr},
      {"/api/residents/abc", 3, "name", "abc"},
      {"/api/residents/%E7%94%B2", 3, "name", "甲"},
      {"/api/files/a/b.png", 4, "rest", "a/b.png"},
  };
  for (const auto& c : cases) {
    std::unordered_map<std::string, std::string> params;
    const Handler* h = r.match("GET", c.path, params);
    ASSERT_TRUE(h) << c.path;
    httplib::Request raw;
    Request req(raw);
    (*h)(req);
    EXPECT_EQ(hit, c.want) << c.path;
    if (c.param) EXPECT_EQ(params[c.param], c.value) << c.path;
  }
  std::unordered_map<std::string, std::string> params;
  EXPECT_FALSE(r.match("POST", "/api/residents/12", params));
  EXPECT_FALSE(r.match("GET", "/api/residents", params));
  EXPECT_TRUE(r.path_known("/api/residents/12"));
}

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

TEST(Validate, ReportsEveryFieldInTheErrorShape) {
  Schema schema = {{"username", Kind::text, true},
                   {"age", Kind::integer, false, nullptr, 0, 150},
                   {"note", Kind::text, false, "默认", {}, {}, {}, 4}};
  Json ok = validate({{"username", "甲"}, {"age", "12"}, {"note", "  "}, {"extra", 1}}, schema);
  EXPECT_EQ(ok, Json({{"username", "甲"}, {"age", 12}, {"note", nullptr}}));
  EXPECT_EQ(validate({{"username", "甲"}}, schema)["note"], "默认");
  try {
    validate({{"username", " "}, {"age", 200}, {"note", "一二三四五"}}, schema);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 422);
    ASSERT_EQ(e.detail.size(), 3u);
    EXPECT_EQ(e.detail[0]["loc"], Json({"body", "username"}));
    EXPECT_EQ(e.detail[1]["type"], "value_error.number.not_le");
    EXPECT_EQ(e.detail[2]["type"], "value_error.any_str.max_length");
    for (const auto& item : e.detail) EXPECT_TRUE(item.contains("msg"));
  }
}

// Numbers beyond 64 bits: kept as their digits in text, refused as whole
// numbers, never wrapped round to another value.
TEST(Validate, NumbersBeyondSixtyFourBits) {
  Schema schema = {{"t", Kind::text}, {"n", Kind::integer}};
  EXPECT_EQ(validate(Json::parse(R"({"t":18446744073709551615})"), schema)["t"], "18446744073709551615");
  EXPECT_EQ(validate(Json::parse(R"({"n":9223372036854775807})"), schema)["n"], INT64_MAX);
  EXPECT_EQ(validate(Json::parse(R"({"n":-9223372036854775808})"), schema)["n"], INT64_MIN);
  for (const char* body : {R"({"n":9223372036854775808})", R"({"n":18446744073709551615})", R"({"n":1e300})",
                           R"({"n":-1e19})", R"({"n":"99999999999999999999"})"}) {
    try {
      validate(Json::parse(body), schema);
      ADD_FAILURE() << body;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.detail[0]["type"], "type_error.integer") << body;
    }
  }
}

class Spine : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    server_ = std::make_unique<test::TestServer>(config_);
    App& app = server_->server().app;
    app.post("/api/test/echo", [](Request& req) -> Reply {
      Json in = validate(req.json(), {{"name", Kind::text, true}, {"n", Kind::integer}});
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

  for (const char* body : {"{not json", R"({"name": "x", "n": 1e400})"}) {
    auto garbage = c->Post("/api/test/echo", body, "application/json");
    EXPECT_EQ(garbage->status, 422) << body;
    EXPECT_EQ(test::body_of(garbage)["detail"][0]["type"], "value_error.jsondecode") << body;
  }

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
