// The one-card register over loopback HTTP on the generated register of
// 100,000 residents (bench/support/bench_register), each route beside its
// floor on the same store, timed in the same run:
//   - the first sync from residents, within 3 times one plain batch insert of
//     the same rows in one transaction;
//   - the export of the records, within 3 times reading those rows and
//     writing the same cells with the workbook writer (libxlsxwriter);
//   - the "未登记" list page, within 2 times the unfiltered page.
//   build/bin/head_cards_bench
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>
#include <unordered_set>

#include "bench/support/bench_register.h"
#include "common/workbook.h"

namespace {

const helin::bench::RegisterRecipe kRecipe{"head_cards_bench", 100000, "", "residents, households, houses"};

// The generated register with the rows a first sync makes, for the plain
// insert: read once with the sync's own choice of residents.
struct Village {
  helin::bench::BenchRegister& reg;
  std::vector<helin::Args> card_rows;

  explicit Village(helin::bench::BenchRegister& r) : reg(r) {
    clear_cards();
    std::unordered_set<std::string> id_cards;
    reg.floor->cursor().each_row(
        "SELECT r.id, r.household_id, r.name, r.id_card, r.phone, g.name AS group_name"
        " FROM residents r"
        " LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL"
        " LEFT JOIN village_groups g ON g.id = h.group_id"
        " WHERE r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status IN ('', '在世'))"
        " ORDER BY r.id",
        {}, [&](const std::vector<std::string>& names, std::vector<helin::Json>& cells) {
          // The stores hand the cells in their own order: by name.
          auto r = [&](const char* column) -> helin::Json& {
            return cells[static_cast<size_t>(std::find(names.begin(), names.end(), column) - names.begin())];
          };
          std::string name = helin::as_text(r("name"));
          if (name.empty()) return;
          const std::int64_t rid = helin::as_int(r("id"));
          const std::string idc = helin::as_text(r("id_card"));
          if (!idc.empty() && !id_cards.insert(idc).second) return;  // one record per ID number, as the sync
          card_rows.push_back({r("household_id"), rid, helin::as_text(r("group_name")), name, idc,
                               helin::as_text(r("phone")),
                               "由居民#" + std::to_string(rid) + "同步"});
        });
    reg.floor->commit();
    if (!reg.admin_get("/api/head-cards/filters")) throw std::runtime_error("the register does not answer");
  }

  void clear_cards() {
    reg.floor->cursor().execute("DELETE FROM head_onecards");
    reg.floor->commit();
  }

  // Statuses as an office has them after a while: a quarter still "未登记"
  // (some under the older word), the rest registered.
  void mix_statuses() {
    auto& cur = reg.floor->cursor();
    cur.execute("UPDATE head_onecards SET status = '正常', card_no = id, bank_account = id WHERE id % 4 <> 0");
    cur.execute("UPDATE head_onecards SET status = '未发卡' WHERE id % 8 = 0");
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

// The floor of the sync: the rows it makes, inserted in one transaction.
void BM_PlainBatchInsert(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_cards();
    state.ResumeTiming();
    helin::with_db(v.reg.server->services.db, [&](helin::Cursor& cur) {
      cur.executemany(
          "INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no,"
          " bank_account, bank_name, issue_date, status, remark)"
          " VALUES (%s, %s, %s, %s, %s, %s, '', '', '农村信用社', NULL, '未登记', %s)",
          v.card_rows);
    });
  }
}

void BM_FirstSync(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  const std::string created = "\"created\":" + std::to_string(v.card_rows.size());
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_cards();
    state.ResumeTiming();
    auto res = v.reg.admin_post("/api/head-cards/sync-from-residents");
    if (!res || res->status != 200 || res->body.find(created) == std::string::npos) {
      state.SkipWithError(("sync failed: " + (res ? res->body : std::string("no reply")) + ", expected " + created)
                              .c_str());
      break;
    }
  }
  v.mix_statuses();  // the register the reads below work on
}

// The floor of the export: the same rows read through the store's cursor
// and the same cells written by the workbook writer.
void BM_PlainReadAndWrite(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  const char* keys[] = {"id",        "group_name", "head_name",    "id_card",     "phone", "card_no",
                        "bank_name", "status",     "household_id", "resident_id", "remark"};
  for (auto _ : state) {
    std::thread worker([&] {
      auto conn = v.reg.server->services.db();
      auto rows = conn->cursor()
                      .execute("SELECT id, group_name, head_name, id_card, phone, card_no, bank_name, status,"
                               " household_id, resident_id, remark FROM head_onecards ORDER BY id DESC")
                      .fetchall();
      helin::workbook::SheetOut sheet;
      sheet.name = "一卡通";
      for (const auto& row : rows) {
        std::vector<helin::workbook::Cell> cells;
        for (const char* k : keys) cells.push_back(helin::workbook::Cell::from_json(row[k]));
        sheet.rows.push_back(std::move(cells));
      }
      helin::workbook::WorkbookOut book;
      book.sheets.push_back(std::move(sheet));
      benchmark::DoNotOptimize(helin::workbook::write(book).size());
    });
    worker.join();
  }
}

void BM_Get(benchmark::State& state, helin::StoreKind kind, const char* path) {
  Village& v = *village(kind);
  httplib::Client client("127.0.0.1", v.reg.port);
  client.set_keep_alive(true);
  client.set_read_timeout(600);
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get(path, v.reg.admin_headers());
    if (!res || res->status != 200) {
      state.SkipWithError("route failed");
      break;
    }
    bytes = res->body.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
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
    add("FirstSync", BM_FirstSync)->Iterations(3);
    add("PlainReadAndWrite", BM_PlainReadAndWrite)->Iterations(3);
    add("Export", BM_Get, "/api/head-cards/export")->Iterations(3);
    add("ListPage", BM_Get, "/api/head-cards");
    add("ListPageUnregistered", BM_Get, "/api/head-cards?status=%E6%9C%AA%E7%99%BB%E8%AE%B0");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
