// The insurance check's capture store on a store of 100,000 captured persons
// with 3 rows on each of the three pages, each figure against a baseline
// measured in the same run:
//   1. list_persons() (every person with its summary fields) against a plain
//      read of the same four tables (every column of every row as text, in
//      one transaction, nothing kept): at most 3 times;
//   2. export_selected() of 1,000 persons (every page, every column)
//      against writing the same cells to a workbook with libxlsxwriter
//      alone: at most 3 times.
//
//   yibao_store_bench [--runs N]
//
// The store is generated into a temporary data folder (removed at the end)
// with the store's own tables. Prints each figure, its baseline and the
// ratio; exits 1 when a ratio is past its bound.
#include <sqlite3.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/yibao/yibao_check.h"

namespace fs = std::filesystem;
namespace yibao = helin::client::yibao;

namespace {

constexpr int kPersons = 100000;
constexpr int kRowsPerPage = 3;
constexpr int kExported = 1000;

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
    std::exit(2);
  }
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string id_card(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "43012119%02d%02d%02d%04d", 60 + i % 40, 1 + i % 12, 1 + i % 28, i % 10000);
  return std::string(buf) + std::to_string(i / 10000);
}

// A cell value of page `p`, row `r` of person `i`: statuses that the
// listing's summary reads are normal, the rest short texts.
std::string cell(const yibao::PageSpec& page, const std::string& column, int i, int r) {
  if (column == "人员参保状态" || column == "参保状态") return r == 0 ? "正常参保" : "暂停参保";
  if (column == "费款所属期") return std::to_string(2024 - r);
  if (column == "个人实缴金额") return "380";
  if (column == "财政补助金额") return "640";
  return column + "-" + std::to_string(i % 997) + "-" + std::to_string(r);
}

