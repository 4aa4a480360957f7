// The browser host of the insurance check, measured from outside as the
// client sees it:
//   - start: the real helin started as the host, from process start to
//     /health answering ready, and to a page (served here) loaded after a
//     /navigate sent at once; beside it, in the same run and alternating, a
//     bare QWebEngineView program (this program with --bare URL) from
//     process start to the same page loaded;
//   - round trips of /events (never waits for the UI thread) and /bounds
//     (done on the UI thread), median and p99.
//
//   yibao_host_bench [--runs N] [--trips N]
//
// The page tells it was loaded by fetching /loaded from its onload. Runs
// offscreen without the browser's sandbox (as root) or GPU; the host's data
// folder is a temporary one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QUrl>
#include <QWebEngineView>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/yibao/host_channel.h"
#include "common/platform/loopback_port.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using helin::client::yibao::HOST_TOKEN_ENV;
using helin::client::yibao::HOST_TOKEN_HEADER;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes a copy, so the caller's samples keep their order, and returns a measured value, not an
// interpolated one. With 5 samples and p 0.5 the index is 0.5 * 4 + 0.5 = 2.5, cut to 2, the
// middle one. With 500 and p 0.99 it is 494.51, cut to 494, the sixth largest.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Must come before the index is computed: size() - 1 on an empty vector would wrap around to a
  // huge number.
  if (v.empty()) return 0;
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Serves the page both programs load and notes when its onload reports.
class PageServer {
 public:
  PageServer() {
    http_.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      std::string rows;
      for (int i = 0; i < 40; ++i)
        rows += "<tr><td>城乡居民基本医疗保险</td><td>正常参保</td><td>长沙</td><td>" + std::to_string(i) + "</td></tr>";
      res.set_content("<!doctype html><html><head><meta charset=utf-8><title>人员参保信息</title></head>"
                      "<body onload=\"fetch('/loaded')\"><table><thead><tr><th>险种名称</th><th>人员参保状态</th>"
                      "<th>参保地</th><th>序号</th></tr></thead><tbody>" +
                          rows + "</tbody></table></body></html>",
                      "text/html; charset=utf-8");
    });
    // Runs on a thread of the HTTP server while the main thread may be in wait_past(), hence the
    // lock around the count.
    http_.Get("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        ++loads_;
      }
      cv_.notify_all();
      res.set_content("ok", "text/plain");
    });
    // Binding happens here, before the thread starts, so port_ is already set when url() is first
    // called.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~PageServer() {
    // stop() makes listen_after_bind() return; without it the join would block for good.
    http_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
  int loads() {
    std::lock_guard lock(m_);
    return loads_;
  }
  // Waits until more than `seen` loads were reported; false after 60 s.
  bool wait_past(int seen) {
    std::unique_lock lock(m_);
    // The test is on the count, not on the notification, so a load reported before the wait begins
    // is still seen.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return loads_ > seen; });
  }

 private:
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  int loads_ = 0;
};


// Used for both the host and the bare view, so that the two start under the same display and
// browser settings and their times can be compared.
QProcessEnvironment child_environment(const fs::path& home) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
  return env;
}

// Both times run from the same process start, so loaded_ms contains ready_ms.
struct HostRun {
  double ready_ms = 0;
  double loaded_ms = 0;
};

// Owns one host process: the constructor starts it, wait_ready() must succeed before requests are
// sent, and the destructor ends it.
class HostChild {
 public:
  HostChild(const fs::path& home, const std::string& token) : port_(helin::platform::free_loopback_port()), token_(token) {
    auto env = child_environment(home);
    // The token reaches the host through its environment; get() and post() send the same one as a
    // header.
    env.insert(HOST_TOKEN_ENV, QString::fromStdString(token));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken before start(), so the cost of creating the process is part of each figure.
    started_ = Clock::now();
    process_.start(QCoreApplication::applicationDirPath() + "/helin",
                   {"--yibao-webview-host", "--port", QString::number(port_)});
    if (!process_.waitForStarted(10000))
      throw std::runtime_error("cannot start helin: " + process_.errorString().toStdString());
  }
  ~HostChild() {
    if (process_.state() == QProcess::NotRunning) return;
    // The reply is not looked at: if the request fails, the process is killed after the 10 s wait
    // below.
    post("/quit", "{}");
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished();
  }
  Clock::time_point started() const { return started_; }
  // Polls until the host reports ready. The 60 s limit counts from the process start, not from
  // this call. Returns false when it runs out, and throws if the process ends first.
  bool wait_ready() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(0, 200000);
    while (ms_since(started_) < 60000) {
      // Until the host listens, the request fails and r is empty, so r is tested before it is
      // read. A reply without "ready" counts as not ready.
      if (auto r = c.Get("/health"); r && r->status == 200 && nlohmann::json::parse(r->body).value("ready", false))
        return true;
      // A zero timeout only checks whether the process has ended, so a host that dies early is
      // reported at once instead of after 60 s.
      if (process_.waitForFinished(0))
        throw std::runtime_error("the host ended with code " + std::to_string(process_.exitCode()));
      // This pause limits how finely the ready time is resolved: readiness can be noticed about 2
      // ms late.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  httplib::Result post(const std::string& path, const std::string& body) {
    return client_.Post(path.c_str(), {{HOST_TOKEN_HEADER, token_}}, body, "application/json");
  }
  httplib::Result get(const std::string& path) { return client_.Get(path.c_str(), {{HOST_TOKEN_HEADER, token_}}); }

