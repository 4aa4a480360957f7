// The farm-subsidy register over HTTP on both stores: plots and planting
// rows, split and fills, totals and summaries, export, import and clear.
#include <atomic>
#include <thread>

#include "api/register/farm_areas.h"
#include "common/workbook.h"
#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"

namespace helin::test {
namespace {

// Checks the rules that tie a plot's land to its planting rows: seeded through SQL or through the
// routes, then read back from the replies, the summaries, the exported workbook and the log. The
// recurring rule is that the rows of a plot may not add up to more than its land, apart from a
// tiny excess, and that the land left is never shown below zero. Seeding by SQL skips the route
// checks, so tests can also build states the routes refuse, such as rows that exceed the land. The
// text below is the refusal that viewers get on the write routes.
constexpr const char* kFarmReadOnly = "只读账号无写权限";

class FarmTest : public ApiTest {
 protected:
  // plot() and planting() insert directly, so the tables must exist before a test body starts. One
  // request to the register is enough for that.
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    get("/api/farm/filters", admin_);  // makes the tables
  }

  // Areas are passed as text so that a decimal such as 0.3 reaches the store as written, not as a
  // binary approximation. The id is read back as the highest one, which holds only while nothing
  // else inserts plots at the same time.
  std::int64_t plot(const std::string& village, const std::string& group, const std::string& household,
                    const std::string& land, const std::string& id_card = "") {
    sql("INSERT INTO farm_plots (village, group_name, household, id_card, land_area) VALUES (%s, %s, %s, %s, %s)",
        {village, group, household, id_card, land});
    return as_int(sql("SELECT MAX(id) AS id FROM farm_plots").at(0)["id"]);
  }
  // No rule is applied here: the planter may be blank and the area may exceed what is left of the
  // land. The defaults make a row without any crop.
  std::int64_t planting(std::int64_t plot_id, const std::string& planter, const std::string& area,
                        const std::string& early = "0", const std::string& middle = "0", const std::string& late = "0",
                        const std::string& ratoon = "0") {
    sql("INSERT INTO farm_plantings (plot_id, planter_name, area, early_rice, middle_rice, late_rice, ratoon_rice)"
        " VALUES (%s, %s, %s, %s, %s, %s, %s)",
        {plot_id, planter, area, early, middle, late, ratoon});
    return as_int(sql("SELECT MAX(id) AS id FROM farm_plantings").at(0)["id"]);
  }
  std::string path(std::int64_t id, const std::string& tail = "") {
    return "/api/farm/plots/" + std::to_string(id) + tail;
  }
  // A reply without the key gives null, so a wrong reply fails the comparison with a readable
  // message.
  Json detail(const Json& reply) { return reply.value("detail", Json()); }
  std::int64_t count(const std::string& table) {
    return as_int(sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]);
  }
  // The register's state as the whole export sees it.
  std::vector<std::vector<std::string>> export_cells(const std::string& query, const std::string& token) {
    std::string bytes = download("/api/farm/export" + query, token);
    workbook::Workbook book = workbook::read(bytes);
    const workbook::Sheet& sheet = book.active_sheet();
    EXPECT_EQ(sheet.name, "种田补贴明细");
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < sheet.row_count(); ++i) {
      workbook::Row row = sheet.row(i);
      std::vector<std::string> cells;
      for (size_t c = 0; c < 13; ++c) {
        // Columns from the fifth on hold the areas, with the planter's name among them. The header
        // row and empty cells are exempt from the type check.
        if (i > 0 && c >= 4 && !row[c].is_empty())
          EXPECT_EQ(row[c].type(), workbook::Cell::Type::text) << "numbers are text cells";
        cells.push_back(row[c].to_text());
      }
      out.push_back(std::move(cells));
    }
    return out;
  }
};

// ---- the list and its order ----

TEST_P(FarmTest, ListsTheFirstGroupInNumberOrderAndHoldsAtMost800) {
  // Inserted out of order on purpose: as text the groups would sort 1, 10, 2, while the filters
  // must give 1, 2, 10.
  plot("甲村", "10", "丙", "1");
  plot("甲村", "2", "乙", "1");
  std::int64_t one = plot("甲村", "1", "甲", "1");
  plot("乙村", "一组", "丁", "1");
  Json r = get("/api/farm/plots?village=%E7%94%B2%E6%9D%91", staff_);
  EXPECT_EQ(r["filters"]["groups"], Json({"1", "2", "10"}));
  // No group was asked for, so the first in that order is chosen and only its plot is listed, out
  // of the three in the village.
  EXPECT_EQ(r["filters"]["group_name"], "1");
  ASSERT_EQ(r["items"].size(), 1u);
  EXPECT_EQ(r["items"][0]["id"], one);
  // A plot without rows still has its key in plantings, with an empty array. The keys are the plot
  // ids as text.
  EXPECT_EQ(r["plantings"][std::to_string(one)], Json::array());
  EXPECT_EQ(get("/api/farm/filters", staff_)["groups"], Json({"一组", "1", "2", "10"}));
  EXPECT_EQ(get("/api/farm/filters", staff_)["villages"], Json({"乙村", "甲村"}));
  // A search text lists across every group.
  planting(one, "王五", "0.5");
  std::int64_t second = planting(one, "赵六", "0.5");
  r = get("/api/farm/plots?q=%E8%B5%B5%E5%85%AD", staff_);  // 赵六, a second row's planter
  // The match is on the second row's planter, yet the plot comes back once and with both its rows.
  // planter_name gives the first row's name, planter_names all of them.
  ASSERT_EQ(r["items"].size(), 1u);
  EXPECT_EQ(r["items"][0]["planter_names"], "王五、赵六");
  EXPECT_EQ(r["items"][0]["planter_name"], "王五");
  EXPECT_EQ(r["plantings"][std::to_string(one)][1]["id"], second);
  EXPECT_EQ(r["filters"]["group_name"], "");

  std::string many = "INSERT INTO farm_plots (village, group_name, household, land_area) VALUES ";
  // The names run from h1000 to h1800, all of one length, so text order is also number order. The
  // list must end at h1799, dropping just the last of the 801.
  for (int i = 0; i < 801; ++i) many += std::string(i ? "," : "") + "('丙村', '3', 'h" + std::to_string(1000 + i) + "', 1)";
  sql(many);
  r = get("/api/farm/plots?village=%E4%B8%99%E6%9D%91", staff_);  // 丙村
  ASSERT_EQ(r["items"].size(), 800u);
  EXPECT_EQ(r["items"][0]["household"], "h1000");
  EXPECT_EQ(r["items"][799]["household"], "h1799");
}

