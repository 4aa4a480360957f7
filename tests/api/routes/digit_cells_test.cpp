// The cells of the digit columns (ID numbers, phones, household numbers,
// accounts) in the forms a spreadsheet makes of what a clerk types, through
// the three workbook imports (the register import, the compare-and-replace
// import with its preview, the farm plot import) over HTTP on both stores: a
// number past 15 digits, however its digits are written, a logical value,
// an error value and a date are refused by row and column; a household
// number that lost its leading zeros is the stored household, never a new
// one; a small x and invisible characters never reach a stored number.
// The workbooks are committed fixtures made by LibreOffice Calc
// (tests/fixtures/workbooks/make_digit_cells.sh).
#include <gtest/gtest.h>

#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"
#include "tests/support/zip_support.h"

namespace helin {
namespace {

std::string digit_cell_message(int row, const std::string& heading, const std::string& what) {
  return "第" + std::to_string(row) + "行「" + heading + "」" + what;
}
std::string lost_digits_refusal(int row, const std::string& heading) {
  return digit_cell_message(row, heading, "是数字格式，末几位已丢失，请将该列设为文本后重新填写");
}
std::string no_number_message(int row, const std::string& heading, const std::string& what) {
  return digit_cell_message(row, heading, "是" + what + "，不是号码，请将该列设为文本后重新填写");
}

class DigitCells : public test::ApiTest {
 protected:
  // The residents as stored: name, ID number, phone, household number, group.
  std::vector<Json> stored_people() {
    return sql("SELECT r.name, r.id_card, r.phone, h.household_no, g.name AS group_name FROM residents r "
               "LEFT JOIN households h ON h.id = r.household_id LEFT JOIN village_groups g ON g.id = h.group_id "
               "ORDER BY r.id");
  }
  std::vector<std::string> household_numbers() {
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT household_no FROM households ORDER BY id")) out.push_back(as_text(r["household_no"]));
    return out;
  }
  // The register the residents fixture is filed into: households 019001 of
  // 一组, and 029001 and 0029001, which a number cell 29001 cannot tell apart.
  void seed_households() {
    sql("DELETE FROM residents");
    sql("DELETE FROM households");
    sql("DELETE FROM village_groups");
    sql("INSERT INTO village_groups (id, name, code) VALUES (1, '一组', '一组')");
    sql("INSERT INTO households (id, household_no, head_name, group_id) VALUES (1, '019001', '张三', 1)");
    sql("INSERT INTO households (id, household_no, head_name) VALUES (2, '029001', '吴甲')");
    sql("INSERT INTO households (id, household_no, head_name) VALUES (3, '0029001', '吴乙')");
  }
};

Json digit_cells_person(const char* name, const char* id_card, const char* phone, const char* household_no,
                        const char* group) {
  return {{"name", name}, {"id_card", id_card}, {"phone", phone}, {"household_no", household_no},
          {"group_name", group}};
}

// One file Calc saved from what a clerk typed, through every import of
// residents: the rows that are numbers are stored as typed, each other row
// is refused by its row and column, and no household is made of a number
// whose leading zeros Calc dropped.
TEST_P(DigitCells, EveryResidentsImportRefusesCellsThatAreNoNumberAndFilesTheStoredHousehold) {
  const std::string bytes = test::workbook_fixture("libreoffice_digit_cells.xlsx");
  const std::vector<std::string> refused = {
      lost_digits_refusal(5, "户号"),  // 4305210010010001, which Calc kept as 4305210010010000
      no_number_message(6, "身份证号", "逻辑值 TRUE"),
      no_number_message(7, "身份证号", "错误值 #N/A"),
      no_number_message(8, "手机号", "日期 2024-01-05"),
      digit_cell_message(9, "户号",
                    "是数字格式，开头的 0 可能已丢失，无法确定是户号 029001 还是 0029001，请将该列设为文本后重新填写"),
  };
  // 019001 is the stored household; the small x is a capital, the
  // no-break and zero-width spaces are gone; 0049001 is a new number, as
  // Calc kept it (no household reads as it).
  const std::vector<Json> stored = {digit_cells_person("张三", "430521198001010119", "13800000001", "019001", "一组"),
                                    digit_cells_person("李四", "43052119820304002X", "13800000002", "019001", "一组"),
                                    digit_cells_person("王五", "430521201001010356", "13800000003", "019001", "一组"),
                                    digit_cells_person("郑一", "430521197301010019", "", "49001", "三组")};
  const std::vector<std::string> numbers = {"019001", "029001", "0029001", "49001"};

  seed_households();
  Json r = upload("/api/import/residents", bytes, staff_);
  EXPECT_EQ(r["created"], stored.size());
  EXPECT_EQ(r["skipped"], refused.size());
  EXPECT_EQ(r["errors"], Json(refused));
  EXPECT_EQ(stored_people(), stored);
  EXPECT_EQ(household_numbers(), numbers);

  seed_households();
  Json preview = upload("/api/import/compare/residents", bytes, staff_);
  EXPECT_EQ(preview["errors"], refused.size());
  EXPECT_EQ(preview["samples"]["errors"], Json(refused));
  EXPECT_EQ(preview["added"], stored.size());
  ASSERT_EQ(preview["samples"]["added"].size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Json& row = preview["samples"]["added"][i]["row"];
    EXPECT_EQ(row["id_card"], stored[i]["id_card"]) << i;
    EXPECT_EQ(row["household_no"], stored[i]["household_no"]) << i;
  }
  Json replaced = upload("/api/import/replace/residents", bytes, staff_);
  EXPECT_EQ(replaced["created"], stored.size());
  EXPECT_EQ(replaced["errors"], Json(refused));
  EXPECT_EQ(stored_people(), stored);
  EXPECT_EQ(household_numbers(), numbers);
}

// Calc keeps 15 significant digits of a typed number and writes the rounded
// value as plain digits: the account 6222021234567891 is saved as
// 6222021234567890, and must not be stored as the card's account.
TEST_P(DigitCells, ASixteenDigitAccountThatCalcRoundedIsRefusedByRow) {
  const std::string bytes = test::workbook_fixture("libreoffice_long_account.xlsx");
  std::string sheet;
  for (const auto& [name, part] : test::unzip(bytes))
    if (name == "xl/worksheets/sheet1.xml") sheet = part;
  ASSERT_NE(sheet.find("<v>6222021234567890</v>"), std::string::npos) << "the fixture shows Calc's rounding";

  Json preview = upload("/api/import/compare/head_onecards", bytes, staff_);
  EXPECT_EQ(preview["errors"], 1);
  EXPECT_EQ(preview["added"], 1);
  EXPECT_EQ(preview["samples"]["errors"], (Json{lost_digits_refusal(2, "银行账号")}));
  Json r = upload("/api/import/replace/head_onecards", bytes, staff_);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["errors"], (Json{lost_digits_refusal(2, "银行账号")}));
  // The account kept as text is stored whole.
  EXPECT_EQ(sql("SELECT head_name, id_card, card_no, bank_account FROM head_onecards"),
            (std::vector<Json>{{{"head_name", "李四"},
                                {"id_card", "43052119820304002X"},
                                {"card_no", "6222021234567891"},
                                {"bank_account", "6222021234567891"}}}));
}

// A households file whose 户号 column Calc made numbers: 019001 reads
// 19001, and is the stored household (its id, its members), never a new
// household 19001 beside it.
TEST_P(DigitCells, AHouseholdNumberThatLostItsLeadingZerosIsTheStoredHousehold) {
  seed_households();
  sql("INSERT INTO residents (id, household_id, name, id_card, life_status) VALUES (1, 1, '张三', "
      "'430521198001010119', '在世')");
  const std::string file = test::xlsx_of(
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>户号</t></is></c><c r="B1" t="inlineStr"><is><t>户主</t></is></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>村民小组</t></is></c></row>)"
      R"(<row r="2"><c r="A2"><v>19001</v></c><c r="B2" t="inlineStr"><is><t>张三</t></is></c>)"
      R"(<c r="C2" t="inlineStr"><is><t>一组</t></is></c></row>)");
  // The register import takes it for the number it is.
  Json imported = upload("/api/import/households", file, staff_);
  EXPECT_EQ(imported["created"], 0);
  EXPECT_EQ(imported["errors"], (Json{"第2行户号重复：019001"}));

