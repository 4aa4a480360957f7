// The recycle bin's list over loopback HTTP on a register of 100,000
// residents with 500 households (and their members) and 5,000 residents in
// all in the bin, beside the residents list's first page in the same run:
// the bin, which reads at most 500 records of each kind, should answer
// within the time of that page.
//   build/bin/recycle_bench [--register FILE]
// Without --register the register is generated once into
// /tmp/helin_recyclebench_100k.db by gen_register (found beside this program),
// and kept for later runs; the benchmark works on a copy.
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own, filled by gen_register too.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "api/app/server.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kResidents = 100000;
constexpr int kBinnedHouseholds = 500;
constexpr int kBinnedResidents = 5000;

std::string g_register = "/tmp/helin_recyclebench_100k.db";
std::string g_generator;  // gen_register beside this program

std::optional<helin::MysqlSettings> mysql_settings() {
  const char* host = std::getenv("HELIN_TEST_MYSQL_HOST");
  if (!host || !*host) return std::nullopt;
  helin::MysqlSettings s;
  s.host = host;
  if (const char* p = std::getenv("HELIN_TEST_MYSQL_PORT"); p && *p) s.port = std::atoi(p);
  if (const char* u = std::getenv("HELIN_TEST_MYSQL_USER")) s.user = u;
  if (const char* pw = std::getenv("HELIN_TEST_MYSQL_PASSWORD")) s.password = pw;
  return s;
}

void generate(const std::string& target) {
  const std::string cmd = "'" + g_generator + "' " + target + " --residents " + std::to_string(kResidents) + " >&2";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("gen_register failed: " + cmd);
}

// Puts every 40th household with its live members in the bin, as the
// household delete does (one stamp for both), then residents of live
// households on their own until kBinnedResidents residents are in it. The
// stamps spread over two months, many shared by a household and others.
void fill_bin(helin::Cursor& cur) {
  auto households = cur.execute("SELECT id FROM households ORDER BY id").fetchall();
  auto stamp = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:%02d", 3 + i / 4000 % 2, 1 + i / 150 % 28, i / 7 % 24,
                  i % 60, i * 7 % 60);
    return std::string(buf);
  };
  int n = 0;
  for (size_t i = 0; i < households.size() && n < kBinnedHouseholds; i += 40, ++n) {
    helin::Json hid = households[i]["id"];
    std::string s = stamp(n * 8);
    cur.execute("UPDATE households SET deleted_at = %s WHERE id = %s", {s, hid});
    cur.execute("UPDATE residents SET deleted_at = %s WHERE household_id = %s AND deleted_at IS NULL", {s, hid});
  }
  auto binned = cur.execute("SELECT COUNT(*) AS n FROM residents WHERE deleted_at IS NOT NULL").fetchone();
  std::int64_t have = helin::as_int((*binned)["n"]);
  if (have >= kBinnedResidents) return;
  auto live = cur.execute("SELECT id FROM residents WHERE deleted_at IS NULL ORDER BY id").fetchall();
  const size_t step = live.size() / static_cast<size_t>(kBinnedResidents - have) + 1;
  for (size_t i = 0; i < live.size() && have < kBinnedResidents; i += step, ++have)
    cur.execute("UPDATE residents SET deleted_at = %s WHERE id = %s", {stamp(static_cast<int>(i % 7919)), live[i]["id"]});
}

// One register with its bin filled, served on a free loopback port.
struct Register {
  fs::path dir;
  std::optional<helin::MysqlSettings> mysql;
  std::unique_ptr<helin::ApiServer> server;
  std::thread thread;
  int port = -1;
  std::string bearer;

