// The village ledger over loopback HTTP on a book of 100,000 entries: the
// list with its running balances, the CSV export and the summary, each
// beside one plain SELECT of every row on the same store, timed in the same
// run. The list and the export should stay within 4 times the plain SELECT,
// the summary within 2 times.
//   build/bin/ledger_bench
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "api/app/server.h"
#include "api/register/first_run.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"
#include "common/money.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kPerStatement = 1000;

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

void run_all(helin::Cursor& cur, const std::vector<std::string>& statements) {
  for (const auto& st : statements) cur.execute(st);
}

// A register with one clerk and a book of kEntries entries, served on a
// free loopback port.
struct Book {
  std::filesystem::path dir;
  std::optional<helin::MysqlSettings> mysql;
  std::unique_ptr<helin::ApiServer> server;
  std::thread thread;
  int port = -1;
  std::string bearer, unlock;

  explicit Book(helin::StoreKind kind) {
    helin::Config c;
    c.jwt_secret = "bench-secret-0123456789";
    std::int64_t clerk = 1;
    if (kind == helin::StoreKind::sqlite) {
      dir = std::filesystem::temp_directory_path() / ("helin-bench-ledger-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      c.db_mode = "sqlite";
      c.standalone = true;
      c.sqlite_path = (dir / "helin.db").string();
      helin::init_sqlite_db(*c.sqlite_path, "Bench#2024");
    } else {
      mysql = mysql_settings();
      mysql->database = "";
      auto admin = helin::mysql_connect(*mysql);
      mysql->database = "helin_bench_ledger_" + std::to_string(::getpid());
      admin->cursor().execute("CREATE DATABASE `" + mysql->database + "` CHARACTER SET utf8mb4");
      admin->commit();
      c.db_mode = "mysql";
      c.standalone = false;
      c.mysql = *mysql;
      std::ifstream in(helin::find_schema_file(), std::ios::binary);
      std::ostringstream script;
      script << in.rdbuf();
      auto conn = helin::mysql_connect(*mysql);
      run_all(conn->cursor(), helin::split_statements(script.str()));
      conn->cursor().execute(
          "INSERT INTO users (username, password_hash, display_name, role, status) VALUES ('admin', '', '管理员', "
          "'admin', 1)");
      clerk = conn->cursor().lastrowid();
      conn->commit();
    }
    server = helin::build_server(c);
    auto& s = server->services;
    helin::with_db(s.db, [&](helin::Cursor& cur) {
      cur.execute("UPDATE users SET is_reimburse_clerk = 1 WHERE id = %s", {clerk});
    });
    bearer = create_token(s, {{"id", clerk}, {"username", "admin"}, {"role", "admin"}});
    helin::RequestUser u;
    u.id = clerk;
    unlock = create_portal_unlock_token(s, u);
    port = server->app.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
    if (!get("/api/portal/ledger/summary")) throw std::runtime_error("the ledger does not answer");  // makes the tables
    seed(clerk);
    if (kind == helin::StoreKind::sqlite) helin::sqlite_checkpoint(*c.sqlite_path);
  }

  void seed(std::int64_t clerk) {
    std::mt19937_64 rng(42);
    auto conn = server->services.db();
    auto& cur = conn->cursor();
    for (int from = 0; from < kEntries; from += kPerStatement) {
      std::string sql = "INSERT INTO ledger_records (type, amount, record_date, note, created_by) VALUES ";
      helin::Args args;
      for (int i = from; i < from + kPerStatement; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2020 + static_cast<int>(rng() % 5),
                      1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
        sql += i == from ? "(%s, %s, %s, %s, %s)" : ", (%s, %s, %s, %s, %s)";
        args.insert(args.end(), {rng() % 3 == 0 ? "income" : "expense",
                                 helin::money::format(1 + static_cast<helin::money::Cents>(rng() % 10'000'000)), date,
                                 "第" + std::to_string(i) + "笔 村务开支", clerk});
      }
      cur.execute(sql, args);
    }
    conn->commit();
  }

  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    return client.Get(path, headers());
  }
  httplib::Headers headers() const { return {{"Authorization", "Bearer " + bearer}, {"X-Portal-Unlock", unlock}}; }

  ~Book() {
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
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// CPU seconds of the whole process (server threads included), which a
// crowded machine inflates far less than wall time.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void report_cpu(benchmark::State& state, double cpu_before) {
  state.counters["process_cpu_ms"] =
      benchmark::Counter((process_cpu_seconds() - cpu_before) * 1000.0 / static_cast<double>(state.iterations()));
}

// The books are made on first use and live until the program ends.
Book& book(helin::StoreKind kind) {
  static std::map<helin::StoreKind, std::unique_ptr<Book>> books;
  auto& b = books[kind];
  if (!b) b = std::make_unique<Book>(kind);
  return *b;
}

// The floor: one connection and one SELECT of every row of the book, through
// the store's own cursor, as any route would read them.
void BM_PlainSelect(benchmark::State& state, helin::StoreKind kind) {
  Book& b = book(kind);
  double cpu = process_cpu_seconds();
  for (auto _ : state) {
    // On a thread of its own, as a request's handler runs: the allocator
    // then works as it does for the routes.
    std::thread reader([&] {
      auto conn = b.server->services.db();
      auto rows = conn->cursor().execute("SELECT * FROM ledger_records").fetchall();
      if (rows.size() != static_cast<size_t>(kEntries)) state.SkipWithError("rows missing");
      benchmark::DoNotOptimize(rows.data());
    });
    reader.join();
  }
  report_cpu(state, cpu);
}

void BM_Route(benchmark::State& state, helin::StoreKind kind, const char* path) {
  Book& b = book(kind);
  httplib::Client client("127.0.0.1", b.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  size_t bytes = 0;
  double cpu = process_cpu_seconds();
  for (auto _ : state) {
    auto res = client.Get(path, b.headers());
    if (!res || res->status != 200) {
      state.SkipWithError("route failed");
      break;
    }
    bytes = res->body.size();
  }
  report_cpu(state, cpu);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<const char*, helin::StoreKind>> stores = {{"sqlite", helin::StoreKind::sqlite}};
  if (mysql_settings()) stores.emplace_back("mysql", helin::StoreKind::mysql);
  const std::pair<const char*, const char*> routes[] = {
      {"List", "/api/portal/ledger/records"},
      {"ListFiltered", "/api/portal/ledger/records?month=2022-05&type=income"},
      {"Export", "/api/portal/ledger/export.csv"},
      {"Summary", "/api/portal/ledger/summary?month=2022-05&type=income&q=%E6%9D%91"},
  };
  for (auto [name, kind] : stores) {
    benchmark::RegisterBenchmark((std::string("PlainSelect/") + name).c_str(), BM_PlainSelect, kind)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (auto [route, path] : routes)
      benchmark::RegisterBenchmark((std::string(route) + "/" + name).c_str(), BM_Route, kind, path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