 private:
  int port_;
  std::string token_;
  QProcess process_;
  Clock::time_point started_;
  // Initialised from port_, so it must stay declared after it: members are initialised in order of
  // declaration.
  httplib::Client client_{"127.0.0.1", port_};
};

HostRun run_host_once(const fs::path& home, PageServer& page) {
  HostRun run;
  HostChild host(home, helin::client::yibao::new_host_token());
  if (!host.wait_ready()) throw std::runtime_error("the host did not get ready");
  run.ready_ms = ms_since(host.started());
  // Read before /navigate is sent; read afterwards, it could already include the load being waited
  // for.
  const int seen = page.loads();
  // A failed request is not checked here; it shows as wait_past() timing out.
  host.post("/navigate", nlohmann::json{{"url", page.url()}}.dump());
  if (!page.wait_past(seen)) throw std::runtime_error("the host did not load the page");
  // Stored before host is destroyed, so shutting the host down is not counted.
  run.loaded_ms = ms_since(host.started());
  return run;
}

double run_bare_once(const fs::path& home, PageServer& page) {
  QProcess bare;
  bare.setProcessEnvironment(child_environment(home));
  bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const int seen = page.loads();
  const auto t0 = Clock::now();
  bare.start(QCoreApplication::applicationFilePath(), {"--bare", QString::fromStdString(page.url())});
  if (!page.wait_past(seen)) throw std::runtime_error("the bare view did not load the page");
  const double ms = ms_since(t0);
  // The bare view runs its event loop until it is ended from outside.
  bare.kill();
  bare.waitForFinished();
  return ms;
}

// The program a bare QWebEngineView is: loads the page and waits to be ended.
int bare_view(int argc, char** argv) {
  // Qt needs this attribute set before the application object is created.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(800, 600);
  view.load(QUrl(QString::fromLocal8Bit(argv[2])));
  return app.exec();
}

void print_trips(const char* name, const std::vector<double>& ms) {
  std::printf("%-10s round trip: median %.3f ms, p99 %.3f ms (%zu calls)\n", name, percentile(ms, 0.5),
              percentile(ms, 0.99), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so a child started as the bare view makes no temporary folder and starts no page
  // server.
  if (argc == 3 && std::strcmp(argv[1], "--bare") == 0) return bare_view(argc, argv);
  int runs = 5, trips = 500;
  for (int i = 1; i + 1 < argc; ++i) {
    // A value that is not a number gives 0 from atoi and is raised to the minimum, here 1.
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--trips") == 0) trips = std::max(10, std::atoi(argv[++i]));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // applicationDirPath() and applicationFilePath(), used to start the children, need an
  // application object.
  QCoreApplication app(argc, argv);
  // mkdtemp writes the final name into this array, so it must be writable and outlive made.
  char pattern[] = "/tmp/helin_hostbench_XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) return 1;
  const fs::path home(made);
  // One server serves all runs and its count never resets, which is why each run compares with the
  // count it saw before.
  PageServer page;
  try {
    // A first start of each fills the system's file caches; not counted.
    run_host_once(home, page);
    run_bare_once(home, page);
    std::vector<double> ready, loaded, bare;
    for (int r = 0; r < runs; ++r) {
      const HostRun h = run_host_once(home, page);
      ready.push_back(h.ready_ms);
      loaded.push_back(h.loaded_ms);
      bare.push_back(run_bare_once(home, page));
    }
    const double bare_ms = percentile(bare, 0.5);
    std::printf("start, median of %d runs:\n", runs);
    std::printf("  host to ready        %8.1f ms\n", percentile(ready, 0.5));
    std::printf("  host to page loaded  %8.1f ms (%.2f x the bare view)\n", percentile(loaded, 0.5),
                percentile(loaded, 0.5) / bare_ms);
    std::printf("  bare view to loaded  %8.1f ms\n", bare_ms);

    // One host answers all the trips, so its start is not in them. It is destroyed on leaving the
    // try block, also when something throws, and so is shut down before its folder is removed.
    HostChild host(home, helin::client::yibao::new_host_token());
    if (!host.wait_ready()) throw std::runtime_error("the host did not get ready");
    std::vector<double> events, bounds;
    for (int i = 0; i < trips; ++i) {
      auto t0 = Clock::now();
      if (!host.get("/events")) throw std::runtime_error("/events failed");
      events.push_back(ms_since(t0));
      t0 = Clock::now();
      // x runs from 0 to 49 and starts over, so successive calls send different bounds.
      const std::string body = nlohmann::json{{"x", i % 50}, {"y", 10}, {"w", 640}, {"h", 480}}.dump();
      if (!host.post("/bounds", body)) throw std::runtime_error("/bounds failed");
      bounds.push_back(ms_since(t0));
    }
    print_trips("/events", events);
    print_trips("/bounds", bounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "yibao_host_bench: %s\n", e.what());
    fs::remove_all(home);
    return 1;
  }
  fs::remove_all(home);
  return 0;
}
