// The compare-and-replace import over HTTP on both stores: the kinds and the
// template, the preview's sheet choice, header lookup, keys and counts, the
// replace of each kind's rule with its benefit records, and the refusals,
// which leave every table as it was.
#include <gtest/gtest.h>

#include "common/url_text.h"
#include "common/workbook.h"
#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"

namespace helin {
namespace {

using workbook::Cell;
using ImportTextRows = std::vector<std::vector<std::string>>;

std::vector<Cell> import_cells(const std::vector<std::string>& texts) {
  std::vector<Cell> out;
  for (const auto& t : texts) out.push_back(t.empty() ? Cell() : Cell::text(t));
  return out;
}

// A workbook of named sheets of text rows.
std::string import_book(const std::vector<std::pair<std::string, ImportTextRows>>& sheets, std::size_t active = 0) {
  workbook::WorkbookOut out;
  for (const auto& [name, rows] : sheets) {
    workbook::SheetOut s;
    s.name = name;
    for (const auto& r : rows) s.rows.push_back(import_cells(r));
    out.sheets.push_back(std::move(s));
  }
  out.active = active;
  return workbook::write(out);
}

std::string import_sheet(const ImportTextRows& rows) { return import_book({{"对比导入", rows}}); }

class ReplaceImportRoutes : public test::ApiTest {
 protected:
  Json compare(const std::string& kind, const std::string& bytes, int status = 200, const std::string& token = {}) {
    return upload("/api/import/compare/" + kind, bytes, token.empty() ? staff_ : token, status);
  }
  Json replace(const std::string& kind, const std::string& bytes, int status = 200, const std::string& token = {}) {
    return upload("/api/import/replace/" + kind, bytes, token.empty() ? staff_ : token, status);
  }
  std::int64_t count(const std::string& table, const std::string& where = "1=1") {
    return as_int(sql("SELECT COUNT(*) AS n FROM " + table + " WHERE " + where)[0]["n"]);
  }
  void resident(std::int64_t id, Json household_id, const std::string& name, const std::string& id_card,
                const std::string& life_status = "在世") {
    sql("INSERT INTO residents (id, household_id, name, id_card, life_status) VALUES (%s, %s, %s, %s, %s)",
        {id, household_id, name, id_card, life_status});
  }
  void household(std::int64_t id, const std::string& no, Json group_id = nullptr) {
    sql("INSERT INTO households (id, household_no, head_name, group_id) VALUES (%s, %s, %s, %s)",
        {id, no, "户主" + no, group_id});
  }
  // Open records of a benefit type, by id card.
  std::vector<Json> open_benefits(const std::string& type) {
    return sql("SELECT id_card, resident_id, household_id, start_date, year, category, amount, source_ref "
               "FROM resident_benefits WHERE benefit_type = %s AND end_date IS NULL ORDER BY id",
               {type});
  }
  std::string last_log() {
    auto rows = sql("SELECT action, target_type, detail FROM op_logs ORDER BY id DESC LIMIT 1");
    return rows.empty() ? "" : as_text(rows[0]["action"]) + " " + as_text(rows[0]["target_type"]) + " " +
                                   as_text(rows[0]["detail"]);
  }
  // Row counts of the tables a replace may touch.
  Json fingerprint() {
    Json fp;
    for (const char* t : {"houses", "households", "residents", "veterans", "party_members", "disabled_persons",
                          "dibao_households", "tekun_households", "farm_subsidies", "head_onecards",
                          "resident_benefits", "village_groups", "op_logs"})
      fp[t] = sql(std::string("SELECT COUNT(*) AS n, COALESCE(SUM(id), 0) AS s FROM ") + t)[0];
    fp["open"] = count("resident_benefits", "end_date IS NULL");
    return fp;
  }
};

TEST_P(ReplaceImportRoutes, KindsAndTemplate) {
  Json kinds = get("/api/import/kinds", viewer_)["items"];
  ASSERT_EQ(kinds.size(), 10u);
  std::vector<std::string> order;
  for (const Json& k : kinds) order.push_back(k["kind"]);
  EXPECT_EQ(order, (std::vector<std::string>{"houses", "households", "residents", "veterans", "party_members",
                                             "disabled_persons", "dibao_households", "tekun_households",
                                             "farm_subsidies", "head_onecards"}));
  EXPECT_EQ(kinds[8], (Json{{"kind", "farm_subsidies"}, {"label", "种田补贴"}, {"replace", true}, {"scope_year", true}}));
  EXPECT_EQ(kinds[0]["scope_year"], false);

  // A viewer may download a template.
  workbook::Workbook t = workbook::read(download("/api/import/compare-template/residents", viewer_));
  ASSERT_EQ(t.sheets.size(), 2u);
  EXPECT_EQ(t.sheets[0].name, "对比导入");
  EXPECT_EQ(t.sheets[1].name, "填写说明");
  EXPECT_EQ(t.active, 0u);
  EXPECT_EQ(t.sheets[0].row_count(), 3u);
  EXPECT_EQ(t.sheets[0].row(0)[0].to_text(), "村民小组");
  EXPECT_EQ(t.sheets[0].row(1)[4].to_text(), "id_card");
  EXPECT_EQ(t.sheets[0].row(2)[2].to_text(), "张三（示例，导入前请删）");
  EXPECT_EQ(t.sheets[1].row(0)[0].to_text(), "对比导入填写说明");
  EXPECT_EQ(t.sheets[1].row(9)[0].to_text(), "8. 确认导入后会清空系统中该类原数据再写入，请先备份。");
  EXPECT_EQ(workbook::read(download("/api/import/compare-template/houses", staff_)).sheets[0].row_count(), 2u);

  // The template read back is a file of no data rows: the example is skipped.
  std::string residents_template = download("/api/import/compare-template/residents", staff_);
  EXPECT_EQ(compare("residents", residents_template)["file_rows"], 0);
  EXPECT_EQ(replace("residents", residents_template, 400)["detail"], "文件无有效数据行");
  EXPECT_EQ(get("/api/import/compare-template/only_children", staff_, 400)["detail"], "不支持的导入类型");
}

TEST_P(ReplaceImportRoutes, RefusalsChangeNothing) {
  household(1, "001");
  resident(1, 1, "张三", "430102199001011234");
  sql("INSERT INTO farm_subsidies (year, household_name, id_card) VALUES (2023, '张三', '430102199001011234')");
  Json before = fingerprint();
  const std::string good = import_sheet({{"姓名", "身份证号"}, {"李四", "430102199001015678"}});
  struct Case {
    std::string kind, bytes, token;
    int status;
    std::string detail;
  } cases[] = {
      {"only_children", good, "", 400, "不支持的导入类型"},
      {"residents", "not a workbook", "", 400, "无法读取 Excel 文件"},
      {"residents", import_sheet({{"姓名", "身份证号"}}), "", 400, "表格无数据（请填写「对比导入」工作表）"},
      {"residents", import_sheet({{"甲", "乙"}, {"1", "2"}}), "", 400,
       "表头无法识别，请先下载最新对比导入模板（须含村民小组/户号等列）"},
      {"farm_subsidies", import_sheet({{"户名", "身份证"}, {"张三", "430102199001011234"}}), "", 400,
       "种田补贴导入必须填写年度"},
      {"residents", good, "viewer", 403, "只读账号无写权限"},
  };
  for (const Case& c : cases) {
    const std::string& token = c.token == "viewer" ? viewer_ : staff_;
    SCOPED_TRACE(c.kind + " " + c.detail);
    EXPECT_EQ(compare(c.kind, c.bytes, c.status, token)["detail"], c.detail);
    EXPECT_EQ(replace(c.kind, c.bytes, c.status, token)["detail"], c.detail);
  }
  // Blank and example rows only: the preview reads none, the replace refuses.
  std::string empty_rows = import_sheet({{"姓名", "备注"}, {"  ", ""}, {"王五", "示例"}});
  EXPECT_EQ(compare("residents", empty_rows)["file_rows"], 0);
  EXPECT_EQ(replace("residents", empty_rows, 400)["detail"], "文件无有效数据行");
  EXPECT_EQ(call("POST", "/api/import/replace/residents", staff_)->status, 422);
  EXPECT_EQ(call("POST", "/api/import/compare/residents", "")->status, 401);
  EXPECT_EQ(fingerprint(), before);
}

std::string repeated_text(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Workbooks of a few dozen KB whose cells all refer to one shared string.
// One string longer than its column: the file is refused at its first such
// cell, before any row is kept (a copy per cell took about 1.7 MB a row).
// Strings that fit, in 10,000 rows: the rows would hold many times what the
// file inflates to, and the file is refused as they grow. Nothing changes.
TEST_P(ReplaceImportRoutes, SharedStringWorkbooksAreRefusedBeforeTheyAreKept) {
  const std::vector<std::string> resident_headers = {
      "村民小组", "户号",   "姓名",     "与户主关系", "身份证号", "性别",     "出生日期", "手机号",  "民族",
      "学历",     "身份信息", "务工信息", "在世状态",   "去世日期", "去世原因", "户籍户ID", "备注"};
  const std::string longest = repeated_text("长", workbook::kMaxCellChars);
  const std::string hostile = test::shared_string_book(resident_headers, longest, 450);
  ASSERT_LT(hostile.size(), 64u * 1024);
  const std::string fitting = test::shared_string_book(
      {"村民小组", "户号", "姓名", "手机号", "身份信息", "务工信息", "去世原因", "备注"}, repeated_text("长", 64), 10000);
  ASSERT_LT(fitting.size(), 256u * 1024);
  const std::string party = test::shared_string_book({"姓名", "身份证号", "党支部"}, longest, 450);
  struct Case {
    std::string kind;
    const std::string* book;
    std::string detail;
  } cases[] = {
      {"residents", &hostile, "第2行「村民小组」超过 64 个字符"},
      {"residents", &fitting, "表格内容过多（大量重复的长文本），请拆分后导入"},
      {"party_members", &party, "第2行「姓名」超过 64 个字符"},
  };
  resident(1, nullptr, "留下", "430102199001011234");
  const Json before = fingerprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.detail);
    EXPECT_EQ(compare(c.kind, *c.book, 400)["detail"], c.detail);
    EXPECT_EQ(replace(c.kind, *c.book, 400)["detail"], c.detail);
  }
  EXPECT_EQ(fingerprint(), before);
}

TEST_P(ReplaceImportRoutes, SheetChoiceHeadersAndExampleRows) {
  // The instructions come first; the data sheet is found by its name, row 2
  // holds the field names, "组别" is the group's header in every kind.
  ImportTextRows data = {{"组别", "户号", "姓名", "身份证号", "备注"},
               {"group_name", "household_no", "name", "id_card", "remark"},
               {"一组", "001", "张三（示例，导入前请删）", "430102199001011234", ""},
               {"一组", "001", "李四", "430102199001015678", ""},
               {"", "", "", "", ""},
               {"二组", "002", "王五", "", "照着示例填"}};
  Json p = compare("residents", import_book({{"填写说明", {{"说明文字"}, {"…"}}}, {"对比导入", data}}, 0));
  EXPECT_EQ(p["file_rows"], 1);
  EXPECT_EQ(p["added"], 1);
  EXPECT_EQ(p["samples"]["added"][0]["row"]["group_name"], "一组");
  EXPECT_EQ(p["samples"]["added"][0]["key"], "430102199001015678");
  EXPECT_EQ(p["warning"], "确认后将删除系统内「居民」全部原数据，再写入文件中的新数据；并同步居民待遇履历。");

  // No field-name row: data from row 2. A first sheet that is neither named
  // nor a readme is taken; with no header there, the next sheet that has one.
  Json q = compare("households", import_book({{"数据", {{"无关"}, {"x"}}},
                                       {"第二页", {{"生产组", "户籍号", "户主姓名"}, {"三组", "009", "赵六"}}}}));
  EXPECT_EQ(q["file_rows"], 1);
  EXPECT_EQ(q["samples"]["added"][0]["row"], (Json{{"group_name", "三组"}, {"household_no", "009"}, {"head_name", "赵六"}}));
  Json r = replace("households", import_book({{"数据", {{"无关"}, {"x"}}},
                                       {"第二页", {{"生产组", "户籍号", "户主姓名"}, {"三组", "009", "赵六"}}}}));
  EXPECT_EQ(r["created"], 1);
  auto rows = sql("SELECT h.household_no, h.head_name, g.name AS g FROM households h JOIN village_groups g ON g.id = h.group_id");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["g"], "三组");
}

