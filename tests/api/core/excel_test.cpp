// Excel export, import templates and imports over HTTP on both stores:
// refusals that write and log nothing, the export's rows, masking and
// watermark, and the import's row rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/http/xlsx_response.h"
#include "common/fault_point.h"
#include "common/id_card_util.h"
#include "common/workbook.h"
#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"
#include "tests/support/zip_support.h"

namespace helin::test {
namespace {

using workbook::Cell;
using CellRows = std::vector<std::vector<Cell>>;

// The tests rely on the difference between T, a text cell, and N, a numeric one.
// HouseholdRowRules, for example, gives the house id as N(12), N(12.5) and T(" 12 ") and expects a
// different link from some of them.
Cell T(const std::string& text) { return Cell::text(text); }
Cell N(double v) { return Cell::number(v); }

// Writes the rows as the one sheet of a workbook and returns the file's bytes, ready to upload.
// rows[0] becomes sheet row 1, the headings, so a message such as 第3行 speaks of rows[2].
std::string book_of(const CellRows& rows) {
  workbook::WorkbookOut out;
  out.sheets.push_back({"表1", rows, {}, {}, {}});
  return workbook::write(out);
}

// The first sheet's rows as text.
std::vector<std::vector<std::string>> sheet_texts(const workbook::Sheet& sheet) {
  std::vector<std::vector<std::string>> out;
  for (size_t r = 0; r < sheet.row_count(); ++r) {
    auto row = sheet.row(r);
    std::vector<std::string> cells;
    // Cells are read to the row's own width, so comparing a result with an expected list checks
    // the number of columns as well as their texts.
    for (size_t c = 0; c < row.width(); ++c) cells.push_back(row[c].to_text());
    out.push_back(std::move(cells));
  }
  return out;
}

// The order is part of the contract: resident_cell takes a label's place in this list as its
// column number (姓名 is 3, 身份证号 is 6). A column added to or moved in the residents export must
// change here at the same place.
const std::vector<std::string> kResidentLabels = {
    "编号",     "村民小组", "户号",     "姓名",     "与户主关系", "年龄",     "身份证号",
    "手机号",   "性别",     "出生日期", "民族",     "学历",       "身份信息", "务工信息",
    "户籍户ID", "在世状态", "去世日期", "去世原因", "房屋地址",   "专项身份", "备注"};

class ExcelRoutes : public ApiTest {
 protected:
  // The query is the export's kind with any filters behind it, as in "residents?online=true", and
  // goes into the path as it stands. Each successful export also leaves an op_logs row with action
  // 'export', which tests that look at the log must allow for.
  workbook::Workbook export_book(const std::string& query, const std::string& token) {
    return workbook::read(download("/api/export/" + query, token));
  }

  // The residents sheet's column of `label` in data row `r` (0-based).
  static std::string resident_cell(const workbook::Sheet& s, size_t r, const std::string& label) {
    // The label must be spelled exactly as in kResidentLabels: an unknown one gives 21, one past
    // the last column. Data starts below the title and the label row, hence 2 + r; 手机号 of data row
    // 0 is read from row(2)[7].
    size_t c = std::find(kResidentLabels.begin(), kResidentLabels.end(), label) - kResidentLabels.begin();
    return s.row(2 + r)[c].to_text();
  }

  // Looks a key up in the first column of the second sheet and returns the value beside it. A
  // missing key gives "(none)", which then shows in the failed comparison; a book without a second
  // sheet throws from at(1).
  std::string info(const workbook::Workbook& book, const std::string& key) {
    const auto& s = book.sheets.at(1);
    for (size_t r = 0; r < s.row_count(); ++r)
      if (s.row(r)[0].to_text() == key) return s.row(r)[1].to_text();
    return "(none)";
  }

  // Inserts n residents with one statement, four values to a row, so the order of args must follow
  // the column list. n must be at least 1, or the SQL ends after VALUES. Row 7 gets the id card
  // 430102199000000007 and the phone 13812341007, so the numbers differ from row to row.
  void seed_residents(int n, const std::string& life_status = "在世") {
    std::string text = "INSERT INTO residents (name, id_card, phone, gender, life_status) VALUES ";
    Args args;
    for (int i = 0; i < n; ++i) {
      text += i ? ", (%s, %s, %s, '男', %s)" : "(%s, %s, %s, '男', %s)";
      char id[32];
      std::snprintf(id, sizeof id, "4301021990%08d", i);
      args.insert(args.end(), {"居民" + std::to_string(i), id, "1381234" + std::to_string(1000 + i), life_status});
    }
    sql(text, args);
  }

