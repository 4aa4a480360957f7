// One store connection per request, on both stores: the sign-in check, the
// handler's blocks and the log rows of a request over HTTP share one
// connection of the pool, which later requests are lent again; blocks that
// share it keep their own transaction (a refused block leaves nothing for
// the next), and a block inside a block gets a connection of its own.
#include <gtest/gtest.h>

#include "api/store/request_connection.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class RequestConnections : public ApiTest {};

TEST_P(RequestConnections, EachRequestOpensAtMostOneConnection) {
  auto hid = as_int(post("/api/households", {{"household_no", "H-1"}, {"head_name", "张三"}}, staff_)["id"]);
  struct Case {
    std::string method, path;
    Json body;
    std::string token;
    int status;
  } cases[] = {
      {"GET", "/api/me", nullptr, viewer_, 200},
      {"GET", "/api/residents?q=张", nullptr, viewer_, 200},
      {"POST", "/api/residents", {{"name", "张三"}, {"household_id", hid}}, staff_, 200},  // with its log row
      {"POST", "/api/residents", {{"name", "李四"}}, viewer_, 403},
      {"DELETE", "/api/households/" + std::to_string(hid), nullptr, admin_, 200},
  };
  Services& services = server_->services();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    std::uint64_t before = services.connections_opened();
    auto r = call(c.method, c.path, c.token, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // The pool may lend one from an earlier request (see the next case);
    // never more than one.
    EXPECT_LE(services.connections_opened() - before, 1u);
  }
}

// The pool keeps a request's connection, idle, for the next requests; each
// request still sees what was committed before it (the kept connection
// holds no old snapshot), and its own writes are committed for everyone.
TEST_P(RequestConnections, LaterRequestsAreLentTheKeptConnection) {
  Services& services = server_->services();
  auto client = server_->client();
  client->set_keep_alive(true);
  auto as = [](const std::string& token) { return httplib::Headers{{"Authorization", "Bearer " + token}}; };
  auto save = [&](const std::string& name) {
    return client->Post("/api/residents", as(staff_), Json{{"name", name}}.dump(), "application/json");
  };
  auto total = [&](const std::string& q) {
    auto r = client->Get("/api/residents?q=" + q, as(admin_));
    EXPECT_TRUE(r && r->status == 200);
    return r ? as_int(Json::parse(r->body)["total"]) : -1;
  };
  // The list's first request runs its schema step on a connection of its own.
  EXPECT_EQ(total("kept"), 0);
  constexpr int kRequests = 4;
  std::uint64_t opened = 0;  // by the requests alone (sql() opens its own)
  for (int i = 0; i < kRequests; ++i) {
    const std::string name = "kept" + std::to_string(i);
    sql("INSERT INTO residents (name, gender, life_status) VALUES (%s, '男', '')", {name});
    const std::uint64_t before = services.connections_opened();
    EXPECT_EQ(total(name), 1) << name;
    opened += services.connections_opened() - before;
  }
  EXPECT_LE(opened, 1u);
  // A save over the same connection is committed for everyone.
  auto made = save("made");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200) << made->body;
  EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM residents WHERE name = 'made'")[0]["n"], 1);
  EXPECT_EQ(total("made"), 1);
}

HELIN_BOTH_STORES(RequestConnections);

}  // namespace
}  // namespace helin::test
