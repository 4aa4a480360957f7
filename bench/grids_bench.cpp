// The grid list with this month's figures of every grid (GET /api/grids) on a
// register of 100,000 residents with 24 grids, against the floor it is held
// to: one count of the live, living residents over an index on
// (deleted_at, life_status), measured in the same run on the same register.
// SQLite always; MariaDB beside it when HELIN_TEST_MYSQL_HOST/_PORT/_USER/
// _PASSWORD name a server (as scripts/mariadb-test-server.sh prints them).
//
//   build/bin/grids_bench [--benchmark_repetitions=5 ...]
//
// The registers are made by gen_register (found beside this program) in a
// fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an SQLite register
// to use instead (a copy is worked on). The MySQL database is made and
// dropped by the run.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/app/server.h"
#include "api/register/grid_stats.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kResidents = 100000;
constexpr const char* kLiveLiving =
    "SELECT COUNT(*) AS n FROM residents WHERE deleted_at IS NULL AND life_status = %s";

fs::path program_dir;

void run_or_die(const std::string& cmd) {
  std::fprintf(stderr, "%s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "grids_bench: the command failed\n");
    std::exit(1);
  }
}

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

std::optional<helin::MysqlSettings> mysql_settings() {
  const char* host = std::getenv("HELIN_TEST_MYSQL_HOST");
  if (!host || !*host) return std::nullopt;
  helin::MysqlSettings m;
  m.host = host;
  m.port = std::atoi(std::getenv("HELIN_TEST_MYSQL_PORT") ? std::getenv("HELIN_TEST_MYSQL_PORT") : "3306");
  m.user = std::getenv("HELIN_TEST_MYSQL_USER") ? std::getenv("HELIN_TEST_MYSQL_USER") : "root";
  m.password = std::getenv("HELIN_TEST_MYSQL_PASSWORD") ? std::getenv("HELIN_TEST_MYSQL_PASSWORD") : "";
  return m;
}

// One register with this server on a loopback port, and a connection of its
// own for the floor's count.
struct Register {
  helin::Config config;
  std::unique_ptr<helin::ApiServer> server;
  std::thread thread;
  int port = -1;
  std::string admin;
  std::unique_ptr<helin::Connection> floor;

  void start() {
    config.jwt_secret = "bench-secret-0123456789";
    server = helin::build_server(config);
    admin = server->services.create_token({{"id", 1}, {"username", "admin"}, {"role", "admin"}});
    port = server->app.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
    floor = server->services.db();
  }
  ~Register() {
    floor.reset();
    if (server) {
      server->app.stop();
      thread.join();
    }
  }
};

