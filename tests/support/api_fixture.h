// The fixture of the route tests: an API server on a fresh register on the
// suite's store, with an administrator, a clerk and a viewer signed in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace helin::test {

// The password of the fixture's three users.
inline constexpr const char* kFixturePassword = "Fixture#Pass2024";

// The bcrypt hash of kFixturePassword, computed once per process.
const std::string& fixture_password_hash();

// A server on a fresh register (create_schema) on the suite's store, with three active users
// "admin", "staff", "viewer" (role = name) and their access tokens (made with create_token, no bcrypt per test).
class ApiTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  httplib::Result call(const std::string& method, const std::string& path, const std::string& token,
                       const Json& body = nullptr);
  // As call(), over a connection that leaves from `source`, an address of
  // this machine ("127.0.0.2", or one of its LAN addresses): the server
  // sees the request come from there.
  httplib::Result call_from(const std::string& source, const std::string& method, const std::string& path,
                            const std::string& token, const Json& body = nullptr);
  // Expect `status`; return the parsed JSON body (the test fails on another status, printing the body).
  Json get(const std::string& path, const std::string& token, int status = 200);
  Json post(const std::string& path, const Json& body, const std::string& token, int status = 200);
  Json put(const std::string& path, const Json& body, const std::string& token, int status = 200);
  Json del(const std::string& path, const std::string& token, int status = 200);
  // POSTs `bytes` as the multipart file field "file" (named `filename`).
  Json upload(const std::string& path, const std::string& bytes, const std::string& token, int status = 200,
              const std::string& filename = "upload.xlsx");
  // GETs a download and returns its body (the test fails on another status).
  std::string download(const std::string& path, const std::string& token, int status = 200);
  // Runs `sql` with `args` on the suite's database and returns all rows (for seeding and checking).
  std::vector<Json> sql(const std::string& sql, const Args& args = {});
  // Stops the server and starts it again on the register as it is now, as
  // a new run of the program would: every schema step runs anew at the
  // start (a register the test made older gets its upkeep). The tokens
  // stay valid.
  void start_server_anew();
  std::unique_ptr<TestServer> server_;
  std::string admin_, staff_, viewer_;
  std::int64_t admin_id_ = 0, staff_id_ = 0, viewer_id_ = 0;

 private:
  Json expect_status(const httplib::Result& r, int status, const std::string& what);
  httplib::Result send(httplib::Client& client, const std::string& method, const std::string& path,
                       const std::string& token, const Json& body);
};

}  // namespace helin::test
