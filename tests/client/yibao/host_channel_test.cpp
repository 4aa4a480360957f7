// The host's control channel over real loopback HTTP, against a recording
// host side: the token check, the proof, every path's defaults, clamps,
// refusals and replies.
#include "client/yibao/host_channel.h"

#include <httplib.h>

#include <deque>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "tests/support/deadline.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

// Does what the channel asks at once, on the request thread, and records it.
class RecordingHost : public HostSide {
 public:
  bool ready() const override { return true; }
  // Differs from ready() so that the health test would notice the two fields swapped in the reply.
  bool core_ready() const override { return false; }
  // Removes what it returns, oldest first, and stops early when the queue runs dry. A message
  // handed out once is gone, which the token and paging tests rely on.
  std::vector<json> take_events(std::size_t max) override {
    std::lock_guard lock(m_);
    std::vector<json> out;
    while (!events_.empty() && out.size() < max) {
      out.push_back(events_.front());
      events_.pop_front();
    }
    return out;
  }
  void set_auto_enabled() override { record("auto"); }
  void navigate(const std::string& url) override { record("navigate " + url); }
  // Locks for itself instead of calling record(): std::mutex is not recursive, so record() under
  // this lock would lock it twice. The place and its call entry change together.
  void place(const WindowPlace& p) override {
    std::lock_guard lock(m_);
    placed_ = p;
    calls_.push_back("place");
  }
  // Two digits, visible then activate: "show 01" is hidden but activated.
  void show(bool visible, bool activate) override {
    record(std::string("show ") + (visible ? "1" : "0") + (activate ? "1" : "0"));
  }
  void inject_auto() override { record("inject"); }
  // The call and its script are recorded before the throw, so a failed evaluation still shows in
  // calls() and scripts(). The time-out is cut to whole seconds, giving entries such as "eval 12".
  json eval_js(const std::string& script, double timeout_s) override {
    std::lock_guard lock(m_);
    calls_.push_back("eval " + std::to_string(static_cast<int>(timeout_s)));
    scripts_.push_back(script);
    if (!eval_error_.empty()) throw HostFailure(eval_error_);
    return eval_answer_;
  }
  void quit() override { record("quit"); }
  void log(const std::string& line) override {
    std::lock_guard lock(m_);
    logs_.push_back(line);
  }

  void push(const json& message) {
    std::lock_guard lock(m_);
    events_.push_back(message);
  }
  // The answer stays for every later eval_js() until replaced. Leaving out `error` also clears an
  // earlier failure, as eval_js() throws whenever the error text is not empty.
  void answer_eval(json value, std::string error = "") {
    std::lock_guard lock(m_);
    eval_answer_ = std::move(value);
    eval_error_ = std::move(error);
  }
  // Returned by value, as are the other records: the copy is made under the lock, and the test can
  // then look at it while a request thread adds more.
  std::vector<std::string> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }
  std::vector<std::string> scripts() {
    std::lock_guard lock(m_);
    return scripts_;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(m_);
    return logs_;
  }
  std::optional<WindowPlace> placed() {
    std::lock_guard lock(m_);
    return placed_;
  }
  // Clears only what was recorded. Queued events and the prepared eval answer stay, so a test can
  // call this between requests without setting them up again.
  void forget() {
    std::lock_guard lock(m_);
    calls_.clear();
    scripts_.clear();
    logs_.clear();
    placed_.reset();
  }

 private:
  void record(const std::string& call) {
    std::lock_guard lock(m_);
    calls_.push_back(call);
  }
  // Guards all the fields below: requests write them on the channel's threads while the test reads
  // them on its own.
  std::mutex m_;
  std::deque<json> events_;
  std::vector<std::string> calls_, scripts_, logs_;
  std::optional<WindowPlace> placed_;
  json eval_answer_;
  std::string eval_error_;
};

// Status 0 means that no HTTP answer came at all. A body that is not JSON arrives as nlohmann's
// discarded value, which equals no expected object.
struct ChannelReply {
  int status = 0;
  json body;
};

