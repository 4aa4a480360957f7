// The buildings tree and the visit list on a register of 100,000 residents
// whose visit records are topped up to 100,000, each against what it is
// held to, measured in the same run on the same register:
// - GET /api/buildings/tree against the bare SQL read of its rows (the same
//   statement, fetched whole on an open connection): within 3 times;
// - GET /api/visits, the first page and a `q` search, against the residents
//   list's matching request (first page; the same search text): within 2 times.
// SQLite always; MariaDB beside it when HELIN_TEST_MYSQL_HOST/_PORT/_USER/
// _PASSWORD name a server (as scripts/mariadb-test-server.sh prints them).
//
//   build/bin/visits_bench [--benchmark_repetitions=3 ...]
#include <benchmark/benchmark.h>

#include <filesystem>

#include "api/store/store.h"
#include "bench/support/bench_register.h"

namespace fs = std::filesystem;

namespace {

using Register = helin::bench::BenchRegister;
const helin::bench::RegisterRecipe kRecipe{"visits_bench", 100000, "", "residents, households, houses, visit_records"};
constexpr std::int64_t kVisits = 100000;

// The statement of the tree route, read bare.
constexpr const char* kTreeRows =
    "SELECT ho.id AS house_id, ho.building, ho.unit, ho.room_no, ho.address, h.id AS hid, h.household_no,"
    " h.head_name FROM houses ho LEFT JOIN households h ON h.house_id = ho.id"
    " ORDER BY ho.building, ho.unit, ho.room_no, h.id";

// Tops the register's visits up to kVisits, spread over the households and
// the last two years, once per register.
Register* with_visits(Register* reg) {
  if (!reg) return nullptr;
  helin::Cursor& cur = reg->floor->cursor();
  std::int64_t have = helin::as_int(cur.execute("SELECT COUNT(*) AS n FROM visit_records").fetchone()->at("n"));
  if (have < kVisits) {
    std::vector<std::int64_t> households;
    for (const auto& r : cur.execute("SELECT id FROM households ORDER BY id").fetchall())
      households.push_back(helin::as_int(r.at("id")));
    const char* reasons[] = {"独居老人回访", "低保复核", "房屋安全巡查", "矛盾纠纷排查", "防汛巡查"};
    std::vector<helin::Args> rows;
    for (std::int64_t i = have; i < kVisits; ++i) {
      char day[11];
      std::snprintf(day, sizeof day, "20%02d-%02d-%02d", 24 + static_cast<int>(i % 2), static_cast<int>(i % 12) + 1,
                    static_cast<int>(i % 28) + 1);
      rows.push_back({households[static_cast<std::size_t>(i) % households.size()], day, "巡查", reasons[i % 5],
                      "已处理第" + std::to_string(i) + "件", "网格员"});
    }
    cur.executemany("INSERT INTO visit_records (household_id, visit_date, visit_type, reason, result, staff_name)"
                    " VALUES (%s, %s, %s, %s, %s, %s)",
                    rows);
    if (cur.kind() == helin::StoreKind::mysql) cur.execute("ANALYZE TABLE visit_records");
  }
  reg->floor->commit();
  return reg;
}

Register* sqlite_reg() {
  static Register* reg = with_visits(&helin::bench::sqlite_register(kRecipe));
  return reg;
}
Register* mysql_reg() {
  static Register* reg = with_visits(helin::bench::mysql_register(kRecipe));
  return reg;
}

void tree_rows(benchmark::State& state, Register* reg) {
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  helin::Cursor& cur = reg->floor->cursor();
  std::size_t rows = 0;
  for (auto _ : state) rows = cur.execute(kTreeRows).fetchall().size();
  reg->floor->rollback();
  state.counters["rows"] = static_cast<double>(rows);
}

// A search text found in visits (a household head's surname, a reason) and in residents' names.
constexpr const char* kSearch = "q=%E7%8E%8B";  // 王

void BM_SqliteTreeBareRows(benchmark::State& s) { tree_rows(s, sqlite_reg()); }
void BM_SqliteTreeRoute(benchmark::State& s) { helin::bench::time_get(s, sqlite_reg(), "/api/buildings/tree"); }
void BM_SqliteVisitsFirstPage(benchmark::State& s) { helin::bench::time_get(s, sqlite_reg(), "/api/visits"); }
void BM_SqliteResidentsFirstPage(benchmark::State& s) { helin::bench::time_get(s, sqlite_reg(), "/api/residents"); }
void BM_SqliteVisitsSearch(benchmark::State& s) {
  helin::bench::time_get(s, sqlite_reg(), (std::string("/api/visits?") + kSearch).c_str());
}
void BM_SqliteResidentsSearch(benchmark::State& s) {
  helin::bench::time_get(s, sqlite_reg(), (std::string("/api/residents?") + kSearch).c_str());
}
void BM_MysqlTreeBareRows(benchmark::State& s) { tree_rows(s, mysql_reg()); }
void BM_MysqlTreeRoute(benchmark::State& s) { helin::bench::time_get(s, mysql_reg(), "/api/buildings/tree"); }
void BM_MysqlVisitsFirstPage(benchmark::State& s) { helin::bench::time_get(s, mysql_reg(), "/api/visits"); }
void BM_MysqlResidentsFirstPage(benchmark::State& s) { helin::bench::time_get(s, mysql_reg(), "/api/residents"); }
void BM_MysqlVisitsSearch(benchmark::State& s) {
  helin::bench::time_get(s, mysql_reg(), (std::string("/api/visits?") + kSearch).c_str());
}
void BM_MysqlResidentsSearch(benchmark::State& s) {
  helin::bench::time_get(s, mysql_reg(), (std::string("/api/residents?") + kSearch).c_str());
}

BENCHMARK(BM_SqliteTreeBareRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteTreeRoute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteVisitsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteResidentsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteVisitsSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteResidentsSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MysqlTreeBareRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MysqlTreeRoute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MysqlVisitsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MysqlResidentsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MysqlVisitsSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MysqlResidentsSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