  Json preview = upload("/api/import/compare/households", file, staff_);
  EXPECT_EQ(preview["added"], 0);
  EXPECT_EQ(preview["errors"], 0);
  Json r = upload("/api/import/replace/households", file, staff_);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(sql("SELECT id, household_no, head_name FROM households"),
            (std::vector<Json>{{{"id", 1}, {"household_no", "019001"}, {"head_name", "张三"}}}));
  EXPECT_EQ(as_int(sql("SELECT household_id FROM residents WHERE id = 1")[0]["household_id"]), 1);
}

// A new household typed '039009 with its apostrophe in one row and 039009
// without it in another (the number 39009), in either order: every
// residents import files both rows into one household 039009, as it files
// a number cell into the stored household it stands for.
TEST_P(DigitCells, ANumberHouseholdCellIsTheHouseholdTheFileWritesAsText) {
  auto number_row = [](int r, const char* name) {
    return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>39009</v></c><c r=\"B" +
           std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + name + "</t></is></c></row>";
  };
  auto text_row = [](int r, const char* name) {
    return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>039009</t></is></c>"
           "<c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + name + "</t></is></c></row>";
  };
  const std::string header =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>户号</t></is></c><c r="B1" t="inlineStr"><is><t>姓名</t></is></c></row>)";
  const std::pair<const char*, std::string> files[] = {
      {"the text first", test::xlsx_of(header + text_row(2, "新户主") + number_row(3, "新成员"))},
      {"the number first", test::xlsx_of(header + number_row(2, "新成员") + text_row(3, "新户主"))},
  };
  for (const auto& [order, file] : files) {
    for (const char* route : {"/api/import/residents", "/api/import/replace/residents"}) {
      SCOPED_TRACE(std::string(order) + " " + route);
      seed_households();
      Json r = upload(route, file, staff_);
      EXPECT_EQ(r["created"], 2);
      EXPECT_EQ(r["errors"], Json::array());
      EXPECT_EQ(household_numbers(), (std::vector<std::string>{"019001", "029001", "0029001", "039009"}));
      EXPECT_EQ(as_int(sql("SELECT COUNT(DISTINCT household_id) AS n FROM residents")[0]["n"]), 1);
    }
  }
}

