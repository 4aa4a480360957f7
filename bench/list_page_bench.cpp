// A residents page of 200 rows from click to rows shown, at a register of
// 100,000 residents: the real list page, offscreen, against the real API
// server on a loopback port over a generated SQLite register.
//
//   list_page_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_listbench_100k.db in the temporary folder ($TMPDIR, else /tmp) by
// gen_register (found beside this program).
// Each run starts the load the query button starts and ends when the page
// reports all its rows inserted (the rows go in by groups, a tick apart).
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api/app/server.h"
#include "api/http/config.h"
#include "api/security/tokens.h"
#include "api/store/store.h"
#include "bench/support/page_timing.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDefaultRegisterName = "helin_listbench_100k.db";
constexpr int kResidents = 100000;

// The API server of the benchmark, serving on a loopback port on a thread.
class LoopbackServer {
 public:
  explicit LoopbackServer(helin::Config config) : server_(helin::build_server(std::move(config))) {
    port_ = server_->app.bind_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->app.run(); });
    server_->app.wait_until_ready();
  }
  ~LoopbackServer() {
    server_->app.stop();
    thread_.join();
  }
  helin::Services& services() { return server_->services; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<helin::ApiServer> server_;
  std::thread thread_;
  int port_ = -1;
};

// Makes the register with gen_register when the file is not there yet.
bool ensure_register(const std::string& path, const char* argv0) {
  if (fs::exists(path)) return true;
  const fs::path gen = fs::absolute(argv0).parent_path() / "gen_register";
  const std::string cmd = "'" + gen.string() + "' --sqlite '" + path + "' --residents " + std::to_string(kResidents);
  std::fprintf(stderr, "generating the register: %s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) {
    fs::remove(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reg = (fs::temp_directory_path() / kDefaultRegisterName).string();
  int runs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--register") reg = argv[i + 1];
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!ensure_register(reg, argv[0])) {
    std::fprintf(stderr, "cannot generate the register %s\n", reg.c_str());
    return 1;
  }

  // The page may write the user's settings: keep them in a private folder.
  const fs::path home = fs::temp_directory_path() / ("helin_listbench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::Config config = helin::Config::from_env();
    config.db_mode = "sqlite";
    config.standalone = true;
    config.sqlite_path = reg;
    config.upload_dir = (home / "uploads").string();
    config.backup_dir = (home / "backups").string();
    LoopbackServer server(config);

    // Signed in as the register's administrator.
    helin::Json admin = helin::with_db(server.services().db, [](helin::Cursor& cur) {
      return cur.execute("SELECT id, username, role FROM users WHERE role = %s ORDER BY id LIMIT 1", {"admin"})
          .fetchone()
          .value_or(helin::Json());
    });
    if (admin.is_null()) {
      std::fprintf(stderr, "the register has no administrator\n");
      return 1;
    }
    helin::client::api().set_base(server.url());
    helin::client::api().set_token(create_token(server.services(), admin));

    using namespace helin::client;
    if (C.empty()) apply_theme_to(C);
    MainPage main(nullptr, Record{{"role", "admin"}, {"is_reimburse_clerk", 0}});
    main.resize(1280, 780);
    main.show();
    // Opening the page starts its first load (its reply comes through the
    // event loop, so the signal cannot pass before the wait): let it finish.
    main.show_kind("residents");
    ListPage* page = main.list_page("residents");
    if (!page || !helin::bench::time_until_signal(*page, &helin::client::ListPage::loaded, [] {})) {
      std::fprintf(stderr, "the residents page did not open and load\n");
      return 1;
    }

    std::printf("register %s, %d runs per page (after one warm-up each)\n", reg.c_str(), runs);
    // "request" is the same GET made straight through the client's API
    // object: server plus transfer plus parsing, without the page's own work.
    std::printf("%-6s %-8s %8s %8s %8s %8s %8s %8s\n", "page", "timing", "median", "p90", "max", "records", "tbl rows",
                "total");
    for (const int page_no : {1, 50}) {
      std::vector<double> ms;
      for (int r = 0; r <= runs; ++r) {
        const auto t = helin::bench::time_until_signal(*page, &helin::client::ListPage::loaded, [&] { page->load(std::nullopt, page_no); });
        if (!t) {
          std::fprintf(stderr, "page %d: no load finished within 30 s\n", page_no);
          code = 1;
          break;
        }
        if (r > 0) ms.push_back(*t);
      }
      if (ms.empty()) continue;
      const int rows = page->tree()->topLevelItemCount();
      const size_t records = page->last_items().size();
      const long long total = page->list_total().value_or(0);
      std::printf("%-6d %-8s %8.1f %8.1f %8.1f %8zu %8d %8lld\n", page_no, "shown", helin::bench::percentile(ms, 0.5),
                  helin::bench::percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()), records, rows, total);
      Record params = page->_filter_params();
      std::vector<double> req;
      for (int r = 0; r <= runs; ++r) {
        const auto t0 = Clock::now();
        api().get("/api/residents", params);
        if (r > 0) req.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::printf("%-6d %-8s %8.1f %8.1f %8.1f\n", page_no, "request", helin::bench::percentile(req, 0.5), helin::bench::percentile(req, 0.9),
                  *std::max_element(req.begin(), req.end()));
      if (page->last_items().size() != 200) {
        std::fprintf(stderr, "page %d held %zu records, not 200\n", page_no, page->last_items().size());
        code = 1;
      }
    }
  }
  fs::remove_all(home);
  return code;
}
