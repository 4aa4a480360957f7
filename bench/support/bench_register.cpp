/*
 * Builds a register database at most once per store and process, serves it from a server inside
 * the same process, and times requests against it. A benchmark sets the program folder first,
 * since the generator is started from there, then asks for a register by recipe. The first call
 * for a store fills the database and starts the server; later calls return the same register even
 * if their recipe differs. The timing functions then send requests with an administrator's token
 * made at the start. Function-local statics own the registers, so servers stop and temporary data
 * goes when the process exits.
 */
#include "bench/support/bench_register.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "api/security/tokens.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace helin::bench {

namespace fs = std::filesystem;

namespace {


fs::path program_dir;
// Set on each call for a register and read by the helpers here, which take no recipe of their own.
RegisterRecipe recipe_of_run;

void run_or_die(const std::string& cmd) {
  std::fprintf(stderr, "%s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "%s: the command failed\n", recipe_of_run.program.c_str());
    // exit() still destroys the statics already made, so the work folder and a database made by
    // this run are removed after a failed command too.
    std::exit(1);
  }
}

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

// The host alone decides whether MariaDB is used: unset or empty gives nullopt. Port, user and
// password fall back to 3306, root and none when unset, and the callers fill in the database.
std::optional<MysqlSettings> mysql_settings() {
  const char* host = std::getenv("HELIN_TEST_MYSQL_HOST");
  if (!host || !*host) return std::nullopt;
  MysqlSettings m;
  m.host = host;
  m.port = std::atoi(std::getenv("HELIN_TEST_MYSQL_PORT") ? std::getenv("HELIN_TEST_MYSQL_PORT") : "3306");
  m.user = std::getenv("HELIN_TEST_MYSQL_USER") ? std::getenv("HELIN_TEST_MYSQL_USER") : "root";
  m.password = std::getenv("HELIN_TEST_MYSQL_PASSWORD") ? std::getenv("HELIN_TEST_MYSQL_PASSWORD") : "";
  return m;
}

struct Work {
  fs::path dir;
  Work() {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp && *tmp ? tmp : fs::temp_directory_path().string()) /
          ("helin-" + recipe_of_run.program + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Work() { fs::remove_all(dir); }
};

// Made on first use, not before main, because the folder's name needs the program name from
// recipe_of_run.
Work& work() {
  static Work w;
  return w;
}

}  // namespace

BenchRegister& sqlite_register(const RegisterRecipe& recipe) {
  recipe_of_run = recipe;
  static std::unique_ptr<BenchRegister> r = [] {
    auto out = std::make_unique<BenchRegister>();
    // This call finishes making the work folder before r is complete. Statics are destroyed in
    // reverse order, so the server stops before its folder is removed.
    std::string path = (work().dir / "helin.db").string();
    if (const char* given = std::getenv("HELIN_BENCH_REGISTER"); given && *given) {
      // The index added below and whatever the server writes go to the copy, and the given file
      // stays as it was.
      fs::copy_file(given, path);
    } else {
      run_or_die(shell_quoted((program_dir / "gen_register").string()) + " --sqlite " + shell_quoted(path) + " --residents " +
                 std::to_string(recipe_of_run.residents) + recipe_of_run.generator_options);
    }
    {
      auto conn = sqlite_connect(path);
      conn->cursor().execute("CREATE INDEX IF NOT EXISTS bench_live_living ON residents (deleted_at, life_status)");
      conn->commit();
    }
    sqlite_checkpoint(path);
    out->config.db_mode = "sqlite";
    out->config.standalone = true;
    out->config.sqlite_path = path;
    return out;
  }();
  // Only the first call finds no server; later ones return the running register.
  if (!r->server) r->start();
  return *r;
}

namespace {

// Drops the run's own database at exit. Its settings are filled only on the path that creates a
// database, so a kept one is never entered here.
struct MysqlDatabase {
  MysqlSettings settings;
  ~MysqlDatabase() {
    if (settings.database.empty()) return;
    MysqlSettings admin = settings;
    admin.database = "";
    // An exception leaving a destructor would terminate the program, so a failed drop is passed
    // over.
    try {
      auto conn = mysql_connect(admin);
      conn->cursor().execute("DROP DATABASE IF EXISTS `" + settings.database + "`");
      conn->commit();
    } catch (...) {
    }
  }
};

// The filled register at `m` indexed and analysed as every run reads it,
// and a register over it; `kept`: made before, its index perhaps already.
std::unique_ptr<BenchRegister> ready_mysql_register(const MysqlSettings& m, bool kept) {
  auto conn = mysql_connect(m);
  try {
    conn->cursor().execute("CREATE INDEX bench_live_living ON residents (deleted_at, life_status)");
  } catch (const StoreError&) {
    if (!kept) throw;  // a kept register has it from an earlier run
  }
  // Run after the index is made, so that the optimiser's statistics cover it as well as the filled
  // rows.
  conn->cursor().execute("ANALYZE TABLE " + recipe_of_run.analyze_tables);
  conn->commit();
  auto out = std::make_unique<BenchRegister>();
  out->config.db_mode = "mysql";
  out->config.standalone = false;
  out->config.mysql = m;
  return out;
}

}  // namespace

BenchRegister* mysql_register(const RegisterRecipe& recipe) {
  recipe_of_run = recipe;
  // Declared before r and so destroyed after it: the server has stopped by the time the database
  // is dropped.
  static MysqlDatabase db;
  // The return type is spelled out because the lambda returns both nullptr and a unique_ptr. A
  // null result is kept too, so the environment is not read again on later calls.
  static std::unique_ptr<BenchRegister> r = []() -> std::unique_ptr<BenchRegister> {
    auto m = mysql_settings();
    if (!m) return nullptr;
    if (const char* kept = std::getenv("HELIN_BENCH_MYSQL_DATABASE"); kept && *kept) {
      // A register made before (gen_register with the recipe's options), used
      // as it stands and kept: a fresh one takes minutes to fill.
      m->database = kept;
      return ready_mysql_register(*m, true);
    }
    std::string name = "helin_" + recipe_of_run.program + "_" + std::to_string(::getpid());
    {
      // Connects without a database, as the one to be used does not exist yet.
      MysqlSettings admin = *m;
      admin.database = "";
      auto conn = mysql_connect(admin);
      conn->cursor().execute("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
      conn->commit();
    }
    m->database = name;
    // Set once the database exists and before it is filled, so that it is dropped even if the
    // generator fails.
    db.settings = *m;
    {
      std::ifstream in(find_schema_file(), std::ios::binary);
      std::ostringstream script;
      script << in.rdbuf();
      auto conn = mysql_connect(*m);
      for (const std::string& stmt : split_statements(script.str())) conn->cursor().execute(stmt);
      // The id, name and role match those in the token start() makes. Requests carry that token,
      // so no password is needed here.
      conn->cursor().execute("INSERT INTO users (id, username, password_hash, display_name, role, status) "
                             "VALUES (1, 'admin', '', '管理员', 'admin', 1)");
      conn->commit();
    }
    run_or_die(shell_quoted((program_dir / "gen_register").string()) + " --mysql " +
               shell_quoted(m->host + ":" + std::to_string(m->port) + ":" + m->user + ":" + m->password + ":" + name) +
               " --residents " + std::to_string(recipe_of_run.residents) + recipe_of_run.generator_options);
    return ready_mysql_register(*m, false);
  }();
  if (r && !r->server) r->start();
  return r.get();
}

// The order matters: the token needs the built server's services, the port must be bound before
// the thread runs the server, and the wait keeps a first request from coming too early.
void BenchRegister::start() {
  config.jwt_secret = "bench-secret-0123456789";
  server = build_server(config);
  admin = create_token(server->services, {{"id", 1}, {"username", "admin"}, {"role", "admin"}});
  port = server->app.bind_any_port("127.0.0.1");
  // The thread holds this, so the register must not move while it runs; the owning unique_ptr
  // keeps it at one address.
  thread = std::thread([this] { server->app.run(); });
  server->app.wait_until_ready();
  floor = server->services.db();
}

// The floor connection is let go while the server it came from still exists. Without a start()
// there is no server and no thread to join.
BenchRegister::~BenchRegister() {
  floor.reset();
  if (server) {
    server->app.stop();
    thread.join();
  }
}

void set_program_dir(const std::filesystem::path& dir) { program_dir = dir; }

httplib::Headers BenchRegister::admin_headers() const { return {{"Authorization", "Bearer " + admin}}; }

httplib::Result BenchRegister::admin_get(const std::string& path) const {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600);
  return client.Get(path, admin_headers());
}

httplib::Result BenchRegister::admin_post(const std::string& path) const {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600);
  return client.Post(path, admin_headers(), "{}", "application/json");
}