  // Counts the rows of a table, soft-deleted ones included. The name is joined into the SQL as it
  // is, so it has to be a plain table name from the test itself.
  std::int64_t count(const std::string& table) { return as_int(sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]); }
};

// Goes through refusals by kind, role, missing sign-in, body and file contents, and looks at the
// store only at the end, so a trace left by any one of the refused uploads would show there.
TEST_P(ExcelRoutes, RefusalsWriteAndLogNothing) {
  EXPECT_EQ(get("/api/export/only_children", admin_, 404)["detail"], "不支持导出该模块");
  EXPECT_EQ(Json::parse(download("/api/import/template/veterans", viewer_, 400))["detail"], "仅支持房屋/户籍户/居民模板");
  get("/api/export/residents", "", 401);
  // A well-formed book that the residents import could take. The refusals just below therefore
  // come from the kind or the account and not from the file.
  const std::string good = book_of({{T("姓名")}, {T("甲")}});
  EXPECT_EQ(upload("/api/import/veterans", good, staff_, 400)["detail"], "仅支持导入房屋/户籍户/居民");
  upload("/api/import/residents", good, viewer_, 403);
  upload("/api/import/residents", good, "", 401);
  // Here the file is a plain string in the body instead of an uploaded part. The reply is a 422
  // whose detail names the place, body then file.
  EXPECT_EQ(post("/api/import/residents", {{"file", "x"}}, staff_, 422)["detail"][0]["loc"], Json({"body", "file"}));

  // This one resident gives the export a data row, and is the single row that the count at the end
  // expects.
  seed_residents(1);
  std::string returned = download("/api/export/residents", admin_);
  test::Parts doctype = test::xlsx_parts("");
  // Replaces the text of the part at index 3 with a worksheet that declares an entity. The index
  // depends on the order in which xlsx_parts returns its parts.
  doctype[3].second = R"(<!DOCTYPE worksheet [<!ENTITY a "a">]><worksheet><sheetData/></worksheet>)";
  test::Parts crowded = test::xlsx_parts("<row><c><v>1</v></c></row>");
  // The loop starts at the present number of parts and runs up to and including kMaxEntries, so
  // the archive ends with exactly one entry more than the limit, however many parts it began with.
  for (size_t i = crowded.size(); i <= workbook::kMaxEntries; ++i) crowded.emplace_back("x/" + std::to_string(i), "");
  // Each case pairs a file with the exact detail it is refused with. The broken archive loses its
  // last 40 bytes, and a ZIP file keeps its directory's end record there, so a reader cannot find
  // its entries.
  struct Case {
    const char* what;
    std::string bytes;
    const char* detail;
  } cases[] = {
      {"not a workbook", "hello", "无法读取 Excel 文件"},
      {"a broken archive", good.substr(0, good.size() - 40), "无法读取 Excel 文件"},
      {"a cell at XFD1048576", test::xlsx_of(R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"),
       "无法读取 Excel 文件"},
      {"a DOCTYPE", test::zip_parts(doctype), "无法读取 Excel 文件"},
      {"1,001 entries", test::zip_parts(crowded), "无法读取 Excel 文件"},
      {"a heading row only", book_of({{T("姓名"), T("身份证号")}}), "表格无数据"},
      {"no known heading", book_of({{T("名字"), T("证件")}, {T("甲"), T("1")}}), "表头无法识别，请先下载模板"},
      // The export's first row is its merged title.
      {"an export sent back", returned, "表头无法识别，请先下载模板"},
  };
  // (Every cap of the reader has its case in the reader's own tests.)
  for (const auto& c : cases) EXPECT_EQ(upload("/api/import/residents", c.bytes, staff_, 400)["detail"], c.detail) << c.what;

  EXPECT_EQ(count("residents"), 1);
  EXPECT_EQ(count("households"), 0);
  EXPECT_EQ(count("village_groups"), 0);
  // Looks at action 'import' alone, because the successful export made above has its own row in
  // op_logs.
  EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE action = 'import'").empty());
}

// With 600 matching residents the sheet stops at 500 data rows, while the info sheet and the log
// still give the full 600. A reader of the file can thus tell that it was cut.
TEST_P(ExcelRoutes, ExportHoldsFiveHundredRowsAndCountsAll) {
  seed_residents(600);
  // Uses the client directly, as the reply's headers are checked as well as its body.
  auto client = server_->client();
  auto reply = client->Get("/api/export/residents", {{"Authorization", "Bearer " + admin_}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Content-Type"), kXlsxContentType);
  EXPECT_EQ(reply->get_header_value("Content-Disposition"),
            "attachment; filename=\"residents.xlsx\"; filename*=UTF-8''residents.xlsx");
  workbook::Workbook book = workbook::read(reply->body);
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "residents");
  EXPECT_EQ(book.sheets[1].name, "导出信息");
  const auto& s = book.sheets[0];
  ASSERT_EQ(s.row_count(), 504u);  // title, labels, 500 rows, a blank row, the watermark
  std::string title = s.row(0)[0].to_text();
  // rfind with position 0 matches at the start alone, so this tests a prefix. The time after it
  // changes from run to run and is compared separately below.
  EXPECT_EQ(title.rfind("禾邻系统导出 · 操作人：系统管理员 · 时间：", 0), 0u) << title;
  EXPECT_EQ(title.substr(title.size() - std::string(" · 模块：residents").size()), " · 模块：residents");
  EXPECT_EQ(sheet_texts(s)[1], kResidentLabels);
  EXPECT_EQ(resident_cell(s, 0, "姓名"), "居民0");
  EXPECT_EQ(s.row(2)[0].type(), Cell::Type::number);  // ids stay numbers
  // Row 502 follows from 2 + 500: title and labels take rows 0 and 1, the data rows 2 to 501. The
  // blank row keeps the watermark in row 503 apart from the data.
  EXPECT_TRUE(s.row(502).empty());
  EXPECT_EQ(s.row(503)[0].to_text().rfind("【水印】导出人 系统管理员 / ", 0), 0u);
  EXPECT_NE(s.row(503)[0].to_text().find(" / 仅限禾邻内部使用 请勿外传"), std::string::npos);
  EXPECT_EQ(info(book, "记录数"), "600");
  EXPECT_EQ(info(book, "系统"), "禾邻系统");
  EXPECT_EQ(info(book, "模块"), "residents");
  EXPECT_EQ(info(book, "操作人"), "系统管理员");
  EXPECT_EQ(info(book, "账号"), "admin");
  EXPECT_EQ(info(book, "说明"), "本文件含操作人水印，仅供内部办公");
  // Takes the 19 bytes after 时间： in the title, the length of a time written as YYYY-MM-DD
  // HH:MM:SS. Comparing the title with the info sheet proves that both carry the same moment
  // without the test needing to know the clock.
  EXPECT_EQ(info(book, "导出时间"), title.substr(title.find("时间：") + std::string("时间：").size(), 19));

  auto none = export_book("residents?q=无此人", staff_);
  ASSERT_EQ(none.sheets[0].row_count(), 4u);  // the watermark in row 4
  EXPECT_EQ(none.sheets[0].row(3)[0].to_text().rfind("【水印】导出人 录入员 / ", 0), 0u);
  EXPECT_EQ(info(none, "记录数"), "0");

  // The two exports above must give two log rows in that order. An export concerns no single
  // record, so target_id stays null, and rows= gives the matches, not the 500 rows written.
  auto logs = sql("SELECT user_id, target_type, target_id, detail FROM op_logs WHERE action = 'export' ORDER BY id");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(as_int(logs[0]["user_id"]), admin_id_);
  EXPECT_EQ(logs[0]["target_type"], "residents");
  EXPECT_TRUE(logs[0]["target_id"].is_null());
  EXPECT_EQ(logs[0]["detail"], "q= rows=600");
  EXPECT_EQ(logs[1]["detail"], "q=无此人 rows=0");
}

// Checks that the full numbers need both a fitting role and an online request. Staff without the
// parameter see them, a viewer is refused them even with online=true, and admin loses them with
// online=false.
TEST_P(ExcelRoutes, MaskingFollowsRoleAndOnline) {
  sql("INSERT INTO residents (name, id_card, phone, gender) VALUES ('甲', '430102199005170011', '13812345678', '男')");
  auto rid = as_int(sql("SELECT id FROM residents").at(0)["id"]);
  // The veteran row has its own copies of the name, card and phone, so masking has to work on this
  // table's columns too and not just on those of residents.
  sql("INSERT INTO veterans (resident_id, name, id_card, phone, service_status) VALUES (%s, '甲', "
      "'430102199005170011', '13812345678', '退役军人')",
      {rid});
  // plain says whether the numbers must appear in full. The masked card keeps the first four and
  // last four of 18 characters, the masked phone the first three and last four of 11. The value 0
  // counts as offline just as false does.
  struct Case {
    std::string query, token;
    bool plain;
  } cases[] = {{"", staff_, true},           {"?online=true", viewer_, false}, {"?online=false", admin_, false},
               {"?online=true", admin_, true}, {"?online=0", staff_, false}};
  for (const auto& c : cases) {
    auto s = export_book("residents" + c.query, c.token).sheets[0];
    EXPECT_EQ(resident_cell(s, 0, "身份证号"), c.plain ? "430102199005170011" : "4301**********0011") << c.query;
    EXPECT_EQ(resident_cell(s, 0, "手机号"), c.plain ? "13812345678" : "138****5678") << c.query;
    auto v = export_book("veterans" + c.query, c.token).sheets[0];
    // Column 3 of the veterans export is the id card, after the number, one further column and the
    // name.
    EXPECT_EQ(v.row(2)[3].to_text(), c.plain ? "430102199005170011" : "4301**********0011") << c.query;
  }
}

TEST_P(ExcelRoutes, EveryExportAndTemplateReadsBackAsWritten) {
  // The number of columns of each export. A column added to an export must be counted here, and
  // for residents also named in kResidentLabels.
  const std::map<std::string, size_t> columns = {{"houses", 8},          {"households", 12},       {"residents", 21},
                                                 {"veterans", 15},       {"party_members", 13},    {"dibao_households", 11},
                                                 {"tekun_households", 10}, {"disabled_persons", 13}};
  // The address begins with an equals sign, which a spreadsheet would take for a formula. The
  // coordinates 28.25 and 112.5 are exact in binary, so their text after the round trip can be
  // compared digit for digit.
  sql("INSERT INTO houses (building, room_no, address, lat, lng) VALUES ('A栋', '101', '=幸福路', 28.25, 112.5)");
  for (const auto& [kind, n] : columns) {
    auto book = export_book(kind, admin_);
    EXPECT_EQ(book.sheets[0].name, kind);
    EXPECT_EQ(book.sheets[0].row(1).width(), n) << kind;
    EXPECT_EQ(book.sheets[0].row(1)[0].to_text(), "编号") << kind;
    // The info sheet's seven rows in their order, then the filter the export was made with.
    const std::vector<std::string> names = {"系统", "模块", "操作人", "账号", "导出时间", "记录数", "说明", "筛选条件"};
    ASSERT_EQ(book.sheets[1].row_count(), names.size()) << kind;
    for (size_t r = 0; r < names.size(); ++r) EXPECT_EQ(book.sheets[1].row(r)[0].to_text(), names[r]) << kind;
    EXPECT_EQ(info(book, "筛选条件"), kind == "residents" ? "状态：在世" : "无") << kind;
  }
  auto houses = export_book("houses", viewer_).sheets[0];
  // unit and remark were not set in the insert and must come back as empty texts in their own
  // places, so that the later columns do not shift.
  EXPECT_EQ(sheet_texts(houses)[2], (std::vector<std::string>{as_text(sql("SELECT id FROM houses")[0]["id"]), "A栋", "",
                                                               "101", "=幸福路", "", "28.25", "112.5"}));
  EXPECT_EQ(houses.row(2)[4].type(), Cell::Type::text);  // never a formula
  EXPECT_EQ(houses.row(2)[6].type(), Cell::Type::number);

  // The field keys expected in the second row of each template, in column order. The import
  // accepts these keys as headings too, so changing one alters both the template and what an
  // uploaded file may contain.
  const std::map<std::string, std::vector<std::string>> keys = {
      {"houses", {"building", "unit", "room_no", "address", "remark", "lat", "lng"}},
      {"households", {"group_name", "household_no", "head_name", "land_area", "house_id", "actual_address", "remark"}},
      {"residents",
       {"group_name", "household_no", "name", "relation", "id_card", "phone", "gender", "birth_date", "ethnicity",
        "education", "identity_info", "work_info", "household_id", "life_status", "death_date", "death_cause",
        "remark"}}};
  for (const auto& [kind, want] : keys) {
    auto book = workbook::read(download("/api/import/template/" + kind, viewer_));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "导入模板");
    auto rows = sheet_texts(book.sheets[0]);
    // A template holds two rows and no sample data: the labels people read, then the keys. The
    // widths are compared below so that each key stands under a label.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], want) << kind;
    EXPECT_EQ(rows[0].size(), want.size());
  }
  EXPECT_EQ(workbook::read(download("/api/import/template/residents", viewer_)).sheets[0].row(0)[2].to_text(), "姓名");
  EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE action <> 'export'").empty());  // templates log nothing
}

// The key row is optional when a filled template comes back. It is passed over where present, and
// where it is absent row 2 is read as data; in both cases the row numbers in messages are those of
// the sheet.
TEST_P(ExcelRoutes, TemplateImportsBelowItsKeyRowAndWithoutIt) {
  auto tpl = workbook::read(download("/api/import/template/residents", staff_)).sheets[0];
  CellRows labels(1), keys(1);
  for (size_t c = 0; c < tpl.row(0).width(); ++c) {
    labels[0].push_back(tpl.row(0)[c]);
    keys[0].push_back(tpl.row(1)[c]);
  }
  // name is the third template column; birth_date the eighth.
  auto data = [](const std::string& name) {
    // 17 is the number of columns in the residents template, and the indexes follow its key order,
    // with gender at 6. The cells left alone stay empty.
    std::vector<Cell> row(17);
    row[2] = T(name);
    row[6] = T("女");
    row[7] = Cell::date(1990, 5, 17);
    return row;
  };
  // Sheet row 1 holds the labels, row 2 the keys, row 3 is blank, and 甲 and 乙 stand in rows 4 and
  // 5. The blank row counts as skipped for want of a name, which explains both the 1 and the 第3行
  // below.
  CellRows with_keys = {labels[0], keys[0], std::vector<Cell>(17), data("甲"), data("乙")};
  auto r1 = upload("/api/import/residents", book_of(with_keys), staff_);
  EXPECT_EQ(r1["created"], 2);
  EXPECT_EQ(r1["skipped"], 1);
  EXPECT_EQ(r1["errors"], Json({"第3行缺少姓名"}));
  CellRows without = {labels[0], std::vector<Cell>(17, T("")), data("丙")};
  without[1][0] = T("x");  // not a heading: row 2 is data
  auto r2 = upload("/api/import/residents", book_of(without), staff_);
  EXPECT_EQ(r2["created"], 1);
  EXPECT_EQ(r2["errors"], Json({"第2行缺少姓名"}));
  auto rows = sql("SELECT name, gender, birth_date FROM residents ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2]["name"], "丙");
  EXPECT_EQ(rows[0]["gender"], "女");
  EXPECT_EQ(as_text(rows[0]["birth_date"]).substr(0, 10), "1990-05-17");
  auto logs = sql("SELECT target_type, detail FROM op_logs WHERE action = 'import' ORDER BY id");
  // One log row for each upload, not one for each resident, with the two totals in its detail.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["target_type"], "residents");
  EXPECT_EQ(logs[0]["detail"], "created=2 skipped=1");
}

// Sends the same three houses under labels and then under keys and compares what was stored. The
// first book also has blanks around a text, a number in a text column and an unknown heading, none
// of which may make a difference.
TEST_P(ExcelRoutes, FieldKeyHeadingsImportLikeLabels) {
  auto by_labels = upload("/api/import/houses",
                          book_of({{T("楼栋"), T("单元"), T("门牌"), T("地址"), T("备注"), T("纬度"), T("未知列")},
                                   {T(" A栋 "), N(1), T("101"), T("幸福路"), T(""), N(28.1), T("x")},
                                   {},
                                   {T("B栋")}}),
                          staff_);
  auto by_keys = upload("/api/import/houses",
                        book_of({{T("building"), T("unit"), T("room_no"), T("address"), T("remark"), T("lat")},
                                 {T("A栋"), T("1"), T("101"), T("幸福路"), T(""), T("28.1")},
                                 {},
                                 {T("B栋")}}),
                        staff_);
  // A blank row becomes a blank house; nothing is checked for duplicates.
  EXPECT_EQ(by_labels, Json({{"created", 3}, {"skipped", 0}, {"errors", Json::array()}}));
  // Equal replies are not enough, so the stored rows are compared too: rows 0 to 2 came from the
  // labels, rows 3 to 5 from the keys.
  EXPECT_EQ(by_keys, by_labels);
  auto rows = sql("SELECT building, unit, room_no, address, remark, lat FROM houses ORDER BY id");
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i], rows[i + 3]);
  EXPECT_EQ(rows[0]["building"], "A栋");
  EXPECT_EQ(rows[0]["unit"], "1");
  EXPECT_TRUE(rows[0]["lat"].is_null());  // positions are not imported
  EXPECT_EQ(rows[1]["building"], "");
}

TEST_P(ExcelRoutes, HouseholdRowRules) {
  // The id is fixed at 12 so that A12 and 12.5 both contain an existing house's number. A parser
  // that took just the digits or cut off the fraction would link them, and the checks below would
  // fail.
  sql("INSERT INTO houses (id, building) VALUES (12, 'A栋')");
  sql("INSERT INTO households (household_no, head_name) VALUES ('H1', '在册')");
  // H2 is held by a soft-deleted household alone, so the import must be free to use the number
  // again.
  sql("INSERT INTO households (household_no, head_name, deleted_at) VALUES ('H2', '已删', '2024-01-01 00:00:00')");
  sql("INSERT INTO village_groups (name, code, sort_order) VALUES ('老组', 'OLD', 3)");
  auto reply = upload("/api/import/households",
                      book_of({{T("户号"), T("户主"), T("房屋ID"), T("村民小组"), T("实际住址"), T("户主耕地面积")},
                               {T("H1"), T("重"), N(12), T(""), T(""), N(3)},
                               {T("H2"), T("乙"), N(12), T("新组"), T("镇上"), N(3)},
                               {T("H3"), T("丙"), T("A12"), T("新组"), T(""), T("")},
                               {T("H4"), T("丁"), N(12.5), T("老组"), T(""), T("")},
                               {T("H4"), T("戊"), T("12"), T(""), T(""), T("")},
                               {T(""), T("己"), T(" 12 "), T(""), T(""), T("")}}),
                      staff_);
  // Of six rows, 乙, 丙, 丁 and 己 are stored. H1 in row 2 clashes with the store, and the second H4
  // in row 6 clashes with row 5 of the same file, so numbers taken during the import have to be
  // remembered.
  EXPECT_EQ(reply["created"], 4);
  EXPECT_EQ(reply["errors"], Json({"第2行户号重复：H1", "第6行户号重复：H4"}));
  // Leaves out the two seeded households, so the result is the four imported ones in file order:
  // 乙, 丙, 丁, 己.
  auto rows = sql(
      "SELECT h.household_no, h.head_name, h.house_id, h.actual_address, h.land_area, g.name AS group_name "
      "FROM households h LEFT JOIN village_groups g ON g.id = h.group_id WHERE h.deleted_at IS NULL AND "
      "h.head_name <> '在册' ORDER BY h.id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(as_int(rows[0]["house_id"]), 12);  // the number 12 links house 12
  EXPECT_EQ(rows[0]["actual_address"], "镇上");
  EXPECT_EQ(as_double(rows[0]["land_area"]), 0);  // not imported
  EXPECT_TRUE(rows[1]["house_id"].is_null());     // A12
  EXPECT_TRUE(rows[2]["house_id"].is_null());     // 12.5
  EXPECT_EQ(as_int(rows[3]["house_id"]), 12);     // text " 12 ", trimmed
  EXPECT_EQ(rows[0]["group_name"], "新组");
  EXPECT_EQ(rows[1]["group_name"], "新组");
  EXPECT_EQ(rows[2]["group_name"], "老组");
  EXPECT_EQ(rows[3]["household_no"], "");
  // Two rows named 新组, and one group must come of it: the first row makes it and the second finds
  // it. A new group takes its name as its code and 0 as its sort order.
  auto made = sql("SELECT name, code, sort_order FROM village_groups WHERE name = '新组'");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["code"], "新组");
  EXPECT_EQ(as_int(made[0]["sort_order"]), 0);
}

// Each row tries a different mix of household number, household id, group and free wording for
// status and gender. The rows work on shared households and groups, so their order in the file
// matters to the result.
TEST_P(ExcelRoutes, ResidentRowRules) {
  sql("INSERT INTO village_groups (name, code) VALUES ('一组', 'G1')");
  // N0 starts without a group, so the group found on it afterwards can have come from the import
  // alone.
  sql("INSERT INTO households (household_no, head_name) VALUES ('N0', '老户')");
  auto n0 = as_int(sql("SELECT id FROM households").at(0)["id"]);
  sql("INSERT INTO residents (name, id_card) VALUES ('在册', '430102199001010011')");
  sql("INSERT INTO residents (name, id_card, deleted_at) VALUES ('已删', '430102199001010022', '2024-01-01 00:00:00')");
  CellRows rows = {{T("姓名"), T("户号"), T("村民小组"), T("在世状态"), T("性别"), T("身份证号"), T("户籍户ID"),
                    T("去世日期"), T("去世原因")},
                   {T("张一"), T("N1"), T("二组"), T("已故"), T("男"), T(""), T(""), Cell::date(2020, 1, 2), T("病")},
                   {T("张二"), T("N1"), T(""), T("健在"), T("M"), T("430102199001010022"), T(""), T(""), T("")},
                   {T("张三"), T(""), T("一组"), T(""), T("女"), T("430102199001010011"), T(""), T(""), T("")},
                   {T("张四"), T("N0"), T("一组"), T("去世"), T("未知"), T(""), T(""), T(""), T("")},
                   {T("张五"), T("N9"), T("一组"), T("病逝"), T(""), T(""), N(n0), T(""), T("")},
                   {T("张六"), T(""), T(""), T("在世"), T(""), T(""), T("12.5"), T(""), T("")}};
  auto reply = upload("/api/import/residents", book_of(rows), staff_);
  // Six rows go in and 张三 in row 4 is refused, because a live resident holds that card. The result
  // below therefore has 张一, 张二, 张四, 张五 and 张六 at indexes 0 to 4.
  EXPECT_EQ(reply["created"], 5);
  EXPECT_EQ(reply["errors"], Json({"第4行身份证重复：430102199001010011"}));
  auto got = sql(
      "SELECT r.name, r.household_id, r.gender, r.life_status, r.death_date, r.death_cause, r.id_card, "
      "h.household_no, h.head_name, g.name AS group_name FROM residents r LEFT JOIN households h ON h.id = "
      "r.household_id LEFT JOIN village_groups g ON g.id = h.group_id WHERE r.name LIKE '张%' ORDER BY r.id");
  ASSERT_EQ(got.size(), 5u);
  // Two rows of one new household number: one household, headed by the first.
  EXPECT_EQ(got[0]["household_id"], got[1]["household_id"]);
  EXPECT_EQ(got[0]["head_name"], "张一");
  // 张二 joined the same household with an empty group cell, and the group is still 二组. An empty
  // cell leaves the household's group as it was.
  EXPECT_EQ(got[0]["group_name"], "二组");
  EXPECT_EQ(got[0]["life_status"], "去世");
  EXPECT_EQ(as_text(got[0]["death_date"]).substr(0, 10), "2020-01-02");
  EXPECT_EQ(got[0]["death_cause"], "病");
  EXPECT_EQ(got[1]["life_status"], "在世");
  // Neither M nor an unknown word is kept as a gender; such a value is stored as 未知.
  EXPECT_EQ(got[1]["gender"], "未知");
  EXPECT_EQ(got[1]["id_card"], "430102199001010022");  // held only by a soft-deleted resident
  EXPECT_TRUE(got[1]["death_date"].is_null());
  // N0 exists: it is taken and moved into the named group.
  EXPECT_EQ(as_int(got[2]["household_id"]), n0);
  EXPECT_EQ(got[2]["group_name"], "一组");
  EXPECT_EQ(got[2]["life_status"], "去世");
  // A household id wins over a number; no household N9 is made.
  EXPECT_EQ(as_int(got[3]["household_id"]), n0);
  EXPECT_EQ(got[3]["life_status"], "去世");
  // 张六 gave 12.5 as the household id and no number. The id is not a whole number, so the resident
  // is stored without a household and the row is not refused.
  EXPECT_TRUE(got[4]["household_id"].is_null());
  EXPECT_TRUE(sql("SELECT id FROM households WHERE household_no = 'N9'").empty());
  // 一组 was seeded and 二组 made by the import; the other rows that name 一组 found the existing one.
  EXPECT_EQ(count("village_groups"), 2);
  EXPECT_TRUE(sql("SELECT id FROM change_logs").empty());  // a bulk load writes no history
}

// Past a thousand rows the numbers are read up front: the same rules hold.
TEST_P(ExcelRoutes, LargeImportKeepsTheRowRules) {
  sql("INSERT INTO households (household_no, head_name) VALUES ('N0', '老户')");
  sql("INSERT INTO households (household_no, head_name, deleted_at) VALUES ('N1', '删户', '2024-01-01 00:00:00')");
  sql("INSERT INTO residents (name, id_card) VALUES ('在册', 'A-LIVE')");
  sql("INSERT INTO residents (name, id_card, deleted_at) VALUES ('已删', 'A-GONE', '2024-01-01 00:00:00')");
  CellRows rows = {{T("姓名"), T("户号"), T("身份证号")},
                   {T("甲"), T("N0"), T("A-LIVE")},
                   {T("乙"), T("N0"), T("A-GONE")},
                   {T("丙"), T("N1"), T("A-NEW")},
                   {T("丁"), T("N1"), T("A-NEW")}};
  // With the four rows above this makes 1004 data rows, which takes the import over the thousand.
  // The fillers have empty numbers and cards, which must not count as duplicates of one another.
  for (int i = 0; i < 1000; ++i) rows.push_back({T("填" + std::to_string(i)), T(""), T("")});
  auto reply = upload("/api/import/residents", book_of(rows), staff_);
  // 1002 is the 1000 fillers with 乙 and 丙. 甲 is refused for a card in the store, 丁 for one used a
  // row earlier in the file, so the numbers read at the start must be added to as rows are stored.
  EXPECT_EQ(reply["created"], 1002);
  EXPECT_EQ(reply["errors"], Json({"第2行身份证重复：A-LIVE", "第5行身份证重复：A-NEW"}));
  auto got = sql(
      "SELECT r.name, h.household_no, h.head_name, h.deleted_at FROM residents r JOIN households h ON h.id = "
      "r.household_id WHERE r.name IN ('乙', '丙') ORDER BY r.id");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["head_name"], "老户");  // the live N0
  EXPECT_EQ(got[1]["head_name"], "丙");    // N1 was deleted: a new household
  EXPECT_TRUE(got[1]["deleted_at"].is_null());
}

