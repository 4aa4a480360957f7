/*
 * Runs the client's Api against a stub HTTP server and checks both what leaves the client and what
 * the caller gets back. Most of the stub's routes return the request as JSON, so a test reads
 * headers, query, body or form parts from the reply; others give an empty 204, a chosen status,
 * raw bytes, or a reply held at a gate. SetUp registers the routes, starts the server and only
 * then points the Api at it. Failures are told apart by type: ApiError when the server answered
 * with an error status, another std::runtime_error when no reply came.
 */
#include "client/net/api.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

using namespace std::chrono_literals;

// Echoes what arrived: method, path, query, headers, body and form parts.
class ApiCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      Record out = {{"method", req.method}, {"path", req.path}, {"body", req.body}};
      // Starting from an empty object and not from null lets a request without parameters compare
      // equal to Record::object().
      out["query"] = Record::object();
      for (const auto& [k, v] : req.params) out["query"][k] = v;
      out["headers"] = Record::object();
      for (const auto& [k, v] : req.headers) out["headers"][k] = v;
      out["files"] = Record::object();
      for (const auto& [k, f] : req.files)
        out["files"][k] = {{"filename", f.filename}, {"content_type", f.content_type}, {"content", f.content}};
      res.set_content(out.dump(), "application/json");
    };
    server_.http.Get("/api/echo", echo);
    server_.http.Post("/api/echo", echo);
    server_.http.Put("/api/echo", echo);
    server_.http.Delete("/api/echo", echo);
    server_.http.Get("/prefix/api/echo", echo);
    // Any path under /api/seg/: what the server decoded, and the target as it came.
    auto segments = [](const httplib::Request& req, httplib::Response& res) {
      Record out = {{"path", req.path}, {"target", req.target}, {"query", Record::object()}};
      for (const auto& [k, v] : req.params) out["query"][k] = v;
      res.set_content(out.dump(), "application/json");
    };
    // The pattern's ".*" also matches slashes, so a path with more segments after the name, such
    // as "/restore", lands here too.
    server_.http.Get("/api/seg/.*", segments);
    server_.http.Post("/api/seg/.*", segments);
    server_.http.Put("/api/seg/.*", segments);
    server_.http.Delete("/api/seg/.*", segments);
    auto empty = [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
    server_.http.Get("/api/empty", empty);
    server_.http.Post("/api/empty", empty);
    server_.http.Put("/api/empty", empty);
    server_.http.Delete("/api/empty", empty);
    server_.http.Get("/api/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // The type is read only along with a body, so callers pass both or neither; with neither the
      // reply has no content at all.
      if (req.has_param("body")) res.set_content(req.get_param_value("body"), req.get_param_value("type"));
    });
    // Answers only at the end of the test: a call that comes back has
    // waited for no reply.
    server_.http.Post("/api/slow", [hold = slow_.hold()](const httplib::Request&, httplib::Response& res) {
      hold();
      res.set_content("{}", "application/json");
    });
    server_.http.Get("/api/bytes", [](const httplib::Request&, httplib::Response& res) {
      // The length is given because the text holds a zero byte: five bytes up to and including it,
      // then the six letters of "binary", make 11. Without it the string would end at the zero.
      res.set_content(std::string("PK\x03\x04\0binary", 11), "application/octet-stream");
    });
    server_.start();
    api_.set_base(server_.url() + "/");
  }

  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    auto path = folders_.root() / name;
    // Binary mode keeps the bytes as given on Windows too, and the temporary stream closes at the
    // end of the statement, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Members are destroyed in reverse order, so the folders, declared first, outlive the server,
  // the gate and the Api.
  test::UserFolders folders_;
  test::StubServer server_;
  test::Gate slow_;  // after the server: open before it stops
  Api api_{"http://unused"};
};

TEST_F(ApiCalls, HeadersFollowTokenAndUnlockAndJsonMode) {
  EXPECT_EQ(api_.base(), server_.url());  // trailing "/" dropped
  // Called before any token is set: the two headers must be missing, not sent with an empty value.
  Record r = api_.get("/api/echo");
  EXPECT_FALSE(r["headers"].contains("Authorization"));
  EXPECT_FALSE(r["headers"].contains("X-Portal-Unlock"));
  EXPECT_EQ(r["headers"]["Content-Type"], "application/json");

  api_.set_token("tok.en");
  api_.set_portal_unlock("unlock-1");
  for (const Record& reply : {api_.get("/api/echo"), api_.post("/api/echo"), api_.put("/api/echo"),
                              api_.delete_("/api/echo")}) {
    EXPECT_EQ(reply["headers"]["Authorization"], "Bearer tok.en") << reply["method"];
    EXPECT_EQ(reply["headers"]["X-Portal-Unlock"], "unlock-1") << reply["method"];
    EXPECT_EQ(reply["headers"]["Content-Type"], "application/json") << reply["method"];
    EXPECT_EQ(reply["headers"].count("Content-Type"), 1u);
  }
  // get_bytes gives the raw body, so the echo is parsed here by hand. A download carries the token
  // but no JSON content type.
  Record bytes = Record::parse(api_.get_bytes("/api/echo"));
  EXPECT_FALSE(bytes["headers"].contains("Content-Type"));
  EXPECT_EQ(bytes["headers"]["Authorization"], "Bearer tok.en");
}