std::unique_ptr<httplib::Client> BenchRegister::kept_alive_client(int read_timeout_seconds) const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  // Turns off Nagle's algorithm, which could hold back small writes and add waiting to the
  // measured time.
  client->set_tcp_nodelay(true);
  client->set_read_timeout(read_timeout_seconds, 0);
  return client;
}

std::string get_failure(const std::string& path, const httplib::Result& res) {
  // Without a reply there is no status to read, so the transport's error is given instead.
  std::string why = !res ? httplib::to_string(res.error()) : std::to_string(res->status) + " " + res->body.substr(0, 200);
  return "GET " + path + " failed: " + why;
}

BenchRegister* store_register(StoreKind kind, const RegisterRecipe& recipe) {
  return kind == StoreKind::sqlite ? &sqlite_register(recipe) : mysql_register(recipe);
}

std::vector<std::pair<const char*, StoreKind>> bench_stores() {
  std::vector<std::pair<const char*, StoreKind>> stores = {{"sqlite", StoreKind::sqlite}};
  // Looks only at the environment and opens no connection.
  if (mysql_settings()) stores.emplace_back("mysql", StoreKind::mysql);
  return stores;
}

namespace {

// A kept-alive client after one untimed GET `path` (a route's first request
// makes the indexes it reads); null, the benchmark skipped, without `reg`.
std::unique_ptr<httplib::Client> first_request(benchmark::State& state, BenchRegister* reg, const char* path) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return nullptr;
  }
  auto client = reg->kept_alive_client();
  // The result is not looked at; a route that keeps failing is reported by the timed loop.
  client->Get(path, reg->admin_headers());
  return client;
}

}  // namespace

