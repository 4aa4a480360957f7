// What the three workbook imports (the register import, the compare-and-
// replace import, the farm plot import) make of the files a clerk's office
// programs write, over HTTP on both stores: ID numbers and accounts that a
// spreadsheet turned into numbers of 15 digits are refused by row, never
// stored with other digits; digits kept with an apostrophe or typed in full
// width are stored as ASCII; merged blocks give every member row its group
// and household; a list's own export reads back whole; .xls and .ods files
// are told to be saved as .xlsx. The files are committed fixtures made by
// LibreOffice Calc and openpyxl (tests/fixtures/workbooks/make.sh).
#include <gtest/gtest.h>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/workbook.h"
#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"
#include "tests/support/zip_support.h"

namespace helin {
namespace {

std::string lost(int row, const std::string& heading) {
  return "第" + std::to_string(row) + "行「" + heading + "」是数字格式，末几位已丢失，请将该列设为文本后重新填写";
}

class ImportDigits : public test::ApiTest {
 protected:
  // The residents as stored: name, ID number, phone, household number, group.
  std::vector<Json> stored_people() {
    return sql("SELECT r.name, r.id_card, r.phone, h.household_no, g.name AS group_name FROM residents r "
               "LEFT JOIN households h ON h.id = r.household_id LEFT JOIN village_groups g ON g.id = h.group_id "
               "ORDER BY r.id");
  }
  void clear_people() {
    for (const char* t : {"residents", "households", "village_groups"}) sql(std::string("DELETE FROM ") + t);
  }
};

// One row of the residents both fixtures hold when read right.
Json person(const char* name, const char* id_card, Json phone, const char* household_no, Json group) {
  return {{"name", name}, {"id_card", id_card}, {"phone", std::move(phone)}, {"household_no", household_no},
          {"group_name", std::move(group)}};
}

TEST_P(ImportDigits, IdNumbersThatLostDigitsAreRefusedByRowInEveryImport) {
  struct Case {
    const char* file;
    std::vector<std::string> refused;  // the register import's messages
    std::vector<Json> stored;
  };
  const std::vector<Json> village = {person("李四", "430521199001010340", "13800000002", "039001", "一组"),
                                     person("王五", "43052120100101035X", "13800000003", "039001", "一组"),
                                     person("赵六", "430521197001010018", "", "039002", "二组")};
  const Case cases[] = {
      // Calc read the CSV's 18-digit numbers as numbers: 4.3052119800101E+017.
      {"libreoffice_id_numbers.xlsx",
       {lost(2, "身份证号"), lost(3, "身份证号")},
       {person("王五", "43052119850505003X", "13800000003", "39002", "二组")}},
      // openpyxl wrote the Python int as 4.305211990010103e+17; the other rows
      // hold an apostrophe, full-width digits and merged group and household.
      {"openpyxl_id_numbers.xlsx", {lost(2, "身份证号")}, village},
      {"libreoffice_merged.xlsx", {lost(2, "身份证号")}, village},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = test::workbook_fixture(c.file);
    clear_people();
    Json r = upload("/api/import/residents", bytes, staff_);
    EXPECT_EQ(r["created"], c.stored.size());
    EXPECT_EQ(r["skipped"], c.refused.size());
    EXPECT_EQ(r["errors"], Json(c.refused));
    EXPECT_EQ(stored_people(), c.stored);

    clear_people();
    Json preview = upload("/api/import/compare/residents", bytes, staff_);
    EXPECT_EQ(preview["errors"], c.refused.size());
    EXPECT_EQ(preview["added"], c.stored.size());
    EXPECT_EQ(preview["samples"]["errors"], Json(c.refused));
    Json replaced = upload("/api/import/replace/residents", bytes, staff_);
    EXPECT_EQ(replaced["created"], c.stored.size());
    EXPECT_EQ(replaced["errors"], Json(c.refused));
    EXPECT_EQ(stored_people(), c.stored);
  }
}

TEST_P(ImportDigits, AnAccountThatLostDigitsIsRefusedAndOneThatFitsIsKept) {
  const std::string accounts = test::workbook_fixture("libreoffice_accounts.xlsx");
  // The preview counts the row the replace refuses as an error, never as added.
  Json preview = upload("/api/import/compare/head_onecards", accounts, staff_);
  EXPECT_EQ(preview["errors"], 1);
  EXPECT_EQ(preview["added"], 1);
  EXPECT_EQ(preview["changed"], 0);
  EXPECT_EQ(preview["samples"]["errors"], (Json{lost(2, "银行账号")}));
  Json r = upload("/api/import/replace/head_onecards", accounts, staff_);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["errors"], (Json{lost(2, "银行账号")}));
  EXPECT_EQ(sql("SELECT head_name, id_card, phone, card_no, bank_account FROM head_onecards"),
            (std::vector<Json>{{{"head_name", "李四"},
                                {"id_card", "43052119820304002X"},
                                {"phone", "13800000002"},
                                {"card_no", "6217"},
                                {"bank_account", "6217"}}}));
}

TEST_P(ImportDigits, TheFarmImportRefusesAnIdNumberThatLostDigits) {
  get("/api/farm/dashboard", staff_);  // the farm tables are made at their first use
  Json r = upload("/api/farm/import", test::workbook_fixture("libreoffice_farm_id_number.xlsx"), staff_, 400, "plots.xlsx");
  EXPECT_EQ(r["detail"], lost(2, "身份证"));
  EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM farm_plots")[0]["n"]), 0);
  // The same number typed with an apostrophe, or in full width, is an ID number.
  Json ok = upload("/api/farm/import", "村,组,户,耕地,身份证\n禾村,1,张三,2.5,'430521198001010119\n"
                                       "禾村,1,李四,1,４３０５２１１９８２０３０４００２Ｘ\n",
                   staff_, 200, "plots.csv");
  EXPECT_EQ(ok["added"], 2);
  EXPECT_EQ(sql("SELECT id_card FROM farm_plots ORDER BY id"),
            (std::vector<Json>{{{"id_card", "430521198001010119"}}, {{"id_card", "43052119820304002X"}}}));
}

// A writer that stores a number's digits as they are (no exponent, no
// fraction) gives them all: the cell's text is read, not its double. In a
// digit column that proves nothing (Calc writes a typed 16-digit account
// rounded, as plain digits too): there the cell is refused by row.
TEST_P(ImportDigits, ANumberCellHoldingEveryDigitIsReadByItsDigitsButNotTrustedInADigitColumn) {
  const std::string sheet =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>姓名</t></is></c><c r="B1" t="inlineStr"><is><t>身份证号</t></is></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>备注</t></is></c></row>)"
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>张三</t></is></c><c r="B2"><v>430521199001010332</v></c></row>)"
      R"(<row r="3"><c r="A3" t="inlineStr"><is><t>李四</t></is></c><c r="C3"><v>430521199001010332</v></c></row>)";
  Json r = upload("/api/import/residents", test::xlsx_of(sheet), staff_);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["errors"], (Json{lost(2, "身份证号")}));
  EXPECT_EQ(sql("SELECT name, id_card, remark FROM residents"),
            (std::vector<Json>{{{"name", "李四"}, {"id_card", ""}, {"remark", "430521199001010332"}}}));
}