TEST_P(FarmTest, APlotsSummaryCountsBlankPlanters) {
  std::int64_t id = plot("甲村", "1", "甲", "10", "110101198001011234");
  planting(id, "", "3", "3");
  planting(id, "张三", "2.5", "0", "2.5");
  Json r = get(path(id, "/plantings"), staff_);
  EXPECT_EQ(r["plot"], Json({{"id", id}, {"household", "甲"}, {"id_card", "110101198001011234"}, {"group_name", "1"},
                             {"village", "甲村"}, {"land_area", 10}}));
  // 3 + 2.5 = 5.5 is split, which leaves 4.5 of 10. The blank planter counts as one of the two and
  // leaves an empty place before the separator in planter_names. planter_name is blank because the
  // first row's is.
  EXPECT_EQ(r["summary"], Json({{"land_area", 10}, {"split_area", 5.5}, {"left_area", 4.5}, {"planter_count", 2},
                                {"planter_names", "、张三"}, {"planter_name", ""}, {"early_sum", 3},
                                {"middle_sum", 2.5}, {"late_sum", 0}, {"ratoon_sum", 0}}));
  EXPECT_EQ(r["plantings"][1]["area_text"], "2.5");
  EXPECT_EQ(r["plantings"][1]["planter_name"], "张三");
  EXPECT_EQ(detail(get(path(9999, "/plantings"), staff_, 404)), "记录不存在");
  // An id that is no number fails as input, with the parameter named in loc, before any plot is
  // looked up.
  EXPECT_EQ(get("/api/farm/plots/abc/plantings", staff_, 422)["detail"][0]["loc"], Json({"path", "plot_id"}));
}

// ---- rows and the land ----

TEST_P(FarmTest, RowsStayWithinTheLand) {
  std::int64_t id = plot("甲村", "1", "甲", "10");
  planting(id, "乙", "8");
  // A null detail means that only the status is checked. The refused cases come before the
  // accepted one, so each is tested against the same single row of 8.
  struct Case {
    Json body;
    int status;
    const char* detail;
  } cases[] = {
      {{{"planter_name", "丙"}, {"area", 2.002}}, 400, "分解合计将超过耕地（剩余 2，户耕地总数不变）"},
      {{{"planter_name", " "}, {"area", 1}}, 400, "请填写种植人"},
      {{{"planter_name", "丙"}, {"area", 1}, {"early_rice", 1}, {"middle_rice", 1}}, 400, "种了早稻就不能再计中稻"},
      {{{"planter_name", "丙"}, {"area", 1e10}}, 422, nullptr},
      {{{"planter_name", std::string(121, 'x')}, {"area", 1}}, 422, nullptr},
      {{{"planter_name", "丙"}, {"area", "abc"}}, 422, nullptr},
      {{{"planter_name", "丙"}, {"area", 2.0005}, {"remark", std::string(300, 'r')}}, 200, nullptr},
  };
  // With 8 of 10 taken, 2.002 would give 10.002 and is refused, while 2.0005 gives 10.0005 and
  // passes. The small excess is allowed on purpose, so that rounded figures still fit.
  for (const Case& c : cases) {
    Json r = post(path(id, "/plantings"), c.body, staff_, c.status);
    if (c.detail) EXPECT_EQ(detail(r), c.detail) << c.body;
  }
  Json rows = get(path(id, "/plantings"), staff_)["plantings"];
  // Just the seeded row and the one accepted case: none of the refusals left a row behind.
  ASSERT_EQ(rows.size(), 2u);
  // The 300-character remark was accepted and cut to 255, unlike the overlong planter name, which
  // was refused.
  EXPECT_EQ(rows[1]["remark"].get<std::string>().size(), 255u);
  EXPECT_EQ(rows[1]["area"], 2.0005);
  // A change tests the other rows only; a blank planter is allowed there.
  Json r = put("/api/farm/plantings/" + std::to_string(as_int(rows[0]["id"])),
               {{"planter_name", ""}, {"area", 7.9995}}, staff_);
  // 7.9995 + 2.0005 = 10. Had the row's own old 8 been counted as well, this change would have
  // been refused.
  EXPECT_EQ(r["summary"]["split_area"], 10);
  r = put("/api/farm/plantings/" + std::to_string(as_int(rows[0]["id"])), {{"planter_name", "乙"}, {"area", 8.002}},
          staff_, 400);
  // The text gives what the other row leaves free: 10 - 2.0005 = 7.9995. The requested 8.002 would
  // make 10.0025.
  EXPECT_EQ(detail(r), "分解合计将超过耕地（剩余 7.9995，户耕地总数不变）");
  EXPECT_EQ(detail(put("/api/farm/plantings/99999", {{"area", 1}}, staff_, 404)), "种植记录不存在");
}