// A stored number with blanks around it is the household of the trimmed
// number, row by row and past a thousand rows alike: the households import
// refuses its twin and the residents import joins it.
TEST_P(ExcelRoutes, StoredHouseholdNumbersCompareTrimmed) {
  sql("INSERT INTO households (household_no, head_name) VALUES (' X ', '旧户')");
  const std::int64_t spaced = as_int(sql("SELECT id FROM households").at(0)["id"]);
  for (int filler : {0, 1000}) {
    SCOPED_TRACE(filler);
    CellRows households = {{T("户号"), T("户主")}, {T("X"), T("重")}};
    CellRows residents = {{T("姓名"), T("户号")}, {T("甲"), T("X")}};
    // No filler gives one data row, and 1000 give 1001, so the residents import runs on either
    // side of the thousand.
    for (int i = 0; i < filler; ++i) residents.push_back({T("填" + std::to_string(i)), T("")});
    auto refused = upload("/api/import/households", book_of(households), staff_);
    EXPECT_EQ(refused["created"], 0);
    EXPECT_EQ(refused["errors"], Json({"第2行户号重复：X"}));
    auto joined = upload("/api/import/residents", book_of(residents), staff_);
    EXPECT_EQ(joined["created"], filler + 1);
    // 甲 has no card and is therefore stored again in the second round. Newest first puts the
    // resident of the present round at index 0.
    auto rows = sql("SELECT household_id FROM residents WHERE name = '甲' ORDER BY id DESC");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(as_int(rows[0]["household_id"]), spaced);
    EXPECT_EQ(count("households"), 1);  // no live twin "X"
  }
}

