// The host control client against the recording stub host: this test program
// started again with the host switch (support/stub_host.h).
#include "client/yibao/yibao_embed_client.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QWidget>

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/yibao/host.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/stub_host.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;
using helin::test::StubHostEnv;
using helin::test::wait_until;

std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const PortalError& e) {
    return e.what();
  }
  return "";
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_gone(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

json rect_of(const QWidget& w, bool visible = true) {
  const QPoint at = w.mapToGlobal(QPoint(0, 0));
  return {{"x", at.x()}, {"y", at.y()}, {"w", w.width()}, {"h", w.height()}, {"visible", visible}};
}

json sent_rect(const json& request) {
  const auto& b = request["body"];
  return {{"x", b["x"]}, {"y", b["y"]}, {"w", b["w"]}, {"h", b["h"]}, {"visible", b["visible"]}};
}

class EmbedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.setGeometry(40, 30, 600, 400);
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(20, 10, 300, 200);
    window_.show();
    ASSERT_TRUE(wait_until([&] { return window_.isVisible(); }));
    // The host is this program started again: one generous deadline for its
    // channel rather than the shipped 20 s, which an instrumented build on a
    // loaded machine can outlast.
    client_.set_ready_wait(test::deadline());
  }
  void TearDown() override { client_.shutdown(); }

  std::size_t count(const std::string& path) const { return env_->requests(path).size(); }
  // Lets `cycles` more /events polls of the worker pass.
  void let_worker_cycle(std::size_t cycles = 3) {
    const auto target = count("/events") + cycles;
    ASSERT_TRUE(wait_until([&] { return count("/events") >= target; }));
  }

  std::unique_ptr<StubHostEnv> env_ = std::make_unique<StubHostEnv>();
  QWidget window_;
  QWidget* anchor_ = nullptr;
  YibaoEmbedClient client_;
};

TEST(HostToken, ProofIsHmacSha256OfTheNonceKeyedWithTheTokenText) {
  EXPECT_EQ(health_proof("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  const auto a = new_host_token(), b = new_host_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_secret(a, a));
  EXPECT_FALSE(same_secret(a, b));
  EXPECT_FALSE(same_secret(a, a.substr(1)));
  EXPECT_FALSE(same_secret("", ""));
}

TEST_F(EmbedClient, StartsItselfAsTheHostAndDrivesItsChannel) {
  client_.start(anchor_, 4242);
  ASSERT_TRUE(client_.alive());
  const auto starts = env_->starts();
  ASSERT_EQ(starts.size(), 1u);
  const auto& s = starts[0];
  EXPECT_EQ(s["args"], json({HOST_SWITCH, "--port", std::to_string(client_.port()), "--owner-hwnd", "4242"}));
  EXPECT_EQ(s["stdin"], "/dev/null");
  EXPECT_EQ(s["stdout"], "/dev/null");
  EXPECT_EQ(s["stderr"], "/dev/null");
  EXPECT_EQ(s["pgid"], s["pid"]) << "a process group of its own";
  EXPECT_EQ(s["pdeathsig"], SIGKILL);
  EXPECT_EQ(s["token_left"], false);
  EXPECT_EQ(s["cwd"], QFileInfo(QCoreApplication::applicationFilePath()).absolutePath().toStdString());

  // The probe carries a nonce and no token; everything after it the token.
  const auto health = env_->requests("/health");
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health[0]["query"]["nonce"].get<std::string>().size(), 32u);
  EXPECT_EQ(health[0]["token"], false);
  ASSERT_TRUE(wait_until([&] { return count("/bounds") == 1; }));
  EXPECT_EQ(sent_rect(env_->requests("/bounds")[0]), rect_of(*anchor_));
  EXPECT_EQ(env_->requests("/bounds")[0]["body"]["activate"], false);

  client_.load_url("http://127.0.0.1:1/portal");
  EXPECT_EQ(env_->requests("/navigate").back()["body"], json({{"url", "http://127.0.0.1:1/portal"}}));
  client_.enable_auto_capture();
  EXPECT_EQ(count("/inject_auto"), 1u);
  const auto capture = client_.get_page_capture(10);
  EXPECT_EQ(env_->requests("/capture").back()["query"]["max"], "10");
  EXPECT_EQ(capture["tab"], "参保信息");
  EXPECT_EQ(capture["text"], "stub page text, max 1000");
  EXPECT_EQ(client_.trigger_full_auto_record()["result"], "ok");

  std::vector<json> got;
  bool on_ui_thread = true;
  client_.set_web_message_handler([&](const json& m) {
    on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
    got.push_back(m);
  });
  EXPECT_EQ(client_.query_and_capture("  430102199001011234 "), json({{"ok", true}, {"result", "ok"}}));
  EXPECT_EQ(env_->requests("/query_and_capture").back()["body"]["id_card"], "430102199001011234");
  ASSERT_TRUE(wait_until([&] { return got.size() == 2; }));
  EXPECT_TRUE(on_ui_thread);
  EXPECT_EQ(got[0]["type"], "yibao_capture_bundle");
  EXPECT_EQ(got[0]["pages"]["insure"][0]["人员参保状态"], "正常参保");
  EXPECT_EQ(got[1]["type"], "yibao_auto_status");

  for (const auto& r : env_->requests()) {
    if (r["path"] != "/health") {
      EXPECT_EQ(r["token"], true) << r.dump();
    }
  }

  // A second start on the live host re-lays it over the new anchor and
  // starts nothing.
  const auto probes = count("/health");
  QWidget other(&window_);
  other.setGeometry(5, 5, 250, 150);
  other.show();
  client_.start(&other);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : env_->requests("/bounds"))
      if (sent_rect(r) == rect_of(other) && r["body"]["activate"] == false) return true;
    return false;
  }));
  EXPECT_EQ(count("/health"), probes);
  EXPECT_EQ(env_->starts().size(), 1u);
  const auto pid = s["pid"].get<long long>();

  client_.shutdown();
  EXPECT_FALSE(client_.alive());
  EXPECT_EQ(client_.port(), 0);
  EXPECT_EQ(count("/quit"), 1u);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(error_text([&] { client_.load_url("http://x"); }), "内嵌宿主未运行");
  EXPECT_EQ(error_text([&] { client_.query_and_capture("1"); }), "内嵌宿主未运行");
}

