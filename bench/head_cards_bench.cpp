// The one-card register over loopback HTTP on a register of 100,000 living
// residents, each route beside its floor on the same store, timed in the
// same run:
//   - the first sync from residents, within 3 times one plain batch insert of
//     the same rows in one transaction;
//   - the export of the 100,000 records, within 3 times reading those rows
//     and writing the same cells with the workbook writer (libxlsxwriter);
//   - the "未登记" list page, within 2 times the unfiltered page.
//   build/bin/head_cards_bench
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "api/app/server.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"
#include "common/workbook.h"

namespace {

constexpr int kResidents = 100000;
constexpr int kPerStatement = 1000;
constexpr int kGroups = 12;

std::optional<helin::MysqlSettings> mysql_settings() {
  const char* host = std::getenv("HELIN_TEST_MYSQL_HOST");
  if (!host || !*host) return std::nullopt;
  helin::MysqlSettings s;
  s.host = host;
  if (const char* p = std::getenv("HELIN_TEST_MYSQL_PORT"); p && *p) s.port = std::atoi(p);
  if (const char* u = std::getenv("HELIN_TEST_MYSQL_USER")) s.user = u;
  if (const char* pw = std::getenv("HELIN_TEST_MYSQL_PASSWORD")) s.password = pw;
  return s;
}

std::string id_card_of(int i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "4301%02d19%02d%02d%02d%04d", i % 90 + 10, 50 + i % 50, 1 + i % 12, 1 + i % 28,
                i % 10000);
  return buf;
}

// A register with kResidents living residents in households of kGroups
// groups, served on a free loopback port.
struct Village {
  std::filesystem::path dir;
  std::optional<helin::MysqlSettings> mysql;
  std::unique_ptr<helin::ApiServer> server;
  std::thread thread;
  int port = -1;
  std::string bearer;
  // The rows the sync makes, for the plain insert.
  std::vector<helin::Args> card_rows;