TEST_P(FarmTest, AreasAreExactToTheMillionth) {
  std::int64_t thin = plot("甲村", "1", "甲", "0.3");
  post(path(thin, "/plantings"), {{"planter_name", "乙"}, {"area", 0.1}}, staff_);
  Json r = post(path(thin, "/plantings"), {{"planter_name", "丙"}, {"area", 0.2}}, staff_);
  // In binary floating point 0.1 + 0.2 is not equal to 0.3, and the comparison here is exact. A
  // plain sum of doubles would fail it.
  EXPECT_EQ(r["summary"]["split_area"], 0.3);
  EXPECT_EQ(r["summary"]["left_area"], 0);
  EXPECT_EQ(detail(post(path(thin, "/split"), Json::object(), staff_, 400)),
            "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）");

  std::int64_t wide = plot("甲村", "2", "丁", "1000");
  std::string rows = "INSERT INTO farm_plantings (plot_id, planter_name, area) VALUES ";
  // 10,000 rows of 0.1 make 1000 exactly. Adding doubles one by one would gather a visible error
  // over that many rows. They go in as one statement to avoid 10,000 separate inserts.
  for (int i = 0; i < 10000; ++i) rows += std::string(i ? "," : "") + "(" + std::to_string(wide) + ", 'p', 0.100000)";
  sql(rows);
  r = get(path(wide, "/plantings"), staff_)["summary"];
  EXPECT_EQ(r["split_area"], 1000);
  EXPECT_EQ(r["left_area"], 0);
  Json d = get("/api/farm/dashboard", staff_);
  // The dashboard adds both plots, 0.3 + 1000, and must be just as exact over the whole register.
  EXPECT_EQ(d["split"], 1000.3);
  EXPECT_EQ(d["land"], 1000.3);
  EXPECT_EQ(d["unsplit"], 0);
  Json g = get("/api/farm/summary/village-group", staff_);
  EXPECT_EQ(g["groups"][1]["split_area"], 1000);
  EXPECT_EQ(g["total"]["left_area"], 0);
}

TEST_P(FarmTest, APlotsLandChangeKeepsItsRows) {
  std::int64_t id = plot("甲村", "1", "甲", "10", "110101198001011234");
  // The rows add up to 6.001, the figure that the new land is measured against below.
  planting(id, "乙", "3.001");
  planting(id, "丙", "3");
  Json r = put(path(id), {{"village", " 乙村 "}, {"group_name", "2"}, {"household", "甲"}, {"land_area", 5}}, staff_, 400);
  EXPECT_EQ(detail(r), "耕地不能小于已分解面积 6.001");
  EXPECT_EQ(detail(put(path(id), {{"household", "甲"}, {"land_area", -1}}, staff_, 400)), "耕地数量不能为负");
  EXPECT_EQ(detail(put(path(id), {{"household", " "}, {"land_area", 6}}, staff_, 400)), "户名不能为空");
  // 6.0005 is 0.0005 less than the rows hold and is accepted, by the same small allowance that new
  // rows get. The land left is then 0, not -0.0005.
  r = put(path(id), {{"village", " 乙村 "}, {"group_name", "2"}, {"household", "甲"}, {"land_area", 6.0005}}, staff_);
  EXPECT_EQ(r["summary"]["land_area"], 6.0005);
  EXPECT_EQ(r["summary"]["left_area"], 0);
  Json p = get(path(id, "/plantings"), staff_)["plot"];
  EXPECT_EQ(p["village"], "乙村");
  // The request carried no id_card, and the stored one stays. The village was sent with spaces
  // around it and is stored trimmed.
  EXPECT_EQ(p["id_card"], "110101198001011234");
  EXPECT_EQ(detail(put(path(9999), {{"household", "甲"}}, staff_, 404)), "记录不存在");
}

TEST_P(FarmTest, TheSinglePlanterAndTheCropsOfAnUnsplitPlot) {
  // A plot with no land: there is no area to give the planter, so the row gets 0.01 instead.
  std::int64_t bare = plot("甲村", "1", "甲", "0");
  Json r = post(path(bare, "/planter"), {{"planter_name", " 乙 "}}, staff_);
  EXPECT_EQ(r["msg"], "已保存");
  EXPECT_EQ(r["summary"]["split_area"], 0.01);
  EXPECT_EQ(r["summary"]["planter_name"], "乙");
  r = post(path(bare, "/planter"), {{"planter_name", ""}}, staff_);
  EXPECT_EQ(r["msg"], "已清空");
  // An empty name removes the row itself. A row left with a blank name would still count as one
  // planter.
  EXPECT_EQ(r["summary"]["planter_count"], 0);

  r = post(path(bare, "/crops"), {{"planter_name", "丙"}, {"middle_rice", 3}}, staff_);
  // The land is still 0, so the area of the row is taken from the crop, 3.
  EXPECT_EQ(r["summary"]["split_area"], 3);
  EXPECT_EQ(r["summary"]["middle_sum"], 3);
  // The planter is left out here without harm because the row already names 丙. On the plot below,
  // which has no row yet, a missing name is refused.
  EXPECT_EQ(detail(post(path(bare, "/crops"), {{"early_rice", 1}, {"middle_rice", 1}}, staff_, 400)),
            "种了早稻就不能再计中稻");
  std::int64_t empty = plot("甲村", "1", "丁", "4");
  EXPECT_EQ(detail(post(path(empty, "/crops"), {{"early_rice", 1}}, staff_, 400)), "请先填写种植人姓名");
  planting(empty, "戊", "2");
  planting(empty, "己", "2");
  // With two rows a single planter or crop would not say which row is meant, so both routes
  // refuse.
  EXPECT_EQ(detail(post(path(empty, "/planter"), {{"planter_name", "x"}}, staff_, 400)), "该户已拆分多行，请在各行分别修改");
  EXPECT_EQ(detail(post(path(empty, "/crops"), {{"planter_name", "x"}}, staff_, 400)), "该户已拆分多行，请在各行分别修改");
}

