// The grid list with this month's figures of every grid (GET /api/grids) on a
// register of 100,000 residents with 24 grids, against the floor it is held
// to: one count of the live, living residents over an index on
// (deleted_at, life_status), measured in the same run on the same register
// (ListOverCount takes the two by turns and reports their ratio).
// SQLite always; MariaDB beside it when HELIN_TEST_MYSQL_HOST/_PORT/_USER/
// _PASSWORD name a server (as scripts/mariadb-test-server.sh prints them).
//
//   build/bin/grids_bench [--benchmark_repetitions=5 ...]
//
// On a shared host whose processors run at different speeds, pin the run to
// one processor (taskset -c 1 build/bin/grids_bench ...): the floor runs on the
// benchmark's thread and the request on a server worker, and unpinned the
// two can land on processors of different speed for a whole run.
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
#include "bench/support/bench_register.h"
#include "api/register/grid_stats.h"
#include "api/register/grids_table.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace fs = std::filesystem;

namespace {

using Register = helin::bench::BenchRegister;
const helin::bench::RegisterRecipe kRecipe{"grids_bench", 100000, "",
                                           "residents, households, houses, visit_records, disputes"};

Register& sqlite_register() { return helin::bench::sqlite_register(kRecipe); }
Register* mysql_register() { return helin::bench::mysql_register(kRecipe); }

void grid_list(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  auto client = reg->kept_alive_client(120);  // the first request adds the figures' indexes
  const httplib::Headers h = reg->admin_headers();
  size_t grids = 0;
  for (auto _ : state) {
    auto res = client->Get("/api/grids", h);
    if (!res || res->status != 200) {
      state.SkipWithError(helin::bench::get_failure("/api/grids", res).c_str());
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
  for (auto _ : state) n = helin::as_int(cur.execute(helin::bench::kLiveLivingCount).fetchone()->at("n"));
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
  auto grids = helin::grids_table::list_rows(cur, std::nullopt);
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
      return helin::as_int(cur.execute(helin::bench::kLiveLivingCount).fetchone()->at("n"));
    });
  }
  state.counters["residents"] = static_cast<double>(n);
}

// The list and the count by turns (their ratio is the bound's figure).
void BM_SqliteListOverCount(benchmark::State& s) {
  helin::bench::time_get_against(s, &sqlite_register(), "/api/grids", helin::bench::kLiveLivingCount);
}
void BM_MysqlListOverCount(benchmark::State& s) {
  helin::bench::time_get_against(s, mysql_register(), "/api/grids", helin::bench::kLiveLivingCount);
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
BENCHMARK(BM_SqliteListOverCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlLiveLivingCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlFreshLiveLivingCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlGridFigures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlGridList)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MysqlListOverCount)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
