// The browser host: its window and channel inside this test program (so the
// window's geometry, visibility and queue are read directly), on the
// imitation portal; and child runs of the real helin for start and exit.
#ifdef HELIN_HAVE_WEBENGINE

#include "client/yibao/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QWindow>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/yibao/portal_view.h"
#include "client/yibao/yibao_capture_js.h"
#include "common/platform/folders.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

struct HostReply {
  int status = 0;
  json body;
};

// One request to the channel from a thread of its own, while this (UI)
// thread goes on with its events: the host's work runs here.
HostReply host_request(int port, const std::string& method, const std::string& path, const json& body = {},
                       const std::string& token = "") {
  auto answer = std::async(std::launch::async, [=] {
    httplib::Client client("127.0.0.1", port);
    test::give_deadline(client);
    client.set_read_timeout(test::deadline() + std::chrono::seconds(10));  // past the host's UI time-out below
    httplib::Headers headers;
    if (!token.empty()) headers.emplace(HOST_TOKEN_HEADER, token);
    auto r = method == "GET" ? client.Get(path.c_str(), headers)
                             : client.Post(path.c_str(), headers, body.is_null() ? "{}" : body.dump(),
                                           "application/json");
    if (!r) return HostReply{};
    return HostReply{r->status, json::parse(r->body, nullptr, false)};
  });
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return answer.get();
}

std::string read_host_log() {
  std::ifstream in(platform::data_dir() / "yibao_host.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One host for the suite: a browser costs a render process to start.
class BrowserHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal_ = new test::ImitationPortal();
    state_ = new HostState();
    host_ = new BrowserHost(*state_, 0, nullptr, [] { ++quits_; });
    token_ = new std::string(new_host_token());
    channel_ = new Handler(*host_, *token_, page_capture_js().toStdString());
    ASSERT_TRUE(channel_->bind(0));
    channel_->start();
  }
  static void TearDownTestSuite() {
    host_->close_ui();
    channel_->stop();
    delete channel_;
    delete host_;
    delete state_;
    delete portal_;
    delete token_;
  }
  void SetUp() override {
    // The shipped 30 s for a UI operation is what a page load on a busy
    // core may outlast; the cases that are not about it get the one deadline.
    host_->set_ui_timeout(test::deadline());
    host_->window()->hide();
    state_->take_events(HostState::EVENT_CAPACITY);
  }

  HostReply call(const std::string& method, const std::string& path, const json& body = {}) {
    return host_request(channel_->port(), method, path, body, *token_);
  }
  QWidget* window() { return host_->window(); }
  // The newest queued page message, the queue left as it was. On the UI
  // thread, where the messages arrive, so none comes in between.
  static json newest_event() {
    const std::vector<json> all = state_->take_events(HostState::EVENT_CAPACITY);
    for (const json& m : all) state_->push_event(m);
    return all.empty() ? json::object() : all.back();
  }

  static inline test::ImitationPortal* portal_ = nullptr;
  static inline HostState* state_ = nullptr;
  static inline BrowserHost* host_ = nullptr;
  static inline Handler* channel_ = nullptr;
  static inline std::string* token_ = nullptr;
  static inline int quits_ = 0;
};