// The import holds the register lock of the resident form from its first
// check to its commit. A form entry of a number the import is storing, sent
// while the import is part-way (held there by the row hook), cannot finish
// before the import commits, and is then refused; free-running rounds of
// the two at once store each number once too.
std::mutex import_hold_mu;
std::condition_variable import_hold_cv;
// Both flags are read and written under import_hold_mu while a held round runs. The hook sets the
// first to say that the import is waiting, and the test sets the second to let it go on.
bool import_hold_reached = false, import_hold_released = false;

// Runs in the importing thread and stops it at the first row, passing over other points and later
// counts. Waiting gives up the mutex, which lets the test take it, and the deadline keeps the
// import from hanging for good if the release never comes.
void hold_import_after_first_row(std::string_view point, std::int64_t count) {
  if (point != "import:rows" || count != 1) return;
  std::unique_lock<std::mutex> lock(import_hold_mu);
  import_hold_reached = true;
  import_hold_cv.notify_all();
  import_hold_cv.wait_for(lock, test::deadline(), [] { return import_hold_released; });
}

TEST_P(ExcelRoutes, ImportAndFormEntryOfOneNumberStoreItOnce) {
  // The contested number is in the first data row, and 200 more rows keep the import busy after
  // it. Filler numbers include the round, as in 520102198003000007 for round 3 and i 7. Rows stay
  // in the store between rounds, so a round number used twice would turn the fillers into
  // duplicates.
  auto import_book = [](const std::string& id_card, int round) {
    CellRows rows = {{T("姓名"), T("身份证号")}, {T("导入" + std::to_string(round)), T(id_card)}};
    for (int i = 0; i < 200; ++i) {
      char filler[32];
      std::snprintf(filler, sizeof filler, "5201021980%02d%06d", round, i);
      rows.push_back({T("填" + std::to_string(i)), T(filler)});
    }
    return book_of(rows);
  };
  auto stored = [&](const std::string& id_card) {
    return as_int(sql("SELECT COUNT(*) AS n FROM residents WHERE id_card = %s AND deleted_at IS NULL", {id_card})
                      .at(0)["n"]);
  };
  // Returns the status instead of expecting one, since either outcome can be right depending on
  // the round. -1 means that no reply came.
  auto form_entry = [&](const std::string& id_card) {
    auto r = call("POST", "/api/residents", staff_, {{"name", "表单"}, {"id_card", id_card}});
    return r ? r->status : -1;
  };

  // Held rounds: the form entry goes out once the import has stored its first row.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("held round " + std::to_string(round));
    // Fourteen fixed digits and four from the round make 18. The held rounds use 1000 to 1003 and
    // the free ones 1010 to 1021, so no round meets a number from an earlier one.
    const std::string id_card = "43010219850101" + std::to_string(1000 + round);
    const std::string book = import_book(id_card, round);
    // The flags are cleared before the hook is set and the importer starts. A flag left true from
    // the last round would let the import run on without stopping.
    import_hold_reached = import_hold_released = false;
    fault::set_hook(hold_import_after_first_row);
    std::thread importer([&] { upload("/api/import/residents", book, staff_); });
    int form_status = 0;
    // Atomic because the form's thread sets it without the mutex while this thread looks at it.
    // form_status can be a plain int, as it is read after the join.
    std::atomic<bool> form_done{false};
    std::thread form;
    {
      std::unique_lock<std::mutex> lock(import_hold_mu);
      // Waits until the import has stored its first row and stands in the hook. Sending the form
      // entry earlier would let it win the lock, and the round would prove nothing.
      ASSERT_TRUE(import_hold_cv.wait_for(lock, test::deadline(), [] { return import_hold_reached; }));
      form = std::thread([&] {
        form_status = form_entry(id_card);
        // Set after the reply has come, and with no notify. The wait below therefore normally
        // lasts its full 300 ms and then looks at the flag.
        form_done = true;
      });
      // Shows that the form entry does NOT finish while the import holds the
      // lock: a generous look, then the import goes on either way.
      import_hold_cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return form_done.load(); });
      EXPECT_FALSE(form_done) << "the form entry ran past the import's lock";
      // Changed while the lock is held, so the hook cannot miss it between checking its condition
      // and going to sleep.
      import_hold_released = true;
      import_hold_cv.notify_all();
    }
    // Both threads are joined before the hook is taken away and the status read, so neither is
    // still in use by a running request.
    importer.join();
    form.join();
    fault::set_hook(nullptr);
    // Once released, the import commits first, and the form entry then finds the number taken.
    // Hence 400 here, with no other outcome allowed.
    EXPECT_EQ(form_status, 400);
    EXPECT_EQ(stored(id_card), 1);
  }

  // Free-running rounds: both sent at once, whichever wins.
  for (int round = 10; round < 22; ++round) {
    SCOPED_TRACE("free round " + std::to_string(round));
    const std::string id_card = "43010219850101" + std::to_string(1000 + round);
    const std::string book = import_book(id_card, round);
    // A starting gate: each thread adds one and spins until both have done so, which sends the two
    // requests as close together as possible.
    std::atomic<int> ready{0};
    int form_status = 0;
    std::thread importer([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      upload("/api/import/residents", book, staff_);
    });
    std::thread form([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      form_status = form_entry(id_card);
    });
    importer.join();
    form.join();
    // 200 means that the form came first and 400 that the import did. In both cases the loser must
    // see the winner's row, so one live resident has the number.
    EXPECT_TRUE(form_status == 200 || form_status == 400) << form_status;
    EXPECT_EQ(stored(id_card), 1);
  }
}

