// The house map window on a 100,000-resident register whose houses are all
// placed (so both caps of the map route hold: 3,000 placed houses first,
// then 5,000 houses): from opening to the full list and all 200 markers
// shown, against the two map requests made one after the other through the
// client's API object; and one filter keystroke redrawn, against one full
// map request. The real window, offscreen, against the real API server on
// a loopback port; no tile service (the tile addresses point at a closed
// port), so the pictures take no part.
//
//   house_map_bench [--runs N]
//
// The register is made by gen_register (found beside this program) in a
// fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an SQLite register
// to use instead (a copy is worked on).
#include <QApplication>
#include <QLineEdit>
#include <QTcpServer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_register.h"
#include "bench/support/page_timing.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/map/house_map_window.h"
#include "client/map/slippy_map.h"
#include "client/net/api.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const helin::bench::RegisterRecipe kRecipe{"house_map_bench", 100000, " --with-positions", "residents, households, houses"};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs the event loop until `done`; false after 30 s.
bool run_until(const std::function<bool()>& done) {
  const auto t0 = Clock::now();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (ms_since(t0) > 30000) return false;
  }
  return true;
}

size_t house_markers(const helin::client::HouseMapWindow& win) {
  size_t n = 0;
  for (const auto& [key, m] : win.map()->markers()) n += !m.office;
  return n;
}

helin::client::HouseMapWindow* newest_window() {
  helin::client::HouseMapWindow* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* win = qobject_cast<helin::client::HouseMapWindow*>(w); win && win->isVisible()) found = win;
  return found;
}

void print_row(const char* name, const std::vector<double>& v) {
  std::printf("%-22s %8.1f %8.1f %8.1f\n", name, helin::bench::percentile(v, 0.5), helin::bench::percentile(v, 0.9),
              *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());

  // The window keeps its tile store in the user's settings folder: a private one.
  const fs::path home = fs::temp_directory_path() / ("helin_housemapbench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  int code = 0;
  {
    using namespace helin::client;
    helin::bench::BenchRegister& reg = helin::bench::sqlite_register(kRecipe);
    api().set_base("http://127.0.0.1:" + std::to_string(reg.port));
    api().set_token(reg.admin);
    // A port that was free a moment ago: every tile fetch fails at once.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const std::string closed = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    save_settings({{"tile_amap_url", closed + "/appmaptile?style=6&x={x}&y={y}&z={z}"},
                   {"tile_esri_url", closed + "/tile/{z}/{y}/{x}"},
                   {"tile_google_url", closed + "/vt/x={x}&y={y}&z={z}"}});
    if (C.empty()) apply_theme_to(C);
    const auto font = [](int size, const char* weight) { return _font(size, weight); };

    std::vector<double> opened, requests, keystroke, full_request;
    size_t listed = 0, markers = 0;
    for (int r = 0; r <= runs; ++r) {
      const auto t0 = Clock::now();
      open_house_map(nullptr, api(), true, true, C, font, Record{{"village_name", "青禾村"}});
      HouseMapWindow* win = newest_window();
      if (!win || !run_until([&] { return win->full_lists_done() >= 1 && !win->placing() && house_markers(*win) > 0; })) {
        std::fprintf(stderr, "the map did not open with its list and markers within 30 s\n");
        return 1;
      }
      const double open_ms = ms_since(t0);
      listed = win->list_labels().size();
      markers = house_markers(*win);

      // One keystroke: the list redrawn with the new filter text.
      const auto k0 = Clock::now();
      win->filter_entry()->setText(r % 2 ? "2" : "1");
      QCoreApplication::processEvents();
      const double key_ms = ms_since(k0);
      win->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

      const auto q0 = Clock::now();
      api().get("/api/houses/map", {{"marked_only", "1"}});
      const auto q1 = Clock::now();
      api().get("/api/houses/map");
      const double both_ms = ms_since(q0);
      const double full_ms = ms_since(q1);
      if (r == 0) continue;  // warm-up
      opened.push_back(open_ms);
      keystroke.push_back(key_ms);
      requests.push_back(both_ms);
      full_request.push_back(full_ms);
    }
    std::printf("%zu houses listed, %zu markers; %d runs each (after one warm-up)\n", listed, markers, runs);
    std::printf("%-22s %8s %8s %8s\n", "timing (ms)", "median", "p90", "max");
    print_row("open to list+markers", opened);
    print_row("both map requests", requests);
    print_row("filter keystroke", keystroke);
    print_row("full map request", full_request);
    const double open_ratio = helin::bench::percentile(opened, 0.5) / helin::bench::percentile(requests, 0.5);
    const double key_ratio = helin::bench::percentile(keystroke, 0.5) / helin::bench::percentile(full_request, 0.5);
    std::printf("open / both requests (medians): %.2f (aim: at most 2)\n", open_ratio);
    std::printf("keystroke / full request (medians): %.2f (aim: at most 1)\n", key_ratio);
    if (listed != 5000 || markers != 200) {
      std::fprintf(stderr, "expected 5000 houses listed and 200 markers\n");
      code = 1;
    }
  }
  fs::remove_all(home);
  return code;
}
