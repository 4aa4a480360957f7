// Workbooks on a 100,000-resident register (SQLite, over loopback HTTP
// where a route is measured), each against a baseline measured in the same
// run:
//   1. GET /api/export/residents (500 rows) against GET /api/residents for
//      the same 500 rows: at most 2 times;
//   2. reading a 100,000-row residents workbook against libzip inflating
//      its parts: at most 3 times, and peak memory growth under 3 times the
//      inflated size;
//   3. POST /api/import/residents of those rows into an empty register
//      against reading the workbook plus inserting the same rows with one
//      prepared statement in one transaction: at most 3 times. The inserts
//      go into an empty register that has had the server's start (its
//      indexes and text index, as the import's register has); the same
//      inserts into a register without them are printed beside.
//
//   workbook_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// /tmp/helin_workbookbench_100k.db by gen_register (found beside this
// program). Prints each figure, its baseline and the ratio; exits 1 when a
// ratio is past its bound.
#include <httplib.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "api/app/server.h"
#include "api/http/xlsx_response.h"
#include "api/register/first_run.h"
#include "api/security/tokens.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/sqlite_store.h"
#include "common/workbook.h"
#include "tests/support/peak_memory.h"

namespace fs = std::filesystem;
using helin::workbook::Cell;

namespace {

constexpr int kResidents = 100000;

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

bool ensure_register(const std::string& path, const char* argv0) {
  if (fs::exists(path)) return true;
  const fs::path gen = fs::absolute(argv0).parent_path() / "gen_register";
  const std::string cmd = "'" + gen.string() + "' --sqlite '" + path + "' --residents " + std::to_string(kResidents);
  std::fprintf(stderr, "generating the register: %s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) {
    fs::remove(path);
    return false;
  }
  return true;
}

// An API server on the register file, on a free loopback port.
class Server {
 public:
  explicit Server(const std::string& db) {
    helin::Config c;
    c.db_mode = "sqlite";
    c.standalone = true;
    c.sqlite_path = db;
    c.jwt_secret = "bench-secret-0123456789";
    server_ = helin::build_server(c);
    token_ = create_token(server_->services, {{"id", 1}, {"username", "admin"}, {"role", "admin"}});
    port_ = server_->app.bind_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->app.run(); });
    server_->app.wait_until_ready();
  }
  ~Server() {
    server_->app.stop();
    thread_.join();
  }
  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(600);
    return client.Get(path, {{"Authorization", "Bearer " + token_}});
  }
  httplib::Result upload(const std::string& path, const std::string& bytes) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(600);
    client.set_write_timeout(600);
    httplib::MultipartFormDataItems items = {{"file", bytes, "residents.xlsx", helin::kXlsxContentType}};
    return client.Post(path, {{"Authorization", "Bearer " + token_}}, items);
  }

 private:
  std::unique_ptr<helin::ApiServer> server_;
  std::string token_;
  std::thread thread_;
  int port_ = -1;
};

// The register's residents as the import template lays them out (the
// household found or made by its number, so household_id stays empty).
const char* const kTemplateKeys[] = {"group_name",    "household_no", "name",         "relation",  "id_card",
                                     "phone",         "gender",       "birth_date",   "ethnicity", "education",
                                     "identity_info", "work_info",    "household_id", "life_status", "death_date",
                                     "death_cause",   "remark"};

std::string residents_workbook(const std::string& db) {
  auto conn = helin::sqlite_connect(db);
  auto rows = conn->cursor()
                  .execute(
                      "SELECT g.name AS group_name, h.household_no, r.name, r.relation, r.id_card, r.phone, r.gender, "
                      "r.birth_date, r.ethnicity, r.education, r.identity_info, r.work_info, r.life_status, "
                      "r.death_date, r.death_cause, r.remark FROM residents r LEFT JOIN households h ON "
                      "h.id = r.household_id LEFT JOIN village_groups g ON g.id = h.group_id ORDER BY r.id LIMIT %s",
                      {kResidents})
                  .fetchall();
  helin::workbook::SheetOut sheet;
  sheet.name = "导入模板";
  std::vector<Cell> keys;
  for (const char* k : kTemplateKeys) keys.push_back(Cell::text(k));
  sheet.rows.push_back(keys);
  for (const auto& r : rows) {
    std::vector<Cell> out;
    for (const char* k : kTemplateKeys) {
      std::string key = k;
      const helin::Json v = r.value(key, helin::Json());
      if ((key == "birth_date" || key == "death_date") && v.is_string() && v.get<std::string>().size() >= 10) {
        const std::string d = v.get<std::string>();
        out.push_back(Cell::date(std::stoi(d.substr(0, 4)), std::stoi(d.substr(5, 2)), std::stoi(d.substr(8, 2))));
      } else {
        out.push_back(Cell::from_json(v));
      }
    }
    sheet.rows.push_back(std::move(out));
  }
  helin::workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  return helin::workbook::write(book);
}

// libzip inflating every part of the archive, as the reader must; returns
// the inflated bytes.
size_t inflate_all(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  size_t total = 0;
  std::vector<char> buf(256 * 1024);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    for (zip_int64_t n; (n = zip_fread(f, buf.data(), buf.size())) > 0;) total += static_cast<size_t>(n);
    zip_fclose(f);
  }
  zip_discard(za);
  return total;
}