TEST_F(BrowserHostTest, WindowIsFramelessOutOfTheTaskbarAndUnmappedUntilShown) {
  EXPECT_TRUE(window()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE((window()->windowFlags() & Qt::Tool) == Qt::Tool);
  EXPECT_EQ(window()->windowTitle(), QStringLiteral("湘医保（禾邻系统内嵌）"));
  EXPECT_FALSE(window()->isVisible());
  const auto health = host_request(channel_->port(), "GET", "/health");
  EXPECT_EQ(health.body, (json{{"ok", true}, {"ready", true}, {"core", true}}));
}

TEST_F(BrowserHostTest, BoundsPlaceShowAndHideTheWindowAndCloseOnlyHidesIt) {
  EXPECT_EQ(call("POST", "/bounds", json::object()).body, (json{{"ok", true}}));
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(window()->geometry(), QRect(0, 0, 400, 300));

  EXPECT_EQ(call("POST", "/bounds", {{"x", 30}, {"y", 40}, {"w", 50}, {"h", 50}}).status, 200);
  EXPECT_EQ(window()->geometry(), QRect(30, 40, 120, 120));

  EXPECT_EQ(call("POST", "/bounds", {{"x", 500}, {"visible", false}}).status, 200);
  EXPECT_FALSE(window()->isVisible());

  // Closed by the user: hidden, and the next visible /bounds shows it.
  EXPECT_EQ(call("POST", "/visible", json::object()).status, 200);
  EXPECT_TRUE(window()->isVisible());
  window()->close();
  EXPECT_FALSE(window()->isVisible());
  EXPECT_EQ(call("POST", "/bounds", {{"x", 10}, {"y", 10}, {"w", 640}, {"h", 480}}).status, 200);
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(window()->geometry(), QRect(10, 10, 640, 480));
  EXPECT_EQ(call("POST", "/visible", {{"visible", false}}).status, 200);
  EXPECT_FALSE(window()->isVisible());
  EXPECT_EQ(quits_, 0);
}

TEST_F(BrowserHostTest, OnlyActivateBringsTheWindowToTheFront) {
  ASSERT_EQ(call("POST", "/bounds", {{"x", 5}, {"y", 5}}).status, 200);
  QWidget other;
  other.setGeometry(0, 0, 300, 200);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(test::wait_until([&] { return QApplication::activeWindow() == &other; }));

  // Moved while shown, without activate: the other window keeps the front.
  EXPECT_EQ(call("POST", "/bounds", {{"x", 25}, {"y", 5}, {"activate", false}}).status, 200);
  EXPECT_EQ(call("POST", "/visible", {{"activate", false}}).status, 200);
  // Nothing changes the front: a bounded wait for an activation that must
  // not come.
  test::settle(50);
  EXPECT_EQ(QApplication::activeWindow(), &other);
  EXPECT_EQ(window()->geometry().topLeft(), QPoint(25, 5));

  EXPECT_EQ(call("POST", "/bounds", {{"x", 25}, {"y", 5}, {"activate", true}}).status, 200);
  EXPECT_TRUE(test::wait_until([&] { return QApplication::activeWindow() == window(); }));
  other.activateWindow();
  ASSERT_TRUE(test::wait_until([&] { return QApplication::activeWindow() == &other; }));
  EXPECT_EQ(call("POST", "/visible", {{"activate", true}}).status, 200);
  EXPECT_TRUE(test::wait_until([&] { return QApplication::activeWindow() == window(); }));
}

TEST_F(BrowserHostTest, WithoutTheTokenNothingHappens) {
  const std::string wrong = new_host_token();
  const QUrl before = host_->view()->url();
  for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
           {"/navigate", {{"url", portal_->url("blank.html").toString().toStdString()}}},
           {"/bounds", json::object()},
           {"/visible", json::object()},
           {"/inject_auto", json::object()},
           {"/quit", json::object()}}) {
    for (const std::string& token : {std::string(), wrong}) {
      const auto r = host_request(channel_->port(), "POST", path, body, token);
      EXPECT_EQ(r.status, 403) << path;
      EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "forbidden"}}));
    }
  }
  state_->push_event({{"type", "text"}, {"text", "留着"}});
  EXPECT_EQ(host_request(channel_->port(), "GET", "/events", {}, wrong).status, 403);
  // Nothing happens: a bounded wait for a navigation that a wrongly accepted
  // request would have started.
  test::settle(100);
  EXPECT_EQ(host_->view()->url(), before);
  EXPECT_FALSE(window()->isVisible());
  EXPECT_FALSE(state_->auto_enabled);
  EXPECT_EQ(state_->queued(), 1u);
  EXPECT_EQ(quits_, 0);
}