TEST_F(ApiCalls, BodiesAndQueriesTravelAsGiven) {
  EXPECT_EQ(api_.post("/api/echo")["body"], "{}");
  EXPECT_EQ(api_.put("/api/echo")["body"], "{}");
  Record data = {{"b", 1}, {"a", "二"}};
  // The echo returns the body as text; parsing it first compares the values, whatever the order of
  // keys or the spacing.
  EXPECT_EQ(Record::parse(api_.post("/api/echo", data)["body"].get<std::string>()), data);

  // The null parameter is left out and the number 2 travels as the text "2". "&", "=" and "+"
  // inside a value must be encoded, or the server would split the value or read a space.
  Record q = api_.get("/api/echo", {{"q", "a+b&c=d 张"}, {"skip", nullptr}, {"page", 2}, {"online", "true"}});
  EXPECT_EQ(q["query"], Record::parse(R"({"online":"true","page":"2","q":"a+b&c=d 张"})"));

  api_.set_base(server_.url() + "/prefix");
  EXPECT_EQ(api_.get("/api/echo")["path"], "/prefix/api/echo");
}

// Each path segment is encoded once by the client, whatever it holds, for
// every kind of call; queries go apart.
TEST_F(ApiCalls, PathSegmentsReachTheServerAsGiven) {
  // The name mixes characters that have a meaning in a URL: an unencoded "?" or "#" would cut the
  // path short, and a bare "%" would read as the start of an escape.
  const std::string name = "helin_backup_手工 #1?50%+;.ebak";
  const std::string path = "/api/seg/" + name + "/restore";
  for (const Record& reply : {api_.get(path), api_.post(path), api_.put(path), api_.delete_(path),
                              Record::parse(api_.get_bytes(path))}) {
    EXPECT_EQ(reply["path"], path);
    EXPECT_EQ(reply["query"], Record::object());
  }
  // The raw target shows one round of encoding: space becomes %20, "#" %23, "?" %3F, "%" %25, "+"
  // %2B and ";" %3B, while the slashes between segments stay.
  EXPECT_EQ(api_.get(path)["target"],
            "/api/seg/helin_backup_%E6%89%8B%E5%B7%A5%20%231%3F50%25%2B%3B.ebak/restore");
  const Record posted = api_.post("/api/seg/a b", Record::object(), 30, {{"apply", "true"}});
  EXPECT_EQ(posted["path"], "/api/seg/a b");
  EXPECT_EQ(posted["query"], (Record{{"apply", "true"}}));
}

TEST_F(ApiCalls, EmptyRepliesGiveEmptyRecordsExceptForGet) {
  EXPECT_EQ(api_.post("/api/empty"), Record::object());
  EXPECT_EQ(api_.put("/api/empty"), Record::object());
  EXPECT_EQ(api_.delete_("/api/empty"), Record::object());
  // A GET is expected to bring a record, so an empty reply is a failure here and not an empty
  // result.
  EXPECT_THROW(api_.get("/api/empty"), std::runtime_error);
  EXPECT_EQ(api_.get_bytes("/api/bytes"), std::string("PK\x03\x04\0binary", 11));
}

