// The compare-and-replace import of residents over loopback HTTP: a
// workbook of the register's own 100,000 residents against the generated
// register of 100,000 residents (bench/support/bench_register), each route
// beside its floor on the same store, timed in the same run:
//   - the preview, within 3 times reading the workbook plus loading the
//     stored rows it compares;
//   - the replace, within 4 times deleting the residents and inserting the
//     same rows with one prepared statement in one transaction: of the
//     register's own rows, which it leaves as they are, and of the same
//     rows each with another remark, which it rewrites in place;
//   - the peak memory growth of each (counter peak_x_inflated), under 4
//     times the workbook's inflated size.
// The register is brought to the state a serving register is in first: the
// replace runs the table upkeep (the list pages' indexes among it) before
// its transaction, and the floor writes into the same table with the same
// indexes, so both pay the same index upkeep per row.
//   build/bin/replace_import_bench
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "api/register/roster_sync.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "bench/support/bench_register.h"
#include "common/workbook.h"
#include "tests/support/peak_memory.h"
#include "common/text.h"

namespace {

const helin::bench::RegisterRecipe kRecipe{"replace_import_bench", 100000, "", "residents, households, houses"};

// The workbook's columns: header text and the stored column it is filled from.
const std::vector<std::pair<const char*, const char*>> kColumns = {
    {"村民小组", "group_name"}, {"户号", "household_no"}, {"姓名", "name"},       {"与户主关系", "relation"},
    {"身份证号", "id_card"},    {"性别", "gender"},        {"出生日期", "birth_date"}, {"手机号", "phone"},
    {"民族", "ethnicity"},      {"学历", "education"},     {"在世状态", "life_status"}, {"户籍户ID", "household_id"},
    {"备注", "remark"}};

// The sum of the archive's entries as inflated.
std::size_t inflated_size(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  std::size_t total = 0;
  for (zip_int64_t i = 0; za && i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0) total += st.size;
  }
  if (za) zip_discard(za);
  zip_error_fini(&error);
  return total;
}

struct Village {
  helin::bench::BenchRegister& reg;
  std::string book;
  // The same rows, each with a remark of its own: every row changes when
  // one is replaced after the other.
  std::string remarked[2];
  // The same rows, each name with a mark of its own: every searched text
  // changes when one is replaced after the other.
  std::string renamed[2];
  std::size_t inflated = 0;
  std::vector<helin::Args> rows;  // the residents as the floor inserts them

  explicit Village(helin::bench::BenchRegister& r) : reg(r) {
    helin::SchemaOnce::ensure_all(reg.server->services.db, database_key(reg.server->services));
    helin::workbook::SheetOut sheet;
    sheet.name = "对比导入";
    std::vector<helin::workbook::Cell> header;
    for (const auto& [text, column] : kColumns) header.push_back(helin::workbook::Cell::text(text));
    sheet.rows.push_back(std::move(header));
    reg.floor->cursor().each_row(
        "SELECT r.household_id, r.name, r.id_card, r.phone, r.gender, r.relation, r.ethnicity, r.education,"
        " r.remark, r.birth_date, r.life_status, h.household_no, g.name AS group_name FROM residents r"
        " LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL"
        " LEFT JOIN village_groups g ON g.id = h.group_id WHERE r.deleted_at IS NULL ORDER BY r.id",
        {}, [&](const std::vector<std::string>& names, std::vector<helin::Json>& cells) {
          auto at = [&](const char* column) -> const helin::Json& {
            return cells[static_cast<size_t>(std::find(names.begin(), names.end(), column) - names.begin())];
          };
          std::vector<helin::workbook::Cell> row;
          for (const auto& [text, column] : kColumns) {
            const helin::Json& v = at(column);
            row.push_back(v.is_null() ? helin::workbook::Cell() : helin::workbook::Cell::text(helin::as_text(v)));
          }
          sheet.rows.push_back(std::move(row));
          rows.push_back({at("household_id"), at("name"), at("id_card"), at("phone"), at("gender"), at("relation"),
                          at("ethnicity"), at("education"), at("remark"), at("birth_date"), at("life_status")});
        });
    reg.floor->commit();
    const std::size_t remark_column = kColumns.size() - 1, name_column = 2;
    for (int copy = 0; copy < 2; ++copy) {
      helin::workbook::WorkbookOut out;
      out.sheets.push_back(sheet);
      auto& copied = out.sheets.back().rows;
      for (std::size_t r = 1; r < copied.size(); ++r)
        copied[r][remark_column] = helin::workbook::Cell::text((copy == 0 ? "甲" : "乙") + std::to_string(r));
      remarked[copy] = helin::workbook::write(out);
      helin::workbook::WorkbookOut named;
      named.sheets.push_back(sheet);
      for (std::size_t r = 1; r < named.sheets.back().rows.size(); ++r) {
        auto& cell = named.sheets.back().rows[r][name_column];
        cell = helin::workbook::Cell::text(cell.to_text() + (copy == 0 ? "甲" : "乙"));
      }
      renamed[copy] = helin::workbook::write(named);
    }
    helin::workbook::WorkbookOut out;
    out.sheets.push_back(std::move(sheet));
    book = helin::workbook::write(out);
    inflated = inflated_size(book);
  }

