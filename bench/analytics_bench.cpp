// The analytics routes on a register of 100,000 residents (with the death
// and move records of the change history and the two household rosters),
// against the floor B they are held to: one count of the live, living
// residents over an index on (deleted_at, life_status), measured in the same
// run on the same register, on a connection of its own as a request opens
// one. Beside the routes, the plain reads their work rests on: the
// duplicate search's one read of the live residents and the population
// report's read of the living ones. SQLite always; MariaDB beside it when
// HELIN_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD name a server.
//
//   build/bin/analytics_bench [--benchmark_repetitions=3 ...]
//
// The registers are made by gen_register --with-changes (found beside this
// program) in a fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an
// SQLite register to use instead (a copy is worked on).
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
    std::fprintf(stderr, "analytics_bench: the command failed\n");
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
          ("helin-analytics-bench-" + std::to_string(::getpid()));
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
                 std::to_string(kResidents) + " --with-changes");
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
    std::string name = "helin_analytics_bench_" + std::to_string(::getpid());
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
               " --residents " + std::to_string(kResidents) + " --with-changes");
    {
      auto conn = helin::mysql_connect(*m);
      conn->cursor().execute("CREATE INDEX bench_live_living ON residents (deleted_at, life_status)");
      conn->cursor().execute("ANALYZE TABLE residents, households, houses, visit_records, disputes, change_logs");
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

void route(benchmark::State& state, Register* reg, const char* path) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  httplib::Client client("127.0.0.1", reg->port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(300, 0);
  httplib::Headers h = {{"Authorization", "Bearer " + reg->admin}};
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get(path, h);
    if (!res || res->status != 200) {
      std::string why = !res ? httplib::to_string(res.error()) : std::to_string(res->status) + " " + res->body.substr(0, 200);
      state.SkipWithError((std::string("GET ") + path + " failed: " + why).c_str());
      return;
    }
    bytes = res->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// One statement on a connection of its own, its rows fetched.
void read_rows(benchmark::State& state, Register* reg, const char* sql) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  size_t rows = 0;
  for (auto _ : state)
    rows = helin::with_db(reg->server->services.db, [&](helin::Cursor& cur) { return cur.execute(sql).fetchall().size(); });
  state.counters["rows"] = static_cast<double>(rows);
}

constexpr const char* kFloor =
    "SELECT COUNT(*) AS n FROM residents WHERE deleted_at IS NULL AND life_status = '在世'";
// The duplicate search's input, as the route reads it.
constexpr const char* kDuplicateInput =
    "SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation,"
    " r.household_id, r.life_status, h.household_no, ho.address AS house_address"
    " FROM residents r LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL"
    " LEFT JOIN houses ho ON ho.id = h.house_id AND h.id IS NOT NULL"
    " WHERE r.deleted_at IS NULL ORDER BY r.id";
// The population report's rows.
constexpr const char* kPopulationInput =
    "SELECT r.gender, r.birth_date, r.id_card, ho.building FROM residents r"
    " LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL"
    " LEFT JOIN houses ho ON ho.id = h.house_id AND h.id IS NOT NULL"
    " WHERE r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status = '' OR r.life_status = '在世')";
// The special report's rows, every roster whole.
void special_rows(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  size_t rows = 0;
  for (auto _ : state)
    rows = helin::with_db(reg->server->services.db, [&](helin::Cursor& cur) {
      size_t n = 0;
      for (const char* t : {"veterans", "party_members", "dibao_households", "tekun_households", "disabled_persons"})
        n += cur.execute(std::string("SELECT * FROM ") + t + " ORDER BY id DESC").fetchall().size();
      return n;
    });
  state.counters["rows"] = static_cast<double>(rows);
}

Register* sqlite_reg() { return &sqlite_register(); }

#define ANALYTICS_BENCH(name, fn, ...)                                                        \
  void BM_Sqlite##name(benchmark::State& s) { fn(s, sqlite_reg(), ##__VA_ARGS__); }          \
  void BM_Mysql##name(benchmark::State& s) { fn(s, mysql_register(), ##__VA_ARGS__); }       \
  BENCHMARK(BM_Sqlite##name)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime(); \
  BENCHMARK(BM_Mysql##name)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

ANALYTICS_BENCH(Floor, read_rows, kFloor)
ANALYTICS_BENCH(Stats, route, "/api/stats")
ANALYTICS_BENCH(Dashboard, route, "/api/dashboard")
ANALYTICS_BENCH(Screen, route, "/api/screen")
ANALYTICS_BENCH(Checkup, route, "/api/quality/checkup")
ANALYTICS_BENCH(DuplicateInput, read_rows, kDuplicateInput)
ANALYTICS_BENCH(Duplicates, route, "/api/quality/duplicates")
ANALYTICS_BENCH(PopulationInput, read_rows, kPopulationInput)
ANALYTICS_BENCH(Population, route, "/api/reports/population?group_by=grid")
ANALYTICS_BENCH(SpecialRows, special_rows)
ANALYTICS_BENCH(Special, route, "/api/reports/special")
#undef ANALYTICS_BENCH

}  // namespace

int main(int argc, char** argv) {
  program_dir = fs::absolute(argv[0]).parent_path();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