  explicit Village(helin::StoreKind kind) {
    helin::Config c;
    c.jwt_secret = "bench-secret-0123456789";
    std::int64_t admin_id = 1;
    if (kind == helin::StoreKind::sqlite) {
      dir = std::filesystem::temp_directory_path() / ("helin-bench-cards-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      c.db_mode = "sqlite";
      c.standalone = true;
      c.sqlite_path = (dir / "helin.db").string();
      helin::init_sqlite_db(*c.sqlite_path, "Bench#2024");
    } else {
      mysql = mysql_settings();
      mysql->database = "";
      auto admin = helin::mysql_connect(*mysql);
      mysql->database = "helin_bench_cards_" + std::to_string(::getpid());
      admin->cursor().execute("CREATE DATABASE `" + mysql->database + "` CHARACTER SET utf8mb4");
      admin->commit();
      c.db_mode = "mysql";
      c.standalone = false;
      c.mysql = *mysql;
      std::ifstream in(helin::find_schema_file(), std::ios::binary);
      std::ostringstream script;
      script << in.rdbuf();
      auto conn = helin::mysql_connect(*mysql);
      for (const auto& st : helin::split_statements(script.str())) conn->cursor().execute(st);
      conn->cursor().execute(
          "INSERT INTO users (username, password_hash, display_name, role, status) VALUES ('admin', '', '管理员', "
          "'admin', 1)");
      admin_id = conn->cursor().lastrowid();
      conn->commit();
    }
    server = helin::build_server(c);
    bearer = server->services.create_token({{"id", admin_id}, {"username", "admin"}, {"role", "admin"}});
    port = server->app.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
    seed();
    if (!get("/api/head-cards/filters")) throw std::runtime_error("the register does not answer");
    if (kind == helin::StoreKind::sqlite) helin::sqlite_checkpoint(*c.sqlite_path);
  }

  void seed() {
    auto conn = server->services.db();
    auto& cur = conn->cursor();
    for (int g = 1; g <= kGroups; ++g)
      cur.execute("INSERT INTO village_groups (id, name) VALUES (%s, %s)", {g, "第" + std::to_string(g) + "组"});
    const int households = kResidents / 4;
    for (int from = 0; from < households; from += kPerStatement) {
      std::string sql = "INSERT INTO households (id, household_no, head_name, group_id) VALUES ";
      helin::Args args;
      for (int i = from; i < from + kPerStatement; ++i) {
        sql += i == from ? "(%s, %s, %s, %s)" : ", (%s, %s, %s, %s)";
        args.insert(args.end(), {i + 1, "H" + std::to_string(i + 1), "户主" + std::to_string(i), 1 + i % kGroups});
      }
      cur.execute(sql, args);
    }
    for (int from = 0; from < kResidents; from += kPerStatement) {
      std::string sql = "INSERT INTO residents (id, household_id, name, id_card, phone, life_status) VALUES ";
      helin::Args args;
      for (int i = from; i < from + kPerStatement; ++i) {
        sql += i == from ? "(%s, %s, %s, %s, %s, %s)" : ", (%s, %s, %s, %s, %s, %s)";
        std::int64_t rid = i + 1, hid = i / 4 + 1;
        std::string name = "居民" + std::to_string(i), idc = id_card_of(i), phone = "139" + std::to_string(10000000 + i);
        args.insert(args.end(), {rid, hid, name, idc, phone, "在世"});
        card_rows.push_back({hid, rid, "第" + std::to_string(1 + (hid - 1) % kGroups) + "组", name, idc, phone,
                             "由居民#" + std::to_string(rid) + "同步"});
      }
      cur.execute(sql, args);
    }
    conn->commit();
  }

  void clear_cards() {
    helin::with_db(server->services.db, [](helin::Cursor& cur) { cur.execute("DELETE FROM head_onecards"); });
  }

  // Statuses as an office has them after a while: a quarter still "未登记"
  // (some under the older word), the rest registered.
  void mix_statuses() {
    helin::with_db(server->services.db, [](helin::Cursor& cur) {
      cur.execute("UPDATE head_onecards SET status = '正常', card_no = id, bank_account = id"
                  " WHERE id % 4 <> 0");
      cur.execute("UPDATE head_onecards SET status = '未发卡' WHERE id % 8 = 0");
    });
  }

  httplib::Headers headers() const { return {{"Authorization", "Bearer " + bearer}}; }
  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600);
    return client.Get(path, headers());
  }
  httplib::Result post(const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600);
    return client.Post(path, headers(), "{}", "application/json");
  }

  ~Village() {
    server->app.stop();
    thread.join();
    server.reset();
    if (mysql) {
      try {
        helin::MysqlSettings admin = *mysql;
        admin.database = "";
        auto conn = helin::mysql_connect(admin);
        conn->cursor().execute("DROP DATABASE IF EXISTS `" + mysql->database + "`");
        conn->commit();
      } catch (...) {
      }
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Village& village(helin::StoreKind kind) {
  static std::map<helin::StoreKind, std::unique_ptr<Village>> villages;
  auto& v = villages[kind];
  if (!v) v = std::make_unique<Village>(kind);
  return *v;
}

// The floor of the sync: the rows it makes, inserted in one transaction.
void BM_PlainBatchInsert(benchmark::State& state, helin::StoreKind kind) {
  Village& v = village(kind);
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_cards();
    state.ResumeTiming();
    helin::with_db(v.server->services.db, [&](helin::Cursor& cur) {
      cur.executemany(
          "INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no,"
          " bank_account, bank_name, issue_date, status, remark)"
          " VALUES (%s, %s, %s, %s, %s, %s, '', '', '农村信用社', NULL, '未登记', %s)",
          v.card_rows);
    });
  }
}

void BM_FirstSync(benchmark::State& state, helin::StoreKind kind) {
  Village& v = village(kind);
  for (auto _ : state) {
    state.PauseTiming();
    v.clear_cards();
    state.ResumeTiming();
    auto res = v.post("/api/head-cards/sync-from-residents");
    if (!res || res->status != 200 || res->body.find("\"created\":100000") == std::string::npos) {
      state.SkipWithError("sync failed");
      break;
    }
  }
  v.mix_statuses();  // the register the reads below work on
}

// The floor of the export: the same rows read through the store's cursor
// and the same cells written by the workbook writer.
void BM_PlainReadAndWrite(benchmark::State& state, helin::StoreKind kind) {
  Village& v = village(kind);
  const char* keys[] = {"id",        "group_name", "head_name",    "id_card",     "phone", "card_no",
                        "bank_name", "status",     "household_id", "resident_id", "remark"};
  for (auto _ : state) {
    std::thread worker([&] {
      auto conn = v.server->services.db();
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
  Village& v = village(kind);
  httplib::Client client("127.0.0.1", v.port);
  client.set_keep_alive(true);
  client.set_read_timeout(600);
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get(path, v.headers());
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
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<const char*, helin::StoreKind>> stores = {{"sqlite", helin::StoreKind::sqlite}};
  if (mysql_settings()) stores.emplace_back("mysql", helin::StoreKind::mysql);
  for (auto [name, kind] : stores) {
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