TEST_P(FarmTest, SplitAddsOneRow) {
  // A refused case leaves after empty and sets fault; the others give the area and early rice of
  // each row after the split.
  struct Case {
    const char* land;
    std::vector<std::vector<std::string>> rows;  // area, early
    std::vector<std::pair<double, double>> after;  // area, early of every row
    const char* fault;
  } cases[] = {
      {"10", {}, {{5, 0}, {5, 0}}, nullptr},
      {"10", {{"6", "0"}}, {{6, 0}, {4, 0}}, nullptr},
      {"10", {{"10", "10"}}, {{5, 5}, {5, 0}}, nullptr},
      {"10", {{"4", "0"}, {"6", "0"}}, {}, "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）"},
      {"10", {{"9.999999", "0"}}, {{5, 0}, {4.999999, 0}}, nullptr},
      {"0", {}, {}, "该户耕地为 0，无法拆分"},
      {"0.000002", {{"0.000002", "0"}}, {}, "请先填写本户面积后再拆分"},
  };
  // A single row that leaves land keeps its area, and the new row takes the rest: 6 and 4. A row
  // that fills the plot is halved and its crop cut to fit, 10 to 5. For 9.999999 the halves are 5
  // and 4.999999, so the total stays what it was. Two rows that fill the plot are refused, as it
  // is unclear which to halve.
  for (const Case& c : cases) {
    std::int64_t id = plot("甲村", "1", "甲", c.land);
    for (const auto& r : c.rows) planting(id, "乙", r[0], r[1]);
    Json r = post(path(id, "/split"), nullptr, staff_, c.fault ? 400 : 200);
    if (c.fault) {
      EXPECT_EQ(detail(r), c.fault) << c.land;
      // A refusal carries no rows, so there is nothing more to compare.
      continue;
    }
    EXPECT_EQ(r["msg"], "已加一行");
    // This has to stop the test, since the loop below indexes the reply by the expected size.
    ASSERT_EQ(r["plantings"].size(), c.after.size()) << c.land;
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(r["plantings"][i]["area"], c.after[i].first) << c.land << " row " << i;
      EXPECT_EQ(r["plantings"][i]["early_rice"], c.after[i].second) << c.land << " row " << i;
    }
    // The added row has no planter yet. That is why the plantings change route accepts a blank
    // name while the create route does not.
    EXPECT_EQ(r["plantings"].back()["planter_name"], "");
  }
  // An unplanted plot splits into the body's planter and crops, cut to the half.
  std::int64_t id = plot("甲村", "1", "甲", "10");
  Json r = post(path(id, "/split"), {{"planter_name", "丙"}, {"early_rice", 10}}, staff_);
  EXPECT_EQ(r["plantings"][0]["planter_name"], "丙");
  EXPECT_EQ(r["plantings"][0]["early_rice"], 5);
}

TEST_P(FarmTest, DeletingARowGivesTheLastOneTheWholePlot) {
  std::int64_t id = plot("甲村", "1", "甲", "10");
  std::int64_t first = planting(id, "乙", "5", "5");
  planting(id, "丙", "5", "0", "0", "5");
  // The second row's id is taken as the first one's plus one, which holds because the two were
  // inserted back to back.
  Json r = del("/api/farm/plantings/" + std::to_string(first + 1), staff_);
  EXPECT_EQ(r["msg"], "已删除");
  ASSERT_EQ(r["plantings"].size(), 1u);
  // The remaining row grows from 5 to the full 10, but its early rice stays 5: the freed area is
  // not planted automatically.
  EXPECT_EQ(r["plantings"][0]["area"], 10);
  EXPECT_EQ(r["plantings"][0]["early_rice"], 5);
  EXPECT_EQ(detail(del("/api/farm/plantings/" + std::to_string(first + 1), staff_, 404)), "种植记录不存在");
}

TEST_P(FarmTest, FillsWorkEveryPlotAndCountWhatTheySkip) {
  std::int64_t a = plot("甲村", "1", "张三", "2");
  // The same plot twice: the first pass fills it with the household's name, the second finds it
  // filled and skips it. Plots with a planter are skipped unless only_empty is false.
  Json r = post("/api/farm/fill-planters", {{"plot_ids", {a, a}}}, staff_);
  EXPECT_EQ(r["msg"], "已填 1 户，跳过 1 户");
  EXPECT_EQ(get(path(a, "/plantings"), staff_)["summary"]["planter_name"], "张三");
  std::int64_t b = plot("甲村", "1", "李四", "3");
  std::int64_t split = plot("甲村", "1", "王五", "4");
  planting(split, "x", "2");
  planting(split, "y", "2");
  r = post("/api/farm/fill-planters", {{"group_name", "1"}, {"planter_name", "代种"}, {"only_empty", false}}, staff_);
  // The name given replaces the one in plot a and fills b. The plot with two rows is skipped even
  // with only_empty false, so no split is overwritten.
  EXPECT_EQ(r["msg"], "已填 2 户，跳过 1 户");
  EXPECT_EQ(get(path(b, "/plantings"), staff_)["summary"]["planter_name"], "代种");
  EXPECT_EQ(get(path(a, "/plantings"), staff_)["summary"]["planter_name"], "代种");
  post("/api/farm/fill-planters", {{"plot_ids", {"x"}}}, staff_, 422);

  EXPECT_EQ(detail(post("/api/farm/fill-crops-group", {{"crop", "wheat"}}, staff_, 400)), "请选择稻作类型");
  EXPECT_EQ(detail(post("/api/farm/fill-crops-group", {{"crop", "early_rice"}, {"group_name", " "}}, staff_, 400)),
            "请先选择组别");
  std::int64_t both = plot("甲村", "2", "赵六", "3");
  planting(both, "赵六", "3", "3", "0", "3");
  std::int64_t mid = plot("甲村", "2", "孙七", "3");
  planting(mid, "孙七", "3", "0", "3");
  plot("甲村", "2", "", "3");  // no household: skipped
  sql("UPDATE farm_plantings SET late_rice = 3, ratoon_rice = 0 WHERE plot_id = %s", {both});
  r = post("/api/farm/fill-crops-group", {{"group_name", "2"}, {"crop", "ratoon_rice"}}, staff_);
  // Three plots in the group: one updated, two skipped. The plot without a household name is among
  // the skipped ones in both fills.
  EXPECT_EQ(r["msg"], "本组「再生稻」全种：已更新 1 条，跳过 2 条");
  r = post("/api/farm/fill-crops-group", {{"group_name", "2"}, {"crop", "early_rice"}}, staff_);
  EXPECT_EQ(r["msg"], "本组「早稻」全种：已更新 2 条，跳过 1 条");
  Json mid_row = get(path(mid, "/plantings"), staff_)["plantings"][0];
  EXPECT_EQ(mid_row["early_rice"], 3);
  // The fill takes the middle rice away to make room for the early rice, while the crops route
  // refuses the two together.
  EXPECT_EQ(mid_row["middle_rice"], 0);
}

