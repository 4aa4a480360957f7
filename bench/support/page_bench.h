// What the client page benchmarks share besides their timing
// (page_timing.h): the generated register file they open, a private home
// for the client, the API server on a loopback port, and the
// administrator's sign-in.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include <QtGlobal>

#include "api/app/server.h"
#include "api/security/tokens.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"

namespace helin::bench {

// The API server of `config`, serving on a free loopback port from its own
// thread until destroyed.
class LoopbackApiServer {
 public:
  explicit LoopbackApiServer(helin::Config config) : server_(helin::build_server(std::move(config))) {
    port_ = server_->app.bind_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->app.run(); });
    server_->app.wait_until_ready();
  }
  ~LoopbackApiServer() {
    server_->app.stop();
    thread_.join();
  }
  LoopbackApiServer(const LoopbackApiServer&) = delete;
  LoopbackApiServer& operator=(const LoopbackApiServer&) = delete;

  helin::Services& services() { return server_->services; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<helin::ApiServer> server_;
  std::thread thread_;
  int port_ = -1;
};

// The register file at `path`, generated with `residents` residents by
// gen_register (beside the program `argv0`) unless it exists; false when
// that fails (nothing is left at `path` then).
inline bool generate_register_file(const std::string& path, const char* argv0, int residents) {
  namespace fs = std::filesystem;
  if (fs::exists(path)) return true;
  const fs::path gen = fs::absolute(argv0).parent_path() / "gen_register";
  const std::string cmd = "'" + gen.string() + "' --sqlite '" + path + "' --residents " + std::to_string(residents);
  std::fprintf(stderr, "generating the register: %s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) {
    fs::remove(path);
    return false;
  }
  return true;
}

// A fresh folder named after `name` and the process, made the client's data
// and settings home (XDG_DATA_HOME, XDG_CONFIG_HOME); the offscreen platform
// unless one is set. Before the QApplication is made.
inline std::filesystem::path private_client_home(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return home;
}

// The stand-alone SQLite server's settings on the register `path`, its
// uploads and backups under `home`.
inline helin::Config bench_sqlite_config(const std::string& path, const std::filesystem::path& home) {
  helin::Config config = helin::Config::from_env();
  config.db_mode = "sqlite";
  config.standalone = true;
  config.sqlite_path = path;
  config.upload_dir = (home / "uploads").string();
  config.backup_dir = (home / "backups").string();
  return config;
}

// Points the client's API at `server`, signed in as the register's first
// administrator; false (and a message) when it has none.
inline bool sign_in_first_admin(LoopbackApiServer& server) {
  helin::Json admin = helin::with_db(server.services().db, [](helin::Cursor& cur) {
    return cur.execute("SELECT id, username, role FROM users WHERE role = %s ORDER BY id LIMIT 1", {"admin"})
        .fetchone()
        .value_or(helin::Json());
  });
  if (admin.is_null()) {
    std::fprintf(stderr, "the register has no administrator\n");
    return false;
  }
  helin::client::api().set_base(server.url());
  helin::client::api().set_token(create_token(server.services(), admin));
  return true;
}

// The register file and the number of runs a page benchmark takes from its
// command line (--register PATH, --runs N; `file_name` in the temporary
// folder and `runs` by default), the register generated with `residents`
// residents when missing; nullopt (and a message) when that fails.
struct PageBenchArgs {
  std::string register_path;
  int runs;
};

inline std::optional<PageBenchArgs> page_bench_args(int argc, char** argv, const std::string& file_name, int runs,
                                                    int residents) {
  PageBenchArgs args{(std::filesystem::temp_directory_path() / file_name).string(), runs};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--register") args.register_path = argv[i + 1];
    else if (a == "--runs") args.runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!generate_register_file(args.register_path, argv[0], residents)) {
    std::fprintf(stderr, "cannot generate the register %s\n", args.register_path.c_str());
    return std::nullopt;
  }
  return args;
}

// An administrator's main page at 1280×780, themed and shown, over the API
// that sign_in_first_admin pointed.
inline std::unique_ptr<helin::client::MainPage> open_admin_main_page() {
  using namespace helin::client;
  if (C.empty()) apply_theme_to(C);
  auto main = std::make_unique<MainPage>(nullptr, Record{{"role", "admin"}, {"is_reimburse_clerk", 0}});
  main->resize(1280, 780);
  main->show();
  return main;
}

}  // namespace helin::bench