// A number cell holding more digits than an ID number has is no ID number,
// however exactly the file kept them: refused by row in every import.
TEST_P(ImportDigits, AnIdNumberCellOfMoreThanEighteenDigitsIsRefusedByRow) {
  auto too_long = [](int row, const std::string& heading) {
    return "第" + std::to_string(row) + "行「" + heading + "」是数字格式，超过 18 位，请核对后将该列设为文本重新填写";
  };
  auto sheet = [](const char* heading, const std::string& first_cells) {
    return std::string(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)") + heading +
           R"(</t></is></c><c r="B1" t="inlineStr"><is><t>姓名</t></is></c></row>)"
           R"(<row r="2"><c r="A2"><v>4305211990010103321</v></c><c r="B2" t="inlineStr"><is><t>张三</t></is></c>)" +
           first_cells + "</row>";
  };
  const std::string people = test::xlsx_of(sheet("身份证号", ""));
  Json r = upload("/api/import/residents", people, staff_);
  EXPECT_EQ(r["created"], 0);
  EXPECT_EQ(r["errors"], (Json{too_long(2, "身份证号")}));
  Json preview = upload("/api/import/compare/residents", people, staff_);
  EXPECT_EQ(preview["errors"], 1);
  EXPECT_EQ(preview["added"], 0);
  EXPECT_EQ(preview["samples"]["errors"], (Json{too_long(2, "身份证号")}));
  Json replaced = upload("/api/import/replace/residents", people, staff_);
  EXPECT_EQ(replaced["created"], 0);
  EXPECT_EQ(replaced["errors"], (Json{too_long(2, "身份证号")}));
  EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM residents")[0]["n"]), 0);

  get("/api/farm/dashboard", staff_);  // the farm tables are made at their first use
  const std::string plots = test::xlsx_of(
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>村</t></is></c><c r="B1" t="inlineStr"><is><t>组</t></is></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>户</t></is></c><c r="D1" t="inlineStr"><is><t>耕地</t></is></c>)"
      R"(<c r="E1" t="inlineStr"><is><t>身份证</t></is></c></row>)"
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>禾村</t></is></c><c r="B2"><v>1</v></c>)"
      R"(<c r="C2" t="inlineStr"><is><t>张三</t></is></c><c r="D2"><v>2.5</v></c>)"
      R"(<c r="E2"><v>4305211990010103321</v></c></row>)");
  Json farm = upload("/api/farm/import", plots, staff_, 400, "plots.xlsx");
  EXPECT_EQ(farm["detail"], too_long(2, "身份证"));
  EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM farm_plots")[0]["n"]), 0);
}