TEST_F(EmbedClient, TheStubRefusesRequestsWithoutTheToken) {
  client_.start(anchor_);
  httplib::Client raw("127.0.0.1", client_.port());
  test::give_deadline(raw);
  auto res = raw.Post("/navigate", R"({"url":"http://x"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(json::parse(res->body), json({{"ok", false}, {"error", "forbidden"}}));
  res = raw.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(EmbedClient, StartFailsOnAHostThatCannotServe) {
  // Every wait lets a slow machine start the host and record its start (an
  // instrumented build on a loaded machine takes seconds to start it); the
  // host that never answers takes the whole of its wait. The host that
  // exits and the one that answers with a wrong proof end the start as soon
  // as they do, so they get the tests' one generous deadline: with 20 s, an
  // instrumented host on a loaded machine was not yet answering when the
  // wait ran out, and the wrong proof's case failed as a timeout.
  struct Case {
    const char* mode;
    int wait_ms;
    std::string error;
  };
  for (const Case& c : {Case{"exit2", test::deadline_ms(), "内嵌宿主进程已退出（code=2）"},
                        Case{"mute", 20000, "内嵌宿主未就绪：等待超时"},
                        Case{"wrong_proof", test::deadline_ms(), "内嵌宿主未就绪：宿主未能证明其身份"}}) {
    SCOPED_TRACE(c.mode);
    env_.reset();  // its end puts the variables back: before the next one sets them
    env_ = std::make_unique<StubHostEnv>(c.mode);
    client_.set_ready_wait(std::chrono::milliseconds(c.wait_ms));
    EXPECT_EQ(error_text([&] { client_.start(anchor_); }), c.error);
    EXPECT_FALSE(client_.alive());
    const auto starts = env_->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(process_gone(starts[0]["pid"].get<long long>()));
    for (const auto& r : env_->requests()) EXPECT_EQ(r["token"], false) << "the token went to an unproven host";
  }
}

TEST_F(EmbedClient, AnAnchorUnder80PixelsIsNeverSent) {
  anchor_->resize(79, 200);
  client_.start(anchor_);
  let_worker_cycle(3);
  EXPECT_EQ(count("/bounds"), 0u);
  anchor_->resize(80, 200);
  ASSERT_TRUE(wait_until([&] { return count("/bounds") == 1; }));
  EXPECT_EQ(sent_rect(env_->requests("/bounds")[0]), rect_of(*anchor_));
  let_worker_cycle(2);
  EXPECT_EQ(count("/bounds"), 1u);
}

TEST_F(EmbedClient, MovingTheWindowSendsEachDistinctRectangleOnce) {
  client_.start(anchor_);
  ASSERT_TRUE(wait_until([&] { return count("/bounds") == 1; }));
  for (const QPoint at : {QPoint(100, 50), QPoint(220, 80)}) {
    const auto before = count("/bounds");
    window_.move(at);
    ASSERT_TRUE(wait_until([&] { return count("/bounds") == before + 1; }));
    EXPECT_EQ(sent_rect(env_->requests("/bounds").back()), rect_of(*anchor_));
  }
  // Out and back before the worker looks: the same rectangle is not sent again.
  const auto before = count("/bounds");
  anchor_->resize(310, 200);
  anchor_->resize(300, 200);
  let_worker_cycle(3);
  EXPECT_EQ(count("/bounds"), before);
  const QPoint at = anchor_->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(client_.last_bounds(), (HostRect{at.x(), at.y(), 300, 200, true}));
  // Forced, it is.
  client_.sync_bounds();
  ASSERT_TRUE(wait_until([&] { return count("/bounds") == before + 1; }));
}

TEST_F(EmbedClient, HidingSendsBoundsWithAUsableAnchorAndVisibleWithout) {
  client_.start(anchor_);
  ASSERT_TRUE(wait_until([&] { return count("/bounds") == 1; }));
  client_.set_visible(false);
  ASSERT_TRUE(wait_until([&] { return count("/bounds") == 3; })) << "the hide and the worker's forced repeat";
  const auto bounds = env_->requests("/bounds");
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    EXPECT_EQ(sent_rect(bounds[i]), rect_of(*anchor_, false));
    EXPECT_EQ(bounds[i]["body"]["activate"], false);
  }
  EXPECT_EQ(count("/visible"), 0u);

  anchor_->resize(60, 60);
  client_.set_visible(true);
  ASSERT_TRUE(wait_until([&] { return count("/visible") == 1; }));
  EXPECT_EQ(env_->requests("/visible")[0]["body"], json({{"visible", true}, {"activate", true}}));
  EXPECT_EQ(count("/bounds"), 3u);
}

TEST_F(EmbedClient, MessagesReachTheHandlerInOrderOnTheUiThread) {
  json events = json::array();
  for (int i = 0; i < 55; ++i) events.push_back({{"type", "yibao_auto_status"}, {"phase", "waiting"}, {"n", i}});
  env_->set_events(events);
  std::vector<int> got;
  bool on_ui_thread = true;
  client_.set_web_message_handler([&](const json& m) {
    on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
    got.push_back(m["n"].get<int>());
  });
  client_.start(anchor_);
  ASSERT_TRUE(wait_until([&] { return got.size() >= 55; }));
  std::vector<int> expected(55);
  for (int i = 0; i < 55; ++i) expected[i] = i;
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(on_ui_thread);
}

TEST_F(EmbedClient, MessagesOfADeadHostWaitForTheNextStart) {
  env_->set_events(json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}));
  env_->set_mode("exit_after_events");
  std::vector<std::string> got;
  client_.set_web_message_handler([&](const json& m) { got.push_back(m["text"]); });
  client_.start(anchor_);
  // The UI thread stays away from its event loop until the host has died, so
  // the drain cannot have run yet: a polled predicate without the event loop.
  ASSERT_TRUE(test::poll_until([&] { return !client_.alive(); }, std::chrono::milliseconds(20)));
  ASSERT_GE(count("/events"), 1u);
  // Nothing is handed out: the events of the dead host stay queued however
  // long the event loop runs (a bounded wait, for something that must not happen).
  test::settle(700);
  EXPECT_TRUE(got.empty());

  env_->set_events(json::array());
  env_->set_mode("");
  client_.start(anchor_);
  EXPECT_EQ(env_->starts().size(), 2u);
  ASSERT_TRUE(wait_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST_F(EmbedClient, AHostIgnoringQuitIsKilledAfterTwoSeconds) {
  env_->set_mode("ignore_quit");
  client_.start(anchor_);
  const auto pid = env_->starts()[0]["pid"].get<long long>();
  QElapsedTimer t;
  t.start();
  client_.shutdown();
  // The host had its two seconds to quit, and the shutdown did not wait on
  // it beyond them (one generous deadline: it does not hang).
  EXPECT_GE(t.elapsed(), 1900);
  EXPECT_LT(t.elapsed(), test::deadline_ms());
  EXPECT_EQ(count("/quit"), 1u);
  EXPECT_FALSE(client_.alive());
  EXPECT_TRUE(process_gone(pid));
}

// Run only as the child of the next test: starts a host and waits to be killed.
TEST(EmbedClientChild, DISABLED_HoldsAHostUntilKilled) {
  QWidget anchor;
  anchor.resize(300, 200);
  anchor.show();
  YibaoEmbedClient client;
  client.set_ready_wait(test::deadline());
  client.start(&anchor);
  std::fputs("host-started\n", stdout);
  std::fflush(stdout);
  wait_until([] { return false; }, test::deadline_ms());
}

TEST(EmbedClientKill, AClientKilledWithSigkillTakesItsHostAlong) {
  StubHostEnv env;
  QProcess child;
  child.setProgram(QCoreApplication::applicationFilePath());
  child.setArguments({"--gtest_filter=EmbedClientChild.DISABLED_HoldsAHostUntilKilled", "--gtest_also_run_disabled_tests"});
  // A sharded run's share would leave the child's one case to another shard.
  QProcessEnvironment child_env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) child_env.remove(name);
  child.setProcessEnvironment(child_env);
  child.start();
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  ASSERT_TRUE(wait_until(
      [&] {
        out += child.readAllStandardOutput();
        return out.contains("host-started");
      },
      test::deadline_ms()))
      << out.toStdString();
  const auto starts = env.starts();
  ASSERT_EQ(starts.size(), 1u);
  const auto host = starts[0]["pid"].get<long long>();
  EXPECT_FALSE(process_gone(host));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(test::deadline_ms()));
  EXPECT_TRUE(wait_until([&] { return process_gone(host); }));
}