// A cell longer than its column refuses its row with the file's own
// heading, on both stores (MySQL refused the insert with its own English
// words, SQLite stored it whole); a column that is not stored as text (the
// export's 房屋地址 here) is not measured.
TEST_P(ExcelRoutes, ACellLongerThanItsColumnRefusesItsRow) {
  // The first two data rows are one character over the limits of 64 and 500, the third is exactly
  // at both, which shows that the limit itself is allowed. Its 300 characters under 房屋地址 must not
  // count against it.
  auto reply = upload("/api/import/residents",
                      book_of({{T("姓名"), T("备注"), T("房屋地址")},
                               {T(std::string(65, 'a')), T("x"), T("")},
                               {T("好"), T(std::string(501, 'b')), T("")},
                               {T(std::string(64, 'c')), T(std::string(500, 'd')), T(std::string(300, 'e'))},
                               {T("正常"), T(""), T("")}}),
                      staff_);
  EXPECT_EQ(reply["created"], 2);
  EXPECT_EQ(reply["errors"], Json({"第2行「姓名」超过 64 个字符", "第3行「备注」超过 500 个字符"}));
  EXPECT_EQ(count("residents"), 2);
}

TEST_P(ExcelRoutes, FortyFiveFailingRowsKeepThirtyMessages) {
  CellRows rows = {{T("姓名"), T("备注")}};
  // Names are given where i ends in 9, that is for i 9, 19, 29, 39 and 49. This makes 5 good rows
  // and 45 without a name.
  for (int i = 0; i < 50; ++i) rows.push_back({T(i % 10 < 9 ? "" : "有名"), T("r" + std::to_string(i))});
  auto reply = upload("/api/import/residents", book_of(rows), staff_);
  EXPECT_EQ(reply["created"], 5);
  EXPECT_EQ(reply["skipped"], 45);
  ASSERT_EQ(reply["errors"].size(), 30u);
  EXPECT_EQ(reply["errors"][0], "第2行缺少姓名");
  // The messages stop at 30, though skipped goes on to 45. Nine rows fail for each ten, so i 0 to
  // 28 gives 27 messages and i 32 the thirtieth; with the heading row that is sheet row 34.
  EXPECT_EQ(reply["errors"][29], "第34行缺少姓名");  // rows 11, 21 and 31 held names
  EXPECT_EQ(sql("SELECT detail FROM op_logs WHERE action = 'import'").at(0)["detail"], "created=5 skipped=45");
}