TEST_P(ImportDigits, OtherSpreadsheetFormatsAreToldToBeSavedAsXlsx) {
  const std::string save_as = "请在表格软件中另存为 .xlsx 后再导入";
  for (const char* file : {"libreoffice_id_numbers.xls", "libreoffice_id_numbers.ods"}) {
    SCOPED_TRACE(file);
    const std::string bytes = test::workbook_fixture(file);
    // By its bytes, whatever the name says.
    EXPECT_EQ(upload("/api/import/residents", bytes, staff_, 400)["detail"], save_as);
    EXPECT_EQ(upload("/api/import/compare/residents", bytes, staff_, 400)["detail"], save_as);
    EXPECT_EQ(upload("/api/farm/import", bytes, staff_, 400, file)["detail"], save_as);
    EXPECT_EQ(upload("/api/farm/import", bytes, staff_, 400, "plots.csv")["detail"], save_as);
  }
}

// The one-card export heads its columns 身份证, 手机 and 银行账号（一卡通）
// under a title row: corrected and compared back, every card keeps them.
TEST_P(ImportDigits, TheOneCardExportReadsBackWhole) {
  for (int i = 1; i <= 3; ++i)
    post("/api/head-cards",
         {{"head_name", "持卡人" + std::to_string(i)},
          {"id_card", "43052119800101001" + std::to_string(i)},
          {"phone", "1380000000" + std::to_string(i)},
          {"card_no", "621799550001234567" + std::to_string(i)},
          {"bank_name", "农商行"}},
         staff_);
  const std::string exported = download("/api/head-cards/export", staff_);
  Json preview = upload("/api/import/compare/head_onecards", exported, staff_);
  EXPECT_EQ(preview["unchanged"], 3);
  EXPECT_EQ(preview["added"], 0);
  Json r = upload("/api/import/replace/head_onecards", exported, staff_);
  EXPECT_EQ(r["created"], 3);
  EXPECT_EQ(r["errors"], Json::array());
  auto cards = sql("SELECT head_name, id_card, phone, card_no FROM head_onecards ORDER BY id_card");
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0], (Json{{"head_name", "持卡人1"},
                            {"id_card", "430521198001010011"},
                            {"phone", "13800000001"},
                            {"card_no", "6217995500012345671"}}));

  // A file that would empty the ID numbers or the accounts of every card is
  // refused whole.
  const std::pair<std::vector<std::vector<std::string>>, const char*> emptying[] = {
      {{{"姓名"}, {"持卡人1"}}, "身份证号"},
      {{{"姓名", "身份证号"}, {"持卡人1", "430521198001010011"}}, "银行账号"},
  };
  for (const auto& [rows, heading] : emptying)
    for (const char* route : {"compare", "replace"})
      EXPECT_EQ(upload(std::string("/api/import/") + route + "/head_onecards", test::text_rows_book(rows), staff_, 400)
                    ["detail"],
                std::string("文件中「") + heading + "」一列全部为空，替换将抹去系统中已有的" + heading +
                    "，已中止；请检查该列的表头")
          << heading << " " << route;
  EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM head_onecards WHERE id_card <> '' AND card_no <> ''")[0]["n"]), 3);
}

