// The start page's routes on a register of 100,000 residents (with its
// notices, and the households whose head has died), against the floor they
// are held to: one count of the live, living residents over an index on
// (deleted_at, life_status), measured in the same run on the same register,
// on a connection of its own as a request opens one. GET /api/workbench is
// held to 6 floors, GET /api/todos to 4. Beside them the other two requests
// the workbench page sends with it (statistics, organisation). SQLite always;
// MariaDB beside it when HELIN_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD name a
// server.
//
//   build/bin/workbench_bench [--benchmark_repetitions=3 ...]
//
// The registers are made by gen_register --with-notices (found beside this
// program) in a fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an
// SQLite register to use instead (a copy is worked on).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "api/app/server.h"
#include "bench/support/bench_register.h"

namespace fs = std::filesystem;

namespace {

using Register = helin::bench::BenchRegister;
const helin::bench::RegisterRecipe kRecipe{"workbench_bench", 100000, " --with-notices",
                                           "residents, households, houses, visit_records, disputes, notices"};

Register* sqlite_reg() { return &helin::bench::sqlite_register(kRecipe); }
Register* mysql_reg() { return helin::bench::mysql_register(kRecipe); }

void floor_count(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : state)
    n = helin::with_db(reg->server->services.db, [](helin::Cursor& cur) {
      return helin::as_int((*cur.execute(helin::bench::kLiveLivingCount).fetchone())["n"]);
    });
  state.counters["rows"] = static_cast<double>(n);
}

#define WORKBENCH_BENCH(name, fn, ...)                                                              \
  void BM_Sqlite##name(benchmark::State& s) { fn(s, sqlite_reg(), ##__VA_ARGS__); }                \
  void BM_Mysql##name(benchmark::State& s) { fn(s, mysql_reg(), ##__VA_ARGS__); }                  \
  BENCHMARK(BM_Sqlite##name)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime(); \
  BENCHMARK(BM_Mysql##name)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

WORKBENCH_BENCH(Floor, floor_count)
WORKBENCH_BENCH(Workbench, helin::bench::time_get, "/api/workbench")
WORKBENCH_BENCH(Todos, helin::bench::time_get, "/api/todos")
WORKBENCH_BENCH(Stats, helin::bench::time_get, "/api/stats")
WORKBENCH_BENCH(Org, helin::bench::time_get, "/api/org")
#undef WORKBENCH_BENCH

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