TEST_P(ExcelRoutes, StoreErrorEndsOnlyItsRow) {
  if (GetParam() == StoreKind::sqlite) {
    // The trigger makes the store itself fail on one name, which the import's own checks would
    // have let through. In SQLite, ABORT undoes the failed statement and keeps the transaction
    // open, so the rows around it can still be committed.
    sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON residents WHEN NEW.name = '坏' "
        "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  } else {
    sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON residents FOR EACH ROW BEGIN IF NEW.name = '坏' THEN "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by trigger'; END IF; END");
  }
  auto reply = upload("/api/import/residents",
                      book_of({{T("姓名"), T("户号")}, {T("好一"), T("")}, {T("坏"), T("K1")}, {T("好二"), T("K1")}}),
                      staff_);
  EXPECT_EQ(reply["created"], 2);
  ASSERT_EQ(reply["errors"].size(), 1u);
  std::string message = reply["errors"][0];
  // The message joins the sheet row with the store's own words, and those differ between the
  // stores. So the start and the trigger's text are checked, not the whole.
  EXPECT_EQ(message.rfind("第3行失败：", 0), 0u) << message;
  EXPECT_NE(message.find("refused by trigger"), std::string::npos) << message;
  // The failed row's household stays; the next row joins it.
  auto got = sql("SELECT r.name, h.head_name FROM residents r LEFT JOIN households h ON h.id = r.household_id ORDER BY r.id");
  ASSERT_EQ(got.size(), 2u);
  // The household K1 was made for 坏 before the insert of that resident failed, so its head is a
  // person who was never stored. 好二 in the next row finds it by number.
  EXPECT_EQ(got[1]["head_name"], "坏");
}