void time_get(benchmark::State& state, BenchRegister* reg, const char* path) {
  auto client = first_request(state, reg, path);
  if (!client) return;
  const httplib::Headers h = reg->admin_headers();
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = client->Get(path, h);
    if (!res || res->status != 200) {
      state.SkipWithError(get_failure(path, res).c_str());
      return;
    }
    bytes = res->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The benchmark's own time covers floor and request together, so the separate figures are in the
// counters. A floor of 2 ms followed by a request of 10 ms gives a ratio of 5. The median is taken
// over these pairs, and need not equal get_ms divided by floor_ms.
void time_get_against(benchmark::State& state, BenchRegister* reg, const char* path, const char* floor_sql) {
  auto client = first_request(state, reg, path);
  if (!client) return;
  const httplib::Headers h = reg->admin_headers();
  using Clock = std::chrono::steady_clock;
  std::vector<double> floor_ms, get_ms, ratios;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(
        with_db(reg->server->services.db, [&](Cursor& cur) { return cur.execute(floor_sql).fetchall().size(); }));
    auto t1 = Clock::now();
    auto res = client->Get(path, h);
    auto t2 = Clock::now();
    if (!res || res->status != 200) {
      state.SkipWithError(get_failure(path, res).c_str());
      return;
    }
    floor_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    get_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    // A floor too short for the clock to measure gives 0 rather than a division by zero.
    ratios.push_back(floor_ms.back() > 0 ? get_ms.back() / floor_ms.back() : 0);
  }
  // Takes a copy because nth_element reorders it. An even count gives the upper middle value: 10,
  // 2, 4, 8 has index 2 and yields 8. No samples give 0.
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["get_ms"] = median(get_ms);
  state.counters["ratio"] = median(ratios);
}

}  // namespace helin::bench