TEST_F(ApiCalls, ErrorStatusesCarryTheReadableMessage) {
  // The expected text follows the shape of "detail": a text stands alone, a list joins its entries
  // with "；" and puts the field name before the message (id_card, without "body"), and an entry
  // without a message stays as JSON. An empty detail text or a body that is no JSON shows the
  // whole body, and no body at all gives "HTTP 502".
  struct Case {
    int status;
    std::string body, type, expected;
  } cases[] = {
      {400, R"({"detail":"身份证号已存在：#3 张三"})", "application/json", "身份证号已存在：#3 张三"},
      {401, R"({"detail":"登录已失效"})", "application/json; charset=utf-8", "登录已失效"},
      {422,
       R"({"detail":[{"loc":["body","id_card"],"msg":"格式不对","type":"x"},{"loc":["query","page"],"msg":"须为整数"}]})",
       "application/json", "id_card: 格式不对；page: 须为整数"},
      {422, R"({"detail":[{"loc":["body"],"message":"缺少内容"},"纯文本",{"loc":["a","b"]}]})", "application/json",
       R"(缺少内容；纯文本；{"loc":["a","b"]})"},
      {422, R"({"detail":[]})", "application/json", "[]"},
      {404, R"({"detail":""})", "application/json", R"({"detail":""})"},
      {409, R"({"detail":{"code":7}})", "application/json", R"({"code":7})"},
      {500, "<html><body>Internal</body></html>", "text/html", "<html><body>Internal</body></html>"},
      {500, "{broken", "application/json", "{broken"},
      {502, "", "", "HTTP 502"},
  };
  for (const auto& c : cases) {
    Record params = {{"body", c.body}, {"type", c.type.empty() ? "text/plain" : c.type}};
    if (c.body.empty()) params = Record::object();
    try {
      api_.get("/api/status/" + std::to_string(c.status), params);
      ADD_FAILURE() << "no error for " << c.status;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(std::string(e.what()), c.expected) << c.body;
    }
  }
}

TEST_F(ApiCalls, TransportFailuresAndTimeOutsFailTheCall) {
  // The server holds its reply for as long as the test runs: the call ends by its own 0.3 s.
  EXPECT_THROW(api_.post("/api/slow", Record(), 0.3), std::runtime_error);

  Api nowhere("http://127.0.0.1:" + std::to_string(test::free_port()));
  try {
    nowhere.get("/api/health");
    ADD_FAILURE();
  } catch (const ApiError&) {
    ADD_FAILURE() << "a refused connection is no server refusal";
  } catch (const std::runtime_error& e) {
    // The system's own words; the library's ("Connection") go to the log.
    EXPECT_STREQ(e.what(), "无法连接服务器，请检查网络和服务地址");
    // The log keeps the address that the user's message leaves out; the port is not compared, as
    // it is picked at run time.
    EXPECT_NE(test::client_log_text().find("无法连接服务器 http://127.0.0.1:"), std::string::npos);
  }
  // The unsupported scheme is reported by the call, not by the constructor, which runs outside the
  // EXPECT_THROW.
  Api bad("ftp://example");
  EXPECT_THROW(bad.get("/api/health"), std::runtime_error);
}

TEST_F(ApiCalls, CancelAllAbortsCallsInFlightAndRefusesLaterOnes) {
  Api own(server_.url());
  // The call blocks until it ends, so it runs on a thread of its own while this one cancels it.
  auto pending = std::async(std::launch::async, [&] { return own.post("/api/slow"); });
  const auto deadline = std::chrono::steady_clock::now() + test::deadline();
  while (!slow_.reached() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(slow_.reached());  // the call is in flight, its reply held back
  own.cancel_all();
  EXPECT_THROW(pending.get(), std::runtime_error);  // ended without the reply
  // Cancelling is lasting: the same Api refuses a new call, even to a route that answers at once.
  EXPECT_THROW(own.get("/api/echo"), std::runtime_error);
}

TEST_F(ApiCalls, FilesGoAsMultipartParts) {
  const auto xlsx = write_file("户籍.xlsx", "sheet-bytes");
  Record r = api_.post_file("/api/echo", xlsx.string());
  EXPECT_EQ(r["files"]["file"]["filename"], "户籍.xlsx");
  EXPECT_EQ(r["files"]["file"]["content"], "sheet-bytes");
  EXPECT_EQ(r["files"]["file"]["content_type"],
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(r["headers"]["Content-Type"].get<std::string>().find("multipart/form-data"), std::string::npos);
  // The type comes from the extension whatever its case, so "B.ZIP" counts as a zip; a type passed
  // by the caller, as in the next check, wins over it.
  EXPECT_EQ(api_.post_file("/api/echo", write_file("B.ZIP", "z").string())["files"]["file"]["content_type"],
            "application/zip");
  EXPECT_EQ(api_.post_file("/api/echo", xlsx.string(), 30, "image/png")["files"]["file"]["content_type"],
            "image/png");

  const auto photo = write_file("seal.png", std::string("PN\0G\1", 5));
  // Each field of the record becomes a part of its own, the number 3 as the text "3", next to the
  // file under the given part name.
  Record m = api_.post_multipart("/api/echo", {{"title", "公章"}, {"n", 3}}, photo.string(), "image");
  EXPECT_EQ(m["files"]["title"]["content"], "公章");
  EXPECT_EQ(m["files"]["n"]["content"], "3");
  EXPECT_EQ(m["files"]["image"]["filename"], "seal.png");
  EXPECT_EQ(m["files"]["image"]["content"], std::string("PN\0G\1", 5));
  EXPECT_EQ(m["files"]["image"]["content_type"], "");
  EXPECT_THROW(api_.post_file("/api/echo", (folders_.root() / "missing.xlsx").string()), std::runtime_error);
}

}  // namespace
}  // namespace helin::client