TEST_P(ReplaceImportRoutes, PreviewKeysCountsAndDiffs) {
  sql("INSERT INTO village_groups (id, name) VALUES (1, '一组')");
  household(1, "001", 1);
  household(2, "002", 1);
  sql("INSERT INTO residents (id, household_id, name, id_card, gender, birth_date, life_status) VALUES "
      "(1, 1, '张三', '430102199001011234', '男', '1990-01-01', '在世'), "
      "(2, 1, '李四', '', '女', NULL, '在世'), (3, 2, '李四', '', '女', NULL, '在世'), "
      "(4, 2, '王五', '430102199001019999', '男', NULL, '在世')");
  // 张三 unchanged but for the date written with slashes; 李四 of household 1
  // matched by name and household; two 李四 without a household are one
  // duplicate key, and two people to add: a name is not one person's, so
  // the replace writes both; 王五 and the 李四 of household 2 are gone.
  Json p = compare("residents", import_sheet({{"村民小组", "户号", "姓名", "身份证号", "性别", "出生日期", "户籍户ID", "在世状态"},
                                       {"一组", "001", "张三", "430102199001011234", "男", "1990/1/1", "1", "在世"},
                                       {"一组", "001", "李四", "", "女", "", "1", "在世"},
                                       {"", "", "李四", "", "", "", "", ""},
                                       {"", "", "李四", "", "女", "", "", ""}}));
  EXPECT_EQ(p["file_rows"], 4);
  EXPECT_EQ(p["db_rows"], 4);
  EXPECT_EQ(p["duplicate_keys"], 1);
  EXPECT_EQ(p["added"], 2);
  EXPECT_EQ(p["changed"], 1);
  EXPECT_EQ(p["unchanged"], 1);
  EXPECT_EQ(p["removed"], 2);
  EXPECT_EQ(p["samples"]["added"][0]["key"], "name:李四|");
  EXPECT_EQ(p["samples"]["added"][1]["key"], "name:李四|");
  EXPECT_EQ(p["samples"]["added"][1]["row"]["gender"], "女");  // the later row of the key
  const Json& changed = p["samples"]["changed"][0];
  EXPECT_EQ(changed["key"], "430102199001011234");
  EXPECT_EQ(changed["diff"], (Json{{"birth_date", {{"old", "1990-01-01"}, {"new", "1990/1/1"}}}}));
  EXPECT_EQ(changed["old"]["household_id"], 1);
  EXPECT_EQ(p["samples"]["removed"][0]["key"], "name:李四|2");
  EXPECT_EQ(p["samples"]["removed"][1]["key"], "430102199001019999");
  EXPECT_EQ(count("residents"), 4);

  // Stored decimals match the file's shortest text; a stored flag 0 differs from "否".
  sql("UPDATE households SET land_area = 2.5, is_vacant = 0 WHERE id = 1");
  Json h = compare("households", import_sheet({{"户号", "户主", "户主耕地面积", "村民小组", "空挂户", "人户分离"},
                                        {"001", "户主001", "2.5", "一组", "0", "0"},
                                        {"002", "户主002", "0", "一组", "否", "0"}}));
  EXPECT_EQ(h["unchanged"], 1);
  EXPECT_EQ(h["changed"], 1);
  EXPECT_EQ(h["samples"]["changed"][0]["diff"], (Json{{"is_vacant", {{"old", "0"}, {"new", "否"}}}}));

  // A subsistence file without the household-id column keys by "id|".
  sql("INSERT INTO dibao_households (household_id, head_name, id_card) VALUES (1, '张三', '430102199001011234')");
  Json d = compare("dibao_households", import_sheet({{"户主", "身份证号"}, {"张三", "430102199001011234"}}));
  EXPECT_EQ(d["added"], 1);
  EXPECT_EQ(d["removed"], 1);
  EXPECT_EQ(d["samples"]["added"][0]["key"], "430102199001011234|");
  EXPECT_EQ(d["samples"]["removed"][0]["key"], "430102199001011234|1");
  EXPECT_EQ(d["samples"]["removed"][0]["row"]["household_id"], 1);
}