  httplib::Result upload(const std::string& path, const std::string* file = nullptr) const {
    httplib::Client client("127.0.0.1", reg.port);
    client.set_read_timeout(1200);
    client.set_write_timeout(1200);
    httplib::MultipartFormDataItems items = {{"file", file ? *file : book, "居民.xlsx", "application/octet-stream"}};
    return client.Post(path, {{"Authorization", "Bearer " + reg.admin}}, items);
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

void report_memory(benchmark::State& state, const Village& v, std::size_t growth) {
  state.counters["inflated_mb"] = static_cast<double>(v.inflated) / (1 << 20);
  state.counters["peak_x_inflated"] = static_cast<double>(growth) / static_cast<double>(v.inflated);
}

// The preview's floor: the workbook read and every cell taken as text, and
// the stored rows it compares loaded.
void BM_ReadAndLoad(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  std::size_t growth = 0;
  for (auto _ : state) {
    helin::test::PeakMemory peak;
    std::size_t cells = 0;
    {
      helin::workbook::Workbook book = helin::workbook::read(v.book);
      const auto& sheet = book.sheets[0];
      for (std::size_t r = 0; r < sheet.row_count(); ++r) {
        auto row = sheet.row(r);
        for (std::size_t c = 0; c < row.width(); ++c) cells += helin::trim_unicode(row[c].to_text()).size();
      }
      auto conn = v.reg.server->services.db();
      conn->cursor().each_row(
          "SELECT r.id, r.household_id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation, r.ethnicity,"
          " r.education, r.identity_info, r.work_info, r.remark, r.life_status, r.death_date, r.death_cause,"
          " h.household_no, g.name AS group_name FROM residents r"
          " LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL"
          " LEFT JOIN village_groups g ON g.id = h.group_id WHERE r.deleted_at IS NULL ORDER BY r.id",
          {}, [&](const std::vector<std::string>&, std::vector<helin::Json>& row) { cells += row.size(); });
    }
    benchmark::DoNotOptimize(cells);
    growth = std::max(growth, peak.growth());
  }
  report_memory(state, v, growth);
}

void BM_Preview(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  std::size_t growth = 0;
  for (auto _ : state) {
    helin::test::PeakMemory peak;
    auto res = v.upload("/api/import/compare/residents");
    if (!res || res->status != 200) {
      state.SkipWithError(("preview failed: " + (res ? res->body.substr(0, 300) : std::string("no reply"))).c_str());
      break;
    }
    growth = std::max(growth, peak.growth());
  }
  report_memory(state, v, growth);
}

// The replace's floor: the residents deleted and the same rows inserted with
// one prepared statement, in one transaction, with the derived tables a
// replace of every resident keeps in bulk (the text search's index, the
// living count) made anew at its end as the replace makes them.
void BM_DeleteAndInsert(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  for (auto _ : state) {
    helin::with_db(v.reg.server->services.db, [&](helin::Cursor& cur) {
      const auto grams = helin::upkeep::search_grams_set_aside(
          cur, std::vector<helin::search_grams::GramKind>{helin::search_grams::GramKind::resident_name,
                                                          helin::search_grams::GramKind::resident_numbers});
      const bool living_count = helin::upkeep::residents_living_count_set_aside(cur);
      cur.execute("DELETE FROM residents");
      cur.executemany(
          "INSERT INTO residents (household_id, name, id_card, phone, gender, relation, ethnicity, education, remark,"
          " birth_date, life_status) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
          v.rows);
      helin::upkeep::residents_living_count_make_anew(cur, living_count);
      helin::upkeep::search_grams_make_anew(cur, grams);
    });
  }
}

// Replaces of the residents, each iteration sending the next of `files`
// (the register's own export when `files` is null), and their peak memory.
void time_replaces(benchmark::State& state, Village& v, const std::string (*files)[2]) {
  std::size_t growth = 0;
  int copy = 0;
  for (auto _ : state) {
    helin::test::PeakMemory peak;
    auto res = v.upload("/api/import/replace/residents", files ? &(*files)[copy] : nullptr);
    copy = 1 - copy;
    if (!res || res->status != 200) {
      state.SkipWithError(("replace failed: " + (res ? res->body.substr(0, 300) : std::string("no reply"))).c_str());
      break;
    }
    growth = std::max(growth, peak.growth());
  }
  report_memory(state, v, growth);
}

void BM_Replace(benchmark::State& state, helin::StoreKind kind) { time_replaces(state, *village(kind), nullptr); }

// A replace whose every row differs from the stored one in its remark.
void BM_ReplaceEveryRowChanged(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  time_replaces(state, v, &v.remarked);
}

// A replace whose every row differs from the stored one in its name, the
// searched text.
void BM_ReplaceEveryNameChanged(benchmark::State& state, helin::StoreKind kind) {
  Village& v = *village(kind);
  time_replaces(state, v, &v.renamed);
}

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(std::filesystem::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  for (const auto& store : helin::bench::bench_stores()) {
    const std::string name = store.first;
    const helin::StoreKind kind = store.second;
    auto add = [&](const std::string& label, auto fn) {
      return benchmark::RegisterBenchmark((label + "/" + name).c_str(), fn, kind)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2);
    };
    add("ReadAndLoad", BM_ReadAndLoad);
    add("Preview", BM_Preview);
    add("DeleteAndInsert", BM_DeleteAndInsert);
    add("Replace", BM_Replace);
    add("ReplaceEveryRowChanged", BM_ReplaceEveryRowChanged);
    add("ReplaceEveryNameChanged", BM_ReplaceEveryNameChanged);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
