// The operation-log list against the change-history list it is held to
// (within 1.5 times), on one SQLite register of 100,000 residents holding
// 1,000,000 log rows and as many change rows, measured in the same run: the
// first page of each, and a text search of each over all its rows.
//
//   build/bin/op_log_bench [--benchmark_repetitions=5 ...]
//
// The register is made by gen_register (found beside this program) in a
// fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an SQLite register
// to use instead (a copy is worked on). The rows are added by the run.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/store/sqlite_store.h"
#include "bench/support/bench_register.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 1000000;
constexpr int kBatch = 20000;

const helin::bench::RegisterRecipe kRecipe{"op_log_bench", 100000, "", "residents, households, houses"};

// The register with both logs filled, made on the first call.
helin::bench::BenchRegister& reg() {
  static helin::bench::BenchRegister& r = []() -> helin::bench::BenchRegister& {
    auto& base = helin::bench::sqlite_register(kRecipe);
    const char* actions[] = {"login", "create", "update", "delete", "export"};
    const char* fields[] = {"name", "id_card", "phone", "relation", "remark"};
    for (int start = 0; start < kRows; start += kBatch) {
      std::vector<helin::Args> logs, changes;
      for (int i = start; i < start + kBatch; ++i) {
        logs.push_back({1, actions[i % 5], "resident", i % 100000, "详情" + std::to_string(i)});
        const char* f = fields[i % 5];
        changes.push_back({"resident", i % 100000, "update", f, "旧值" + std::to_string(i),
                           "新值" + std::to_string(i), std::string(f) + "变更", 1});
      }
      helin::with_db(base.server->services.db, [&](helin::Cursor& cur) {
        cur.executemany("INSERT INTO op_logs (user_id, action, target_type, target_id, detail) "
                        "VALUES (%s, %s, %s, %s, %s)",
                        logs);
        cur.executemany(
            "INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail, "
            "user_id) VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
            changes);
      });
    }
    // As a register in use is: the write-ahead log folded into the file.
    helin::sqlite_checkpoint(*base.config.sqlite_path);
    return base;
  }();
  return r;
}

void run(benchmark::State& state, const std::string& path) {
  auto& r = reg();
  httplib::Client client("127.0.0.1", r.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120, 0);
  httplib::Headers h = {{"Authorization", "Bearer " + r.admin}};
  std::int64_t total = 0;
  for (auto _ : state) {
    auto res = client.Get(path, h);
    if (!res || res->status != 200) {
      state.SkipWithError(("GET " + path + " failed").c_str());
      return;
    }
    total = nlohmann::json::parse(res->body).value("total", std::int64_t{0});
  }
  state.counters["total"] = static_cast<double>(total);
}

// 详情999999 and 新值999999: one row each, found only by reading every row.
void BM_OpLogsFirstPage(benchmark::State& s) { run(s, "/api/op_logs?page=1&page_size=50"); }
void BM_ChangeLogsFirstPage(benchmark::State& s) { run(s, "/api/change_logs?page=1&page_size=50"); }
void BM_OpLogsSearch(benchmark::State& s) { run(s, "/api/op_logs?q=%E8%AF%A6%E6%83%85999999&page_size=50"); }
void BM_ChangeLogsSearch(benchmark::State& s) {
  run(s, "/api/change_logs?q=%E6%96%B0%E5%80%BC999999&page_size=50");
}

BENCHMARK(BM_OpLogsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChangeLogsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpLogsSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChangeLogsSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