TEST_P(ReplaceImportRoutes, ResidentsReplaceRebuildsHouseholdsAndEmptiesRosters) {
  household(7, "001");
  resident(1, 7, "旧人", "430102199001011111");
  sql("UPDATE residents SET deleted_at = '2024-01-01 00:00:00' WHERE id = 1");
  resident(2, 7, "老王", "430102199001012222");
  sql("INSERT INTO veterans (resident_id, name, id_card) VALUES (2, '老王', '430102199001012222')");
  sql("INSERT INTO party_members (resident_id, name, id_card) VALUES (2, '老王', '430102199001012222')");
  sql("INSERT INTO disabled_persons (resident_id, name, id_card) VALUES (2, '老王', '430102199001012222')");

  Json r = replace("residents", import_sheet({{"组别", "户号", "姓名", "身份证号", "性别", "在世状态", "出生日期"},
                                       {"一组", "001", "张三", "430102199001013333", "男", "", "1990/3/5"},
                                       {"一组", "005", "李四", "430102199001014444", "其他", "已故", "bad"},
                                       {"二组", "005", "小李", "", "女", "健在", ""},
                                       {"", "", "", "430102199001015555", "", "", ""}}));
  EXPECT_EQ(r["deleted"], 2);  // the soft-deleted resident too
  EXPECT_EQ(r["created"], 3);
  EXPECT_EQ(r["errors"], (Json{"第5行：缺少姓名"}));  // the sheet's own row, below the header
  EXPECT_EQ(r["years"], Json::array());
  EXPECT_EQ(last_log(), "import residents replace deleted=2 created=3 errors=1 years=[]");
  for (const char* t : {"veterans", "party_members", "disabled_persons"}) EXPECT_EQ(count(t), 0) << t;

  auto rows = sql("SELECT r.id, r.name, r.gender, r.life_status, r.birth_date, r.household_id, h.household_no, "
                  "h.head_name, g.name AS g FROM residents r JOIN households h ON h.id = r.household_id "
                  "LEFT JOIN village_groups g ON g.id = h.group_id ORDER BY r.id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_GT(as_int(rows[0]["id"]), 2);  // no new row takes an id an old row had
  EXPECT_EQ(rows[0]["household_id"], 7);  // matched by number, moved into the group
  EXPECT_EQ(rows[0]["g"], "一组");
  EXPECT_EQ(as_text(rows[0]["birth_date"]).substr(0, 10), "1990-03-05");
  EXPECT_EQ(rows[1]["gender"], "未知");
  EXPECT_EQ(rows[1]["life_status"], "去世");
  EXPECT_TRUE(rows[1]["birth_date"].is_null());
  EXPECT_EQ(rows[1]["head_name"], "李四");  // the first row of a new number names the head
  EXPECT_EQ(rows[2]["household_id"], rows[1]["household_id"]);
  EXPECT_EQ(rows[2]["life_status"], "在世");
  EXPECT_EQ(rows[2]["g"], "二组");  // the later row's group moved the household
  // The list's total of the living follows the replace.
  EXPECT_EQ(get("/api/residents?page_size=1", viewer_)["total"], 2);
}

// A stored number with blanks around it is the household of the trimmed
// number: the replaced residents join it, and no twin is made.
TEST_P(ReplaceImportRoutes, ResidentsReplaceFindsAHouseholdByItsTrimmedNumber) {
  household(7, " 001 ");
  Json r = replace("residents", import_sheet({{"户号", "姓名", "身份证号"}, {"001", "张三", "430102199001013333"}}));
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["errors"], Json::array());
  auto rows = sql("SELECT household_id FROM residents");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(as_int(rows[0]["household_id"]), 7);
  EXPECT_EQ(count("households"), 1);
}

