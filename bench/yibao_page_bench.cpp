// The medical-insurance check page at a register of 100,000 residents and a
// capture store of 10,000, then 100,000 persons: from "加载名单" to the
// roster shown, beside the residents request and the store read made alone
// in the same run (on the UI thread and on a thread of the loader's pool).
// The page's time is held to its request: the roster is at most 300 rows,
// so the store's size should not show. The real page, offscreen, against
// the real API server on a loopback port over a generated SQLite register.
//
//   yibao_page_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_yibaobench_100k.db in the temporary folder ($TMPDIR, else /tmp) by
// gen_register (found beside this program). The store is filled afresh in
// the bench's private home on every start.
#include <QApplication>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/support/page_bench.h"
#include "bench/support/page_timing.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_check_page.h"

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr int kResidents = 100000;
// The store sizes measured, in order: the store grows from one to the next.
constexpr int kStoreSizes[] = {10000, 100000};

// Captured persons `from` to `to` − 1 added to the store, written in one
// transaction straight into its tables (the page only reads them). Their ID
// numbers are the register's own where it has them, so the merge finds its
// matches.
bool fill_store(int from, int to, const std::vector<std::string>& register_ids) {
  helin::client::yibao::ensure_schema();
  sqlite3* db = nullptr;
  if (sqlite3_open(helin::client::yibao::store_path().c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* person = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO yibao_person (resident_id, name, id_card, group_name, phone, status, captured_at, "
                     "updated_at) VALUES (?, ?, ?, '一组', '', '已收录', '2026-01-01 08:00:00', '2026-01-01 08:00:00')",
                     -1, &person, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO yibao_insure_row (person_id, row_no, \"险种名称\", \"人员参保状态\", \"参保地\", row_json) "
                     "VALUES (?, 0, '城乡居民基本医疗保险', '正常参保', '长沙县', ?)",
                     -1, &row, nullptr);
  const std::string insure = R"({"险种名称":"城乡居民基本医疗保险","人员参保状态":"正常参保","参保地":"长沙县"})";
  for (int i = from; i < to; ++i) {
    const std::string id_card = i < static_cast<int>(register_ids.size()) ? register_ids[i]
                                                                           : "43990019900101" + std::to_string(100000 + i);
    const std::string name = "收录" + std::to_string(i);
    sqlite3_bind_text(person, 1, std::to_string(i + 1).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(person, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(person, 3, id_card.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(person) != SQLITE_DONE) return false;
    sqlite3_reset(person);
    sqlite3_bind_int64(row, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(row, 2, insure.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(row) != SQLITE_DONE) return false;
    sqlite3_reset(row);
  }
  sqlite3_finalize(person);
  sqlite3_finalize(row);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reg = (fs::temp_directory_path() / "helin_yibaobench_100k.db").string();
  int runs = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--register") reg = argv[i + 1];
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!helin::bench::generate_register_file(reg, argv[0], kResidents)) {
    std::fprintf(stderr, "cannot generate the register %s\n", reg.c_str());
    return 1;
  }
  const fs::path home = helin::bench::private_client_home("helin_yibaobench");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::LoopbackApiServer server(helin::bench::bench_sqlite_config(reg, home));
    if (!helin::bench::sign_in_first_admin(server)) return 1;
    using namespace helin::client;
    const helin::client::Record params{
        {"q", ""}, {"page", 1}, {"page_size", yibao::kRosterCap}, {"online", "true"}, {"life_status", "在世"}};
    std::vector<std::string> ids;
    const helin::client::Record roster = api().get("/api/residents", params);
    for (const auto& r : roster["items"]) {
      const std::string id_card = text_at(r, "id_card");
      if (!id_card.empty() && std::find(ids.begin(), ids.end(), id_card) == ids.end()) ids.push_back(id_card);
    }
    if (C.empty()) apply_theme_to(C);
    MainPage main(nullptr, Record{{"role", "admin"}, {"is_reimburse_clerk", 0}}, true);
    main.resize(1280, 780);
    main.show();
    main.show_kind("yibao_check");
    auto* page = dynamic_cast<yibao::YibaoCheckPage*>(main.page("yibao_check"));
    if (!page || !helin::bench::time_until_signal(*page, &yibao::YibaoCheckPage::loaded, [] {})) {
      std::fprintf(stderr, "the check page did not open and load\n");
      return 1;
    }
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    int stored = 0;
    for (const int size : kStoreSizes) {
      if (code) break;
      if (!fill_store(stored, size, ids)) {
        std::fprintf(stderr, "cannot fill the capture store\n");
        return 1;
      }
      stored = size;
      std::vector<double> shown_ms, request_ms, store_ms, pooled_ms;
      for (int r = 0; r <= runs && !code; ++r) {
        const auto t =
            helin::bench::time_until_signal(*page, &yibao::YibaoCheckPage::loaded, [page] { page->load_yibao_check(); });
        if (!t) code = 1;
        const auto t0 = BenchClock::now();
        const auto reply = api().get("/api/residents", params);
        const auto t1 = BenchClock::now();
        const auto rows = yibao::roster_rows(reply["items"]);
        const auto t2 = BenchClock::now();
        // The same two calls on a thread of the pool the page's loader runs
        // on: a fresh thread's allocator arena makes a large read slower there.
        double pooled = 0;
        QThreadPool::globalInstance()->start([&] {
          const auto p0 = BenchClock::now();
          yibao::roster_rows(api().get("/api/residents", params)["items"]);
          pooled = ms(p0, BenchClock::now());
        });
        QThreadPool::globalInstance()->waitForDone();
        if (t && r > 0) {
          shown_ms.push_back(*t);
          request_ms.push_back(ms(t0, t1));
          store_ms.push_back(ms(t1, t2));
          pooled_ms.push_back(pooled);
        }
      }
      if (code) {
        std::fprintf(stderr, "a load did not finish within 30 s\n");
        break;
      }
      const double s = helin::bench::percentile(shown_ms, 0.5), q = helin::bench::percentile(request_ms, 0.5),
                   m = helin::bench::percentile(store_ms, 0.5), p = helin::bench::percentile(pooled_ms, 0.5);
      std::printf("store %d persons, roster %d rows, %d runs (medians, ms): 加载名单 to shown %.1f; alone: residents "
                  "request %.1f, store read and merge %.1f, both on a pool thread %.1f; shown / request %.2f, "
                  "shown / request+store %.2f\n",
                  size, page->roster_table()->topLevelItemCount(), runs, s, q, m, p, s / q, s / (q + m));
    }
    std::printf("register %s\n", reg.c_str());
  }
  fs::remove_all(home);
  return code;
}