// The store's tables (made by the store itself) filled in one transaction.
void generate() {
  yibao::ensure_schema();
  sqlite3* db = nullptr;
  sqlite3_open(yibao::store_path().c_str(), &db);
  exec(db, "BEGIN");
  sqlite3_stmt* person = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO yibao_person (id, resident_id, name, id_card, group_name, phone, status, "
                     "captured_at, updated_at, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '已收录', "
                     "'2026-01-05 10:00:00', '2026-01-05 10:00:00', '')",
                     -1, &person, nullptr);
  std::vector<sqlite3_stmt*> rows;
  for (const auto& page : yibao::PAGE_SPECS) {
    std::string cols = "person_id, row_no, row_json", marks = "?1, ?2, ?3";
    for (std::size_t c = 0; c < page.columns.size(); ++c) {
      cols += ", " + quoted(page.columns[c]);
      marks += ", ?" + std::to_string(c + 4);
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO " + page.table + " (" + cols + ") VALUES (" + marks + ")").c_str(), -1, &st,
                       nullptr);
    rows.push_back(st);
  }
  for (int i = 1; i <= kPersons; ++i) {
    const std::string name = "居民" + std::to_string(i), card = id_card(i), group = std::to_string(1 + i % 12) + "组";
    sqlite3_bind_int(person, 1, i);
    sqlite3_bind_text(person, 2, std::to_string(i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(person, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(person, 4, card.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(person, 5, group.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(person, 6, "13800000000", -1, SQLITE_STATIC);
    sqlite3_step(person);
    sqlite3_reset(person);
    for (std::size_t p = 0; p < yibao::PAGE_SPECS.size(); ++p) {
      const auto& page = yibao::PAGE_SPECS[p];
      for (int r = 0; r < kRowsPerPage; ++r) {
        yibao::Record json = yibao::Record::object();
        std::vector<std::string> values;
        for (const auto& column : page.columns) {
          values.push_back(cell(page, column, i, r));
          json[column] = values.back();
        }
        json["_row_no"] = std::to_string(r);
        const std::string text = json.dump(-1, ' ', false);
        sqlite3_stmt* st = rows[p];
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_int(st, 2, r);
        sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        for (std::size_t c = 0; c < values.size(); ++c)
          sqlite3_bind_text(st, static_cast<int>(c) + 4, values[c].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
    }
  }
  exec(db, "COMMIT");
  sqlite3_finalize(person);
  for (auto* st : rows) sqlite3_finalize(st);
  sqlite3_close(db);
}

// Every column of every row of the four tables, read as text (the bytes
// summed, nothing kept): the floor of any listing of these tables.
std::size_t plain_read() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(yibao::store_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  exec(db, "BEGIN");
  std::size_t bytes = 0;
  std::vector<std::string> tables = {"yibao_person"};
  for (const auto& page : yibao::PAGE_SPECS) tables.push_back(page.table);
  for (const auto& table : tables) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &st, nullptr);
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < n; ++c) {
        sqlite3_column_text(st, c);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
      }
    sqlite3_finalize(st);
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
  return bytes;
}

// The cells export_selected writes for `details`, written by libxlsxwriter.
void write_alone(const std::vector<yibao::Record>& details, const fs::path& file) {
  lxw_workbook_options options{};
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
  lxw_worksheet* overview = workbook_add_worksheet(wb, "人员总览");
  lxw_col_t col = 0;
  for (const char* h : {"姓名", "身份证号", "小组", "手机", "状态", "收录时间", "参保行数", "缴费行数", "全国参保行数"})
    worksheet_write_string(overview, 0, col++, h, nullptr);
  lxw_row_t at = 0;
  for (const auto& d : details) {
    ++at;
    col = 0;
    const auto& p = d["person"];
    for (const char* key : {"name", "id_card", "group_name", "phone", "status", "captured_at"})
      worksheet_write_string(overview, at, col++, p[key].get_ref<const std::string&>().c_str(), nullptr);
    for (const auto& page : yibao::PAGE_SPECS)
      worksheet_write_number(overview, at, col++, static_cast<double>(d["pages"][page.key].size()), nullptr);
  }
  for (const auto& page : yibao::PAGE_SPECS) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, page.label.c_str());
    col = 0;
    for (const char* h : {"姓名", "身份证号", "小组"}) worksheet_write_string(ws, 0, col++, h, nullptr);
    for (const auto& c : page.columns) worksheet_write_string(ws, 0, col++, c.c_str(), nullptr);
    at = 0;
    for (const auto& d : details) {
      const auto& p = d["person"];
      for (const auto& r : d["pages"][page.key]) {
        ++at;
        col = 0;
        for (const char* key : {"name", "id_card", "group_name"})
          worksheet_write_string(ws, at, col++, p[key].get_ref<const std::string&>().c_str(), nullptr);
        for (const auto& c : page.columns)
          worksheet_write_string(ws, at, col++, r[c].get_ref<const std::string&>().c_str(), nullptr);
      }
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));

  char dir[] = "/tmp/helin-yibao-bench.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  setenv("XDG_DATA_HOME", dir, 1);
  const auto t0 = std::chrono::steady_clock::now();
  generate();
  std::printf("store: %d persons x %d rows x 3 pages generated in %.1f s\n", kPersons, kRowsPerPage,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  bool ok = true;
  auto report = [&](const char* what, double ms, double base_ms, double bound) {
    const double ratio = ms / base_ms;
    std::printf("%-44s %9.1f ms   baseline %9.1f ms   ratio %.2f (bound %.0f)%s\n", what, ms, base_ms, ratio, bound,
                ratio > bound ? "  OVER" : "");
    ok = ok && ratio <= bound;
  };

  std::size_t listed = 0, bytes = 0;
  const double list_ms = median_ms(runs, [&] { listed = yibao::list_persons().size(); });
  const double read_ms = median_ms(runs, [&] { bytes = plain_read(); });
  if (listed != static_cast<std::size_t>(kPersons) || bytes == 0) return 2;
  report("list_persons, 100,000 persons", list_ms, read_ms, 3);

  std::vector<long long> ids;
  for (int i = 1; i <= kExported; ++i) ids.push_back(i * (kPersons / kExported));
  const fs::path book = fs::path(dir) / "export.xlsx", alone = fs::path(dir) / "alone.xlsx";
  std::vector<yibao::Record> details;
  for (long long id : ids) details.push_back(yibao::get_person_detail(id));
  const double export_ms = median_ms(runs, [&] { yibao::export_selected(ids, std::nullopt, nullptr, book); });
  const double alone_ms = median_ms(runs, [&] { write_alone(details, alone); });
  report("export_selected, 1,000 persons", export_ms, alone_ms, 3);
  std::printf("workbooks: export %.0f KB, libxlsxwriter alone %.0f KB\n", fs::file_size(book) / 1024.0,
              fs::file_size(alone) / 1024.0);

  fs::remove_all(dir);
  return ok ? 0 : 1;
}
