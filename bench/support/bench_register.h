// The 100,000-resident register a benchmark runs against: made by
// gen_register (found beside the benchmark program) in a fresh folder under
// TMPDIR, or on MariaDB in a database of its own that the run drops, and
// served by this server on a loopback port.
//
// HELIN_BENCH_REGISTER names an SQLite register to use instead (a copy is
// worked on). MariaDB joins when HELIN_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD
// name a server (as scripts/mariadb-test-server.sh prints them);
// HELIN_BENCH_MYSQL_DATABASE then names a database of that server already
// filled by gen_register (with the benchmark's options) to use as it stands
// and keep, instead of one made and dropped by the run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "api/app/server.h"

namespace benchmark {
class State;
}

namespace helin::bench {

// The floor the register's bounded figures are held to: one count of the
// live, living residents over an index on (deleted_at, life_status), which
// sqlite_register and mysql_register add.
inline constexpr const char* kLiveLivingCount =
    "SELECT COUNT(*) AS n FROM residents WHERE deleted_at IS NULL AND life_status = '在世'";

// What a benchmark asks of its register.
struct RegisterRecipe {
  // The program's name: its work folder and MariaDB database are named by it.
  std::string program;
  int residents = 100000;
  // gen_register's options beyond --residents (" --with-changes").
  std::string generator_options;
  // The tables MariaDB analyses once the register is made.
  std::string analyze_tables = "residents, households, houses";
};

// One register with this server on a loopback port, and a connection of its
// own for a benchmark's floor.
struct BenchRegister {
  Config config;
  std::unique_ptr<ApiServer> server;
  std::thread thread;
  int port = -1;
  std::string admin;  // an administrator's token
  std::unique_ptr<Connection> floor;

  void start();
  ~BenchRegister();

  // The administrator's authorisation header.
  httplib::Headers admin_headers() const;
  // GET, or POST with an empty JSON body, `path` as the administrator on a
  // connection of its own that waits up to ten minutes for the reply.
  httplib::Result admin_get(const std::string& path) const;
  httplib::Result admin_post(const std::string& path) const;
  // A client of the server that keeps its connection alive between
  // requests, for timing one request after another.
  std::unique_ptr<httplib::Client> kept_alive_client(int read_timeout_seconds = 300) const;
};

// Why GET `path` failed, for SkipWithError: the transport's error, or the
// status and the start of the body.
std::string get_failure(const std::string& path, const httplib::Result& res);

// Where gen_register is: the benchmark program's folder (set from argv[0]).
void set_program_dir(const std::filesystem::path& dir);

// The SQLite register of `recipe`, made on the first call.
BenchRegister& sqlite_register(const RegisterRecipe& recipe);
// The MariaDB register of `recipe`, made on the first call; null without a
// MariaDB test server.
BenchRegister* mysql_register(const RegisterRecipe& recipe);

// The register of `recipe` on the store `kind`: sqlite_register or
// mysql_register (null without a MariaDB test server).
BenchRegister* store_register(StoreKind kind, const RegisterRecipe& recipe);

// The stores a benchmark runs on, each with the name its runs carry:
// "sqlite" always, "mysql" beside it when HELIN_TEST_MYSQL_HOST names a
// MariaDB test server.
std::vector<std::pair<const char*, StoreKind>> bench_stores();

// Times GET `path` on `reg` as its administrator over one kept-alive
// connection, after one untimed request (a route's first request makes the
// indexes it reads, once for the register); the counter `bytes` is the
// reply's size. Skips when `reg` is null (no MariaDB test server).
void time_get(benchmark::State& state, BenchRegister* reg, const char* path);

// As time_get, with the statement `floor_sql` run on a connection of its
// own (as a request opens one) before each request, the two timed apart:
// on a shared host the speed of a whole run can shift by half, which a
// ratio of two separate benchmarks would take for the code's. Counters, as
// medians over the iterations: `floor_ms`, `get_ms` and `ratio`, each
// request's time over the floor's just before it. The floor's rows are
// fetched; its arguments are none.
void time_get_against(benchmark::State& state, BenchRegister* reg, const char* path, const char* floor_sql);

}  // namespace helin::bench