TEST_F(BrowserHostTest, PageMessagesAreQueuedTextWhenNotJsonAndCappedAtTwoHundred) {
  ASSERT_TRUE(test::load_page(*host_->view(), portal_->url("blank.html")));
  // Posted from the page as the page script would: 203 messages, the first
  // not JSON.
  QString error;
  test::run_script_sync(*host_->view(),
                        "chrome.webview.postMessage('不是 JSON');"
                        "for (let i = 0; i < 202; ++i) chrome.webview.postMessage(JSON.stringify({type:'n', n:i}));"
                        "'posted'",
                        &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  // Until the last one has arrived (the queue stays at its cap from the 200th on).
  ASSERT_TRUE(test::wait_until([] { return newest_event().value("n", -1) == 201; }));
  EXPECT_EQ(state_->queued(), HostState::EVENT_CAPACITY);
  const auto first = call("GET", "/events").body["events"];
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first[0], (json{{"type", "n"}, {"n", 2}}));  // the text, n=0 and n=1 were pushed out
  EXPECT_EQ(state_->queued(), 150u);

  state_->take_events(HostState::EVENT_CAPACITY);
  test::run_script_sync(*host_->view(), "chrome.webview.postMessage('不是 JSON'); 1");
  ASSERT_TRUE(test::wait_until([] { return state_->queued() == 1; }));
  EXPECT_EQ(call("GET", "/events").body["events"][0], (json{{"type", "text"}, {"text", "不是 JSON"}}));
}

