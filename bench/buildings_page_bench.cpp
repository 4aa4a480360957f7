// The buildings page at a register of 100,000 residents: from the loader
// call to the whole tree shown, beside the tree request made alone through
// the client's API object. The real page, offscreen, against the real API
// server on a loopback port over a generated SQLite register.
//
//   buildings_page_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_buildingsbench_100k.db in the temporary folder ($TMPDIR, else /tmp)
// by gen_register (found beside this program).
#include <QApplication>
#include <QTreeWidget>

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
#include "client/pages/buildings_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr int kBuildingsBenchResidents = 100000;

}  // namespace

int main(int argc, char** argv) {
  const auto args = helin::bench::page_bench_args(argc, argv, "helin_buildingsbench_100k.db", 10, kBuildingsBenchResidents);
  if (!args) return 1;
  const std::string& reg = args->register_path;
  const int runs = args->runs;
  const fs::path home = helin::bench::private_client_home("helin_buildingsbench");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::LoopbackApiServer server(helin::bench::bench_sqlite_config(reg, home));
    if (!helin::bench::sign_in_first_admin(server)) return 1;

    using namespace helin::client;
    const auto main_page = helin::bench::open_admin_main_page();
    MainPage& main = *main_page;
    main.show_kind("buildings");
    auto* page = dynamic_cast<BuildingsPage*>(main.page("buildings"));
    if (!page || !helin::bench::time_until_signal(*page, &BuildingsPage::loaded, [] {})) {
      std::fprintf(stderr, "the buildings page did not open and load\n");
      return 1;
    }
    // Each page run is followed by the same request made alone, so both
    // see the same load of the machine.
    std::vector<double> shown_ms, request_ms;
    for (int r = 0; r <= runs && !code; ++r) {
      const auto t = helin::bench::time_until_signal(*page, &BuildingsPage::loaded, [page] { page->load_buildings(); });
      if (!t) code = 1;
      const auto t0 = BenchClock::now();
      api().get("/api/buildings/tree");
      const double alone = std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
      if (t && r > 0) {
        shown_ms.push_back(*t);
        request_ms.push_back(alone);
      }
    }
    if (code) {
      std::fprintf(stderr, "a load did not finish within 30 s\n");
    } else {
      std::printf("register %s, %d buildings, %d runs (medians, ms)\n", reg.c_str(),
                  page->tree_buildings()->topLevelItemCount(), runs);
      std::printf("%-22s %8s %8s %6s\n", "", "shown", "request", "ratio");
      const double s = helin::bench::percentile(shown_ms, 0.5), q = helin::bench::percentile(request_ms, 0.5);
      std::printf("%-22s %8.1f %8.1f %6.2f\n", "tree: load to shown", s, q, s / q);
    }
  }
  fs::remove_all(home);
  return code;
}
