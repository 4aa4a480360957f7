// The special and population workbooks over HTTP on both stores, read back
// with the project's own reader. Today is fixed at 2024-06-15.
#include <gtest/gtest.h>

#include "api/security/masking.h"
#include "common/workbook.h"
#include "tests/support/register_seed.h"

namespace helin {
namespace {

using Grid = std::vector<std::vector<std::string>>;

// One downloaded workbook flattened to text. sheet_names keeps the sheet order of the file, which
// the sheets map cannot do because it sorts by key.
struct Download {
  std::string filename;
  std::vector<std::string> sheet_names;
  std::map<std::string, Grid> sheets;
};

// Each case seeds rows, downloads through fetch and then reads export_logs, so the order of the
// fetches in a case fixes the order of its log assertions.
class ReportRoutes : public test::SeededApiTest {
 protected:
  void SetUp() override {
    SeededApiTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so it has to be checked
    // again here before the fixture is used.
    if (IsSkipped()) return;
    set_today("2024-06-15");
  }
  // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. On a
  // failed request the caller gets an empty Download.
  Download fetch(const std::string& path, const std::string& token) {
    Download d;
    auto r = call("GET", path, token);
    EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : "");
    if (!r || r->status != 200) return d;
    std::string disposition = r->get_header_value("Content-Disposition");
    auto at = disposition.find("filename*=UTF-8''");
    // 17 is the length of the marker: 10 for "filename*=", 5 for "UTF-8" and 2 for the quotes. The
    // rest of the header is taken as it stands, with no percent-decoding.
    if (at != std::string::npos) d.filename = disposition.substr(at + 17);
    workbook::Workbook book = workbook::read(r->body);
    for (const workbook::Sheet& s : book.sheets) {
      d.sheet_names.push_back(s.name);
      // Indexing creates the entry even when the sheet has no rows, so an empty sheet still
      // appears in the map.
      Grid& g = d.sheets[s.name];
      for (size_t i = 0; i < s.row_count(); ++i) {
        std::vector<std::string> cells;
        for (size_t c = 0; c < s.row(i).width(); ++c) cells.push_back(s.row(i)[c].to_text());
        g.push_back(std::move(cells));
      }
    }
    return d;
  }
  std::vector<Json> export_logs() {
    // Ordering by id lets the tests match logs[n] to the n-th successful download.
    return sql("SELECT action, target_type, target_id, detail FROM op_logs WHERE action = 'export' ORDER BY id");
  }
};

TEST_P(ReportRoutes, SpecialReportSheetsRowsAndMasks) {
  const std::string id = "110101199001011234";
  insert("veterans", {{"name", "老兵"}, {"id_card", id}, {"phone", "13800001111"}, {"enlist_date", "1990-03-01"}});
  insert("veterans", {{"name", "新兵"}, {"id_card", nullptr}, {"service_status", "现役"}});
  insert("dibao_households", {{"head_name", "低保"}, {"monthly_amount", 512.5}, {"household_id", 3}});
  insert("party_members", {{"name", "党员"}, {"party_status", "正式"}});

  // The kind arrives as " all " with spaces and must still select every sheet.
  Download all = fetch("/api/reports/special?kind=%20all%20", admin_);
  EXPECT_EQ(all.filename, "special_report_20240615.xlsx");
  EXPECT_EQ(all.sheet_names, (std::vector<std::string>{"军人", "党员信息", "低保户", "特困户", "残疾人"}));
  const Grid& vets = all.sheets["军人"];
  // The header plus the two veterans.
  ASSERT_EQ(vets.size(), 3u);
  EXPECT_EQ(vets[0], (std::vector<std::string>{"id", "name", "id_card", "phone", "gender", "service_status",
                                               "enlist_date", "discharge_date", "military_type", "rank_title",
                                               "disability_level", "merit_info", "address", "remark"}));
  EXPECT_EQ(vets[1][1], "新兵");  // newest first
  EXPECT_EQ(vets[2][1], "老兵");
  EXPECT_EQ(vets[2][2], id);
  EXPECT_EQ(vets[2][3], "13800001111");
  EXPECT_EQ(vets[2][6], "1990-03-01");
  EXPECT_EQ(all.sheets["党员信息"][1][5], "正式");  // as stored
  EXPECT_EQ(all.sheets["低保户"][1][1], "3");
  EXPECT_EQ(all.sheets["低保户"][1][7], "512.5");
  // No such household was inserted, so the sheet is still written with its header alone.
  EXPECT_EQ(all.sheets["特困户"].size(), 1u);

  Download seen = fetch("/api/reports/special?kind=veterans", viewer_);
  EXPECT_EQ(seen.filename, "veterans_20240615.xlsx");
  EXPECT_EQ(seen.sheet_names, std::vector<std::string>{"军人"});
  // The viewer sees the first four and last four of the 18 characters, with ten masked between
  // them; the admin download above shows the number in full.
  EXPECT_EQ(seen.sheets["军人"][2][2], "1101**********1234");
  EXPECT_EQ(seen.sheets["军人"][2][3], mask_phone("13800001111", false));

  EXPECT_EQ(get("/api/reports/special?kind=houses", admin_, 400)["detail"], "不支持专项：houses");
  auto logs = export_logs();
  // The rejected kind leaves no entry, so only the two downloads are logged.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["target_type"], "report_special");
  // The log keeps the parameter as sent, spaces included, although the report itself accepted it
  // as "all".
  EXPECT_EQ(logs[0]["detail"], " all ");
  EXPECT_TRUE(logs[0]["target_id"].is_null());
  EXPECT_EQ(logs[1]["detail"], "veterans");
}

TEST_P(ReportRoutes, PopulationByBuildingPeriodsAndAges) {
  // " 1栋" must land in the same group as "1栋", and a name of spaces only counts as not filled in.
  std::int64_t b1 = household("1栋"), b1b = household(" 1栋"), blank = household("  ");
  // The household is deleted but its resident is not, so that person is still counted, under 未填楼栋
  // and not 2栋.
  std::int64_t binned = household("2栋", {{"deleted_at", "2024-01-01 00:00:00"}});
  resident(b1, {{"gender", "男"}, {"birth_date", "2006-06-20"}});  // 18 on 20 June 2024
  resident(b1b, {{"gender", "女"}, {"birth_date", "1964-03-01"}});  // 60 since March 2024
  resident(blank, {{"gender", "未知"}, {"birth_date", "2030-01-01"}});  // born after the day: 0
  // With no birth_date, the age comes from the ID card digits 19500101, which gives 74 and the 60+
  // band.
  resident(binned, {{"gender", ""}, {"id_card", "110101195001011234"}});
  // This row and the next must be left out, one for life_status and one for deleted_at, which
  // leaves four of the six residents.
  resident(b1, {{"life_status", "去世"}});
  resident(b1, {{"deleted_at", "2024-01-01 00:00:00"}});

  Download now = fetch("/api/reports/population", staff_);
  EXPECT_EQ(now.filename, "population_2024Y_building_20240615.xlsx");
  EXPECT_EQ(now.sheet_names, (std::vector<std::string>{"报表说明", "分组明细", "年龄汇总"}));
  EXPECT_EQ(now.sheets["报表说明"],
            (Grid{{"系统", "禾邻系统"}, {"报表", "人口结构年报"}, {"周期", "2024年"}, {"统计日", "2024-06-15"},
                  {"分组", "按楼栋"}, {"说明", "仅统计在世且未删除居民"}}));
  EXPECT_EQ(now.sheets["分组明细"],
            (Grid{{"分组", "人数", "男", "女", "未知性别", "0-17", "18-35", "36-59", "60+", "未知年龄"},
                  {"1栋", "2", "1", "1", "0", "1", "0", "0", "1", "0"},
                  {"未填楼栋", "2", "0", "0", "2", "1", "0", "0", "1", "0"},
                  {"合计", "4", "1", "1", "2", "2", "0", "0", "2", "0"}}));
  EXPECT_EQ(now.sheets["年龄汇总"],
            (Grid{{"年龄段", "人数"}, {"0-17", "2"}, {"18-35", "0"}, {"36-59", "0"}, {"60+", "2"}, {"未知年龄", "0"}}));

  Download past = fetch("/api/reports/population?year=2023", staff_);
  EXPECT_EQ(past.sheets["报表说明"][3][1], "2023-12-31");
  // On 2023-12-31 the resident born 1964-03-01 is 59, so the band differs from the 60+ of the
  // current report.
  EXPECT_EQ(past.sheets["年龄汇总"][3], (std::vector<std::string>{"36-59", "1"}));
  // A yearly report for a future year is counted as of today, not as of its 31 December.
  EXPECT_EQ(fetch("/api/reports/population?year=2030", staff_).sheets["报表说明"][3][1], "2024-06-15");

  // Quarter 7 does not exist, and the report falls back to Q2, the quarter that holds today.
  Download quarter = fetch("/api/reports/population?period=quarter&quarter=7", staff_);
  EXPECT_EQ(quarter.filename, "population_2024YQ2_building_20240615.xlsx");
  EXPECT_EQ(quarter.sheets["报表说明"][1][1], "人口结构季报");
  EXPECT_EQ(quarter.sheets["报表说明"][2][1], "2024年Q2");
  // Unlike the yearly report, a quarter is counted at its last day even when that lies ahead. By
  // 30 June the resident born 2006-06-20 has turned 18 and moves to 18-35.
  EXPECT_EQ(quarter.sheets["报表说明"][3][1], "2024-06-30");
  EXPECT_EQ(quarter.sheets["年龄汇总"][2], (std::vector<std::string>{"18-35", "1"}));
  EXPECT_EQ(fetch("/api/reports/population?period=quarter&quarter=4&year=2026", staff_).sheets["报表说明"][3][1],
            "2026-12-31");

  for (const char* year : {"10000", "-1"})
    EXPECT_EQ(get(std::string("/api/reports/population?year=") + year, staff_, 400)["detail"], "年份无效");
  auto logs = export_logs();
  // Five successful downloads; the two refused years add nothing.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[0]["target_type"], "report_population");
  EXPECT_EQ(logs[0]["detail"], "2024年/building");
  // The fourth download asked for quarter 7, and the log records the quarter actually used.
  EXPECT_EQ(logs[3]["detail"], "2024年Q2/building");
}

TEST_P(ReportRoutes, PopulationByGrid) {
  std::int64_t both = household("1栋"), none = household("9栋"), empty = household("");
  std::int64_t gone = household("8栋");
  resident(both, {{"gender", "男"}});
  resident(none, {{"gender", "女"}});
  resident(empty, {{"gender", "女"}});
  resident(gone, {{"gender", "女"}});
  std::int64_t east = insert("grids", {{"name", "东片"}});
  std::int64_t west = insert("grids", {{"name", "西片"}, {"buildings", "9栋"}});  // text alone counts for nothing
  // 1栋 is linked to both grids, so its one resident is counted in each.
  add_row("grid_buildings", {{"grid_id", east}, {"building", "1栋"}});
  add_row("grid_buildings", {{"grid_id", west}, {"building", "1栋"}});
  add_row("grid_buildings", {{"grid_id", 999}, {"building", "8栋"}});  // a grid that no longer exists
  Download d = fetch("/api/reports/population?group_by=%20grid%20", staff_);
  EXPECT_EQ(d.filename, "population_2024Y_grid_20240615.xlsx");
  EXPECT_EQ(d.sheets["报表说明"][4][1], "按网格");
  Grid rows = d.sheets["分组明细"];
  std::vector<std::string> labels;
  for (size_t i = 1; i < rows.size(); ++i) labels.push_back(rows[i][0] + "=" + rows[i][1]);
  // The total is the sum of the rows, 5, although only four residents exist, because the 1栋
  // resident appears under 东片 and 西片. The labels follow byte order, with 合计 kept last outside that
  // order.
  EXPECT_EQ(labels, (std::vector<std::string>{"8栋（未入网格）=1", "9栋（未入网格）=1", "东片=1", "未分楼栋（未入网格）=1",
                                              "西片=1", "合计=5"}));
}

// TEST_P only defines the cases; without this instantiation none of them would run.
HELIN_BOTH_STORES(ReportRoutes);

}  // namespace
}  // namespace helin