TEST_P(ExcelRoutes, ExportCarriesEveryListFilter) {
  auto today = id_card_util::local_today();
  int year = static_cast<int>(today.year());
  // Births fall on 1 January, so each person has reached the given age on whatever day the test
  // runs. Of 10, 25 and 70, just 25 lies between 18 and 40.
  for (auto [name, age] : {std::pair{"童", 10}, std::pair{"青", 25}, std::pair{"老", 70}})
    sql("INSERT INTO residents (name, gender, birth_date) VALUES (%s, '女', %s)",
        {name, std::to_string(year - age) + "-01-01"});
  sql("INSERT INTO residents (name, gender, life_status, death_date) VALUES ('故', '男', '去世', '2023-06-01')");
  auto band = export_book("residents?age_min=18&age_max=40", admin_);
  // Five rows are the title, the labels, one resident, the blank row and the watermark.
  ASSERT_EQ(band.sheets[0].row_count(), 5u);
  EXPECT_EQ(resident_cell(band.sheets[0], 0, "姓名"), "青");
  EXPECT_EQ(info(band, "记录数"), "1");
  auto dead = export_book("residents?life_status=%E5%8E%BB%E4%B8%96&death_from=2023-01-01&death_to=2023-12-31", admin_);
  EXPECT_EQ(info(dead, "记录数"), "1");
  // The one man in the store is dead, and without a life_status the residents list shows the
  // living. The two filters together leave nobody.
  EXPECT_EQ(info(export_book("residents?gender=%E7%94%B7", admin_), "记录数"), "0");

  sql("INSERT INTO households (household_no, is_vacant) VALUES ('V1', 1)");
  sql("INSERT INTO households (household_no, is_vacant) VALUES ('V2', 0)");
  auto vacant = export_book("households?flag=vacant", admin_);
  EXPECT_EQ(info(vacant, "记录数"), "1");
  EXPECT_EQ(vacant.sheets[0].row(2)[2].to_text(), "V1");

  sql("INSERT INTO veterans (name, service_status) VALUES ('兵甲', '现役军人')");
  sql("INSERT INTO veterans (name, service_status) VALUES ('兵乙', '退役军人')");
  auto active = export_book("veterans?service_status=%E7%8E%B0%E5%BD%B9%E5%86%9B%E4%BA%BA", admin_);
  EXPECT_EQ(info(active, "记录数"), "1");
  EXPECT_EQ(active.sheets[0].row(2)[2].to_text(), "兵甲");
}