// A household whose number stays keeps its row and every link to it; one
// the file drops is deleted, and what pointed at it points at nothing.
TEST_P(ReplaceImportRoutes, HouseholdsReplaceKeepsStayingHouseholdsAndUnlinksTheRest) {
  household(1, "001");
  household(2, "009");
  resident(1, 1, "张三", "430102199001011234");
  resident(2, 2, "李四", "430102199001015678");
  for (const char* list : {"dibao_households", "tekun_households", "head_onecards"})
    sql(std::string("INSERT INTO ") + list + " (household_id, head_name) VALUES (1, '张三'), (2, '李四')");
  Json r = replace("households", import_sheet({{"户号", "户主", "空挂户", "人户分离", "户主耕地面积"},
                                        {"001", "张三", "是", "分离", "1,234.5"},
                                        {"002", "", "", "", ""}}));
  EXPECT_EQ(r["deleted"], 1);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["kept"], 1);
  EXPECT_EQ(r["errors"], (Json{"第3行：缺少户主姓名"}));
  EXPECT_EQ(sql("SELECT household_id FROM residents ORDER BY id"),
            (std::vector<Json>{{{"household_id", 1}}, {{"household_id", nullptr}}}));
  for (const char* t : {"dibao_households", "tekun_households", "head_onecards"})
    EXPECT_EQ(sql(std::string("SELECT household_id FROM ") + t + " ORDER BY id"),
              (std::vector<Json>{{{"household_id", 1}}, {{"household_id", nullptr}}}))
        << t;
  auto h = sql("SELECT id, is_vacant, is_separated, land_area FROM households");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(as_int(h[0]["id"]), 1);
  EXPECT_EQ(as_int(h[0]["is_vacant"]), 1);
  EXPECT_EQ(as_int(h[0]["is_separated"]), 1);
  EXPECT_DOUBLE_EQ(as_double(h[0]["land_area"]), 1234.5);
}

TEST_P(ReplaceImportRoutes, RosterReplaceMatchesResidentsAndOpensRecords) {
  resident(1, nullptr, "老兵", "430102199001011234");
  resident(2, nullptr, "党员", "430102199001012222");
  Json v = replace("veterans", import_sheet({{"姓名", "身份证号", "军人类型", "退伍时间", "军种类别"},
                                      {"", "430102199001011234", "现役", "2001-08-01", "陆军"},
                                      {"", "", "", "", ""},
                                      {"", "", "", "", "海军"},
                                      {"王五", "", "", "", ""}}));
  // The blank row is dropped; the messages name the sheet's own rows.
  EXPECT_EQ(v["created"], 1);
  EXPECT_EQ(v["errors"], (Json{"第4行：缺少姓名，且无法从身份证匹配居民", "第5行：缺少姓名或身份证，且未匹配到居民"}));
  auto vet = sql("SELECT resident_id, name, service_status FROM veterans");
  ASSERT_EQ(vet.size(), 1u);
  EXPECT_EQ(vet[0]["resident_id"], 1);
  EXPECT_EQ(vet[0]["name"], "老兵");
  EXPECT_EQ(vet[0]["service_status"], "现役军人");
  auto open = open_benefits("veteran");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["resident_id"], 1);
  EXPECT_EQ(as_text(open[0]["start_date"]).substr(0, 10), "2001-08-01");
  EXPECT_EQ(open[0]["category"], "陆军");

  Json p = replace("party_members", import_sheet({{"身份证号", "党支部", "党员状态", "入党日期"},
                                           {"430102199001012222", "第一支部", "预备", "2020-07-01"}}));
  EXPECT_EQ(p["created"], 1);
  auto pm = sql("SELECT name, party_status, party_branch, party_branch_id FROM party_members");
  EXPECT_EQ(pm[0]["party_status"], "预备党员");
  EXPECT_EQ(pm[0]["name"], "党员");
  EXPECT_EQ(pm[0]["party_branch_id"], sql("SELECT id FROM party_branches WHERE name = '第一支部'")[0]["id"]);

  // A grade-2 disability opens the nursing and living allowances (0 without an amount).
  Json d = replace("disabled_persons", import_sheet({{"姓名", "身份证号", "残疾等级", "生活补贴"},
                                              {"残疾人", "430102199001013333", "二级", "80"}}));
  EXPECT_EQ(d["created"], 1);
  ASSERT_EQ(open_benefits("disabled_nursing").size(), 1u);
  EXPECT_DOUBLE_EQ(as_double(open_benefits("disabled_nursing")[0]["amount"]), 0);
  EXPECT_DOUBLE_EQ(as_double(open_benefits("disabled_living")[0]["amount"]), 80);
}