TEST_P(FarmTest, TwoWritersNeverPassTheLand) {
  // Eight writers each ask for 3 of 10. Three fit, making 9, and a fourth would make 12. If the
  // sum were checked apart from the insert, several writers could read the same old sum and all
  // pass.
  std::int64_t id = plot("甲村", "1", "甲", "10");
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      auto res = call("POST", path(id, "/plantings"), staff_, {{"planter_name", "p" + std::to_string(i)}, {"area", 3}});
      // Any other outcome, such as a server error or a lost connection, is counted in neither
      // total, so the 3 and 5 below would not both hold.
      if (res && res->status == 200) ++ok;
      else if (res && res->status == 400) ++refused;
    });
  // The threads use the counters and the id by reference, so all must have ended before the
  // results are read or the locals go away.
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(get(path(id, "/plantings"), staff_)["summary"]["split_area"], 9);
}

// ---- summaries, export and the older routes ----

TEST_P(FarmTest, SummariesAndExportOfOneRegister) {
  // Plot a is exactly filled, 1 + 1.5 = 2.5. Plot b has 4 of land but rows of 5, which the routes
  // would refuse and which the summaries must still handle. The third plot has no rows.
  std::int64_t a = plot("甲村", "10", "甲", "2.5", "110101198001011234");
  std::int64_t b = plot("甲村", "3", "乙", "4");
  plot("乙村", "一组", "丙", "1.25");
  planting(a, "张三", "1", "1");
  planting(a, "李四", "1.5", "0", "1.5");
  planting(b, "张三", "1", "0", "0", "1");
  planting(b, "张三", "1.5");
  planting(b, "王五", "2.5");
  Json g = get("/api/farm/summary/village-group", staff_);
  ASSERT_EQ(g["groups"].size(), 3u);
  EXPECT_EQ(g["groups"][0]["group_name"], "一组");
  EXPECT_EQ(g["groups"][1]["group_name"], "3");
  EXPECT_EQ(g["groups"][1]["split_area"], 5);
  // 4 - 5 is shown as 0, not -1.
  EXPECT_EQ(g["groups"][1]["left_area"], 0);
  EXPECT_EQ(g["groups"][2]["group_name"], "10");
  EXPECT_EQ(g["villages"][0]["left_area"], 1.25);
  EXPECT_EQ(g["villages"][1], Json({{"village", "甲村"}, {"groups", 2}, {"households", 2}, {"land_area", 6.5},
                                    {"split_area", 7.5}, {"left_area", 0}, {"early_rice", 1}, {"middle_rice", 1.5},
                                    {"late_rice", 1}, {"ratoon_rice", 0}}));
  EXPECT_EQ(g["total"]["groups"], 3);
  // The land left is added up from the parts, not taken from the totals: 7.75 - 7.5 would give
  // 0.25, while the unsplit plot alone still has 1.25. The excess of plot b must not hide it.
  EXPECT_EQ(g["total"]["left_area"], 1.25);
  Json p = get("/api/farm/summary/planters", staff_);
  ASSERT_EQ(p["rows"].size(), 3u);
  EXPECT_EQ(p["rows"][0]["planter_name"], "张三");
  EXPECT_EQ(p["rows"][0]["group_names"], "3、10");
  // 张三 has three rows in two plots: 1 + 1 + 1.5 = 3.5. Two rows in the same plot count as one
  // plot.
  EXPECT_EQ(p["rows"][0]["plots"], 2);
  EXPECT_EQ(p["rows"][0]["area"], 3.5);
  EXPECT_EQ(p["rows"][1]["planter_name"], "王五");  // 2.5 beats 李四's 1.5
  // plots adds up the planters' own counts, 2 + 1 + 1 = 4, so a plot shared by several planters is
  // counted once for each of them.
  EXPECT_EQ(p["total"], Json({{"planters", 3}, {"plots", 4}, {"area", 7.5}, {"early_rice", 1}, {"middle_rice", 1.5},
                              {"late_rice", 1}, {"ratoon_rice", 0}}));
  Json d = get("/api/farm/dashboard", staff_);
  EXPECT_EQ(d["planters"], 3);
  EXPECT_EQ(d["by_group"][1]["group_name"], "3");
  EXPECT_EQ(d["crop_by_village"][0], Json({{"village", "乙村"}, {"early_rice", 0}, {"middle_rice", 0},
                                           {"late_rice", 0}, {"ratoon_rice", 0}}));

  auto cells = export_cells("?scope=all&village=x", staff_);
  // A header and six rows: three for plot b, two for plot a and one for the plot without
  // plantings. With scope=all the village filter is ignored, or the unknown village x would leave
  // nothing.
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[0], (std::vector<std::string>{"村", "组", "户", "身份证", "耕地", "已分解", "未分解", "种植人", "种植面积",
                                                "早稻", "中稻", "晚稻", "再生稻"}));
  // The plot's columns are repeated on each of its rows, and the land left is 0 here too although
  // the rows exceed the land.
  EXPECT_EQ(cells[2], (std::vector<std::string>{"甲村", "3", "乙", "", "4", "5", "0", "张三", "1", "0", "0", "1", "0"}));
  EXPECT_EQ(cells[5], (std::vector<std::string>{"甲村", "10", "甲", "110101198001011234", "2.5", "2.5", "0", "张三", "1",
                                                "1", "0", "0", "0"}));
  // A plot without plantings still gets one row, with a blank planter and zeros, so its land is
  // not lost from the sheet.
  EXPECT_EQ(cells[1], (std::vector<std::string>{"乙村", "一组", "丙", "", "1.25", "0", "1.25", "", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(export_cells("?village=%E4%B9%99%E6%9D%91", staff_).size(), 2u);  // 乙村

  Json old = get("/api/farm-subsidies?q=%E6%9D%8E%E5%9B%9B", staff_);  // 李四
  // This route lists planting rows, but the search picks whole plots: 李四 has one row, and 张三's row
  // in the same plot comes with it.
  EXPECT_EQ(old["total"], 2);
  EXPECT_EQ(old["items"][1]["planter_name"], "李四");
  EXPECT_EQ(old["filters"]["years"], Json::array());
  Json sum = get("/api/farm-subsidies/summary", staff_);
  EXPECT_EQ(sum["totals"]["households"], 3);
  EXPECT_EQ(sum["totals"]["plant_area"], 7.5);
  EXPECT_EQ(sum["by_group"].size(), 3u);
}

TEST_P(FarmTest, ViewersSeeMaskedIdNumbersAndCannotWrite) {
  std::int64_t id = plot("甲村", "1", "甲", "2", "110101198001011234");
  const std::string masked = "1101**********1234";
  EXPECT_EQ(get("/api/farm/plots", viewer_)["items"][0]["id_card"], masked);
  EXPECT_EQ(get(path(id, "/plantings"), viewer_)["plot"]["id_card"], masked);
  EXPECT_EQ(get("/api/farm-subsidies", viewer_)["items"][0]["id_card"], masked);
  EXPECT_EQ(export_cells("", viewer_)[1][3], masked);
  EXPECT_EQ(workbook::read(download("/api/farm-subsidies/export", viewer_)).active_sheet().row(1)[3].to_text(), masked);
  // The digits searched for lie in the masked part of the number. If a viewer's search matched
  // them, the result would give away what the mask hides.
  EXPECT_EQ(get("/api/farm/plots?q=19800101", viewer_)["items"].size(), 0u);
  EXPECT_EQ(get("/api/farm/plots?q=19800101", staff_)["items"].size(), 1u);
  const std::pair<const char*, std::string> writes[] = {
      {"PUT", path(id)},          {"POST", path(id, "/planter")},        {"POST", path(id, "/crops")},
      {"POST", path(id, "/plantings")}, {"POST", path(id, "/split")},     {"PUT", "/api/farm/plantings/1"},
      {"DELETE", "/api/farm/plantings/1"}, {"POST", "/api/farm/fill-planters"}, {"POST", "/api/farm/fill-crops-group"},
      {"POST", "/api/farm/clear"}, {"POST", "/api/farm/import"},
  };
  for (const auto& [method, p] : writes) {
    // The bodies are empty and no planting row exists, so 403 instead of 422 or 404 shows that the
    // role is checked first.
    auto res = call(method, p, viewer_, Json::object());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << method << " " << p;
    EXPECT_NE(res->body.find(kFarmReadOnly), std::string::npos);
  }
  // An empty token is a different case from a viewer's: the caller is not known at all, so it is
  // 401.
  EXPECT_EQ(call("GET", "/api/farm/plots", "")->status, 401);
}

// ---- import and clear ----

std::string csv_of(int lines, const std::string& last) {
  std::string text = "村,组,户,耕地数量\n";
  for (int i = 1; i < lines; ++i) text += "甲村,1,户" + std::to_string(i) + ",1\n";
  return text + last;
}

TEST_P(FarmTest, ImportIsAllOrNothing) {
  std::int64_t kept = plot("甲村", "1", "户1", "7", "110101198001011234");
  // The bad line is the last of 500, so the 499 good ones before it must not have been stored when
  // it is reported.
  Json r = upload("/api/farm/import", csv_of(500, "甲村,1,户500,-1\n"), staff_, 400, "plots.csv");
  EXPECT_EQ(detail(r), "户「户500」耕地数量无效");
  EXPECT_EQ(count("farm_plots"), 1);

  // A store fault midway (a trigger refusing one row) undoes the rows before it.
  if (GetParam() == StoreKind::sqlite)
    sql("CREATE TRIGGER refuse_one BEFORE INSERT ON farm_plots WHEN NEW.household = '户250'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  else
    sql("CREATE TRIGGER refuse_one BEFORE INSERT ON farm_plots FOR EACH ROW BEGIN"
        " IF NEW.household = '户250' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  upload("/api/farm/import", csv_of(500, "甲村,1,户500,1\n"), staff_, 500, "plots.csv");
  EXPECT_EQ(count("farm_plots"), 1);
  // By line 户250 the import had already set 户1 to 1 and added others. The land being 7 again shows
  // that updates are undone as well as inserts.
  EXPECT_EQ(get(path(kept, "/plantings"), staff_)["plot"]["land_area"], 7);
  // The next upload contains 户250 too, so the trigger has to go first.
  sql("DROP TRIGGER refuse_one");

  r = upload("/api/farm/import", csv_of(500, "甲村,1,户1,3\n"), staff_, 200, "plots.csv");
  // 户2 to 户499 are new, 498 in all. 户1 is named by the first and the last line, and each counts as
  // an update.
  EXPECT_EQ(r["msg"], "新增 498 户，更新 2 户");
  EXPECT_EQ(r["added"], 498);
  EXPECT_EQ(r["updated"], 2);
  Json p = get(path(kept, "/plantings"), staff_)["plot"];
  EXPECT_EQ(p["land_area"], 3);  // the file's last word on 户1
  EXPECT_EQ(p["id_card"], "110101198001011234");  // an empty ID column keeps it
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs WHERE target_type = 'farm_plots'");
  ASSERT_EQ(log.size(), 1u);
  // A single entry for three uploads: the two failed ones left none. The skip figure holds the
  // number of updates.
  EXPECT_EQ(log[0]["detail"], "ok=498,skip=2");
  EXPECT_EQ(as_int(log[0]["target_id"]), 0);
  EXPECT_EQ(detail(upload("/api/farm/import", "", staff_, 400, "plots.csv")), "文件为空");
}

// A workbook whose village, group and household cells all refer to one
// shared string that fits each column: 30,000 such rows would keep several
// times what the file inflates to, and the file is refused as they grow.
TEST_P(FarmTest, ASharedStringWorkbookIsRefusedBeforeItsRowsOutgrowTheFile) {
  std::string name;
  for (int i = 0; i < 64; ++i) name += "田";
  // Each name takes 64 * 3 = 192 bytes in UTF-8. Three such cells in 30,000 rows unfold to about
  // 17 MB.
  const std::string book = test::shared_string_book({"村", "组", "户", "耕地数量"}, name, 30000, {3});
  // Makes sure the upload itself is small, so that the refusal concerns what the rows unfold to
  // and not the size of the file.
  ASSERT_LT(book.size(), 512u * 1024);
  EXPECT_EQ(upload("/api/farm/import", book, staff_, 400, "plots.xlsx")["detail"],
            "解析失败：表格内容过多（大量重复的长文本），请拆分后导入");
  EXPECT_TRUE(sql("SELECT id FROM farm_plots").empty());
  // The same rows, a few of them, are an ordinary file.
  Json r = upload("/api/farm/import", test::shared_string_book({"村", "组", "户", "耕地数量"}, name, 3, {3}), staff_,
                  200, "plots.xlsx");
  // All three rows name the same plot, so they end as one.
  EXPECT_EQ(sql("SELECT id FROM farm_plots").size(), 1u);
}

TEST_P(FarmTest, ImportLinesNamingOnePlotEndWithTheLastLandAndIdNumber) {
  // Two plots of one name: the first takes the lines.
  std::int64_t first = plot("甲村", "1", "张三", "1", "110101198001011232");
  std::int64_t second = plot("甲村", "1", "张三", "5");
  Json r = upload("/api/farm/import",
                  "村,组,户,身份证,耕地数量\n"
                  "甲村,1,张三,,3\n"
                  "甲村,1,李四,,1\n"
                  "甲村,1,李四,110101199003076632,2\n"
                  "甲村,1,王五,110101199003076640,6\n"
                  "甲村,1,张三,11010119900307600x,4\n"
                  "甲村,1,李四,,2.5\n"
                  "甲村,2,李四,,9\n",
                  staff_, 200, "plots.csv");
  // The three new plots are 李四 in group 1, 王五, and 李四 in group 2. The four updates are both lines
  // for 张三 and the second and third for 李四 in group 1, which update a plot this same file adds.
  EXPECT_EQ(r["msg"], "新增 3 户，更新 4 户");
  auto plots = sql("SELECT id, group_name, household, id_card FROM farm_plots ORDER BY id");
  ASSERT_EQ(plots.size(), 5u);
  auto land = [&](const Json& p) { return get(path(as_int(p["id"]), "/plantings"), staff_)["plot"]["land_area"]; };
  EXPECT_EQ(as_int(plots[0]["id"]), first);
  // The last line for 张三 brings a number that replaces the stored one, with its final x turned
  // into a capital.
  EXPECT_EQ(plots[0]["id_card"], "11010119900307600X");
  EXPECT_EQ(land(plots[0]), 4);
  EXPECT_EQ(as_int(plots[1]["id"]), second);
  // The second 张三 keeps its 5: lines that fit two plots go to the one with the lower id.
  EXPECT_EQ(land(plots[1]), 5);
  // New plots in the order of their first line.
  EXPECT_EQ(plots[2]["household"], "李四");
  EXPECT_EQ(plots[2]["group_name"], "1");
  // The number comes from the middle one of the three 李四 lines. The last line has an empty ID
  // column, so it sets the land to 2.5 but leaves the number alone.
  EXPECT_EQ(plots[2]["id_card"], "110101199003076632");
  EXPECT_EQ(land(plots[2]), 2.5);
  EXPECT_EQ(plots[3]["household"], "王五");
  EXPECT_EQ(plots[4]["group_name"], "2");
  EXPECT_EQ(land(plots[4]), 9);
}

TEST_P(FarmTest, ImportReadsGbkTextAndLibreOfficeWorkbooks) {
  std::string gbk = "\xB4\xE5,\xD7\xE9,\xBB\xA7,\xB8\xFB\xB5\xD8\r\n\xBA\xCC\xC1\xDA\xB4\xE5,1,\xD5\xC5\xC8\xFD,2\r\n";
  EXPECT_EQ(upload("/api/farm/import", gbk, staff_, 200, "gbk.csv")["added"], 1);
  // This UTF-8 file updates instead of adding, which shows that the GBK text was read as the same
  // village, group and household. It also heads the land column 耕地, so the shorter heading is
  // accepted.
  EXPECT_EQ(upload("/api/farm/import", "村,组,户,耕地\n禾邻村,1,张三,2.5\n", staff_, 200, "utf8.csv")["updated"], 1);
  EXPECT_EQ(count("farm_plots"), 1);
  // The fixture is looked up next to the test program, so the fixtures folder has to be there at
  // run time.
  auto bytes = platform::read_file(platform::program_dir() / "fixtures" / "workbooks" / "farm_plots.xlsx");
  ASSERT_TRUE(bytes);
  // The capital XLSX in the name must be recognised as a workbook just like the lower-case ending.
  Json r = upload("/api/farm/import", *bytes, staff_, 200, "farm_plots.XLSX");
  EXPECT_EQ(r["msg"], "新增 3 户，更新 1 户");
  EXPECT_EQ(get("/api/farm/filters?village=%E7%A6%BE%E9%82%BB%E6%9D%91", staff_)["groups"], Json({"1", "2", "10"}));
  // The message names the missing column itself, and the check comes before any data line is
  // needed.
  EXPECT_EQ(detail(upload("/api/farm/import", "村,组,耕地数量\n", staff_, 400, "a.csv")),
            "表头需包含：村、组、户、耕地数量（当前缺少「户」）；身份证可选");
}

TEST_P(FarmTest, ClearAsksForTheWordAndKeepsPlotsWhenAsked) {
  std::int64_t id = plot("甲村", "1", "甲", "2");
  planting(id, "乙", "2");
  // The mode is wrong here too, but the word is reported first. Spaces around the word are
  // trimmed, as the accepted request below shows, but one inside it is not.
  EXPECT_EQ(detail(post("/api/farm/clear", {{"confirm_text", "清 空"}, {"mode", "x"}}, staff_, 400)),
            "请输入「清空」二字确认");
  EXPECT_EQ(detail(post("/api/farm/clear", {{"confirm_text", "清空"}, {"mode", "x"}}, staff_, 400)), "未知清空方式");
  Json r = post("/api/farm/clear", {{"confirm_text", " 清空 "}, {"mode", "plantings"}}, staff_);
  EXPECT_EQ(r, Json({{"ok", true}, {"msg", "已清空种植与稻作 1 条，户耕地仍保留 1 户"}, {"plots", 1}, {"plantings", 1}}));
  EXPECT_EQ(get("/api/farm/plots", staff_)["items"][0]["planter_count"], 0);
  // With no mode given, the plots are cleared as well. The reply counts 0 plantings because the
  // request before it already removed them.
  r = post("/api/farm/clear", {{"confirm_text", "清空"}}, staff_);
  EXPECT_EQ(r["msg"], "已清空全部数据：1 户、0 条种植记录");
  EXPECT_EQ(count("farm_plots"), 0);
}

TEST_P(FarmTest, WritesLeaveOperationLogRows) {
  std::int64_t id = plot("甲村", "1", "甲", "10");
  post(path(id, "/planter"), {{"planter_name", "乙"}}, staff_);
  post(path(id, "/planter"), {{"planter_name", ""}}, staff_);  // no row for a clearing
  post(path(id, "/crops"), {{"planter_name", "乙"}, {"early_rice", 10}}, staff_);
  put(path(id), {{"household", "甲"}, {"land_area", 10}}, staff_);
  post(path(id, "/split"), nullptr, staff_);
  // The split has just made a second row with an area of 5. Its id is needed for the next two
  // requests and for the expected log rows.
  std::int64_t row = as_int(get(path(id, "/plantings"), staff_)["plantings"][1]["id"]);
  put("/api/farm/plantings/" + std::to_string(row), {{"area", 5}}, staff_);
  del("/api/farm/plantings/" + std::to_string(row), staff_);
  // After the deletion the first row holds all 10 again, so this row fits only through the small
  // allowance for excess.
  post(path(id, "/plantings"), {{"planter_name", "丙"}, {"area", 0.0005}}, staff_);
  post("/api/farm/fill-planters", {{"group_name", "1"}}, staff_);
  post("/api/farm/fill-crops-group", {{"group_name", "1"}, {"crop", "late_rice"}}, staff_);
  post("/api/farm/clear", {{"confirm_text", "清空"}, {"mode", "plantings"}}, staff_);
  // One entry for each logged write, in request order. Creating a planting or a split is logged
  // under the plot's id, changing or deleting a row under the row's own id, and the fills and the
  // clearing under 0. The planter fill is logged even though it filled nothing.
  std::vector<Json> want = {
      {"update", "farm_planter", id, "乙"},  {"update", "farm_crops", id, "乙"},
      {"update", "farm_plot", id, "甲"},     {"create", "farm_split", id, ""},
      {"update", "farm_planting", row, ""},  {"delete", "farm_planting", row, ""},
      {"create", "farm_planting", id, "丙"}, {"update", "farm_fill_planters", 0, "filled=0"},
      {"update", "farm_fill_crops", 0, "late_rice"}, {"delete", "farm_clear", 0, "plantings"},
  };
  // The filter keeps entries of other kinds out of the count, and ordering by id gives the order
  // of the requests.
  auto rows = sql("SELECT user_id, action, target_type, target_id, detail FROM op_logs WHERE target_type LIKE 'farm%' ORDER BY id");
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(as_int(rows[i]["user_id"]), staff_id_);
    EXPECT_EQ((Json{as_text(rows[i]["action"]), as_text(rows[i]["target_type"]), as_int(rows[i]["target_id"]),
                    as_text(rows[i]["detail"])}),
              want[i])
        << i;
  }
}

// Instantiates the suite for both stores. The import test depends on this parameter to choose its
// trigger syntax.
HELIN_BOTH_STORES(FarmTest);

}  // namespace
}  // namespace helin::test