// Each test gets its own host, token and running channel. handler_ is declared last and so
// destroyed first, before the host and token it was built from.
class HostChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = new_host_token();
    handler_ = std::make_unique<Handler>(host_, token_, "CAPTURE_SCRIPT");
    // Port 0 lets the system pick a free one, which call() then reads from port(), so parallel
    // test runs do not collide.
    ASSERT_TRUE(handler_->bind(0));
    handler_->start();
  }
  void TearDown() override { handler_->stop(); }

  // One request; `token` nullopt sends none.
  ChannelReply call(const std::string& method, const std::string& path, const std::string& body = "",
                    std::optional<std::string> token = std::string("own")) {
    httplib::Client client("127.0.0.1", handler_->port());
    test::give_deadline(client);
    httplib::Headers headers;
    // "own" is a marker replaced by the real token; any other string, the empty one included, is
    // sent as it stands.
    if (token) headers.emplace(HOST_TOKEN_HEADER, *token == "own" ? token_ : *token);
    httplib::Result r = method == "GET" ? client.Get(path.c_str(), headers)
                                        : client.Post(path.c_str(), headers, body, "application/json");
    if (!r) return {};
    // Parsing without exceptions lets a malformed body fail the caller's comparison instead of
    // ending the test here. The content type is checked for every reply that arrives, so refusals
    // and errors are covered too.
    json parsed = json::parse(r->body, nullptr, false);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    return {r->status, parsed};
  }
  ChannelReply post(const std::string& path, const json& body) { return call("POST", path, body.dump()); }

  RecordingHost host_;
  std::string token_;
  std::unique_ptr<Handler> handler_;
};

TEST_F(HostChannel, WithoutTheRightTokenEveryRequestButHealthIsRefusedAndNothingHappens) {
  // One message waits in the queue so that a refused GET /events that still drained it would be
  // noticed at the end.
  host_.push({{"type", "yibao_capture_ready"}});
  const std::string wrong = new_host_token();
  // Includes a wrong method on /health and a path that does not exist: both must give 403, not
  // 404, so the token is checked before the path is looked up.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/events"},         {"GET", "/capture"},      {"POST", "/navigate"},
      {"POST", "/bounds"},        {"POST", "/visible"},     {"POST", "/inject_auto"},
      {"POST", "/trigger_auto"},  {"POST", "/query_and_capture"}, {"POST", "/quit"},
      {"POST", "/health"},        {"GET", "/nowhere"}};
  // No token, another well-formed one, an empty one, and the first 63 characters of the right one,
  // which a comparison by prefix would accept.
  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional(wrong), std::optional(std::string("")),
        std::optional(token_.substr(0, 63))}) {
    for (const auto& [method, path] : requests) {
      // The body holds both an address and a number, so no request can be turned down merely for a
      // missing field.
      const auto r = call(method, path, R"({"url":"http://x/","id_card":"430000200001010011"})", token);
      EXPECT_EQ(r.status, 403) << method << " " << path;
      EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "forbidden"}})) << method << " " << path;
    }
  }
  EXPECT_TRUE(host_.calls().empty());
  EXPECT_EQ(call("GET", "/events").body["events"].size(), 1u);  // the message was not taken
}

TEST_F(HostChannel, HealthAnswersWithoutTokenAndProvesTheTokenOnlyForTheNonce) {
  const auto plain = call("GET", "/health", "", std::nullopt);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, (json{{"ok", true}, {"ready", true}, {"core", false}}));

  // The nonce is decoded before the proof is made: "%20" counts as a space, and the same text
  // without the space gives another proof.
  const auto proved = call("GET", "/health?nonce=a1b2%20c3", "", std::nullopt);
  EXPECT_EQ(proved.body["proof"], health_proof(token_, "a1b2 c3"));
  EXPECT_NE(proved.body["proof"], health_proof(new_host_token(), "a1b2 c3"));
  EXPECT_NE(proved.body["proof"], health_proof(token_, "a1b2c3"));
  EXPECT_EQ(proved.body["proof"].get<std::string>().size(), 64u);
  // A published vector: HMAC-SHA256 under the key "key".
  EXPECT_EQ(health_proof("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST_F(HostChannel, BoundsDefaultsClampsAndVisibility) {
  struct Case {
    std::string body;
    int x, y, w, h;
    bool visible, activate;
  };
  // A missing, null or zero size takes the default 400 x 300, while a small one is raised: 50
  // becomes 120. Fractions are cut (7.9 to 7) and whole numbers in strings are read. A missing
  // "visible" means true, but null and "" mean false. A body that is not a JSON object counts as
  // an empty one.
  const std::vector<Case> cases = {
      {"{}", 0, 0, 400, 300, true, false},
      {R"({"w": 50, "h": 50})", 0, 0, 120, 120, true, false},
      {R"({"x": 10, "y": 20, "w": 0, "h": null})", 10, 20, 400, 300, true, false},
      {R"({"x": "-15", "y": 7.9, "w": 640.6, "h": "480", "activate": 1})", -15, 7, 640, 480, true, true},
      {R"({"visible": false, "x": 5})", 5, 0, 400, 300, false, false},
      {R"({"visible": "", "activate": true})", 0, 0, 400, 300, false, true},
      {R"({"visible": null})", 0, 0, 400, 300, false, false},
      {"not json at all", 0, 0, 400, 300, true, false},
      {"[1, 2]", 0, 0, 400, 300, true, false},
  };
  for (const auto& c : cases) {
    // Without this, placed() could still hold the previous case's window and hide a request that
    // placed nothing.
    host_.forget();
    const auto r = call("POST", "/bounds", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, (json{{"ok", true}})) << c.body;
    const auto p = host_.placed();
    ASSERT_TRUE(p) << c.body;
    EXPECT_EQ(std::tie(p->x, p->y, p->w, p->h), std::tie(c.x, c.y, c.w, c.h)) << c.body;
    EXPECT_EQ(p->visible, c.visible) << c.body;
    EXPECT_EQ(p->activate, c.activate) << c.body;
  }

  host_.forget();
  // Unlike "-15" above, a string with anything after the number is an error: nothing is placed,
  // and one line is logged.
  const auto bad = post("/bounds", {{"x", "12px"}});
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body["ok"], false);
  EXPECT_FALSE(host_.placed());
  ASSERT_EQ(host_.logs().size(), 1u);
  EXPECT_EQ(host_.logs()[0].rfind("POST /bounds err: ", 0), 0u) << host_.logs()[0];
}