TEST_P(ReplaceImportRoutes, SubsistenceMembersWhoStayKeepTheirOpenRecord) {
  household(1, "001");
  resident(1, 1, "户主", "430102199001011111");
  resident(2, 1, "妻子", "430102199001012222");
  resident(3, 1, "已故", "430102199001013333", "去世");
  household(2, "002");
  resident(4, 2, "别家", "430102199001014444");
  ImportTextRows first = {{"户主", "身份证号", "户籍户ID", "月保障金", "开始日期"},
                {"户主", "430102199001011111", "1", "300", "2023-05-01"},
                {"别家", "430102199001014444", "2", "", ""}};
  Json r = replace("dibao_households", import_sheet(first));
  EXPECT_EQ(r["created"], 2);
  auto open = open_benefits("dibao");
  ASSERT_EQ(open.size(), 3u);  // two living members of household 1, one of household 2
  EXPECT_EQ(as_text(open[0]["start_date"]).substr(0, 10), "2023-05-01");
  EXPECT_EQ(as_text(open[1]["start_date"]).substr(0, 10), "2023-05-01");
  EXPECT_EQ(as_text(open[2]["start_date"]).substr(0, 10), server_->services().clock.today());
  EXPECT_DOUBLE_EQ(as_double(open[0]["amount"]), 300);
  EXPECT_EQ(open[0]["household_id"], 1);

  // Household 1 stays, household 2 leaves: the wife (not in the file by ID
  // number) keeps her one open record; household 2's record ends today.
  Json again = replace("dibao_households", import_sheet({first[0], first[1]}));
  EXPECT_EQ(again["deleted"], 1);  // household 1's row is kept in place
  EXPECT_EQ(again["created"], 1);
  EXPECT_EQ(again["kept"], 1);
  auto after = open_benefits("dibao");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["id_card"], "430102199001011111");
  EXPECT_EQ(after[1]["id_card"], "430102199001012222");
  EXPECT_EQ(count("resident_benefits", "benefit_type = 'dibao' AND id_card = '430102199001012222'"), 1);
  auto ended = sql("SELECT id_card, end_date FROM resident_benefits WHERE end_date IS NOT NULL");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["id_card"], "430102199001014444");
  EXPECT_EQ(as_text(ended[0]["end_date"]).substr(0, 10), server_->services().clock.today());
}

TEST_P(ReplaceImportRoutes, FarmSubsidiesReplaceOnlyTheFilesYears) {
  sql("INSERT INTO farm_subsidies (year, household_name, id_card, subsidy_amount) VALUES "
      "(2022, '甲', '430102199001011111', 100), (2023, '甲', '430102199001011111', 100), "
      "(2024, '乙', '430102199001012222', 100)");
  sql("INSERT INTO resident_benefits (id_card, name, benefit_type, year, start_date) VALUES "
      "('430102199001011111', '甲', 'farm_subsidy', 2022, '2022-01-01'), "
      "('430102199001011111', '甲', 'farm_subsidy', 2023, '2023-01-01'), "
      "('430102199001012222', '乙', 'farm_subsidy', 2024, '2024-01-01'), "
      "('430102199001013333', '丙', 'farm_subsidy', 2024, '2024-01-01')");
  ImportTextRows rows = {{"年度", "户名", "身份证", "补贴金额"},
               {"2024", "乙", "430102199001012222", "1,200.50"},
               {"2023.0", "丁", "", "50"}};
  Json p = compare("farm_subsidies", import_sheet(rows));
  EXPECT_EQ(p["years"], (Json{2023, 2024}));
  EXPECT_EQ(p["db_rows"], 2);
  EXPECT_EQ(p["warning"], "确认后将删除系统内「种田补贴」（年度 2023,2024）原数据，再写入文件中的新数据；并同步居民待遇履历。");

  // 乙's 2024 row is kept in place, 甲's 2023 row deleted, 丁's added.
  Json r = replace("farm_subsidies", import_sheet(rows));
  EXPECT_EQ(r["deleted"], 1);
  EXPECT_EQ(r["created"], 2);
  EXPECT_EQ(r["kept"], 1);
  EXPECT_EQ(r["years"], (Json{2023, 2024}));
  EXPECT_EQ(last_log(), "import farm_subsidies replace deleted=1 created=2 errors=0 years=[2023, 2024]");
  EXPECT_EQ(count("farm_subsidies", "year = 2022"), 1);
  // 2022 stays open (not a file year), 甲's 2023 and 丙's 2024 end, 乙's 2024 stays.
  auto open = sql("SELECT id_card, year FROM resident_benefits WHERE end_date IS NULL ORDER BY id");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], (Json{{"id_card", "430102199001011111"}, {"year", 2022}}));
  EXPECT_EQ(open[1], (Json{{"id_card", "430102199001012222"}, {"year", 2024}}));
  auto amount = sql("SELECT subsidy_amount FROM farm_subsidies WHERE year = 2024");
  EXPECT_DOUBLE_EQ(as_double(amount[0]["subsidy_amount"]), 1200.5);
}