std::string fresh_register(const fs::path& dir, int n) {
  std::string path = (dir / ("empty" + std::to_string(n) + ".db")).string();
  fs::remove(path);
  helin::init_sqlite_db(path, "Bench#2024");
  helin::sqlite_checkpoint(path);
  return path;
}

// An empty register as a server's start leaves it: the start's schema
// upkeep (the run-time indexes, the residents' text index and its
// triggers) is what every later insert maintains.
std::string started_register(const fs::path& dir, int n) {
  std::string path = fresh_register(dir, n);
  { Server server(path); }
  helin::sqlite_checkpoint(path);
  return path;
}

// The same rows as the import stores them, with one prepared statement in
// one transaction, straight through SQLite.
void insert_prepared(const std::string& db, const helin::workbook::Sheet& sheet) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT INTO residents (household_id, name, id_card, phone, gender, relation, ethnicity, "
                     "education, identity_info, work_info, remark, birth_date, life_status, death_date, death_cause) "
                     "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  // Template columns in the statement's order.
  const int cols[] = {2, 4, 5, 6, 3, 8, 9, 10, 11, 16, 7, 13, 14, 15};
  for (size_t r = 1; r < sheet.row_count(); ++r) {
    auto row = sheet.row(r);
    for (int i = 0; i < 14; ++i) {
      std::string v = row[static_cast<size_t>(cols[i])].to_text();
      sqlite3_bind_text(st, i + 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(h);
}

bool verdict(const char* what, double value, double bound) {
  bool ok = value <= bound;
  std::printf("  %-44s %.2f (bound %.1f) %s\n", what, value, bound, ok ? "ok" : "PAST THE BOUND");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reg = "/tmp/helin_workbookbench_100k.db";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--register") reg = argv[i + 1];
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!ensure_register(reg, argv[0])) return 2;
  fs::path dir = fs::temp_directory_path() / ("helin-workbookbench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bool ok = true;

  {
    std::string copy = (dir / "register.db").string();
    fs::copy_file(reg, copy);
    Server server(copy);
    const std::string list = "/api/residents?page=1&page_size=500";
    const std::string xlsx = "/api/export/residents";
    server.get(list);
    server.get(xlsx);  // warm: indexes, page cache
    double list_ms = median_ms(runs, [&] { server.get(list); });
    double export_ms = median_ms(runs, [&] { server.get(xlsx); });
    std::printf("export of 500 residents: %.1f ms; GET /api/residents, same 500: %.1f ms\n", export_ms, list_ms);
    ok &= verdict("export / list", export_ms / list_ms, 2);
  }

  std::string bytes = residents_workbook(reg);
  size_t inflated = inflate_all(bytes);
  // Peak memory first, with the heap's free memory handed back, so the read
  // cannot reuse pages an earlier step left resident.
  size_t growth = 0;
  {
    ::malloc_trim(0);
    helin::test::PeakMemory peak;
    auto book = helin::workbook::read(bytes);
    growth = peak.growth();
  }
  double inflate_ms = median_ms(runs, [&] { inflate_all(bytes); });
  double read_ms = median_ms(runs, [&] { helin::workbook::read(bytes); });
  std::printf("workbook: %zu rows, %.1f MB on disk, %.1f MB inflated\n", static_cast<size_t>(kResidents),
              bytes.size() / 1e6, inflated / 1e6);
  std::printf("read: %.1f ms; libzip inflating its parts: %.1f ms; peak growth %.1f MB\n", read_ms, inflate_ms,
              growth / 1e6);
  ok &= verdict("read / inflate", read_ms / inflate_ms, 3);
  ok &= verdict("peak growth / inflated size", static_cast<double>(growth) / static_cast<double>(inflated), 3);

  {
    auto book = helin::workbook::read(bytes);
    int n = 0;
    double bare_ms = median_ms(runs, [&] { insert_prepared(fresh_register(dir, n++), book.active_sheet()); });
    std::vector<std::string> started;
    for (int i = 0; i < runs; ++i) started.push_back(started_register(dir, n++));
    size_t next = 0;
    double prepared_ms = median_ms(runs, [&] { insert_prepared(started[next++ % started.size()], book.active_sheet()); });
    std::vector<double> import_ms;
    for (int i = 0; i < runs; ++i) {
      std::string db = fresh_register(dir, n++);
      Server server(db);
      auto t0 = std::chrono::steady_clock::now();
      auto r = server.upload("/api/import/residents", bytes);
      import_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!r || r->status != 200) {
        std::printf("import failed: %s\n", r ? r->body.c_str() : "no reply");
        return 1;
      }
      if (i == 0) std::printf("import reply: %s\n", r->body.substr(0, 120).c_str());
    }
    std::sort(import_ms.begin(), import_ms.end());
    double imp = import_ms[import_ms.size() / 2];
    std::printf("import of %d rows: %.1f ms; read %.1f ms + prepared inserts %.1f ms = %.1f ms\n", kResidents, imp,
                read_ms, prepared_ms, read_ms + prepared_ms);
    std::printf("prepared inserts into a register without the start's upkeep: %.1f ms\n", bare_ms);
    ok &= verdict("import / (read + prepared inserts)", imp / (read_ms + prepared_ms), 3);
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