// Every list that has both an export and a compare import reads its own
// export back: each heading the export writes is a column the import knows,
// so a list exported and compared unchanged shows every row unchanged,
// none added, removed or changed.
TEST_P(ImportDigits, EveryListsOwnExportComparesBackUnchanged) {
  const Services& services = server_->services();
  SchemaOnce::ensure_all(services.db, database_key(services));
  const std::string person = "'张三', '430521198001010011', '13800000001', '男'";
  sql("INSERT INTO houses (id, building, unit, room_no, address, remark, lat, lng) "
      "VALUES (1, '1栋', '1单元', '101', '禾村1号', '东头', 28.1, 112.9)");
  sql("INSERT INTO village_groups (id, name, code) VALUES (1, '一组', '一组')");
  sql("INSERT INTO party_branches (id, name) VALUES (1, '第一支部')");
  sql("INSERT INTO households (id, household_no, head_name, land_area, house_id, remark, group_id, actual_address, "
      "is_vacant, is_separated) VALUES (1, '039001', '张三', 2.5, 1, '老户', 1, '村部旁', 1, 0)");
  sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
      "education, identity_info, work_info, remark, life_status) VALUES (1, 1, " + person +
      ", '1980-01-01', '户主', '汉族', '初中', '农民', '务农', '备注', '在世')");
  sql("INSERT INTO veterans (resident_id, name, id_card, phone, gender, service_status, enlist_date, discharge_date, "
      "military_type, rank_title, disability_level, merit_info, address, remark) VALUES (1, " + person +
      ", '退役军人', '1998-12-01', '2002-12-01', '陆军', '士官', '六级', '三等功', '禾村1号', '备注')");
  sql("INSERT INTO party_members (resident_id, name, id_card, phone, gender, party_branch_id, party_branch, join_date, "
      "party_status, duty, introducer, address, remark) VALUES (1, " + person +
      ", 1, '第一支部', '2005-07-01', '正式党员', '委员', '李四', '禾村1号', '备注')");
  sql("INSERT INTO disabled_persons (resident_id, name, id_card, phone, gender, disability_type, disability_level, "
      "certificate_no, nursing_amount, living_amount, address, remark) VALUES (1, " + person +
      ", '肢体', '二级', '43052119800101001142', 50.5, 60.5, '禾村1号', '备注')");
  sql("INSERT INTO dibao_households (household_id, head_name, id_card, phone, member_count, category, monthly_amount, "
      "start_date, address, remark) VALUES (1, '张三', '430521198001010011', '13800000001', 3, 'A类', 300.5, "
      "'2024-01-01', '禾村1号', '备注')");
  sql("INSERT INTO tekun_households (household_id, head_name, id_card, phone, support_type, monthly_amount, "
      "start_date, address, remark) VALUES (1, '张三', '430521198001010011', '13800000001', '分散供养', 500.5, "
      "'2024-01-01', '禾村1号', '备注')");
  sql("INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no, "
      "bank_account, bank_name, status, remark) VALUES (1, 1, '一组', '张三', '430521198001010011', '13800000001', "
      "'6217995500012345678', '6217995500012345678', '农商行', '正常', '备注')");
  const std::pair<const char*, std::string> exports[] = {
      {"houses", "/api/export/houses"},
      {"households", "/api/export/households"},
      {"residents", "/api/export/residents"},
      {"veterans", "/api/export/veterans"},
      {"party_members", "/api/export/party_members"},
      {"disabled_persons", "/api/export/disabled_persons"},
      {"dibao_households", "/api/export/dibao_households"},
      {"tekun_households", "/api/export/tekun_households"},
      {"head_onecards", "/api/head-cards/export"},
  };
  for (const auto& [kind, path] : exports) {
    SCOPED_TRACE(kind);
    Json preview = upload(std::string("/api/import/compare/") + kind, download(path, staff_), staff_);
    EXPECT_EQ(preview["unchanged"], 1) << preview["samples"].dump();
    for (const char* none : {"added", "removed", "changed", "errors"})
      EXPECT_EQ(preview[none], 0) << none << " " << preview["samples"].dump();
  }
}

