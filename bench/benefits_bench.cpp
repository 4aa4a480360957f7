// The benefit history over loopback HTTP on the generated register of
// 100,000 residents with its rosters (--with-changes adds the subsistence
// and extreme-poverty lists) and a one-card record for every living
// resident, each route beside its floor on the same store, timed in one run:
//   - the first backfill, within 3 times one plain batch insert of the same
//     benefit rows in one transaction;
//   - the second backfill (nothing to open), within 3 times one read of the
//     roster rows and the open records;
//   - one resident's list, within 2 times GET /api/residents/{rid}.
//   build/bin/benefits_bench
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "bench/support/bench_register.h"

namespace {

const helin::bench::RegisterRecipe kRecipe{"benefits_bench", 100000, " --with-changes",
                                           "residents, households, houses, veterans, party_members, disabled_persons"};

const char* const kRosterTables[] = {"dibao_households", "tekun_households", "veterans",     "disabled_persons",
                                     "party_members",    "farm_subsidies",   "head_onecards"};

struct Village {
  helin::bench::BenchRegister& reg;
  std::vector<helin::Args> benefit_rows;  // what the first backfill makes
  std::int64_t created = 0;
  std::string resident_path, benefits_path;

  explicit Village(helin::bench::BenchRegister& r) : reg(r) {
    auto sync = reg.admin_post("/api/head-cards/sync-from-residents");
    if (!sync || sync->status != 200) throw std::runtime_error("the one-card sync failed");
    clear_benefits();
    auto first = reg.admin_post("/api/benefits/backfill");
    if (!first || first->status != 200) throw std::runtime_error("the backfill failed");
    created = helin::Json::parse(first->body)["created"].get<std::int64_t>();
    auto& cur = reg.floor->cursor();
    cur.each_row(
        "SELECT resident_id, household_id, id_card, name, benefit_type, benefit_label, category, amount, unit,"
        " start_date, end_date, year, source, source_ref, remark FROM resident_benefits ORDER BY id",
        {}, [&](const std::vector<std::string>& names, std::vector<helin::Json>& cells) {
          static const char* order[] = {"resident_id", "household_id", "id_card", "name", "benefit_type",
                                        "benefit_label", "category", "amount", "unit", "start_date",
                                        "end_date", "year", "source", "source_ref", "remark"};
          helin::Args row;
          for (const char* col : order)
            row.push_back(cells[static_cast<size_t>(std::find(names.begin(), names.end(), col) - names.begin())]);
          benefit_rows.push_back(std::move(row));
        });
    // A resident with records of their own and of their household.
    auto who = cur.execute("SELECT resident_id FROM resident_benefits WHERE benefit_type = 'disabled' ORDER BY id LIMIT 1")
                   .fetchone();
    reg.floor->commit();
    const std::string rid = who ? helin::as_text((*who)["resident_id"]) : "1";
    resident_path = "/api/residents/" + rid;
    benefits_path = resident_path + "/benefits";
  }

  void clear_benefits() {
    reg.floor->cursor().execute("DELETE FROM resident_benefits");
    reg.floor->commit();
  }

};

Village* village(helin::StoreKind kind) {
  static std::map<helin::StoreKind, std::unique_ptr<Village>> villages;
  auto& v = villages[kind];
  if (!v) {
    if (helin::bench::BenchRegister* reg = helin::bench::store_register(kind, kRecipe)) v = std::make_unique<Village>(*reg);
  }
  return v.get();
}

void BM_PlainBatchInsert(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_benefits();
    state.ResumeTiming();
    helin::with_db(v.reg.server->services.db, [&](helin::Cursor& cur) {
      cur.executemany(
          "INSERT INTO resident_benefits (resident_id, household_id, id_card, name, benefit_type, benefit_label,"
          " category, amount, unit, start_date, end_date, year, source, source_ref, remark)"
          " VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
          v.benefit_rows);
    });
  }
  state.counters["rows"] = static_cast<double>(v.benefit_rows.size());
}

void BM_Backfill(benchmark::State& state, helin::StoreKind kind, bool first) {
  Village& v = *village(kind);
  const std::string expected = "\"created\":" + std::to_string(first ? v.created : 0);
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      v.clear_benefits();
      state.ResumeTiming();
    }
    auto res = v.reg.admin_post("/api/benefits/backfill");
    if (!res || res->status != 200 || res->body.find(expected) == std::string::npos) {
      state.SkipWithError(("backfill: " + (res ? res->body : std::string("no reply")) + ", expected " + expected).c_str());
      break;
    }
  }
}

// The floor of a backfill with nothing to open: the roster rows and the open records, read once.
void BM_PlainRead(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  for (auto _ : state) {
    auto conn = v.reg.server->services.db();
    size_t rows = 0;
    auto count = [&](const std::vector<std::string>&, std::vector<helin::Json>&) { ++rows; };
    for (const char* table : kRosterTables)
      conn->cursor().each_row(std::string("SELECT * FROM ") + table + " ORDER BY id", {}, count);
    conn->cursor().each_row(
        "SELECT benefit_type, resident_id, id_card, year FROM resident_benefits WHERE end_date IS NULL", {}, count);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_Get(benchmark::State& state, helin::StoreKind kind, bool benefits) {
  Village& v = *village(kind);
  helin::bench::time_get(state, &v.reg, (benefits ? v.benefits_path : v.resident_path).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(std::filesystem::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  for (const auto& store : helin::bench::bench_stores()) {
    // The lambda names the pair's members: clang 14 cannot capture a
    // structured binding.
    const char* name = store.first;
    const helin::StoreKind kind = store.second;
    auto add = [&](const std::string& label, auto fn, auto... extra) {
      return benchmark::RegisterBenchmark((label + "/" + name).c_str(), fn, kind, extra...)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("PlainBatchInsert", BM_PlainBatchInsert)->Iterations(3);
    add("FirstBackfill", BM_Backfill, true)->Iterations(3);
    add("PlainRosterRead", BM_PlainRead)->Iterations(3);
    add("SecondBackfill", BM_Backfill, false)->Iterations(3);
    add("ResidentDetail", BM_Get, false);
    add("ResidentBenefits", BM_Get, true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
