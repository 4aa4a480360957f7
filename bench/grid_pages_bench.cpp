// The grids page at a register of 100,000 residents with 24 grids: from the
// loader call to the grid rows shown, and from a grid's selection to its
// households shown, each beside the same request made alone through the
// client's API object. The real page, offscreen, against the real API
// server on a loopback port over a generated SQLite register.
//
//   grid_pages_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_gridbench_100k.db in the temporary folder ($TMPDIR, else /tmp) by
// gen_register (found beside this program).
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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
#include "client/pages/grids_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr int kGridBenchResidents = 100000;

}  // namespace

int main(int argc, char** argv) {
  const auto args = helin::bench::page_bench_args(argc, argv, "helin_gridbench_100k.db", 20, kGridBenchResidents);
  if (!args) return 1;
  const std::string& reg = args->register_path;
  const int runs = args->runs;
  const fs::path home = helin::bench::private_client_home("helin_gridbench");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::LoopbackApiServer server(helin::bench::bench_sqlite_config(reg, home));
    if (!helin::bench::sign_in_first_admin(server)) return 1;

    using namespace helin::client;
    const auto main_page = helin::bench::open_admin_main_page();
    MainPage& main = *main_page;
    main.show_kind("grids");
    auto* page = dynamic_cast<GridsPage*>(main.page("grids"));
    if (!page || !helin::bench::time_until_signal(*page, &GridsPage::grids_loaded, [] {})) {
      std::fprintf(stderr, "the grids page did not open and load\n");
      return 1;
    }
    // Each page run is followed by the same request made alone, so both
    // see the same load of the machine.
    auto request_ms = [](const std::string& path, const Record& params) {
      const auto t0 = BenchClock::now();
      api().get(path, params);
      return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
    };
    std::vector<double> grids_ms, grids_req, hh_ms, hh_req;
    for (int r = 0; r <= runs && !code; ++r) {
      const auto t = helin::bench::time_until_signal(*page, &GridsPage::grids_loaded, [page] { page->load_grids(); });
      if (!t) code = 1;
      const double alone = request_ms("/api/grids", {{"mine", "false"}});
      if (t && r > 0) {
        grids_ms.push_back(*t);
        grids_req.push_back(alone);
      }
    }
    QTreeWidget* grids = page->tree_grids();
    const int grid_rows = grids->topLevelItemCount();
    if (grid_rows == 0) code = 1;
    for (int r = 0; r <= runs && !code; ++r) {
      QTreeWidgetItem* item = grids->topLevelItem(r % grid_rows);
      const auto t = helin::bench::time_until_signal(*page, &GridsPage::households_loaded, [grids, item] {
        grids->clearSelection();
        item->setSelected(true);
      });
      if (!t) code = 1;
      const double alone = request_ms("/api/grids/" + item->data(0, Qt::UserRole).toString().toStdString() +
                                          "/households",
                                      {{"page", 1}, {"page_size", 200}});
      if (t && r > 0) {
        hh_ms.push_back(*t);
        hh_req.push_back(alone);
      }
    }
    if (code) {
      std::fprintf(stderr, "a load did not finish within 30 s\n");
    } else {
      std::printf("register %s, %d grids, %d runs each (medians, ms)\n", reg.c_str(), grid_rows, runs);
      std::printf("%-22s %8s %8s %6s\n", "", "shown", "request", "ratio");
      const double g = helin::bench::percentile(grids_ms, 0.5), gr = helin::bench::percentile(grids_req, 0.5);
      const double h = helin::bench::percentile(hh_ms, 0.5), hr = helin::bench::percentile(hh_req, 0.5);
      std::printf("%-22s %8.1f %8.1f %6.2f\n", "grids: load to rows", g, gr, g / gr);
      std::printf("%-22s %8.1f %8.1f %6.2f\n", "households: selection", h, hr, h / hr);
    }
  }
  fs::remove_all(home);
  return code;
}