// 60 failing rows beside one that is written: the reply holds the first 50
// messages, the log counts all 60.
TEST_P(ReplaceImportRoutes, EveryRowErrorIsCountedAndTheFirstFiftyReturned) {
  sql("INSERT INTO houses (building, address) VALUES ('1栋', '旧址')");
  ImportTextRows rows = {{"楼栋", "单元", "门牌"}};
  for (int i = 0; i < 60; ++i) rows.push_back({"", "1", std::to_string(100 + i)});
  rows.push_back({"1栋", "", ""});
  Json r = replace("houses", import_sheet(rows));
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["kept"], 1);
  ASSERT_EQ(r["errors"].size(), 50u);
  EXPECT_EQ(r["errors"][0], "第2行：楼栋或地址至少填一项");  // the sheet's rows, below the header
  EXPECT_EQ(r["errors"][49], "第51行：楼栋或地址至少填一项");
  EXPECT_EQ(count("houses"), 1);
  EXPECT_EQ(last_log(), "import houses replace deleted=0 created=1 errors=60 years=[]");
}

TEST_P(ReplaceImportRoutes, OneCardsTakeTheAccountAndTheCurrentStatusWord) {
  resident(1, nullptr, "张三", "430102199001011234");
  sql("INSERT INTO resident_benefits (id_card, name, benefit_type) VALUES ('430102199009999999', '走了', 'head_card')");
  Json r = replace("head_onecards", import_sheet({{"姓名", "身份证号", "银行账号", "状态"},
                                           {"张三", "430102199001011234", "6230001", "未发卡"},
                                           {"李四", "", "", ""}}));
  EXPECT_EQ(r["created"], 2);
  auto rows = sql("SELECT head_name, card_no, bank_account, status FROM head_onecards ORDER BY id");
  EXPECT_EQ(rows[0]["bank_account"], "6230001");
  EXPECT_EQ(rows[0]["status"], "未登记");
  EXPECT_EQ(rows[1]["status"], "正常");
  auto open = open_benefits("head_card");
  ASSERT_EQ(open.size(), 1u);  // 李四 has neither resident nor ID number
  EXPECT_EQ(open[0]["resident_id"], 1);
  EXPECT_EQ(open[0]["category"], "6230001");
}

// A replace of which no row could be written, while the kind holds rows,
// would only have emptied the list: it is refused, naming the first row
// errors, and changes nothing. Houses of an address only and a file whose
// every row lacks both 楼栋 and 地址; households whose file lost its 户主
// heading ("户主名" is no heading the import knows).
TEST_P(ReplaceImportRoutes, AReplaceThatWritesNoRowIsRefusedAndChangesNothing) {
  sql("INSERT INTO houses (id, address) VALUES (1, '村口'), (2, '河边')");
  household(1, "001");
  household(2, "002");
  resident(1, 1, "张三", "430102199001011234");
  const Json before = fingerprint();
  ImportTextRows houses = {{"单元", "门牌"}};
  for (int i = 0; i < 60; ++i) houses.push_back({"1", std::to_string(100 + i)});
  struct Case {
    const char* kind;
    std::string file;
    std::string detail;
  } cases[] = {
      {"houses", import_sheet(houses),
       "文件中没有一行能写入，替换已中止，系统数据未改动：第2行：楼栋或地址至少填一项；第3行：楼栋或地址至少填一项；"
       "第4行：楼栋或地址至少填一项"},
      {"households", import_sheet({{"户号", "户主名"}, {"007", "王五"}, {"008", "赵六"}}),
       "文件中没有一行能写入，替换已中止，系统数据未改动：第2行：缺少户主姓名；第3行：缺少户主姓名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(replace(c.kind, c.file, 400)["detail"], c.detail);
  }
  EXPECT_EQ(fingerprint(), before);
  EXPECT_EQ(sql("SELECT household_id FROM residents")[0]["household_id"], 1);

  // The same file on a list that holds nothing is no loss: it is answered
  // with its row errors.
  sql("DELETE FROM houses");
  Json r = replace("houses", import_sheet(houses));
  EXPECT_EQ(r["created"], 0);
  EXPECT_EQ(r["errors"].size(), 50u);
}

// A file whose every row leaves a key column blank that the stored rows
// fill is refused by the preview and the replace, which would blank it or
// make every row a new one: 户号 of households, each of a house's 楼栋,
// 单元 and 门牌, as ID numbers and accounts already were. Nothing changes.
TEST_P(ReplaceImportRoutes, KeyColumnsTheStoredRowsFillAreNeverEmptied) {
  sql("INSERT INTO houses (id, building, unit, room_no) VALUES (1, '1栋', '2单元', '301')");
  household(1, "001");
  resident(1, 1, "张三", "430102199001011234");
  sql("UPDATE households SET house_id = 1 WHERE id = 1");
  const Json before = fingerprint();
  struct Case {
    const char* kind;
    ImportTextRows rows;
    const char* heading;
  } cases[] = {
      {"households", {{"户主", "村民小组"}, {"户主001", "一组"}}, "户号"},
      {"households", {{"户号", "户主"}, {"", "户主001"}}, "户号"},
      {"houses", {{"单元", "门牌"}, {"2单元", "301"}}, "楼栋"},
      {"houses", {{"楼栋", "门牌"}, {"1栋", "301"}}, "单元"},
      {"houses", {{"楼栋", "单元", "门牌"}, {"1栋", "2单元", ""}}, "门牌"},
      {"residents", {{"姓名", "户号"}, {"张三", "001"}}, "身份证号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.heading);
    const std::string h = c.heading;
    const std::string detail =
        "文件中「" + h + "」一列全部为空，替换将抹去系统中已有的" + h + "，已中止；请检查该列的表头";
    EXPECT_EQ(compare(c.kind, import_sheet(c.rows), 400)["detail"], detail);
    EXPECT_EQ(replace(c.kind, import_sheet(c.rows), 400)["detail"], detail);
  }
  EXPECT_EQ(fingerprint(), before);
  EXPECT_EQ(sql("SELECT house_id FROM households")[0]["house_id"], 1);
}

// The households preview says how many residents lose their household
// with the households the file drops, as the houses preview counts the
// households that lose their house.
TEST_P(ReplaceImportRoutes, TheHouseholdsPreviewCountsTheResidentsWhoLoseTheirHousehold) {
  household(1, "001");
  household(2, "002");
  resident(1, 1, "张三", "430102199001011234");
  resident(2, 2, "李四", "430102199001015678");
  resident(3, 2, "王五", "430102199001019999");
  resident(4, 2, "已故", "430102199001018888", "去世");
  sql("UPDATE residents SET deleted_at = '2024-01-01 00:00:00' WHERE id = 4");
  Json p = compare("households", import_sheet({{"户号", "户主"}, {"001", "户主001"}}));
  EXPECT_EQ(p["removed"], 1);
  EXPECT_EQ(p["residents_losing_household"], 2);
  EXPECT_NE(as_text(p["warning"]).find("其中 2 名居民所在的户籍户不在文件中，替换后这些居民将不再属于任何户籍户。"),
            std::string::npos);
  Json kept = compare("households", import_sheet({{"户号", "户主"}, {"001", "户主001"}, {"002", "户主002"}}));
  EXPECT_EQ(kept["residents_losing_household"], 0);
  EXPECT_EQ(as_text(kept["warning"]).find("名居民"), std::string::npos);
}

// A one-card names the person of its ID number, found as the rosters find
// theirs, when the file has no 居民ID (the template's columns); of two
// rows of one ID number the later is the card, and the earlier's row is
// named. Every card can be saved in the card form as it is.
TEST_P(ReplaceImportRoutes, OneCardsNameThePersonOfTheirIdNumberAndStayEditable) {
  household(1, "001");
  resident(1, 1, "张三", "430102199001011234");
  resident(2, 1, "李四", "430102199001015678");
  Json p = compare("head_onecards", import_sheet({{"姓名", "身份证号", "银行账号"},
                                                  {"张三", "430102199001011234", "6230001"},
                                                  {"李四", "430102199001015678", "6230002"},
                                                  {"张三", "430102199001011234", "6230003"}}));
  EXPECT_EQ(p["added"], 2);
  EXPECT_EQ(p["duplicate_keys"], 1);
  EXPECT_EQ(p["errors"], 1);
  Json r = replace("head_onecards", import_sheet({{"姓名", "身份证号", "银行账号"},
                                                  {"张三", "430102199001011234", "6230001"},
                                                  {"李四", "430102199001015678", "6230002"},
                                                  {"张三", "430102199001011234", "6230003"}}));
  EXPECT_EQ(r["created"], 2);
  EXPECT_EQ(r["errors"], (Json{"第2行：与第4行的身份证号相同，以第4行为准，本行未导入"}));
  auto cards = sql("SELECT id, household_id, resident_id, group_name, head_name, id_card, phone, card_no, "
                   "bank_account, bank_name, status, remark FROM head_onecards ORDER BY id");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]["resident_id"], 2);
  EXPECT_EQ(cards[0]["household_id"], 1);
  EXPECT_EQ(cards[1]["resident_id"], 1);
  EXPECT_EQ(cards[1]["card_no"], "6230003");
  for (const Json& c : cards) {
    Json body = c;
    body.erase("id");
    put("/api/head-cards/" + std::to_string(as_int(c["id"])), body, staff_);
  }
}