struct Work {
  fs::path dir;
  Work() {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp && *tmp ? tmp : fs::temp_directory_path().string()) /
          ("helin-grids-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Work() { fs::remove_all(dir); }
};

Work& work() {
  static Work w;
  return w;
}

Register& sqlite_register() {
  static std::unique_ptr<Register> r = [] {
    auto out = std::make_unique<Register>();
    std::string path = (work().dir / "helin.db").string();
    if (const char* given = std::getenv("HELIN_BENCH_REGISTER"); given && *given) {
      fs::copy_file(given, path);
    } else {
      run_or_die(shell_quoted((program_dir / "gen_register").string()) + " --sqlite " + shell_quoted(path) + " --residents " +
                 std::to_string(kResidents));
    }
    {
      auto conn = helin::sqlite_connect(path);
      conn->cursor().execute("CREATE INDEX IF NOT EXISTS bench_live_living ON residents (deleted_at, life_status)");
      conn->commit();
    }
    helin::sqlite_checkpoint(path);
    out->config.db_mode = "sqlite";
    out->config.standalone = true;
    out->config.sqlite_path = path;
    return out;
  }();
  if (!r->server) r->start();
  return *r;
}

struct MysqlDatabase {
  helin::MysqlSettings settings;
  ~MysqlDatabase() {
    if (settings.database.empty()) return;
    helin::MysqlSettings admin = settings;
    admin.database = "";
    try {
      auto conn = helin::mysql_connect(admin);
      conn->cursor().execute("DROP DATABASE IF EXISTS `" + settings.database + "`");
      conn->commit();
    } catch (...) {
    }
  }
};

Register* mysql_register() {
  static MysqlDatabase db;
  static std::unique_ptr<Register> r = []() -> std::unique_ptr<Register> {
    auto m = mysql_settings();
    if (!m) return nullptr;
    std::string name = "helin_grids_bench_" + std::to_string(::getpid());
    {
      helin::MysqlSettings admin = *m;
      admin.database = "";
      auto conn = helin::mysql_connect(admin);
      conn->cursor().execute("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
      conn->commit();
    }
    m->database = name;
    db.settings = *m;
    {
      std::ifstream in(helin::find_schema_file(), std::ios::binary);
      std::ostringstream script;
      script << in.rdbuf();
      auto conn = helin::mysql_connect(*m);
      for (const std::string& stmt : helin::split_statements(script.str())) conn->cursor().execute(stmt);
      conn->cursor().execute("INSERT INTO users (id, username, password_hash, display_name, role, status) "
                             "VALUES (1, 'admin', '', '管理员', 'admin', 1)");
      conn->commit();
    }
    run_or_die(shell_quoted((program_dir / "gen_register").string()) + " --mysql " +
               shell_quoted(m->host + ":" + std::to_string(m->port) + ":" + m->user + ":" + m->password + ":" + name) +
               " --residents " + std::to_string(kResidents));
    {
      auto conn = helin::mysql_connect(*m);
      conn->cursor().execute("CREATE INDEX bench_live_living ON residents (deleted_at, life_status)");
      conn->cursor().execute("ANALYZE TABLE residents, households, houses, visit_records, disputes");
      conn->commit();
    }
    auto out = std::make_unique<Register>();
    out->config.db_mode = "mysql";
    out->config.standalone = false;
    out->config.mysql = *m;
    return out;
  }();
  if (r && !r->server) r->start();
  return r.get();
}

void grid_list(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  httplib::Client client("127.0.0.1", reg->port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120, 0);  // the first request adds the figures' indexes
  httplib::Headers h = {{"Authorization", "Bearer " + reg->admin}};
  size_t grids = 0;
  for (auto _ : state) {
    auto res = client.Get("/api/grids", h);
    if (!res || res->status != 200) {
      std::string why = !res ? httplib::to_string(res.error()) : std::to_string(res->status) + " " + res->body;
      state.SkipWithError(("GET /api/grids failed: " + why).c_str());
      return;
    }
    grids = nlohmann::json::parse(res->body)["items"].size();
  }
  state.counters["grids"] = static_cast<double>(grids);
}

void live_living_count(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  helin::Cursor& cur = reg->floor->cursor();
  std::int64_t n = 0;
  for (auto _ : state) n = helin::as_int(cur.execute(kLiveLiving, {"在世"}).fetchone()->at("n"));
  // An open MySQL transaction would hold its metadata locks against the
  // server's schema step.
  reg->floor->rollback();
  state.counters["residents"] = static_cast<double>(n);
}

// The figures alone, on the same open connection as the count.
void grid_figures(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  helin::Cursor& cur = reg->floor->cursor();
  auto grids = cur.execute("SELECT id, buildings FROM grids ORDER BY id").fetchall();
  auto lists = helin::grid_building_lists(cur, grids);
  std::string month = helin::month_start_of(reg->server->services.clock.today());
  std::int64_t households = 0;
  for (auto _ : state) {
    households = 0;
    for (const auto& [gid, s] : helin::grid_statistics(cur, lists, month)) households += s.households;
  }
  reg->floor->rollback();
  state.counters["households"] = static_cast<double>(households);
}

void BM_SqliteGridFigures(benchmark::State& s) { grid_figures(s, &sqlite_register()); }
void BM_MysqlGridFigures(benchmark::State& s) { grid_figures(s, mysql_register()); }
void BM_SqliteGridList(benchmark::State& s) { grid_list(s, &sqlite_register()); }
// The count as a request runs its statements: on a connection of its own.
void fresh_live_living_count(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    n = helin::with_db(reg->server->services.db, [](helin::Cursor& cur) {
      return helin::as_int(cur.execute(kLiveLiving, {"在世"}).fetchone()->at("n"));
    });
  }
  state.counters["residents"] = static_cast<double>(n);
}

void BM_SqliteLiveLivingCount(benchmark::State& s) { live_living_count(s, &sqlite_register()); }
void BM_MysqlGridList(benchmark::State& s) { grid_list(s, mysql_register()); }
void BM_MysqlLiveLivingCount(benchmark::State& s) { live_living_count(s, mysql_register()); }
void BM_SqliteFreshLiveLivingCount(benchmark::State& s) { fresh_live_living_count(s, &sqlite_register()); }
void BM_MysqlFreshLiveLivingCount(benchmark::State& s) { fresh_live_living_count(s, mysql_register()); }

BENCHMARK(BM_SqliteLiveLivingCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SqliteFreshLiveLivingCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SqliteGridFigures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SqliteGridList)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlLiveLivingCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlFreshLiveLivingCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlGridFigures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlGridList)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  program_dir = fs::absolute(argv[0]).parent_path();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