// The templates format the digit columns as text ("@", built-in number
// format 49): what a clerk types there keeps every digit.
TEST_P(ImportDigits, TheTemplatesFormatDigitColumnsAsText) {
  struct Case {
    const char* path;
    std::vector<int> text_columns;  // 1-based, as the sheet's <col> elements count
  } cases[] = {{"/api/import/compare-template/residents", {2, 5, 8}},
               {"/api/import/compare-template/head_onecards", {2, 3, 5}},
               {"/api/import/template/residents", {2, 5, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string sheet, styles;
    for (const auto& [name, part] : test::unzip(download(c.path, viewer_))) {
      if (name == "xl/worksheets/sheet1.xml") sheet = part;
      if (name == "xl/styles.xml") styles = part;
    }
    EXPECT_NE(styles.find("numFmtId=\"49\""), std::string::npos);
    std::vector<int> formatted;
    for (std::size_t at = sheet.find("<col "); at != std::string::npos; at = sheet.find("<col ", at + 1)) {
      const std::string col = sheet.substr(at, sheet.find('>', at) - at);
      if (col.find(" style=") == std::string::npos) continue;
      formatted.push_back(std::stoi(col.substr(col.find("min=\"") + 5)));
    }
    EXPECT_EQ(formatted, c.text_columns);
  }
}

// A list exported with its numbers masked, corrected and compared back,
// must not write the stars over the stored ID numbers and phones.
TEST_P(ImportDigits, MaskedNumbersOfAnExportAreRefusedByRow) {
  sql("INSERT INTO residents (id, name, id_card, phone, life_status) VALUES "
      "(1, '张三', '430521198001010011', '13800000001', '在世')");
  const std::string masked = download("/api/export/residents?online=false", staff_);
  Json preview = upload("/api/import/compare/residents", masked, staff_);
  EXPECT_EQ(preview["errors"], 1);
  EXPECT_EQ(preview["unchanged"], 0);
  EXPECT_EQ(preview["samples"]["errors"][0], "第3行「身份证号」是打码后的号码，请导入显示完整号码的文件");
  // Exported plain, it reads back as it is.
  Json plain = upload("/api/import/compare/residents", download("/api/export/residents", staff_), staff_);
  EXPECT_EQ(plain["errors"], 0);
  EXPECT_EQ(plain["unchanged"], 1);
}

HELIN_BOTH_STORES(ImportDigits);

}  // namespace
}  // namespace helin