#ifdef HELIN_HAVE_WEBENGINE
// The real host (helin beside the tests) on the imitation portal: a query
// through the channel, and the capture bundle it brings to the handler.
TEST(EmbedClientRealHost, QueriesTheImitationPortalAndHandsOverTheBundle) {
  const QString helin = QCoreApplication::applicationDirPath() + "/helin";
  if (!QFileInfo::exists(helin)) GTEST_SKIP() << "helin is not built beside the tests";
  test::ImitationPortal portal;
  QWidget anchor;
  anchor.resize(800, 600);
  anchor.show();
  YibaoEmbedClient client;
  client.set_host_program(helin);
  std::vector<json> messages;
  client.set_web_message_handler([&](const json& m) { messages.push_back(m); });
  client.start(&anchor);
  ASSERT_TRUE(client.alive());
  client.load_url(portal.url("person.html").toString());

  // Until the page is there the page script finds no input.
  json reply;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < test::deadline_ms()) {
    reply = client.query_and_capture(" 430101199001011234 ");
    if (reply.value("result", "") == "ok") break;
    test::settle(300);  // a pause between polls of the page; its length counts for nothing
  }
  ASSERT_EQ(reply, (json{{"ok", true}, {"result", "ok"}}));
  const json* bundle = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& m : messages)
          if (m.value("type", "") == "yibao_capture_bundle") bundle = &m;
        return bundle != nullptr;
      },
      45000));
  const auto reason = (*bundle)["reason"].get<std::string>();
  EXPECT_TRUE(reason == "query_click" || reason == "query_auto") << reason;
  ASSERT_EQ((*bundle)["pages"]["insure"].size(), 1u) << bundle->dump();
  EXPECT_EQ((*bundle)["pages"]["insure"][0]["人员参保状态"], "正常参保");
  EXPECT_EQ((*bundle)["url"], portal.url("person.html").toString().toStdString());
  client.shutdown();
  EXPECT_FALSE(client.alive());
}
#endif

}  // namespace
}  // namespace helin::client::yibao