// The farm plot import refuses its whole file on the first such cell in the
// ID column, naming row and column, and stores nothing.
TEST_P(DigitCells, TheFarmImportRefusesIdCellsThatAreNoNumber) {
  get("/api/farm/dashboard", staff_);  // the farm tables are made at their first use
  auto plot_book = [](const std::string& id_cell) {
    return test::xlsx_of(
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>村</t></is></c><c r="B1" t="inlineStr"><is><t>组</t></is></c>)"
        R"(<c r="C1" t="inlineStr"><is><t>户</t></is></c><c r="D1" t="inlineStr"><is><t>耕地</t></is></c>)"
        R"(<c r="E1" t="inlineStr"><is><t>身份证</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>禾村</t></is></c><c r="B2"><v>1</v></c>)"
        R"(<c r="C2" t="inlineStr"><is><t>张三</t></is></c><c r="D2"><v>2.5</v></c>)" +
            id_cell + "</row>",
        {}, R"(<styleSheet><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)");
  };
  const std::pair<std::string, std::string> cases[] = {
      {test::workbook_fixture("libreoffice_farm_long_id.xlsx"), lost_digits_refusal(2, "身份证")},
      {plot_book(R"(<c r="E2" t="b"><v>1</v></c>)"), no_number_message(2, "身份证", "逻辑值 TRUE")},
      {plot_book(R"(<c r="E2" t="e"><f>NA()</f><v>#N/A</v></c>)"), no_number_message(2, "身份证", "错误值 #N/A")},
      {plot_book(R"(<c r="E2" s="1"><v>45296</v></c>)"), no_number_message(2, "身份证", "日期 2024-01-05")},
  };
  for (const auto& [bytes, message] : cases) {
    EXPECT_EQ(upload("/api/farm/import", bytes, staff_, 400, "plots.xlsx")["detail"], message);
    EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM farm_plots")[0]["n"]), 0) << message;
  }
  // A small x, a zero-width space and a no-break space typed into text.
  Json ok = upload("/api/farm/import",
                   "村,组,户,耕地,身份证\n禾村,1,张三,2.5,\xE2\x80\x8B" "43052119800101011x\n"
                   "禾村,1,李四,1,430521\xC2\xA0" "19820304002x\xEF\xBB\xBF\n",
                   staff_, 200, "plots.csv");
  EXPECT_EQ(ok["added"], 2);
  EXPECT_EQ(sql("SELECT id_card FROM farm_plots ORDER BY id"),
            (std::vector<Json>{{{"id_card", "43052119800101011X"}}, {{"id_card", "43052119820304002X"}}}));
}