TEST_F(BrowserHostTest, NavigateCaptureAndTheUiTimeOuts) {
  const std::string page = portal_->url("person.html").toString().toStdString();
  bool loaded = false;
  auto connection = QObject::connect(host_->view(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  EXPECT_EQ(call("POST", "/navigate", {{"url", page}}).body, (json{{"ok", true}}));
  ASSERT_TRUE(test::wait_until([&] { return loaded; }));
  QObject::disconnect(connection);
  EXPECT_EQ(host_->view()->url().toString().toStdString(), page);

  const auto captured = call("GET", "/capture?max=10");
  ASSERT_EQ(captured.status, 200) << captured.body.dump();
  EXPECT_EQ(captured.body["ok"], true);
  EXPECT_EQ(captured.body["url"], page);
  EXPECT_TRUE(captured.body["tables"].is_array());
  EXPECT_TRUE(captured.body["text"].is_string());
  EXPECT_EQ(call("GET", "/capture?max=ten").status, 500);

  // A script that cannot answer in its time (the page is busy for a second):
  // the answer comes later, the request has failed by then.
  EXPECT_THROW(
      {
        auto answer = std::async(std::launch::async, [] {
          return host_->_eval_js("(function(){const t=Date.now(); while (Date.now()-t < 1000) {} return 1;})()", 0.1);
        });
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
          QCoreApplication::processEvents();
        try {
          answer.get();
        } catch (const HostFailure& e) {
          EXPECT_STREQ(e.what(), "读取页面超时");
          throw;
        }
      },
      HostFailure);
  const std::string thrown = [] {
    try {
      auto answer = std::async(std::launch::async, [] { return host_->_eval_js("throw new Error('坏了')", test::deadline_ms() / 1000.0); });
      while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents();
      answer.get();
    } catch (const HostFailure& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  EXPECT_NE(thrown.find("坏了"), std::string::npos) << thrown;

  // The UI thread busy past the limit: the request fails, the host lives on.
  host_->set_ui_timeout(std::chrono::milliseconds(200));
  auto busy = std::async(std::launch::async, [] {
    httplib::Client client("127.0.0.1", channel_->port());
    test::give_deadline(client);
    return client.Post("/visible", {{HOST_TOKEN_HEADER, *token_}}, "{}", "application/json");
  });
  busy.wait();  // this thread handles no events meanwhile
  host_->set_ui_timeout(test::deadline());
  auto r = busy.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(json::parse(r->body), (json{{"ok", false}, {"error", "UI 操作超时"}}));
  EXPECT_NE(read_host_log().find("POST /visible err: UI 操作超时"), std::string::npos);
  // The late work runs now, and shows the window.
  EXPECT_TRUE(test::wait_until([&] { return window()->isVisible(); }));
}

TEST_F(BrowserHostTest, QueryAndCaptureOnTheImitationPortal) {
  ASSERT_TRUE(test::load_page(*host_->view(), portal_->url("person.html")));
  // Shown, as the client shows it before a query: a hidden page's timers
  // are held back by the browser.
  ASSERT_EQ(call("POST", "/bounds", {{"w", 900}, {"h", 600}}).status, 200);
  EXPECT_EQ(call("POST", "/query_and_capture", {{"id_card", " \t"}}).body,
            (json{{"ok", false}, {"error", "missing id_card"}}));
  EXPECT_EQ(call("POST", "/query_and_capture", {{"id_card", "430101199001011234"}}).body,
            (json{{"ok", true}, {"result", "ok"}}));

  // Every message the host hands out, in order, until one passes `until`.
  std::vector<json> seen;
  auto collect_until = [&](const std::function<bool(const json&)>& until) {
    return test::wait_until(
        [&] {
          bool found = false;
          const json events = call("GET", "/events").body["events"];
          for (const auto& m : events) {
            seen.push_back(m);
            found = found || until(m);
          }
          return found;
        },
        30000);
  };
  ASSERT_TRUE(collect_until([](const json& m) { return m.value("phase", "") == "insure"; }))
      << json(seen).dump();
  EXPECT_EQ(call("POST", "/query_and_capture", {{"id_card", "430102199202025678"}}).body,
            (json{{"ok", true}, {"result", "busy"}}));
  ASSERT_TRUE(collect_until([](const json& m) { return m.value("type", "") == "yibao_capture_bundle"; }));

  json bundle;
  int bundles = 0;
  for (const auto& m : seen)
    if (m.value("type", "") == "yibao_capture_bundle") bundle = m, ++bundles;
  EXPECT_EQ(bundles, 1);
  const json& pages = bundle["pages"];
  ASSERT_FALSE(pages["insure"].empty()) << bundle.dump();
  for (const auto& row : pages["insure"]) EXPECT_EQ(row["人员参保状态"], "正常参保") << row.dump();
  ASSERT_FALSE(pages["national_insure"].empty()) << bundle.dump();
  for (const auto& row : pages["national_insure"]) EXPECT_EQ(row["参保状态"], "正常参保") << row.dump();
  EXPECT_EQ(bundle["url"], portal_->url("person.html").toString().toStdString());
}

TEST_F(BrowserHostTest, OwnerWindowBecomesTheTransientParent) {
  QWidget owner;
  const auto id = static_cast<unsigned long long>(owner.winId());
  HostState state;
  BrowserHost owned(state, id, nullptr, [] {});
  QWindow* parent = owned.window()->windowHandle() ? owned.window()->windowHandle()->transientParent() : nullptr;
  if (!parent) {
    // A platform without foreign windows (offscreen) says so in the log.
    EXPECT_NE(read_host_log().find("set owner err: "), std::string::npos);
    GTEST_SKIP() << "the platform has no foreign windows";
  }
  EXPECT_EQ(static_cast<unsigned long long>(parent->winId()), id);
}

TEST(HostStateTest, KeepsTheNewestTwoHundred) {
  HostState state;
  for (int i = 0; i < 201; ++i) state.push_event({{"n", i}});
  EXPECT_EQ(state.queued(), 200u);
  const auto events = state.take_events(500);
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.front()["n"], 1);
  EXPECT_EQ(events.back()["n"], 200);
}

// Child runs of the real program: the helin beside this test program.
class HostProcess : public ::testing::Test {
 protected:
  static QString helin() { return QCoreApplication::applicationDirPath() + "/helin"; }
  void start(const QStringList& args, const QString& token) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Chromium's own processes, not one: a test below looks at what they inherit.
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    env.remove(HOST_TOKEN_ENV);
    if (!token.isEmpty()) env.insert(HOST_TOKEN_ENV, token);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(helin(), QStringList{HOST_SWITCH} + args);
    ASSERT_TRUE(process_.waitForStarted(test::deadline_ms()));
  }
  int finish(int ms = test::deadline_ms()) {
    if (!process_.waitForFinished(ms)) {
      process_.kill();
      process_.waitForFinished();
      return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void SetUp() override {
    if (!QFile::exists(helin())) GTEST_SKIP() << "helin is not built beside the tests";
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  QProcess process_;
};

// Whether a listener could take `port` on 127.0.0.1 now.
bool port_is_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

TEST_F(HostProcess, BadStartsEndWithTwoAndListenNowhere) {
  const QString token = QString::fromStdString(new_host_token());
  const int port = test::free_port();
  struct Case {
    QStringList args;
    QString token;
  };
  for (const auto& c : {Case{{}, token}, Case{{"--port", "abc"}, token}, Case{{"--port", QString::number(port)}, ""},
                        Case{{"--port", QString::number(port)}, "short"},
                        Case{{"--port", QString::number(port), "--owner-hwnd", "x1"}, token}}) {
    start(c.args, c.token);
    EXPECT_EQ(finish(), 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(port_is_free(port));
  }

  httplib::Server taken;
  ASSERT_TRUE(taken.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { taken.listen_after_bind(); });
  start({"--port", QString::number(port)}, token);
  EXPECT_EQ(finish(), 2);
  taken.stop();
  serving.join();
  EXPECT_NE(read_host_log().find("http bind failed " + std::to_string(port)), std::string::npos);
}

// The processes started below `pid`, and the environment of each.
std::vector<std::string> descendants_environments(qint64 pid) {
  std::vector<std::string> out;
  std::vector<long> parents{static_cast<long>(pid)};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid != parents[i]) continue;
      parents.push_back(std::stol(name));
      std::ifstream env(entry.path() / "environ");
      out.emplace_back(std::istreambuf_iterator<char>(env), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

TEST_F(HostProcess, ServesWithTheTokenKeepsItFromTheBrowserAndQuitsWithZero) {
  const std::string token = new_host_token();
  const int port = test::free_port();
  start({"--port", QString::number(port), "--owner-hwnd", "0"}, QString::fromStdString(token));
  json health;
  ASSERT_TRUE(test::wait_until(
      [&] {
        health = host_request(port, "GET", "/health?nonce=n0nce").body;
        return health.is_object() && health.value("ready", false);
      },
      30000))
      << health.dump();
  EXPECT_EQ(health["proof"], health_proof(token, "n0nce"));

  test::ImitationPortal portal;
  EXPECT_EQ(host_request(port, "POST", "/navigate", {{"url", portal.url("blank.html").toString().toStdString()}}, token)
                .status,
            200);
  std::vector<std::string> environments;
  ASSERT_TRUE(test::wait_until([&] { return !(environments = descendants_environments(process_.processId())).empty(); },
                               15000));
  for (const auto& env : environments) EXPECT_EQ(env.find(HOST_TOKEN_ENV), std::string::npos);

  EXPECT_EQ(host_request(port, "POST", "/quit", {}, new_host_token()).status, 403);
  // A later request that needs the host's UI thread is still served: the
  // refused quit ended nothing.
  EXPECT_EQ(host_request(port, "POST", "/visible", {{"visible", false}}, token).status, 200);
  EXPECT_EQ(process_.state(), QProcess::Running);
  EXPECT_EQ(host_request(port, "POST", "/quit", {}, token).body, (json{{"ok", true}}));
  EXPECT_EQ(finish(), 0);
  const std::string log = read_host_log();
  EXPECT_NE(log.find("start host port=" + std::to_string(port) + " owner=0\n"), std::string::npos);
  EXPECT_NE(log.find("http listening " + std::to_string(port) + "\n"), std::string::npos);
  EXPECT_NE(log.find("host exit\n"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

}  // namespace
}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
