// What the server tests share: temporary folders, a fresh database on either
// store, and an API server serving on a free loopback port.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/app/server.h"
#include "tests/support/deadline.h"

namespace helin::test {

// A fresh folder under the system's temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The MariaDB test server named by HELIN_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD;
// nullopt when the variables are not set (the MySQL cases are then skipped).
std::optional<MysqlSettings> mysql_test_settings();

// A configuration on a fresh, empty database of the given store: an SQLite
// file of no byte in `dir` (the server never makes its file), or a new
// MySQL database (dropped by drop_database()).
Config fresh_config(StoreKind kind, const TempDir& dir);
void drop_database(const Config& config);

// An assembled API server on 127.0.0.1 and a free port, served on a thread.
class TestServer {
 public:
  explicit TestServer(Config config);
  ~TestServer();
  ApiServer& server() { return *server_; }
  Services& services() { return server_->services; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A fresh client for this server, its time-outs the deadline.
  std::unique_ptr<httplib::Client> client() const;

 private:
  std::unique_ptr<ApiServer> server_;
  std::thread thread_;
  int port_ = -1;
};

// Body of a reply parsed as JSON (fails the test on a parse error).
Json body_of(const httplib::Result& r);

// Parameter name for the store-parameterised suites.
std::string store_name(const ::testing::TestParamInfo<StoreKind>& info);

// Base of store-parameterised tests: skips the MySQL case when no test
// server is configured; holds a fresh config on the chosen store.
class StoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir dir_;
  Config config_;
  bool have_db_ = false;
};

#define HELIN_BOTH_STORES(Suite) \
  INSTANTIATE_TEST_SUITE_P(Stores, Suite, ::testing::Values(StoreKind::sqlite, StoreKind::mysql), \
                           ::helin::test::store_name)

}  // namespace helin::test
