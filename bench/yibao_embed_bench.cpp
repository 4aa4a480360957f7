// The host control client of the insurance check against the real browser
// host (helin beside this program), offscreen:
//   - start: YibaoEmbedClient::start() from the call to its return and to
//     /health answering ready, beside the host's own start (the same helin
//     started directly, from process start to /health answering ready,
//     polled every 2 ms), alternating in the same run;
//   - a page message to the handler: enable_auto_capture() on a served page
//     makes the page script post yibao_capture_ready; from the call to the
//     handler receiving it (the worker's 0.25 s poll plus the 0.3 s drain
//     bound it near 0.55 s), median and p99.
//
//   yibao_embed_bench [--runs N] [--messages N]
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/yibao/host_channel.h"
#include "common/platform/loopback_port.h"
#include "client/yibao/yibao_embed_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace yb = helin::client::yibao;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

bool health_ready(int port, Clock::time_point since, double limit_ms = 60000) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(0, 200000);
  while (ms_since(since) < limit_ms) {
    if (auto r = c.Get("/health"); r && r->status == 200) {
      const auto j = nlohmann::json::parse(r->body, nullptr, false);
      if (j.is_object() && j.value("ready", false)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}


QString host_program() { return QCoreApplication::applicationDirPath() + "/helin"; }

// The host started directly: process start to /health ready.
double host_own_start() {
  const int port = helin::platform::free_loopback_port();
  const std::string token = yb::new_host_token();
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(yb::HOST_TOKEN_ENV, QString::fromStdString(token));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const auto t0 = Clock::now();
  p.start(host_program(), {"--yibao-webview-host", "--port", QString::number(port)});
  if (!health_ready(port, t0)) throw std::runtime_error("the host did not get ready");
  const double ms = ms_since(t0);
  httplib::Client c("127.0.0.1", port);
  c.Post("/quit", {{yb::HOST_TOKEN_HEADER, token}}, "{}", "application/json");
  if (!p.waitForFinished(10000)) p.kill();
  p.waitForFinished();
  return ms;
}

struct ClientStart {
  double returned_ms = 0;
  double ready_ms = 0;
};

ClientStart client_start(QWidget& anchor) {
  yb::YibaoEmbedClient client;
  client.set_host_program(host_program());
  ClientStart s;
  const auto t0 = Clock::now();
  client.start(&anchor);
  s.returned_ms = ms_since(t0);
  if (!health_ready(client.port(), t0)) throw std::runtime_error("the host did not get ready");
  s.ready_ms = ms_since(t0);
  client.shutdown();
  return s;
}

// Waits on the UI thread's event loop until `done` or `ms` pass.
bool spin_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, messages = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--messages") == 0)
      messages = std::max(5, std::atoi(argv[++i]));
  }
  char pattern[] = "/tmp/helin_embedbench_XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) return 1;
  const fs::path home(made);
  fs::create_directories(home / "data");
  fs::create_directories(home / "config");
  // The hosts inherit these: offscreen, no sandbox (as root), data in a
  // temporary folder.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
  QApplication app(argc, argv);
  if (!QFileInfo::exists(host_program())) {
    std::fprintf(stderr, "yibao_embed_bench: %s is not built\n", qPrintable(host_program()));
    return 1;
  }

  httplib::Server page;
  page.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><html><head><meta charset=utf-8><title>个人综合查询</title></head>"
                    "<body><div class=el-main>个人综合查询</div></body></html>",
                    "text/html; charset=utf-8");
  });
  const int page_port = page.bind_to_any_port("127.0.0.1");
  std::thread page_thread([&] { page.listen_after_bind(); });
  const QString page_url = QString("http://127.0.0.1:%1/page.html").arg(page_port);

  QWidget anchor;
  anchor.resize(800, 600);
  anchor.show();
  int rc = 0;
  try {
    // A first start of each fills the system's file caches; not counted.
    host_own_start();
    client_start(anchor);
    std::vector<double> own, returned, ready;
    for (int r = 0; r < runs; ++r) {
      own.push_back(host_own_start());
      const ClientStart s = client_start(anchor);
      returned.push_back(s.returned_ms);
      ready.push_back(s.ready_ms);
    }
    const double own_ms = percentile(own, 0.5);
    std::printf("start, median of %d runs:\n", runs);
    std::printf("  host's own start to ready   %8.1f ms\n", own_ms);
    std::printf("  client start() returned     %8.1f ms\n", percentile(returned, 0.5));
    std::printf("  client start() to ready     %8.1f ms (%.2f x the host's own)\n", percentile(ready, 0.5),
                percentile(ready, 0.5) / own_ms);

    yb::YibaoEmbedClient client;
    client.set_host_program(host_program());
    int seen = 0;
    client.set_web_message_handler([&](const nlohmann::json& m) {
      if (m.value("type", "") == "yibao_capture_ready") ++seen;
    });
    client.start(&anchor);
    client.load_url(page_url);
    // The page has loaded once the first injection is answered by a post.
    for (int tries = 0; tries < 40 && seen == 0; ++tries) {
      client.enable_auto_capture();
      spin_until([&] { return seen > 0; }, 1000);
    }
    if (seen == 0) throw std::runtime_error("the page script posted nothing");
    std::vector<double> delivered;
    for (int i = 0; i < messages; ++i) {
      const int before = seen;
      const auto t0 = Clock::now();
      client.enable_auto_capture();
      if (!spin_until([&] { return seen > before; }, 5000)) throw std::runtime_error("a post did not arrive");
      delivered.push_back(ms_since(t0));
      // The next post starts at another point of the poll and drain cycles.
      spin_until([] { return false; }, 37 * (i % 7));
    }
    client.shutdown();
    std::printf("page message to handler: median %.1f ms, p99 %.1f ms (%d messages)\n", percentile(delivered, 0.5),
                percentile(delivered, 0.99), messages);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "yibao_embed_bench: %s\n", e.what());
    rc = 1;
  }
  page.stop();
  page_thread.join();
  fs::remove_all(home);
  return rc;
}
