// The farm-subsidy register of a 100,000-resident village on SQLite: one
// plot per household of the generated register (about 28,500), each with 1
// to 3 planting rows, against the floors they are held to (each within 3
// times its floor, measured in the same run on the same register):
//
//   list (one group, 800 plots)   the same two reads by plain statements
//   summaries (the three)         the same statements, rows fetched
//   export (the whole register)   the same read, then its cells written by
//                                 libxlsxwriter alone
//   import (CSV and xlsx)         the plots inserted by one prepared
//                                 statement in one transaction
//
// The import also reports its peak memory (peak_MB: the process's peak
// resident size while it runs, Linux's VmHWM reset before each import,
// less the resident size when it began, base_MB).
//
//   build/bin/farm_subsidy_bench [--benchmark_repetitions=3 ...]
//
// The register is made by gen_register (found beside this program) in a
// fresh folder under TMPDIR; HELIN_BENCH_REGISTER names an SQLite register
// to use instead (a copy is worked on).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/app/server.h"
#include "api/http/xlsx_response.h"
#include "bench/support/farm_register.h"
#include "common/workbook.h"

namespace fs = std::filesystem;

namespace {

using Register = helin::bench::BenchRegister;
const helin::bench::RegisterRecipe kRecipe{"farm_subsidy_bench", 100000, "", "residents, households, houses"};

helin::bench::FarmRegister& farm() { return helin::bench::farm_register(kRecipe); }
Register& reg() { return *farm().reg; }

// Returns the number after `field` in the process's status file, in kB, or -1 if no line starts
// with it. Pass the name with its colon: for "VmRSS:" a line "VmRSS:   1234 kB" gives 1234, since
// atol skips the blanks and stops at the unit.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Resets the process's peak resident size (VmHWM) to its current size.
void reset_peak() {
  // The digit sits in the stream's buffer until the destructor flushes it at the end of the
  // function, so the reset has been written by the time the caller takes its next reading.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Times whole GET requests over one client. The register and the client are made before the loop
// and so are not timed. The first failed request ends the benchmark with an error, so a failure
// never passes for a fast reply.
void get_route(benchmark::State& state, const std::string& path, const httplib::Params& params = {}) {
  Register& r = reg();
  httplib::Client c = helin::bench::farm_client(r);
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = c.Get(path, params, helin::bench::farm_auth(r));
    if (!res || res->status != 200) {
      // Without a reply there is no status to show, so the transport error is named instead;
      // otherwise the status and at most 200 bytes of the body are given.
      std::string why = !res ? httplib::to_string(res.error()) : std::to_string(res->status) + " " + res->body.substr(0, 200);
      state.SkipWithError(("GET " + path + " failed: " + why).c_str());
      return;
    }
    // Overwritten on each pass: the counter shows the size of the last reply, not a total.
    bytes = res->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The same village and group that BM_ListFloor binds in its statements; change one and the other
// must follow, or the two no longer read the same plots.
httplib::Params list_params() { return {{"village", farm().village}, {"group_name", farm().first_group}}; }

// ---- the floors: the same statements on a connection of their own ----

constexpr const char* kPlotCols =
    "p.id, p.village, p.group_name, p.household, p.id_card, CAST(ROUND(p.land_area * 1000000) AS INTEGER) AS land,"
    " p.created_at, p.updated_at";
// Areas are read as whole millionths, so 1.25 becomes 1250000. ROUND has to come before CAST,
// which cuts off the fraction: a product a hair below a whole number would otherwise lose one.
constexpr const char* kRowCols =
    "id, plot_id, planter_name, CAST(ROUND(area * 1000000) AS INTEGER) AS area,"
    " CAST(ROUND(early_rice * 1000000) AS INTEGER) AS early_rice, CAST(ROUND(middle_rice * 1000000) AS INTEGER) AS middle_rice,"
    " CAST(ROUND(late_rice * 1000000) AS INTEGER) AS late_rice, CAST(ROUND(ratoon_rice * 1000000) AS INTEGER) AS ratoon_rice, remark";

// Rounds each value to millionths before adding, so the sum is one of integers and gathers no
// floating-point drift. COALESCE gives 0 where SUM has no rows and yields NULL. The argument must
// be a string literal, as it is joined to its neighbours at compile time.
#define SUM_MICROS(col) "COALESCE(SUM(CAST(ROUND(" col " * 1000000) AS INTEGER)), 0)"

// Land and crop totals by village are separate statements because the join to farm_plantings
// repeats a plot for each of its rows, which would count its land more than once. The CASE has no
// ELSE, so blank planter names become NULL and COUNT(DISTINCT) passes over them. Groups sort by
// their number first, putting "2" before "10", then by name.
const std::vector<std::string> kDashboardReads = {
    "SELECT COUNT(*) AS n, " SUM_MICROS("land_area") " AS land FROM farm_plots",
    "SELECT COUNT(DISTINCT CASE WHEN TRIM(planter_name) <> '' THEN planter_name END) AS planters, " SUM_MICROS(
        "area") " AS split, " SUM_MICROS("early_rice") ", " SUM_MICROS("middle_rice") ", " SUM_MICROS(
        "late_rice") ", " SUM_MICROS("ratoon_rice") " FROM farm_plantings",
    "SELECT village, COUNT(*) AS n, " SUM_MICROS("land_area") " AS land FROM farm_plots GROUP BY village ORDER BY village",
    "SELECT village, group_name, COUNT(*) AS n, " SUM_MICROS(
        "land_area") " AS land FROM farm_plots GROUP BY village, group_name"
                     " ORDER BY village, CAST(group_name AS UNSIGNED), group_name",
    "SELECT p.village, " SUM_MICROS("x.early_rice") ", " SUM_MICROS("x.middle_rice") ", " SUM_MICROS(
        "x.late_rice") ", " SUM_MICROS("x.ratoon_rice") " FROM farm_plots p LEFT JOIN farm_plantings x ON x.plot_id = p.id"
                                                          " GROUP BY p.village ORDER BY p.village",
};
// The inner SELECT brings plantings down to one row per plot before the join, so COUNT(*) and the
// land sum take each plot once: a plot of 2.0 with three planting rows adds 2000000, not 6000000.
// The LEFT JOIN keeps plots without plantings, whose NULL sums COALESCE turns into 0.
const std::vector<std::string> kGroupReads = {
    "SELECT p.village, p.group_name, COUNT(*) AS n, " SUM_MICROS(
        "p.land_area") " AS land, COALESCE(SUM(a.area), 0), COALESCE(SUM(a.early), 0), COALESCE(SUM(a.middle), 0),"
                       " COALESCE(SUM(a.late), 0), COALESCE(SUM(a.ratoon), 0) FROM farm_plots p LEFT JOIN"
                       " (SELECT plot_id, " SUM_MICROS("area") " AS area, " SUM_MICROS("early_rice") " AS early, " SUM_MICROS(
                           "middle_rice") " AS middle, " SUM_MICROS("late_rice") " AS late, " SUM_MICROS(
                           "ratoon_rice") " AS ratoon FROM farm_plantings GROUP BY plot_id) a ON a.plot_id = p.id"
                                          " GROUP BY p.village, p.group_name"
                                          " ORDER BY p.village, CAST(p.group_name AS UNSIGNED), p.group_name",
};
// The first statement gives the distinct planter and group pairs, the second the totals per
// planter. Joining directly is right here because only planting columns are summed, and each
// planting row meets one plot. Plots need DISTINCT: a planter with two rows on one plot has one
// plot.
const std::vector<std::string> kPlanterReads = {
    "SELECT x.planter_name, p.group_name FROM farm_plantings x JOIN farm_plots p ON p.id = x.plot_id"
    " WHERE TRIM(x.planter_name) <> '' GROUP BY x.planter_name, p.group_name",
    "SELECT x.planter_name, COUNT(DISTINCT x.plot_id) AS plots, COUNT(DISTINCT p.group_name) AS groups_cnt,"
    " COUNT(DISTINCT p.village) AS villages_cnt, " SUM_MICROS("x.area") " AS area, " SUM_MICROS(
        "x.early_rice") ", " SUM_MICROS("x.middle_rice") ", " SUM_MICROS("x.late_rice") ", " SUM_MICROS(
        "x.ratoon_rice") " FROM farm_plantings x JOIN farm_plots p ON p.id = x.plot_id"
                         " WHERE TRIM(x.planter_name) <> '' GROUP BY x.planter_name ORDER BY area DESC, x.planter_name",
};
#undef SUM_MICROS

// Gives one row per planting, with the plot's columns repeated, and a single row with NULL
// planting columns for a plot that has none. Ending the order with p.id and x.id keeps a plot's
// rows together and in a fixed order.
const std::string kExportRead =
    "SELECT p.id, p.village, p.group_name, p.household, p.id_card, CAST(ROUND(p.land_area * 1000000) AS INTEGER) AS land,"
    " x.planter_name, CAST(ROUND(x.area * 1000000) AS INTEGER) AS plant,"
    " CAST(ROUND(x.early_rice * 1000000) AS INTEGER) AS early, CAST(ROUND(x.middle_rice * 1000000) AS INTEGER) AS middle,"
    " CAST(ROUND(x.late_rice * 1000000) AS INTEGER) AS late, CAST(ROUND(x.ratoon_rice * 1000000) AS INTEGER) AS ratoon"
    " FROM farm_plots p LEFT JOIN farm_plantings x ON x.plot_id = p.id"
    " ORDER BY p.village, CAST(p.group_name AS UNSIGNED), p.group_name, p.household, p.id, x.id";

// Runs the statements one after another inside a single with_db call and returns the rows of all
// of them together. fetchall brings every row over, so fetching is part of the cost measured.
size_t run_reads(const std::vector<std::string>& sqls) {
  return helin::with_db(reg().server->services.db, [&](helin::Cursor& cur) {
    size_t n = 0;
    for (const std::string& sql : sqls) n += cur.execute(sql).fetchall().size();
    return n;
  });
}

void floor_reads(benchmark::State& state, const std::vector<std::string>* sqls) {
  // Called for its effect alone: whatever work the first use of the register takes happens before
  // timing starts.
  farm();
  size_t rows = 0;
  for (auto _ : state) rows = run_reads(*sqls);
  state.counters["rows"] = static_cast<double>(rows);
}

// The list's reads: the villages and the village's groups (the filter
// lists), the group's plots, their rows.
void BM_ListFloor(benchmark::State& state) {
  const std::string group = farm().first_group, village = farm().village;
  size_t rows = 0;
  for (auto _ : state) {
    rows = helin::with_db(reg().server->services.db, [&](helin::Cursor& cur) {
      // The two filter lists count towards the rows as well, so the counter is villages + groups +
      // plots + planting rows.
      size_t n = cur.execute("SELECT village FROM farm_plots WHERE village <> '' GROUP BY village ORDER BY village")
                     .fetchall()
                     .size();
      n += cur.execute("SELECT group_name FROM farm_plots WHERE group_name <> '' AND village = %s GROUP BY group_name"
                       " ORDER BY CAST(group_name AS UNSIGNED), group_name",
                       {village})
               .fetchall()
               .size();
      // ids and marks grow together, one placeholder for each plot: two plots give "%s, %s" and
      // two arguments. The second read depends on the two staying in step.
      helin::Args ids;
      std::string marks;
      for (const helin::Json& p : cur.execute(std::string("SELECT ") + kPlotCols +
                                                  " FROM farm_plots p WHERE p.village = %s AND p.group_name = %s"
                                                  " ORDER BY p.village, CAST(p.group_name AS UNSIGNED), p.group_name,"
                                                  " p.household, p.id LIMIT 800",
                                              {village, group})
                                      .fetchall()) {
        ids.push_back(helin::as_int(p["id"]));
        marks += marks.empty() ? "%s" : ", %s";
      }
      // ids.size() stands for the plots read by the loop above, whose result was not counted
      // there.
      return n + ids.size() +
             cur.execute(std::string("SELECT ") + kRowCols + " FROM farm_plantings WHERE plot_id IN (" + marks +
                             ") ORDER BY plot_id, id",
                         ids)
                 .fetchall()
                 .size();
    });
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ListRoute(benchmark::State& state) { get_route(state, "/api/farm/plots", list_params()); }

// The export's read, then its cells written by libxlsxwriter alone to a
// file read back, as the route hands over bytes.
void BM_ExportFloor(benchmark::State& state) {
  // Gets the register ready outside the timed loop.
  farm();
  fs::path file = fs::temp_directory_path() / ("farm-floor-" + std::to_string(::getpid()) + ".xlsx");
  size_t bytes = 0;
  for (auto _ : state) {
    // The rows are copied out of with_db, so the workbook is written after the database work has
    // ended.
    std::vector<helin::Json> rows =
        helin::with_db(reg().server->services.db, [&](helin::Cursor& cur) { return cur.execute(kExportRead).fetchall(); });
    // Zeroed options leave constant_memory off, so libxlsxwriter keeps the cells in memory until
    // the workbook is closed.
    lxw_workbook_options opts{};
    lxw_workbook* wb = workbook_new_opt(file.c_str(), &opts);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "种田补贴明细");
    lxw_row_t at = 0;
    lxw_col_t head = 0;
    // Thirteen headings in row 0; the list of names below must have as many entries, in the same
    // order.
    for (const char* h : {"村", "组", "户", "身份证", "耕地", "已分解", "未分解", "种植人", "种植面积", "早稻", "中稻",
                          "晚稻", "再生稻"})
      worksheet_write_string(ws, 0, head++, h, nullptr);
    for (const helin::Json& r : rows) {
      // Raised before writing, so the first data row is row 1 and the headings stay in place.
      ++at;
      lxw_col_t col = 0;
      // The read has no figures for the split and unsplit land, so "land" fills all three land
      // columns and the row keeps its thirteen entries. Each name must be a column or alias of
      // kExportRead.
      for (const char* name : {"village", "group_name", "household", "id_card", "land", "land", "land", "planter_name",
                               "plant", "early", "middle", "late", "ratoon"}) {
        const helin::Json& v = r[name];
        // Every value goes in as text: strings as they are, numbers as their digits, NULL as an
        // empty string.
        std::string text = v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump();
        worksheet_write_string(ws, at, col++, text.c_str(), nullptr);
      }
    }
    // Closing is what writes the file, and it frees the workbook too, so it must come before the
    // read and wb must not be used afterwards.
    workbook_close(wb);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str().size();
  }
  // Each pass writes over the same file, so one removal after the loop is enough.
  fs::remove(file);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ExportRoute(benchmark::State& state) { get_route(state, "/api/farm/export", {{"scope", "all"}}); }

// The plots inserted by one prepared statement in one transaction.
void BM_ImportFloor(benchmark::State& state) {
  Register& r = reg();
  std::vector<helin::Args> rows;
  // The arguments are made ready before the loop, leaving only the inserts to be timed. They cover
  // the plots alone; no planting rows are inserted.
  for (const helin::bench::FarmPlotLine& l : farm().lines) rows.push_back({l.village, l.group, l.household, l.id_card, l.land});
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, a second pass would insert into a table still holding the first pass's plots.
    helin::bench::empty_farm(r);
    state.ResumeTiming();
    helin::with_db(r.server->services.db, [&](helin::Cursor& cur) {
      cur.executemany("INSERT INTO farm_plots (village, group_name, household, id_card, land_area) VALUES (%s, %s, %s, %s, %s)",
                      rows);
      return 0;
    });
  }
  state.counters["plots"] = static_cast<double>(rows.size());
}

// Times the upload of the whole register as a workbook or as CSV, and tracks memory beside it.
// Emptying the register and taking the readings happen with the clock stopped.
void import_route(benchmark::State& state, bool workbook) {
  Register& r = reg();
  helin::bench::FarmRegister& f = farm();
  long peak = 0, base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    helin::bench::empty_farm(r);
    // The order matters: the peak is reset after the register is emptied, so that work does not
    // count, and base is read last, as the level from which the import climbs. The file's bytes
    // are already held in `f` and so belong to base.
    reset_peak();
    base = status_kb("VmRSS:");
    state.ResumeTiming();
    std::string why;
    bool ok = workbook ? helin::bench::import_farm_file(r, f.xlsx, "耕地.xlsx", helin::kXlsxContentType, why)
                       : helin::bench::import_farm_file(r, f.csv, "耕地.csv", "text/csv", why);
    if (!ok) {
      state.SkipWithError(("import failed: " + why).c_str());
      return;
    }
    // Keeps the largest rise of all passes, in kB. With 96000 at the start and a peak of 250000,
    // the rise is 154000 kB, reported as about 150.4 MB.
    peak = std::max(peak, status_kb("VmHWM:") - base);
  }
  state.counters["plots"] = static_cast<double>(f.lines.size());
  // The import's own peak: the process's peak while it ran less what the
  // process held when it began.
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
  // The base of the last pass, which need not be the pass that gave the largest rise.
  state.counters["base_MB"] = static_cast<double>(base) / 1024.0;
  state.counters["file_MB"] = static_cast<double>((workbook ? f.xlsx : f.csv).size()) / (1 << 20);
}

void BM_ImportCsvRoute(benchmark::State& state) { import_route(state, false); }
void BM_ImportXlsxRoute(benchmark::State& state) { import_route(state, true); }

void BM_DashboardFloor(benchmark::State& s) { floor_reads(s, &kDashboardReads); }
void BM_DashboardRoute(benchmark::State& s) { get_route(s, "/api/farm/dashboard"); }
void BM_GroupSummaryFloor(benchmark::State& s) { floor_reads(s, &kGroupReads); }
void BM_GroupSummaryRoute(benchmark::State& s) { get_route(s, "/api/farm/summary/village-group"); }
void BM_PlanterSummaryFloor(benchmark::State& s) { floor_reads(s, &kPlanterReads); }
void BM_PlanterSummaryRoute(benchmark::State& s) { get_route(s, "/api/farm/summary/planters"); }

// The API server runs in this process on threads of its own, so CPU time is measured for the
// process as a whole; the benchmark thread's time alone would miss the server's work. Real time
// decides how many iterations are run.
#define FARM_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
// Each floor is registered just ahead of its route, so the two lines to compare come out next to
// each other.
FARM_BENCH(BM_ListFloor);
FARM_BENCH(BM_ListRoute);
FARM_BENCH(BM_DashboardFloor);
FARM_BENCH(BM_DashboardRoute);
FARM_BENCH(BM_GroupSummaryFloor);
FARM_BENCH(BM_GroupSummaryRoute);
FARM_BENCH(BM_PlanterSummaryFloor);
FARM_BENCH(BM_PlanterSummaryRoute);
FARM_BENCH(BM_ExportFloor);
FARM_BENCH(BM_ExportRoute);
// The imports empty the register, so they run last.
FARM_BENCH(BM_ImportFloor);
// Both import routes empty the register themselves before each pass, so neither depends on what
// the import before it left behind.
FARM_BENCH(BM_ImportCsvRoute);
FARM_BENCH(BM_ImportXlsxRoute);
#undef FARM_BENCH

}  // namespace

int main(int argc, char** argv) {
  // Must come before any benchmark first asks for the register, since gen_register is looked for
  // beside this program. The path is made absolute so that it no longer depends on the working
  // directory.
  helin::bench::set_program_dir(fs::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  // Initialize has taken its own flags out of argv by now; whatever is left is unknown and stops
  // the program before any register is made.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