// The info sheet records the filter an export was made with, in the list
// pages' words, each filter the list applies and only where it applies (the
// residents list's 在世 default included); "无" for none.
TEST_P(ExcelRoutes, ExportRecordsItsFilterInTheListsWords) {
  // The filter gives the group by id and the info sheet names it, so the id is fixed at 7 to match
  // the query below.
  sql("INSERT INTO village_groups (id, name, code, sort_order) VALUES (7, '三组', '三组', 3)");
  auto words = [&](const std::string& query) { return info(export_book(query, admin_), "筛选条件"); };
  // The words follow a fixed order and not that of the query: in the long case gender comes before
  // building in the address but after it in the text. The keyword is trimmed, so a 张 with a blank
  // on each side is recorded as 张.
  const struct {
    const char* query;
    const char* words;
  } cases[] = {
      {"residents", "状态：在世"},
      {"residents?life_status=", "状态：在世"},
      {"residents?life_status=%E5%85%A8%E9%83%A8", "无"},  // 全部
      {"residents?life_status=%E5%8E%BB%E4%B8%96&death_from=2023-01-01&death_to=2023-12-31",
       "状态：去世；去世日期：2023-01-01至2023-12-31"},
      // q=张 gender=男 building=1栋 relation=户主 special=veteran group 7, ages 18 to 40
      {"residents?life_status=%E5%85%A8%E9%83%A8&q=%20%E5%BC%A0%20&gender=%E7%94%B7&building=1%E6%A0%8B&"
       "relation=%E6%88%B7%E4%B8%BB&special=veteran&group_id=7&age_min=18&age_max=40",
       "关键词：张；楼栋：1栋；性别：男；关系：户主；专项：军人；小组：三组；年龄：18至40岁"},
      // What the residents list does not read is no filter: a household special, an age in words.
      {"residents?life_status=%E5%85%A8%E9%83%A8&special=dibao&age_min=abc&gender=x", "无"},
      {"residents?age_max=60", "状态：在世；年龄：60岁及以下"},
      {"households?special=dibao&flag=vacant&group_id=none", "专项：低保户；小组：未分组；标记：空挂户"},
      {"households?building=2%E6%A0%8B&special=veteran", "楼栋：2栋"},
      {"houses?q=%E6%B2%B3&building=3%E6%A0%8B&gender=%E7%94%B7", "关键词：河；楼栋：3栋"},
      {"veterans?service_status=%E7%8E%B0%E5%BD%B9%E5%86%9B%E4%BA%BA&building=1", "军人类型：现役军人"},
      {"party_members?q=%E6%9D%8E", "关键词：李"},
      {"disabled_persons", "无"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.query), c.words) << c.query;
}

// U+FFFE and U+FFFF are well-formed UTF-8 that XML 1.0 forbids: one of them
// in any text field made every export holding it an invalid workbook
// (openpyxl refused it, LibreOffice dropped every later shared string).
TEST_P(ExcelRoutes, CharactersXmlForbidsNeverReachTheExport) {
  post("/api/houses", {{"building", "1栋"}, {"address", "村口"}, {"remark", "甲\uFFFE乙\uFFFF丙"}}, staff_);
  post("/api/houses", {{"building", "2栋"}, {"address", "河边"}, {"remark", "后面的文字"}}, staff_);
  const std::string bytes = download("/api/export/houses", staff_);
  // Looks through the unpacked parts, since compression would hide the bytes in the archive
  // itself. EF BF BE and EF BF BF are U+FFFE and U+FFFF in UTF-8.
  for (const auto& [name, part] : test::unzip(bytes)) {
    EXPECT_EQ(part.find("\xEF\xBF\xBE"), std::string::npos) << name;
    EXPECT_EQ(part.find("\xEF\xBF\xBF"), std::string::npos) << name;
  }
  const workbook::Workbook book = workbook::read(bytes);
  const workbook::Sheet& sheet = book.sheets.at(0);
  std::vector<std::string> remarks;
  for (std::size_t r = 2; r < 4; ++r) remarks.push_back(sheet.row(r)[5].to_text());
  // The house entered last comes first in this export, so the plain remark is in row 2. Each
  // forbidden character is replaced by U+FFFD instead of dropped, which keeps the text's length
  // and shows where something stood.
  EXPECT_EQ(remarks, (std::vector<std::string>{"后面的文字", "甲\uFFFD乙\uFFFD丙"}));
}

// U+0000 is no XML character either, and the writer's library takes C
// strings: a text holding one reached the export cut short at it.
TEST_P(ExcelRoutes, ATextHoldingANulCharacterIsExportedWhole) {
  // The length has to be given, because a string made from the literal alone would end at the NUL.
  // It is 10 bytes: three for each of the three characters and one for the NUL.
  post("/api/houses", {{"building", "1栋"}, {"address", "村口"}, {"remark", std::string("甲\0乙丙", 10)}}, staff_);
  const std::string bytes = download("/api/export/houses", staff_);
  const workbook::Workbook book = workbook::read(bytes);
  const workbook::Sheet& sheet = book.sheets.at(0);
  EXPECT_EQ(sheet.row(2)[5].to_text(), "甲\uFFFD乙丙");
  EXPECT_EQ(sheet.row(2)[4].to_text(), "村口");
}

HELIN_BOTH_STORES(ExcelRoutes);

// The download name reaches the header whole in its encoded form; its plain
// form never carries a line break that could end the header.
TEST(XlsxResponse, ControlCharactersNeverReachTheHeader) {
  // Needs no store or fixture: a small app with one route sends a workbook under a file name that
  // has a line break in it.
  App app;
  app.get("/book", [](Request&) {
    return xlsx_response({{{"a", {{workbook::Cell::text("x")}}, {}, {}, {}}}}, "一卡通\r\nSet-Cookie: x=1.xlsx");
  });
  // The port is bound before the serving thread starts, so its number is known here, and the wait
  // below makes sure that the app is ready before the connection is made.
  int port = app.bind_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { app.run(); });
  app.wait_until_ready();
  // The reply's bytes as they travel (the client library would decode the header).
  std::string raw;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Connection: close asks the server to end the connection after its reply. The loop that
    // follows depends on it, since it reads until recv gives 0.
    const std::string request = "GET /book HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buf[4096];
    // Appends by the count received, as the workbook is binary and may hold zero bytes. An error
    // gives a negative count and ends the loop too.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  // run() holds the serving thread until the app is stopped, so stop has to come before the join.
  app.stop();
  serving.join();
  // Keeps the CRLF of the last header line. The searches below begin and end with a CRLF, so they
  // match whole lines, even the last one.
  std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nContent-Type: " + std::string(kXlsxContentType) + "\r\n"), std::string::npos) << head;
  // In the plain form the three Chinese characters and the line break come out as three
  // underscores. The encoded form keeps the break as %0D%0A, which is harmless to the header's
  // lines because it is ordinary text there.
  EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"___Set-Cookie: x=1.xlsx\"; "
                      "filename*=UTF-8''%E4%B8%80%E5%8D%A1%E9%80%9A%0D%0ASet-Cookie%3A%20x%3D1.xlsx\r\n"),
            std::string::npos)
      << head;
  // Set-Cookie does occur in the header, inside the file name. What must not happen is that it
  // starts a line, where a client would read it as a header of its own.
  EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << head;
  // The body begins four bytes after the start of the blank line's CRLF pair. Reading it back
  // shows that the odd file name did not damage the workbook sent with it.
  EXPECT_EQ(workbook::read(raw.substr(raw.find("\r\n\r\n") + 4)).sheets[0].row(0)[0].to_text(), "x");
}

}  // namespace
}  // namespace helin::test
