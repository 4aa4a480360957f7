// The farm-subsidy page from "查询" to all lines shown, for the first group
// of the farm register of a 100,000-resident village (800 plots, about
// 1,200 lines): the real page, offscreen, against the real API server on a
// loopback port, beside the same request made alone through the client's
// API object (server, transfer and parsing, without the page's own work).
//
//   farm_page_bench [--runs N]
//
// The register is made by gen_register (found beside this program) in a
// fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an SQLite register
// to use instead (a copy is worked on).
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/farm_register.h"
#include "bench/support/page_timing.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/net/api.h"
#include "client/pages/farm_subsidy_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const helin::bench::RegisterRecipe kRecipe{"farm_page_bench", 100000, "", "residents, households, houses"};

// From `start` until the page reports a finished load, in milliseconds.
std::optional<double> time_farm_load(helin::client::FarmSubsidyPage& page, const std::function<void()>& start) {
  return helin::bench::time_until_signal(page, &helin::client::FarmSubsidyPage::loaded, start);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());

  // The page may write the user's settings: keep them in a private folder.
  const fs::path home = fs::temp_directory_path() / ("helin_farmpagebench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::FarmRegister& farm = helin::bench::farm_register(kRecipe);
    helin::client::api().set_base("http://127.0.0.1:" + std::to_string(farm.reg->port));
    helin::client::api().set_token(farm.reg->admin);

    using namespace helin::client;
    if (C.empty()) apply_theme_to(C);
    MainPage main(nullptr, Record{{"role", "admin"}, {"is_reimburse_clerk", 0}});
    main.resize(1280, 780);
    main.show();
    // Opening the page starts its first load, of the first group.
    main.show_kind("farm_subsidy");
    auto* page = dynamic_cast<FarmSubsidyPage*>(main.page("farm_subsidy"));
    if (!page || !time_farm_load(*page, [] {})) {
      std::fprintf(stderr, "the farm page did not open and load\n");
      return 1;
    }
    auto* query = page->findChild<QPushButton*>("farm_query");
    std::vector<double> shown;
    for (int r = 0; r <= runs; ++r) {
      const auto t = time_farm_load(*page, [&] { query->click(); });
      if (!t) {
        std::fprintf(stderr, "no load finished within 30 s\n");
        return 1;
      }
      if (r > 0) shown.push_back(*t);
    }
    const Record params = page->_farm_filter_params();
    std::vector<double> req;
    for (int r = 0; r <= runs; ++r) {
      const auto t0 = Clock::now();
      api().get("/api/farm/plots", params);
      if (r > 0) req.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const int lines = page->tree_farm_subsidy()->topLevelItemCount();
    const size_t plots = page->_farm_items().size();
    std::printf("group %s: %zu plots, %d lines; %d runs each (after one warm-up)\n",
                page->group_box()->currentText().toStdString().c_str(), plots, lines, runs);
    std::printf("%-8s %8s %8s %8s\n", "timing", "median", "p90", "max");
    std::printf("%-8s %8.1f %8.1f %8.1f\n", "shown", helin::bench::percentile(shown, 0.5), helin::bench::percentile(shown, 0.9),
                *std::max_element(shown.begin(), shown.end()));
    std::printf("%-8s %8.1f %8.1f %8.1f\n", "request", helin::bench::percentile(req, 0.5), helin::bench::percentile(req, 0.9),
                *std::max_element(req.begin(), req.end()));
    std::printf("shown / request (medians): %.2f\n", helin::bench::percentile(shown, 0.5) / helin::bench::percentile(req, 0.5));
    if (plots != 800) {
      std::fprintf(stderr, "the page held %zu plots, not 800\n", plots);
      code = 1;
    }
  }
  fs::remove_all(home);
  return code;
}
