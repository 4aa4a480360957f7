// The dashboard page and the statistics screen at a register of 100,000
// residents: from the dashboard's loader call to its figures drawn, and from
// a screen window's opening (its first refresh) to its figures drawn, each
// beside the same request made alone through the client's API object. The
// real pages, offscreen, against the real API server on a loopback port over
// a generated SQLite register.
//
//   analytics_pages_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_analyticsbench_100k.db in the temporary folder ($TMPDIR, else /tmp)
// by gen_register (found beside this program).
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api/app/server.h"
#include "api/http/config.h"
#include "api/store/store.h"
#include "bench/support/page_bench.h"
#include "bench/support/page_timing.h"
#include "client/net/api.h"
#include "client/pages/dashboard_page.h"
#include "client/pages/screen_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using AnalyticsBenchClock = std::chrono::steady_clock;

namespace {

constexpr int kAnalyticsBenchResidents = 100000;

}  // namespace

int main(int argc, char** argv) {
  const auto args = helin::bench::page_bench_args(argc, argv, "helin_analyticsbench_100k.db", 10, kAnalyticsBenchResidents);
  if (!args) return 1;
  const std::string& reg = args->register_path;
  const int runs = args->runs;
  const fs::path home = helin::bench::private_client_home("helin_analyticsbench");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::LoopbackApiServer server(helin::bench::bench_sqlite_config(reg, home));
    if (!helin::bench::sign_in_first_admin(server)) return 1;

    using namespace helin::client;
    const auto main_page = helin::bench::open_admin_main_page();
    MainPage& main = *main_page;
    main.show_kind("dashboard");
    auto* dash = dynamic_cast<DashboardPage*>(main.page("dashboard"));
    if (!dash || !helin::bench::time_until_signal(*dash, &DashboardPage::loaded, [] {})) {
      std::fprintf(stderr, "the dashboard did not open and load\n");
      return 1;
    }
    main.show_kind("screen");
    auto* screen_page = dynamic_cast<ScreenPage*>(main.page("screen"));
    if (!screen_page) {
      std::fprintf(stderr, "the screen page did not open\n");
      return 1;
    }
    // Each page run is followed by the same request made alone, so both
    // see the same load of the machine.
    auto request_ms = [](const std::string& path) {
      const auto t0 = AnalyticsBenchClock::now();
      api().get(path);
      return std::chrono::duration<double, std::milli>(AnalyticsBenchClock::now() - t0).count();
    };
    std::vector<double> dash_ms, dash_req, screen_ms, screen_req;
    for (int r = 0; r <= runs && !code; ++r) {
      const auto t = helin::bench::time_until_signal(*dash, &DashboardPage::loaded, [dash] { dash->load_dashboard(); });
      if (!t) code = 1;
      const double alone = request_ms("/api/dashboard");
      if (t && r > 0) {
        dash_ms.push_back(*t);
        dash_req.push_back(alone);
      }
    }
    for (int r = 0; r <= runs && !code; ++r) {
      // The window is made inside the timed start, so its first refresh is timed whole.
      AnalyticsScreen* screen = nullptr;
      const auto t0 = AnalyticsBenchClock::now();
      screen = screen_page->open_analytics_screen();
      const auto rest = helin::bench::time_until_signal(*screen, &AnalyticsScreen::refreshed, [] {});
      const double t = std::chrono::duration<double, std::milli>(AnalyticsBenchClock::now() - t0).count();
      screen->close();
      if (!rest) code = 1;
      const double alone = request_ms("/api/screen");
      if (rest && r > 0) {
        screen_ms.push_back(t);
        screen_req.push_back(alone);
      }
    }
    if (code) {
      std::fprintf(stderr, "a load did not finish within 30 s\n");
    } else {
      std::printf("register %s, %d runs each (medians, ms)\n", reg.c_str(), runs);
      std::printf("%-28s %8s %8s %6s\n", "", "drawn", "request", "ratio");
      const double d = helin::bench::percentile(dash_ms, 0.5), dr = helin::bench::percentile(dash_req, 0.5);
      const double s = helin::bench::percentile(screen_ms, 0.5), sr = helin::bench::percentile(screen_req, 0.5);
      std::printf("%-28s %8.1f %8.1f %6.2f\n", "dashboard: loader to drawn", d, dr, d / dr);
      std::printf("%-28s %8.1f %8.1f %6.2f\n", "screen: first refresh", s, sr, s / sr);
    }
  }
  fs::remove_all(home);
  return code;
}
