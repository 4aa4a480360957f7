// From the sign-in button to the main page at a register of 100,000
// residents: the real window (login page, then the main page with its
// workbench), offscreen, signing in to the API server on a loopback port of
// this process over a generated SQLite register, as the desktop client signs
// in to its own in-process server. Each run times from the button's click to
//   - the main page on screen,
//   - the workbench's first content (its first figures and cards drawn),
//   - the workbench whole (every request answered and drawn),
// and the longest time the UI thread did not turn its event loop in between;
// beside them the sign-in request and each request the workbench sends,
// made alone through the client's API object in the same run.
//
//   signin_page_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_signinbench_100k.db in the temporary folder ($TMPDIR, else /tmp) by
// gen_register (found beside this program). The administrator's initial
// password is changed first, so no offer to change it opens over the page.
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/page_bench.h"
#include "bench/support/page_timing.h"
#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/net/api.h"
#include "client/pages/login_page.h"
#include "client/pages/workbench_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using SignInClock = std::chrono::steady_clock;

namespace {

constexpr int kSignInBenchResidents = 100000;
constexpr const char* kBenchPassword = "Bench@signin2026";

double ms_between(SignInClock::time_point a, SignInClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The moments of one sign-in.
struct SignInRun {
  SignInClock::time_point pressed{}, main_shown{}, first_content{}, whole{};
  double longest_stall_ms = 0;
};

// Takes a sign-in's moments by watching the window's widgets appear and the
// workbench's signals.
class SignInWatch : public QObject {
 public:
  SignInRun run;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && run.pressed != SignInClock::time_point{}) {
      if (qobject_cast<helin::client::MainPage*>(watched) && run.main_shown == SignInClock::time_point{})
        run.main_shown = SignInClock::now();
      if (auto* wb = qobject_cast<helin::client::WorkbenchPage*>(watched); wb && wb != watched_) {
        watched_ = wb;
        connect(wb, &helin::client::WorkbenchPage::first_content, this, [this] {
          if (run.first_content == SignInClock::time_point{}) run.first_content = SignInClock::now();
        });
        connect(wb, &helin::client::WorkbenchPage::loaded, this, [this] {
          if (run.whole == SignInClock::time_point{}) run.whole = SignInClock::now();
        });
      }
    }
    return false;
  }

  void start() {
    run = SignInRun{};
    run.pressed = last_tick_ = SignInClock::now();
  }
  // Called every few milliseconds from the event loop while a run lasts.
  void tick() {
    const auto now = SignInClock::now();
    run.longest_stall_ms = std::max(run.longest_stall_ms, ms_between(last_tick_, now));
    last_tick_ = now;
  }
  bool done() const { return run.whole != SignInClock::time_point{} && run.first_content != SignInClock::time_point{}; }

 private:
  QPointer<QObject> watched_;  // a later sign-in's page may come at the same address
  SignInClock::time_point last_tick_{};
};

// Closes any message box that opens (none is expected; a box left open
// would hold the run).
void close_boxes() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
      std::fprintf(stderr, "a box opened: %s\n", box->text().toUtf8().constData());
      box->reject();
    }
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = helin::bench::page_bench_args(argc, argv, "helin_signinbench_100k.db", 10, kSignInBenchResidents);
  if (!args) return 1;
  const std::string& reg = args->register_path;
  const int runs = args->runs;
  const fs::path home = helin::bench::private_client_home("helin_signinbench");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::LoopbackApiServer server(helin::bench::bench_sqlite_config(reg, home));
    if (!helin::bench::sign_in_first_admin(server)) return 1;
    using namespace helin::client;
    try {
      api().post("/api/me/password", Record{{"old_password", helin::Config::from_env().admin_initial_password},
                                            {"new_password", kBenchPassword}});
    } catch (const std::exception&) {
      // Changed by an earlier run of this benchmark on the same register.
    }
    set_local_api_url(server.url());
    if (C.empty()) apply_theme_to(C);

    App window;
    window.resize(1280, 780);
    window.show();
    SignInWatch watch;
    app.installEventFilter(&watch);
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      watch.tick();
      close_boxes();
    });

    auto request_ms = [](const std::function<void()>& call) {
      const auto t0 = SignInClock::now();
      call();
      return ms_between(t0, SignInClock::now());
    };
    std::vector<double> main_ms, first_ms, whole_ms, stall_ms, login_req, wb_req, stats_req, org_req;
    for (int r = 0; r <= runs && !code; ++r) {
      auto* login = qobject_cast<LoginPage*>(window.page());
      if (!login) {
        std::fprintf(stderr, "no login page\n");
        code = 1;
        break;
      }
      login->findChild<QLineEdit*>("username")->setText("admin");
      login->findChild<QLineEdit*>("password")->setText(kBenchPassword);
      QEventLoop loop;
      QTimer::singleShot(30000, &loop, &QEventLoop::quit);
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (watch.done()) loop.quit();
      });
      poll.start(1);
      watch.start();
      ticker.start();
      login->findChild<QPushButton*>("login_button")->click();
      loop.exec();
      ticker.stop();
      if (!watch.done()) {
        std::fprintf(stderr, "the main page did not load within 30 s\n");
        code = 1;
        break;
      }
      const SignInRun seen = watch.run;
      // The same requests alone, while the main page waits.
      const double login_alone = request_ms([] {
        api().post("/api/login", Record{{"username", "admin"}, {"password", kBenchPassword}});
      });
      const double wb_alone = request_ms([] { api().get("/api/workbench"); });
      const double stats_alone = request_ms([] { api().get("/api/stats"); });
      const double org_alone = request_ms([] { api().get("/api/org"); });
      if (r > 0) {
        main_ms.push_back(ms_between(seen.pressed, seen.main_shown));
        first_ms.push_back(ms_between(seen.pressed, seen.first_content));
        whole_ms.push_back(ms_between(seen.pressed, seen.whole));
        stall_ms.push_back(seen.longest_stall_ms);
        login_req.push_back(login_alone);
        wb_req.push_back(wb_alone);
        stats_req.push_back(stats_alone);
        org_req.push_back(org_alone);
      }
      window.show_login();
    }
    if (!code) {
      auto med = [](const std::vector<double>& v) { return helin::bench::percentile(v, 0.5); };
      std::printf("register %s, %d runs (medians, ms)\n", reg.c_str(), runs);
      std::printf("sign-in button to: main page shown %.1f, first content %.1f, whole page %.1f; "
                  "longest UI-thread stall %.1f\n",
                  med(main_ms), med(first_ms), med(whole_ms), med(stall_ms));
      std::printf("alone: POST /api/login %.1f, GET /api/workbench %.1f, GET /api/stats %.1f, GET /api/org %.1f\n",
                  med(login_req), med(wb_req), med(stats_req), med(org_req));
    }
  }
  fs::remove_all(home);
  return code;
}