  explicit Register(helin::StoreKind kind) {
    helin::Config c;
    c.jwt_secret = "bench-secret-0123456789";
    if (kind == helin::StoreKind::sqlite) {
      if (!fs::exists(g_register)) generate("--sqlite '" + g_register + "'");
      dir = fs::temp_directory_path() / ("helin-bench-recycle-" + std::to_string(::getpid()));
      fs::create_directories(dir);
      c.db_mode = "sqlite";
      c.standalone = true;
      c.sqlite_path = (dir / "helin.db").string();
      helin::sqlite_checkpoint(g_register);
      fs::copy_file(g_register, *c.sqlite_path);
    } else {
      mysql = mysql_settings();
      mysql->database = "";
      auto admin = helin::mysql_connect(*mysql);
      mysql->database = "helin_bench_recycle_" + std::to_string(::getpid());
      admin->cursor().execute("CREATE DATABASE `" + mysql->database + "` CHARACTER SET utf8mb4");
      admin->commit();
      c.db_mode = "mysql";
      c.standalone = false;
      c.mysql = *mysql;
      std::ifstream in(helin::find_schema_file(), std::ios::binary);
      std::ostringstream script;
      script << in.rdbuf();
      auto conn = helin::mysql_connect(*mysql);
      for (const auto& st : helin::split_statements(script.str())) conn->cursor().execute(st);
      conn->cursor().execute(
          "INSERT INTO users (username, password_hash, display_name, role, status) VALUES ('admin', '', '管理员', "
          "'admin', 1)");
      conn->commit();
      generate("--mysql '" + mysql->host + ":" + std::to_string(mysql->port) + ":" + mysql->user + ":" +
               mysql->password + ":" + mysql->database + "'");
    }
    server = helin::build_server(c);
    auto& s = server->services;
    helin::Json admin = helin::with_db(s.db, [](helin::Cursor& cur) {
      fill_bin(cur);
      return *cur.execute("SELECT id, username, role FROM users WHERE role = 'admin' ORDER BY id LIMIT 1").fetchone();
    });
    if (kind == helin::StoreKind::sqlite) helin::sqlite_checkpoint(*c.sqlite_path);
    bearer = s.create_token(admin);
    port = server->app.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
  }

  ~Register() {
    server->app.stop();
    thread.join();
    server.reset();
    if (mysql) {
      try {
        helin::MysqlSettings admin = *mysql;
        admin.database = "";
        auto conn = helin::mysql_connect(admin);
        conn->cursor().execute("DROP DATABASE IF EXISTS `" + mysql->database + "`");
        conn->commit();
      } catch (...) {
      }
    }
    if (!dir.empty()) fs::remove_all(dir);
  }
};

Register& reg(helin::StoreKind kind) {
  static std::map<helin::StoreKind, std::unique_ptr<Register>> regs;
  auto& r = regs[kind];
  if (!r) r = std::make_unique<Register>(kind);
  return *r;
}

// CPU seconds of the whole process (server threads included), which a
// crowded machine inflates far less than wall time.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_Get(benchmark::State& state, helin::StoreKind kind, const char* path) {
  Register& r = reg(kind);
  httplib::Client client("127.0.0.1", r.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers h = {{"Authorization", "Bearer " + r.bearer}};
  size_t bytes = 0;
  // Untimed first request: the list routes' schema steps (indexes on a
  // register that lacks them) run once, on the first request after start.
  client.Get(path, h);
  const double cpu = process_cpu_seconds();
  for (auto _ : state) {
    auto res = client.Get(path, h);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes = res->body.size();
  }
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["process_cpu_ms"] =
      (process_cpu_seconds() - cpu) * 1000.0 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void register_runs(helin::StoreKind kind, const std::string& store) {
  struct Run {
    const char* name;
    const char* path;
  } runs[] = {
      // The floor of any signed-in request (token check, user read, one tiny query).
      {"SignedInFloor", "/api/groups/options"},
      // The residents list as the list page asks for it, and the bin as its page does.
      {"ResidentsFirstPage", "/api/residents?page=1&page_size=200"},
      {"RecycleAll200", "/api/recycle?entity_type=all&page_size=200"},
      {"RecycleAllDefault", "/api/recycle"},
      {"RecycleAllLastPage", "/api/recycle?entity_type=all&page=5&page_size=200"},
      {"RecycleHouseholds", "/api/recycle?entity_type=household&page_size=200"},
  };
  for (const Run& run : runs)
    benchmark::RegisterBenchmark((store + "/" + run.name).c_str(), BM_Get, kind, run.path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  g_generator = (fs::absolute(argv[0]).parent_path() / "gen_register").string();
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--register")) g_register = argv[i + 1];
  register_runs(helin::StoreKind::sqlite, "SQLite");
  if (mysql_settings()) register_runs(helin::StoreKind::mysql, "MariaDB");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