// A resident stored with an empty life status (null or "") is living, and
// the list exports him as "在世": compared back, he is unchanged, and the
// replace leaves his row as it is.
TEST_P(ReplaceImportRoutes, AnEmptyLifeStatusComparesBackAsLiving) {
  household(1, "001");
  resident(1, 1, "张三", "430102199001011234", "");
  resident(2, 1, "李四", "430102199001015678");
  sql("INSERT INTO residents (id, household_id, name, id_card, life_status) VALUES (3, 1, '王五', '430102199001019999', NULL)");
  const std::string exported = download("/api/export/residents", staff_);
  Json p = compare("residents", exported);
  EXPECT_EQ(p["unchanged"], 3) << p["samples"].dump();
  EXPECT_EQ(p["changed"], 0) << p["samples"].dump();
  Json r = replace("residents", exported);
  EXPECT_EQ(r["unchanged"], 3);
  EXPECT_EQ(sql("SELECT id, life_status FROM residents ORDER BY id"),
            (std::vector<Json>{{{"id", 1}, {"life_status", ""}},
                               {{"id", 2}, {"life_status", "在世"}},
                               {{"id", 3}, {"life_status", nullptr}}}));
}

// A column the file does not have is no value to write: the rows the file
// keeps keep what they store there, where a new row takes the defaults
// (a resident's "未知" gender and "在世", a veteran's "退役军人", a card's
// "正常"), and a kept row's checks read its stored name.
TEST_P(ReplaceImportRoutes, AColumnTheFileLacksKeepsItsStoredValues) {
  household(1, "001");
  sql("UPDATE households SET remark = '老户' WHERE id = 1");
  sql("INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status) VALUES "
      "(1, 1, '张三', '430102199001011234', '男', '户主', '去世')");
  sql("INSERT INTO veterans (id, resident_id, name, id_card, service_status) VALUES "
      "(1, 1, '张三', '430102199001011234', '现役军人')");
  sql("INSERT INTO head_onecards (id, household_id, head_name, id_card, card_no, bank_account, status) VALUES "
      "(1, 1, '张三', '430102199001011234', '6230001', '6230001', '冻结')");
  Json r = replace("residents", import_sheet({{"身份证号", "手机号"}, {"430102199001011234", "13900000000"}}));
  EXPECT_EQ(r["kept"], 1);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(sql("SELECT id, name, gender, relation, life_status, phone, household_id FROM residents"),
            (std::vector<Json>{{{"id", 1}, {"name", "张三"}, {"gender", "男"}, {"relation", "户主"},
                                {"life_status", "去世"}, {"phone", "13900000000"}, {"household_id", 1}}}));
  Json v = replace("veterans", import_sheet({{"身份证号", "地址"}, {"430102199001011234", "新地址"}}));
  EXPECT_EQ(v["kept"], 1);
  EXPECT_EQ(sql("SELECT id, name, service_status, address FROM veterans"),
            (std::vector<Json>{{{"id", 1}, {"name", "张三"}, {"service_status", "现役军人"}, {"address", "新地址"}}}));
  // (A file without the account column is refused as a whole, see KeyColumns.)
  Json c = replace("head_onecards",
                   import_sheet({{"身份证号", "银行账号", "开户行"}, {"430102199001011234", "6230001", "农商行"}}));
  EXPECT_EQ(c["kept"], 1);
  EXPECT_EQ(sql("SELECT id, head_name, card_no, bank_account, status, bank_name FROM head_onecards"),
            (std::vector<Json>{{{"id", 1}, {"head_name", "张三"}, {"card_no", "6230001"}, {"bank_account", "6230001"},
                                {"status", "冻结"}, {"bank_name", "农商行"}}}));
  Json h = replace("households", import_sheet({{"户号", "实际住址"}, {"001", "村部旁"}}));
  EXPECT_EQ(h["kept"], 1);
  EXPECT_EQ(h["errors"], Json::array());
  EXPECT_EQ(sql("SELECT id, head_name, remark, actual_address FROM households"),
            (std::vector<Json>{{{"id", 1}, {"head_name", "户主001"}, {"remark", "老户"}, {"actual_address", "村部旁"}}}));
}

