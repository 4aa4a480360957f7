/*
 * Builds the world each route test runs in and gives it short ways to talk to the server over
 * HTTP. SetUp makes the schema, starts the server, then seeds three users and signs a token for
 * each through that server's services. The JSON helpers pass through call and send to
 * expect_status, which checks the status and parses the body, while upload and download build
 * their own requests. Requests and sql alike go through server_, so they work only between SetUp
 * and TearDown.
 */
#include "tests/support/api_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "api/security/passwords.h"
#include "api/security/tokens.h"
#include "api/store/schema_upkeep.h"
#include "tests/support/schema_support.h"

namespace helin::test {

// The function-local static is hashed on the first call and kept until the process ends, so the
// returned reference stays valid across tests.
const std::string& fixture_password_hash() {
  static const std::string hash = hash_password(kFixturePassword);
  return hash;
}

void ApiTest::SetUp() {
  StoreTest::SetUp();
  // A skip raised in the base SetUp only returns from that function, so it has to be checked here;
  // server_ then stays null.
  if (IsSkipped()) return;
  create_schema(config_);
  server_ = std::make_unique<TestServer>(config_);
  // The SQLite set-up seeds "admin"; MySQL registers start without users.
  // Every fixture user gets the one cached hash, so no test pays for bcrypt.
  struct Seed {
    const char* name;
    const char* display_name;
    std::int64_t* id;
    std::string* token;
  };
  const Seed seeds[] = {{"admin", "系统管理员", &admin_id_, &admin_},
                        {"staff", "录入员", &staff_id_, &staff_},
                        {"viewer", "只读用户", &viewer_id_, &viewer_}};
  for (const auto& s : seeds) {
    // Removing the name first lets the insert work whether or not the row was seeded already. The
    // new row's id is therefore read back, not assumed.
    sql("DELETE FROM users WHERE username = %s", {s.name});
    // The name is passed twice, as username and as role, so "staff" has the role "staff".
    sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
        {s.name, fixture_password_hash(), s.display_name, s.name});
    *s.id = as_int(sql("SELECT id FROM users WHERE username = %s", {s.name}).at(0)["id"]);
    *s.token = create_token(server_->services(), {{"id", *s.id}, {"username", s.name}, {"role", s.name}});
  }
}

void ApiTest::TearDown() {
  // The server goes before the base class tears down the store it runs on. After a skipped SetUp
  // the reset does nothing.
  server_.reset();
  StoreTest::TearDown();
}

httplib::Result ApiTest::call(const std::string& method, const std::string& path, const std::string& token,
                              const Json& body) {
  return send(*server_->client(), method, path, token, body);
}

httplib::Result ApiTest::call_from(const std::string& source, const std::string& method, const std::string& path,
                                   const std::string& token, const Json& body) {
  auto client = server_->client();
  // Binding before the connection is made fixes the source address, and port 0 lets the system
  // pick a free port. A failed bind marks the test failed but does not stop the request.
  client->set_socket_options([source](socket_t sock) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = 0;
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(sock, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
      ADD_FAILURE() << "cannot send from " << source;
  });
  return send(*client, method, path, token, body);
}

httplib::Result ApiTest::send(httplib::Client& client, const std::string& method, const std::string& path,
                              const std::string& token, const Json& body) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  // A null body is sent as empty text, since dump() would give the four characters "null".
  std::string text = body.is_null() ? std::string() : body.dump();
  const char* type = "application/json";
  if (method == "GET") return client.Get(path, headers);
  if (method == "POST") return client.Post(path, headers, text, type);
  if (method == "PUT") return client.Put(path, headers, text, type);
  if (method == "PATCH") return client.Patch(path, headers, text, type);
  if (method == "DELETE") return client.Delete(path, headers, text, type);
  ADD_FAILURE() << "unknown method " << method;
  return client.Get(path, headers);
}

// Failures here are non-fatal, so the test runs on with whatever is returned: null without a
// reply, otherwise the body even when the status is wrong. A body that is not JSON comes back as a
// JSON string, so plain text can still be compared.
Json ApiTest::expect_status(const httplib::Result& r, int status, const std::string& what) {
  if (!r) {
    ADD_FAILURE() << what << ": no reply (" << httplib::to_string(r.error()) << ")";
    return nullptr;
  }
  EXPECT_EQ(r->status, status) << what << " answered " << r->body;
  Json parsed = Json::parse(r->body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? Json(r->body) : parsed;
}

Json ApiTest::get(const std::string& path, const std::string& token, int status) {
  return expect_status(call("GET", path, token), status, "GET " + path);
}

Json ApiTest::post(const std::string& path, const Json& body, const std::string& token, int status) {
  return expect_status(call("POST", path, token, body), status, "POST " + path);
}

Json ApiTest::put(const std::string& path, const Json& body, const std::string& token, int status) {
  return expect_status(call("PUT", path, token, body), status, "PUT " + path);
}

Json ApiTest::del(const std::string& path, const std::string& token, int status) {
  return expect_status(call("DELETE", path, token), status, "DELETE " + path);
}

Json ApiTest::upload(const std::string& path, const std::string& bytes, const std::string& token, int status,
                     const std::string& filename) {
  auto client = server_->client();
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  httplib::MultipartFormDataItems items = {
      {"file", bytes, filename, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
  return expect_status(client->Post(path, headers, items), status, "POST " + path);
}

// Returns the raw bytes without trying to parse them, and cuts the failure message to 300 bytes
// because a file may be large.
std::string ApiTest::download(const std::string& path, const std::string& token, int status) {
  auto client = server_->client();
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto r = client->Get(path, headers);
  if (!r) {
    ADD_FAILURE() << "GET " << path << ": no reply";
    return {};
  }
  EXPECT_EQ(r->status, status) << "GET " << path << " answered " << r->body.substr(0, 300);
  return r->body;
}

void ApiTest::start_server_anew() {
  // The old server must be gone before the flags are cleared, and they must be cleared before the
  // new one starts, or it would take the steps as done.
  server_.reset();
  // The steps' "done" flags live in the process, not in the register.
  SchemaOnce::reset_all();
  server_ = std::make_unique<TestServer>(config_);
}

std::vector<Json> ApiTest::sql(const std::string& text, const Args& args) {
  return with_db(server_->services().db, [&](Cursor& cur) {
    cur.execute(text, args);
    return cur.fetchall();
  });
}

}  // namespace helin::test
