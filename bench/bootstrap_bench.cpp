// First-run set-up: converting the shipped schema script, building a new
// register file (bcrypt cost 12 included), and one password hash alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/register/first_run.h"
#include "api/security/passwords.h"
#include "api/store/bootstrap_sqlite.h"

namespace {

// Binary mode hands split_statements the script's bytes exactly as shipped, with no line-end
// translation.
std::string shipped_script() {
  std::ifstream in(helin::find_schema_file(), std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void BM_ConvertShippedScript(benchmark::State& state) {
  // The script is read once, ahead of the loop, so disk time stays out of the figure.
  const std::string script = shipped_script();
  for (auto _ : state) {
    size_t n = 0;
    for (const std::string& stmt : helin::split_statements(script)) {
      // rfind with position 0 tests the start of the statement only; anything not beginning with
      // CREATE TABLE is split but not converted. Adding up the sizes gives DoNotOptimize a result
      // that depends on each conversion.
      if (stmt.rfind("CREATE TABLE", 0) == 0) n += helin::mysql_create_to_sqlite(stmt).size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ConvertShippedScript)->Unit(benchmark::kMillisecond);

void BM_InitSqliteDb(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "helin-bootstrap-bench";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "helin.db").string();
  for (auto _ : state) {
    state.PauseTiming();
    // Removed with the clock stopped, so that each pass builds the register from nothing.
    std::filesystem::remove(path);
    state.ResumeTiming();
    helin::init_sqlite_db(path, "Bench@123456");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InitSqliteDb)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HashPassword(benchmark::State& state) {
  // The same password as in BM_InitSqliteDb, so the two times can be set side by side.
  for (auto _ : state) benchmark::DoNotOptimize(helin::hash_password("Bench@123456"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
