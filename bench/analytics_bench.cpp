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
// On a shared host whose processors run at different speeds, pin the run to
// one processor (taskset -c 1 build/bin/analytics_bench ...): the floor runs on the
// benchmark's thread and the request on a server worker, and unpinned the
// two can land on processors of different speed for a whole run.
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
#include "api/register/quality_checks.h"
#include "bench/support/bench_register.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace fs = std::filesystem;

namespace {

using Register = helin::bench::BenchRegister;
const helin::bench::RegisterRecipe kRecipe{"analytics_bench", 100000, " --with-changes",
                                           "residents, households, houses, visit_records, disputes, change_logs"};

Register& sqlite_register() { return helin::bench::sqlite_register(kRecipe); }
Register* mysql_register() { return helin::bench::mysql_register(kRecipe); }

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

constexpr const char* kFloor = helin::bench::kLiveLivingCount;
// The duplicate search's input: the route's own read of the live residents.
void duplicate_input(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  size_t rows = 0;
  for (auto _ : state)
    rows = helin::with_db(reg->server->services.db,
                          [&](helin::Cursor& cur) { return helin::quality_checks::live_people(cur).size(); });
  state.counters["rows"] = static_cast<double>(rows);
}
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
ANALYTICS_BENCH(Stats, helin::bench::time_get, "/api/stats")
ANALYTICS_BENCH(Dashboard, helin::bench::time_get, "/api/dashboard")
ANALYTICS_BENCH(Screen, helin::bench::time_get, "/api/screen")
ANALYTICS_BENCH(Checkup, helin::bench::time_get, "/api/quality/checkup")
// The bounded routes with the floor by turns (their ratio is the bound's figure).
ANALYTICS_BENCH(StatsOverFloor, helin::bench::time_get_against, "/api/stats", kFloor)
ANALYTICS_BENCH(DashboardOverFloor, helin::bench::time_get_against, "/api/dashboard", kFloor)
ANALYTICS_BENCH(ScreenOverFloor, helin::bench::time_get_against, "/api/screen", kFloor)
ANALYTICS_BENCH(CheckupOverFloor, helin::bench::time_get_against, "/api/quality/checkup", kFloor)
ANALYTICS_BENCH(DuplicateInput, duplicate_input)
ANALYTICS_BENCH(Duplicates, helin::bench::time_get, "/api/quality/duplicates")
ANALYTICS_BENCH(PopulationInput, read_rows, kPopulationInput)
ANALYTICS_BENCH(Population, helin::bench::time_get, "/api/reports/population?group_by=grid")
ANALYTICS_BENCH(SpecialRows, special_rows)
ANALYTICS_BENCH(Special, helin::bench::time_get, "/api/reports/special")
// The special rosters' list pages: the retired veterans' first page (of
// about 1,800), and a search of the disabled persons' columns (about 3,000).
ANALYTICS_BENCH(VeteransPage, helin::bench::time_get,
                "/api/veterans?service_status=%E9%80%80%E5%BD%B9%E5%86%9B%E4%BA%BA&page_size=100")
ANALYTICS_BENCH(DisabledSearch, helin::bench::time_get, "/api/disabled_persons?q=%E8%82%A2%E4%BD%93&page_size=100")
#undef ANALYTICS_BENCH

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