// The lists' search after a replace finds a renamed row by its new name
// and never by its old, whether the replace rewrote most of its table's
// texts (the index of the searched text made anew at its end) or few (its
// triggers keeping it row by row), and the index is kept as ever by the
// saves after it.
TEST_P(ReplaceImportRoutes, AReplaceKeepsTheSearchOfTheTextsItRewrites) {
  auto names = [&](const std::string& list, const std::string& q) {
    std::vector<std::string> out;
    const char* field = list == "households" ? "head_name" : "name";
    const Json page = get("/api/" + list + "?page_size=200&q=" + percent_encode(q), staff_);
    for (const Json& item : page["items"]) out.push_back(as_text(item[field]));
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  // Each search of a name of three Chinese characters (three bytes each)
  // by its whole, its first character and its last two.
  auto expect_found = [&](const std::string& list, const std::string& name, const Names& found, const char* when) {
    for (const std::string& q : {name, name.substr(0, 3), name.substr(3)})
      EXPECT_EQ(names(list, q), found) << when << ": " << list << " q=" << q;
  };
  household(1, "001");
  household(2, "002");
  sql("UPDATE households SET head_name = CASE id WHEN 1 THEN '冯大山' ELSE '陈小河' END");
  resident(1, 1, "王小明", "430102199001011111");
  resident(2, 1, "李四一", "430102199001012222");
  resident(3, 2, "张三二", "430102199001013333");
  const ImportTextRows header = {{"户号", "姓名", "身份证号"}};
  auto residents_file = [&](const std::string& first_name, int more) {
    ImportTextRows rows = header;
    rows.push_back({"001", first_name, "430102199001011111"});
    rows.push_back({"001", "李四一", "430102199001012222"});
    rows.push_back({"002", "张三二", "430102199001013333"});
    for (int i = 0; i < more; ++i) rows.push_back({"002", "孔" + std::to_string(i), "43010219900102" + std::to_string(1000 + i)});
    return import_sheet(rows);
  };

  // A third of the residents renamed, half of the households' heads: the
  // index is made anew.
  EXPECT_EQ(replace("residents", residents_file("赵大海", 0))["kept"], 3);
  EXPECT_EQ(replace("households", import_sheet({{"户号", "户主"}, {"001", "周家栋"}, {"002", "陈小河"}}))["kept"], 2);
  expect_found("residents", "赵大海", {"赵大海"}, "most texts rewritten");
  expect_found("residents", "王小明", {}, "most texts rewritten");
  expect_found("residents", "张三二", {"张三二"}, "most texts rewritten");
  expect_found("households", "周家栋", {"周家栋"}, "most texts rewritten");
  expect_found("households", "冯大山", {}, "most texts rewritten");
  expect_found("households", "陈小河", {"陈小河"}, "most texts rewritten");
  // Made anew: the old head's grams are gone, not left as candidates.
  EXPECT_EQ(count("search_grams", "kind = 3 AND gram = '冯大'"), 0);

  // One of sixteen renamed: the triggers keep the index.
  for (int i = 0; i < 12; ++i)
    resident(10 + i, 2, "孔" + std::to_string(i), "43010219900102" + std::to_string(1000 + i));
  resident(30, 2, "孔甲", "430102199001030001");
  EXPECT_EQ(replace("residents", residents_file("钱多多", 12))["kept"], 15);
  expect_found("residents", "钱多多", {"钱多多"}, "few texts rewritten");
  expect_found("residents", "赵大海", {}, "few texts rewritten");
  expect_found("residents", "李四一", {"李四一"}, "few texts rewritten");
  EXPECT_EQ(names("residents", "孔").size(), 12u);  // the one the file left out is gone

  // The saves after a replace are searched as ever.
  put("/api/residents/1", {{"name", "孙悟空"}, {"household_id", 1}}, staff_);
  put("/api/households/1", {{"household_no", "001"}, {"head_name", "吴用之"}}, staff_);
  expect_found("residents", "孙悟空", {"孙悟空"}, "a save after the replaces");
  expect_found("residents", "钱多多", {}, "a save after the replaces");
  expect_found("households", "吴用之", {"吴用之"}, "a save after the replaces");
  expect_found("households", "周家栋", {}, "a save after the replaces");
}

HELIN_BOTH_STORES(ReplaceImportRoutes);

}  // namespace
}  // namespace helin
