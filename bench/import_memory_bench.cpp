// Peak memory of the imports on a hostile workbook: every cell of a sheet
// refers to one shared string of 32,767 characters, so the file is a few
// dozen KB and a copy of each cell 98 KB. Before the imports bounded what
// they keep, 450 rows of the 17 resident columns took about 750 MB.
//   - ReplaceImportRows/450: the compare-and-replace import's file step
//     (read_workbook, read_rows) on 450 such rows of residents;
//   - ReplaceImportRows/party/450: the same for 450 rows of party members;
//   - FarmImport/450: the farm plot import's parse of 450 such rows;
//   - ReplaceImportRows/fitting: 10,000 rows of eight columns whose shared
//     string fits each column, refused by the bound on what the rows keep.
// Each reports the peak growth of the resident set against the workbook's
// inflated size (counter peak_x_inflated); the hostile runs fail past 3.
// A single pass each, with the heap's free memory handed back first, so the
// import cannot reuse pages an earlier step left resident:
//   build/bin/import_memory_bench
// Run it pinned to one processor on a shared host (taskset -c 2 ...).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "api/register/farm_import_file.h"
#include "api/register/import_sheet.h"
#include "common/workbook.h"
#include "tests/support/peak_memory.h"
#include "tests/support/xlsx_parts.h"

namespace {

std::string repeated_piece(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::vector<std::string> kResidentHeaders = {
    "村民小组", "户号",     "姓名",     "与户主关系", "身份证号", "性别",     "出生日期", "手机号", "民族",
    "学历",     "身份信息", "务工信息", "在世状态",   "去世日期", "去世原因", "户籍户ID", "备注"};

// The party members' own columns (党员信息).
const std::vector<std::string> kPartyHeaders = {"姓名",     "身份证号", "手机号", "性别", "党支部", "党员状态",
                                                "入党日期", "党内职务", "介绍人", "地址", "备注"};

struct HostileBook {
  std::string bytes;
  std::size_t inflated = 0;
};

HostileBook hostile_book(const std::vector<std::string>& headers, const std::string& shared, std::size_t rows,
                         const std::vector<std::size_t>& numbers = {}) {
  HostileBook b;
  b.bytes = helin::test::shared_string_book(headers, shared, rows, numbers);
  b.inflated = helin::workbook::read(b.bytes).inflated_bytes;
  return b;
}

// Runs `work` once per iteration from a trimmed heap and reports the largest
// growth of the peak resident set; past `bound` times the inflated size
// (when `bound` is set) the run fails. One run goes first, unmeasured: the
// first import and the first refusal of a process fault in pages of the
// program's own code and unwind tables (about 800 KB of the executable),
// once for the life of the server whatever the file: memory no import
// holds, and on these files more than twice their inflated size.
template <typename Work>
void measure(benchmark::State& state, const HostileBook& book, double bound, Work&& work) {
  work();
  std::size_t growth = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    helin::test::PeakMemory peak;
    work();
    growth = std::max(growth, peak.growth());
  }
  const double ratio = static_cast<double>(growth) / static_cast<double>(book.inflated);
  state.counters["file_kb"] = static_cast<double>(book.bytes.size()) / 1024;
  state.counters["inflated_kb"] = static_cast<double>(book.inflated) / 1024;
  state.counters["peak_kb"] = static_cast<double>(growth) / 1024;
  state.counters["peak_x_inflated"] = ratio;
  if (bound > 0 && ratio > bound)
    state.SkipWithError(("peak growth " + std::to_string(ratio) + " times the inflated size").c_str());
}

void BM_ReplaceImportRows(benchmark::State& state, const HostileBook* book, double bound, const char* kind_name) {
  const auto* kind = helin::replace_import::find_kind(kind_name);
  std::string refused;
  measure(state, *book, bound, [&] {
    try {
      auto rows = helin::replace_import::read_rows(helin::replace_import::read_workbook(book->bytes), *kind);
      benchmark::DoNotOptimize(rows.data());
    } catch (const helin::replace_import::ImportRefused& e) {
      refused = e.what();
    }
  });
  state.SetLabel(refused.empty() ? "accepted" : "refused: " + refused);
}

void BM_FarmImport(benchmark::State& state, const HostileBook* book, double bound, const char*) {
  std::string refused;
  measure(state, *book, bound, [&] {
    try {
      auto rows = helin::farm::parse_import(book->bytes, "plots.xlsx");
      benchmark::DoNotOptimize(rows.data());
    } catch (const helin::farm::ImportRefused& e) {
      refused = e.what();
    }
  });
  state.SetLabel(refused.empty() ? "accepted" : "refused: " + refused);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string longest = repeated_piece("长", helin::workbook::kMaxCellChars);
  static const HostileBook residents = hostile_book(kResidentHeaders, longest, 450);
  static const HostileBook farm = hostile_book({"村", "组", "户", "耕地数量"}, longest, 450, {3});
  static const HostileBook party = hostile_book(kPartyHeaders, longest, 450);
  static const HostileBook fitting =
      hostile_book({"村民小组", "户号", "姓名", "手机号", "身份信息", "务工信息", "去世原因", "备注"},
                   repeated_piece("长", 64), 10000);
  auto add = [](const char* name, auto fn, const HostileBook* book, double bound, const char* kind = "") {
    benchmark::RegisterBenchmark(name, fn, book, bound, kind)->Unit(benchmark::kMillisecond)->Iterations(1);
  };
  add("ReplaceImportRows/450", BM_ReplaceImportRows, &residents, 3.0, "residents");
  add("ReplaceImportRows/party/450", BM_ReplaceImportRows, &party, 3.0, "party_members");
  add("FarmImport/450", BM_FarmImport, &farm, 3.0);
  add("ReplaceImportRows/fitting", BM_ReplaceImportRows, &fitting, 0, "residents");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