TEST_F(HostChannel, VisibleAndInjectReachTheHost) {
  EXPECT_EQ(post("/visible", json::object()).body, (json{{"ok", true}}));
  EXPECT_EQ(post("/visible", {{"visible", 0}, {"activate", "yes"}}).status, 200);
  EXPECT_EQ(post("/visible", {{"activate", true}}).status, 200);
  EXPECT_EQ(post("/inject_auto", json::object()).body, (json{{"ok", true}}));
  // /inject_auto makes two calls, switching the automatic capture on before injecting. An empty
  // /visible body shows the window without activating it.
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"show 10", "show 01", "show 11", "auto", "inject"}));
}

TEST_F(HostChannel, EventsGoOutFiftyAtATimeOldestFirstAndNeverTwice) {
  EXPECT_EQ(call("GET", "/events").body, (json{{"events", json::array()}}));
  // Sixty messages need two full reads: 0 to 49, then 50 to 59, and a third finds nothing.
  for (int i = 0; i < 60; ++i) host_.push({{"type", "yibao_auto_status"}, {"n", i}});
  const auto first = call("GET", "/events").body["events"];
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first[0]["n"], 0);
  EXPECT_EQ(first[49]["n"], 49);
  const auto second = call("GET", "/events").body["events"];
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(second[0]["n"], 50);
  EXPECT_TRUE(call("GET", "/events").body["events"].empty());
}

TEST_F(HostChannel, CaptureClampsMaxAndSummarisesTheTables) {
  // Longer than the largest limit, 60000, so the text is really cut in every case below.
  const std::string long_cell(70000, 'x');
  host_.answer_eval({{"tables", {{{"headers", {"险种名称", "人员参保状态"}}, {"rows", json::array()}},
                                 {{"headers", json::array()}, {"rows", json::array()}}}},
                     {"mapped", {{{"险种名称", long_cell}}}},
                     {"url", "http://portal/"}});
  struct Case {
    std::string query;
    std::size_t cut;
  };
  // No max gives 30000; 10 is raised to 1000, 999999 lowered to 60000, and 2500 kept.
  for (const auto& c : {Case{"", 30000}, Case{"?max=10", 1000}, Case{"?max=999999", 60000}, Case{"?max=2500", 2500}}) {
    const auto r = call("GET", "/capture" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["url"], "http://portal/");
    // Only the text summary is cut; the mapped rows go out whole.
    EXPECT_EQ(r.body["mapped"][0]["险种名称"].get<std::string>().size(), long_cell.size());
    const std::string text = r.body["text"];
    EXPECT_EQ(text.rfind("险种名称 | 人员参保状态\n\n{\"险种名称\":\"xxx", 0), 0u) << text.substr(0, 80);
    // Counted in characters: the two headings' Chinese take 3 bytes each.
    const std::size_t chinese = std::string("险种名称人员参保状态险种名称").size() / 3;
    // The 14 Chinese characters all fall within the shortest cut and take two extra bytes each, so
    // a limit of 1000 characters gives 1028 bytes.
    EXPECT_EQ(text.size(), c.cut + chinese * 2) << c.query;
  }
  EXPECT_EQ(host_.scripts().back(), "CAPTURE_SCRIPT");
  EXPECT_EQ(host_.calls().back(), "eval 12");

  EXPECT_EQ(call("GET", "/capture/anything?max=1000").status, 200);  // any path under it
  // A max that is not a whole number is an error, not rounded as the bounds are.
  const auto bad = call("GET", "/capture?max=12.5");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body["ok"], false);

  // A page answer that already has a text is passed on unchanged, with no summary and no added
  // fields. Below, null becomes empty fields and a bare string becomes the text.
  host_.answer_eval({{"tables", json::array()}, {"text", "已有"}});
  EXPECT_EQ(call("GET", "/capture").body, (json{{"ok", true}, {"tables", json::array()}, {"text", "已有"}}));
  host_.answer_eval(nullptr);
  EXPECT_EQ(call("GET", "/capture").body, (json{{"ok", true}, {"text", ""}, {"tab", ""}, {"url", ""}}));
  host_.answer_eval("页面文字");
  EXPECT_EQ(call("GET", "/capture").body["text"], "页面文字");
  host_.answer_eval(nullptr, "读取页面超时");
  EXPECT_EQ(call("GET", "/capture").body, (json{{"ok", false}, {"error", "读取页面超时"}}));
}

