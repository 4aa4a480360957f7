// One store connection per request, on both stores: the sign-in check, the
// handler's blocks and the log rows of a request over HTTP open one
// connection between them; blocks that share it keep their own transaction
// (a refused block leaves nothing for the next), and a block inside a block
// gets a connection of its own.
#include <gtest/gtest.h>

#include "api/store/request_connection.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class RequestConnections : public ApiTest {};

TEST_P(RequestConnections, EachRequestOpensOneConnection) {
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
    // On SQLite the serving thread may still hold its connection from an
    // earlier request (see the next case); never more than one.
    if (GetParam() == StoreKind::sqlite)
      EXPECT_LE(services.connections_opened() - before, 1u);
    else
      EXPECT_EQ(services.connections_opened() - before, 1u);
  }
}

// On SQLite the thread that serves a keep-alive client keeps its idle
// connection for the client's next request; each request still sees what
// was committed before it (the kept connection holds no old snapshot), and
// its own writes are committed for everyone. MySQL opens one per request.
TEST_P(RequestConnections, KeepAliveRequestsShareTheThreadsConnectionOnSqlite) {
  Services& services = server_->services();
  auto client = server_->client();
  client->set_keep_alive(true);
  auto total = [&](const std::string& q) {
    auto r = send(*client, "GET", "/api/residents?q=" + q, admin_);
    EXPECT_TRUE(r && r->status == 200);
    return r ? as_int(Json::parse(r->body)["total"]) : -1;
  };
  // First requests of the list and the save: their schema steps run once
  // on connections of their own.
  EXPECT_EQ(total("kept"), 0);
  ASSERT_TRUE(send(*client, "POST", "/api/residents", staff_, {{"name", "warm"}}));
  std::uint64_t before = services.connections_opened();
  constexpr int kRequests = 6;
  for (int i = 0; i < kRequests / 2; ++i) {
    const std::string name = "kept" + std::to_string(i);
    sql("INSERT INTO residents (name, gender, life_status) VALUES (%s, '男', '')", {name});
    EXPECT_EQ(total(name), 1) << name;
    auto made = send(*client, "POST", "/api/residents", staff_, {{"name", "made" + std::to_string(i)}});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body;
  }
  EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM residents WHERE name LIKE 'made%'")[0]["n"], kRequests / 2);
  const std::uint64_t opened = services.connections_opened() - before;
  if (GetParam() == StoreKind::sqlite)
    EXPECT_LE(opened, 1u);
  else
    EXPECT_EQ(opened, static_cast<std::uint64_t>(kRequests));
}

TEST_P(RequestConnections, SharedBlocksKeepTheirOwnTransactions) {
  sql("CREATE TABLE share_probe (k VARCHAR(16))");
  Services& services = server_->services();
  std::uint64_t before = services.connections_opened();
  {
    RequestConnection scope;
    EXPECT_THROW(with_db(services.db,
                         [](Cursor& cur) {
                           cur.execute("INSERT INTO share_probe (k) VALUES ('refused')");
                           throw HttpError(422, "refused");
                         }),
                 HttpError);
    auto count = [&] {
      return with_db(services.db, [](Cursor& cur) {
        return as_int(cur.execute("SELECT COUNT(*) AS n FROM share_probe").fetchone()->at("n"));
      });
    };
    EXPECT_EQ(count(), 0);
    with_db(services.db, [&](Cursor& cur) {
      cur.execute("INSERT INTO share_probe (k) VALUES ('outer')");
      // A block inside a block: its own connection, which must not see
      // (nor commit) the outer block's row.
      EXPECT_EQ(count(), 0);
    });
    EXPECT_EQ(count(), 1);
  }
  EXPECT_EQ(services.connections_opened() - before, 2u);
  EXPECT_EQ(sql("SELECT k FROM share_probe").size(), 1u);
}

HELIN_BOTH_STORES(RequestConnections);

}  // namespace
}  // namespace helin::test
