#include "tests/support/test_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

#include "api/security/passwords.h"
#include "api/store/mysql_store.h"

namespace helin::test {

namespace {

// The test programs hash at bcrypt's lowest cost: their suites sign in and
// set passwords many times, and cost 12 would dominate their run time. The
// programs' own cost is checked by the password tests.
const bool kCheapHashes = (set_bcrypt_cost_for_tests(4), true);

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("helin-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<MysqlSettings> mysql_test_settings() {
  const char* host = std::getenv("HELIN_TEST_MYSQL_HOST");
  if (!host || !*host) return std::nullopt;
  MysqlSettings s;
  s.host = host;
  if (const char* p = std::getenv("HELIN_TEST_MYSQL_PORT"); p && *p) s.port = std::atoi(p);
  if (const char* u = std::getenv("HELIN_TEST_MYSQL_USER")) s.user = u;
  if (const char* pw = std::getenv("HELIN_TEST_MYSQL_PASSWORD")) s.password = pw;
  return s;
}

Config fresh_config(StoreKind kind, const TempDir& dir) {
  Config c;
  c.jwt_secret = "test-secret-0123456789";
  c.admin_initial_password = "Quorl@580917";
  c.upload_dir = dir.file("uploads");
  c.backup_dir = dir.file("backups");
  if (kind == StoreKind::sqlite) {
    c.db_mode = "sqlite";
    c.standalone = true;
    c.sqlite_path = dir.file("helin.db");
    // An empty database, as the MySQL case makes one: a file of no byte.
    // The server opens its register, it never makes one.
    std::ofstream(*c.sqlite_path, std::ios::binary);
    return c;
  }
  auto s = mysql_test_settings();
  if (!s) throw std::runtime_error("no MySQL test server");
  static std::atomic<int> counter{0};
  std::string name = "helin_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    MysqlSettings admin = *s;
    admin.database = "";
    auto conn = mysql_connect(admin);
    conn->cursor().execute("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    conn->commit();
  }
  c.db_mode = "mysql";
  c.standalone = false;
  c.mysql = *s;
  c.mysql.database = name;
  return c;
}

void drop_database(const Config& config) {
  if (config.standalone) return;
  try {
    MysqlSettings admin = config.mysql;
    std::string name = admin.database;
    admin.database = "";
    auto conn = mysql_connect(admin);
    conn->cursor().execute("DROP DATABASE IF EXISTS `" + name + "`");
  } catch (...) {
  }
}

TestServer::TestServer(Config config) : server_(build_server(std::move(config))) {
  port_ = server_->app.bind_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->app.run(); });
  server_->app.wait_until_ready();
}

TestServer::~TestServer() {
  server_->app.stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<httplib::Client> TestServer::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // The connect too: on a loaded machine the listener may take its time to
  // accept, and a burst of parallel requests outruns its backlog.
  give_deadline(*c);
  return c;
}

Json body_of(const httplib::Result& r) {
  if (!r) {
    ADD_FAILURE() << "no reply: " << httplib::to_string(r.error());
    return nullptr;
  }
  try {
    return Json::parse(r->body);
  } catch (...) {
    ADD_FAILURE() << "reply is not JSON: " << r->body;
    return nullptr;
  }
}

std::string store_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::sqlite ? "SQLite" : "MariaDB";
}

void StoreTest::SetUp() {
  if (GetParam() == StoreKind::mysql && !mysql_test_settings()) GTEST_SKIP() << "no MariaDB test server configured";
  config_ = fresh_config(GetParam(), dir_);
  have_db_ = true;
}

void StoreTest::TearDown() {
  if (have_db_) drop_database(config_);
}

}  // namespace helin::test
