// The recycle bin's list over loopback HTTP on a register of 100,000
// residents with 500 households (and their members) and 5,000 residents in
// all in the bin, beside the residents list's first page in the same run:
// the bin, which reads at most 500 records of each kind, should answer
// within the time of that page.
//   build/bin/recycle_bench
// The register is the benchmarks' shared generated one (bench/support);
// HELIN_BENCH_REGISTER names an SQLite register to use instead. With
// HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/bench_register.h"
#include "api/store/sqlite_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBinnedHouseholds = 500;
constexpr int kBinnedResidents = 5000;

using Register = helin::bench::BenchRegister;
const helin::bench::RegisterRecipe kRecipe{"recycle_bench", 100000, "", "residents, households, houses"};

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

// The register of `kind` with its bin filled once, on the benchmark's own
// connection; null for MariaDB without a test server.
Register* reg(helin::StoreKind kind) {
  static bool filled[2] = {false, false};
  Register* r = helin::bench::store_register(kind, kRecipe);
  bool& done = filled[kind == helin::StoreKind::sqlite ? 0 : 1];
  if (r && !done) {
    fill_bin(r->floor->cursor());
    r->floor->commit();
    if (kind == helin::StoreKind::sqlite) helin::sqlite_checkpoint(*r->config.sqlite_path);
    done = true;
  }
  return r;
}

// CPU seconds of the whole process (server threads included), which a
// crowded machine inflates far less than wall time.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_Get(benchmark::State& state, helin::StoreKind kind, const char* path) {
  Register* r = reg(kind);
  if (!r) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  httplib::Client client("127.0.0.1", r->port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers h = {{"Authorization", "Bearer " + r->admin}};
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
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  register_runs(helin::StoreKind::sqlite, "SQLite");
  if (std::getenv("HELIN_TEST_MYSQL_HOST")) register_runs(helin::StoreKind::mysql, "MariaDB");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