// An ID number an older import stored with a small x is the same person as
// the file's capital X: the register import calls it a duplicate, and the
// preview pairs the two rows (a change of the check character), never an
// added and a removed person.
TEST_P(DigitCells, AStoredIdNumberWithASmallXIsTheFilesCapitalX) {
  sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '李四', '43052119820304002x', '在世')");
  const std::string file = test::text_rows_book({{"姓名", "身份证号"}, {"李四", "43052119820304002x"}}, "Sheet1");
  Json imported = upload("/api/import/residents", file, staff_);
  EXPECT_EQ(imported["created"], 0);
  EXPECT_EQ(imported["errors"], (Json{"第2行身份证重复：43052119820304002X"}));
  Json preview = upload("/api/import/compare/residents", file, staff_);
  EXPECT_EQ(preview["added"], 0);
  EXPECT_EQ(preview["removed"], 0);
  EXPECT_EQ(preview["changed"], 1);
  EXPECT_EQ(preview["samples"]["changed"][0]["diff"]["id_card"],
            (Json{{"old", "43052119820304002x"}, {"new", "43052119820304002X"}}));
}

// The same person for the rosters' and the one-cards' replace: a file's
// capital X finds the resident an older import stored with the small x, so
// a roster row without a name takes his, a one-card names him and his
// household, and his open veteran record stays open when the veterans file
// keeps him.
TEST_P(DigitCells, ARosterOrOneCardFileFindsTheResidentStoredWithASmallX) {
  sql("INSERT INTO households (id, household_no, head_name) VALUES (1, '019001', '李四')");
  sql("INSERT INTO residents (id, household_id, name, id_card, life_status) VALUES "
      "(1, 1, '李四', '43052119820304002x', '在世'), (2, 1, '王五', '430521197001010033', '在世')");
  const std::string small_x = "43052119820304002x", capital_x = "43052119820304002X";

  // A disabled-person row with his number and no name.
  Json r = upload("/api/import/replace/disabled_persons",
                  test::text_rows_book({{"姓名", "身份证号", "残疾类别"}, {"", capital_x, "肢体"}}), staff_);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(sql("SELECT resident_id, name FROM disabled_persons"),
            (std::vector<Json>{{{"resident_id", 1}, {"name", "李四"}}}));

  // His one-card.
  r = upload("/api/import/replace/head_onecards",
             test::text_rows_book({{"姓名", "身份证号", "银行账号"}, {"李四", capital_x, "6217995500012345678"}}),
             staff_);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(sql("SELECT resident_id, household_id FROM head_onecards"),
            (std::vector<Json>{{{"resident_id", 1}, {"household_id", 1}}}));

  // His veteran row and its open record, kept by a file of him and 王五.
  sql("INSERT INTO veterans (id, resident_id, name, id_card, service_status) VALUES (1, 1, '李四', %s, '退役军人')",
      {small_x});
  sql("INSERT INTO resident_benefits (resident_id, household_id, id_card, name, benefit_type, benefit_label, "
      "start_date) VALUES (1, 1, %s, '李四', 'veteran', '退役军人', '2002-12-01')",
      {small_x});
  const Json record = sql("SELECT MAX(id) AS id FROM resident_benefits")[0]["id"];
  r = upload("/api/import/replace/veterans",
             test::text_rows_book({{"姓名", "身份证号"}, {"李四", capital_x}, {"王五", "430521197001010033"}}), staff_);
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(sql("SELECT resident_id FROM veterans ORDER BY id"),
            (std::vector<Json>{{{"resident_id", 1}}, {{"resident_id", 2}}}));
  EXPECT_EQ(sql("SELECT id FROM veterans WHERE resident_id = 1")[0]["id"], 1);  // kept in place
  EXPECT_TRUE(sql("SELECT end_date FROM resident_benefits WHERE id = %s", {record})[0]["end_date"].is_null());
}

HELIN_BOTH_STORES(DigitCells);

}  // namespace
}  // namespace helin