TEST_F(HostChannel, NavigateNeedsAnAddress) {
  // An empty body, a broken one, and a missing, blank or null address all get the same 400, which
  // is not logged as a failure.
  for (const std::string& body : {std::string(""), std::string("{}"), std::string("not json"),
                                  std::string(R"({"url": "   "})"), std::string(R"({"url": null})")}) {
    const auto r = call("POST", "/navigate", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "missing url"}})) << body;
  }
  EXPECT_TRUE(host_.calls().empty());
  EXPECT_TRUE(host_.logs().empty());
  // Blanks around the address are trimmed, and the Chinese character reaches the host unescaped.
  EXPECT_EQ(post("/navigate", {{"url", "  http://127.0.0.1:1/页 "}}).body, (json{{"ok", true}}));
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"navigate http://127.0.0.1:1/页"}));
}

TEST_F(HostChannel, UnknownPathsAndMethodsAreNotFound) {
  // Sent with the right token, so these pass the token check. A known path with the wrong method
  // gets 404 as well, not 405.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/navigate"}, {"POST", "/health"}, {"POST", "/events"}, {"GET", "/quit"}, {"GET", "/"}}) {
    const auto r = call(method, path, "{}");
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "not found"}})) << method << " " << path;
  }
  EXPECT_TRUE(host_.calls().empty());
}

TEST_F(HostChannel, QueryAndTriggerInjectFirstThenRunTheirEntry) {
  // A blank number is refused before anything is injected into the page.
  for (const std::string& body : {std::string(R"({"id_card": "  "})"), std::string("{}")}) {
    const auto r = call("POST", "/query_and_capture", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "missing id_card"}}));
  }
  EXPECT_TRUE(host_.calls().empty());

  host_.answer_eval("ok");
  EXPECT_EQ(post("/query_and_capture", {{"id_card", " 43000020000101001X\"' "}}).body,
            (json{{"ok", true}, {"result", "ok"}}));
  // Injection comes before the script that calls the page's entry. Unlike /inject_auto, this does
  // not switch the automatic capture on.
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"inject", "eval 8"}));
  // The number goes in as a JSON string literal: quotes cannot end it.
  EXPECT_NE(host_.scripts().back().find(R"(__helinYibaoQueryAndCapture("43000020000101001X\"'"))"),
            std::string::npos)
      << host_.scripts().back();

  host_.forget();
  // The page's answer is handed on in "result"; "ok" stays true even when that answer is "no".
  // Only a failed evaluation, as further below, makes it false and writes a log line.
  host_.answer_eval("no");
  EXPECT_EQ(post("/trigger_auto", json::object()).body, (json{{"ok", true}, {"result", "no"}}));
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"inject", "eval 5"}));
  EXPECT_NE(host_.scripts().back().find("__helinYibaoRunAutoSweep('manual')"), std::string::npos);

  host_.answer_eval(nullptr, "UI 操作超时");
  EXPECT_EQ(post("/trigger_auto", json::object()).body, (json{{"ok", false}, {"error", "UI 操作超时"}}));
  EXPECT_EQ(host_.logs().back(), "POST /trigger_auto err: UI 操作超时");
}

TEST_F(HostChannel, QuitAnswersOk) {
  EXPECT_EQ(post("/quit", json::object()).body, (json{{"ok", true}}));
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"quit"}));
}

TEST_F(HostChannel, APortInUseCannotBeBound) {
  // The fixture's channel already holds the port. bind() reports that by returning false, and the
  // second handler is never started.
  RecordingHost other;
  Handler second(other, token_, "");
  EXPECT_FALSE(second.bind(handler_->port()));
}

}  // namespace
}  // namespace helin::client::yibao
