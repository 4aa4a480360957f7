// The round trip of a clerk: a list exported, edited in a spreadsheet
// program, compared and replaced. Houses and households whose key stays
// keep their rows, so every link to them (households to houses, residents,
// lists and records to households) and every map mark survives; what the
// file drops is deleted and what pointed at it points at nothing. The
// edited files are committed fixtures (tests/fixtures/workbooks/make.sh):
// the exports of the register seeded here, edited by openpyxl and saved
// again by LibreOffice Calc. With HELIN_WRITE_EXPORTS naming a folder the
// test writes the exports there first, for make.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/workbook.h"
#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"

namespace helin {
namespace {

// A workbook as text: each sheet's name and rows of cell texts, for a
// test to edit an export as a clerk would and write it again.
struct TextSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};
using TextBook = std::vector<TextSheet>;

TextBook text_book_of(const std::string& bytes) {
  TextBook out;
  workbook::Workbook book = workbook::read(bytes);
  for (const workbook::Sheet& sheet : book.sheets) {
    TextSheet s{sheet.name, {}};
    for (std::size_t r = 0; r < sheet.row_count(); ++r) {
      std::vector<std::string> row;
      workbook::Row cells = sheet.row(r);
      for (std::size_t c = 0; c < cells.width(); ++c) row.push_back(cells[c].to_text());
      s.rows.push_back(std::move(row));
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string bytes_of_text_book(const TextBook& book) {
  workbook::WorkbookOut out;
  for (const TextSheet& s : book) {
    workbook::SheetOut sheet;
    sheet.name = s.name;
    for (const auto& row : s.rows) {
      std::vector<workbook::Cell> cells;
      for (const std::string& t : row) cells.push_back(t.empty() ? workbook::Cell() : workbook::Cell::text(t));
      sheet.rows.push_back(std::move(cells));
    }
    out.sheets.push_back(std::move(sheet));
  }
  return workbook::write(out);
}

// The data sheet of an export or filled template: its heading row (the
// first row holding `heading`) and the columns by heading.
struct EditedSheet {
  TextSheet& sheet;
  std::size_t header = 0;
  std::map<std::string, std::size_t> column;

  EditedSheet(TextSheet& s, const std::string& heading) : sheet(s) {
    for (header = 0; header < sheet.rows.size(); ++header) {
      const auto& row = sheet.rows[header];
      if (std::find(row.begin(), row.end(), heading) != row.end()) break;
    }
    if (header == sheet.rows.size()) throw std::runtime_error("no heading " + heading);
    for (std::size_t c = 0; c < sheet.rows[header].size(); ++c) column.emplace(sheet.rows[header][c], c);
  }
  // The data row whose `heading` cell is `value`.
  std::vector<std::string>& row_where(const std::string& heading, const std::string& value) {
    for (std::size_t r = header + 1; r < sheet.rows.size(); ++r)
      if (cell(sheet.rows[r], heading) == value) return sheet.rows[r];
    throw std::runtime_error("no row with " + heading + " " + value);
  }
  std::string cell(const std::vector<std::string>& row, const std::string& heading) const {
    const std::size_t c = column.at(heading);
    return c < row.size() ? row[c] : "";
  }
  void set(std::vector<std::string>& row, const std::string& heading, const std::string& value) {
    const std::size_t c = column.at(heading);
    if (row.size() <= c) row.resize(c + 1);
    row[c] = value;
  }
  void drop(const std::string& heading, const std::string& value) {
    std::vector<std::string>* gone = &row_where(heading, value);
    sheet.rows.erase(sheet.rows.begin() + (gone - sheet.rows.data()));
  }
  // A new last row (above an export's watermark and the blank row before it).
  void add(const std::vector<std::pair<std::string, std::string>>& cells) {
    std::vector<std::string> row(column.size());
    for (const auto& [heading, value] : cells) set(row, heading, value);
    std::size_t at = sheet.rows.size();
    while (at > header + 1) {
      const auto& last = sheet.rows[at - 1];
      const bool blank = std::all_of(last.begin(), last.end(), [](const std::string& t) { return t.empty(); });
      if (!blank && !(last.size() > 0 && last[0].starts_with("【水印】"))) break;
      --at;
    }
    sheet.rows.insert(sheet.rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  }
};

// Every table a replace of some kind may touch or that names their rows.
const char* const kRoundTripTables[] = {
    "houses",           "households",       "residents",      "veterans",        "party_members",
    "disabled_persons", "dibao_households", "tekun_households", "farm_subsidies", "head_onecards",
    "resident_benefits", "resident_links",  "attachments",    "disputes",        "village_groups",
    "party_branches"};

// Each table's rows by id, every column.
using TableRows = std::map<std::int64_t, Json>;
using RegisterRows = std::map<std::string, TableRows>;

// The links of the register a replace must never leave pointing at a row
// that is gone (as replace_links_test.cpp lists them, the few these tests fill).
const char* const kRoundTripLinks[][3] = {
    {"households", "house_id", "houses"},           {"households", "group_id", "village_groups"},
    {"residents", "household_id", "households"},    {"veterans", "resident_id", "residents"},
    {"party_members", "resident_id", "residents"},  {"party_members", "party_branch_id", "party_branches"},
    {"disabled_persons", "resident_id", "residents"}, {"dibao_households", "household_id", "households"},
    {"tekun_households", "household_id", "households"}, {"head_onecards", "household_id", "households"},
    {"head_onecards", "resident_id", "residents"},  {"farm_subsidies", "household_id", "households"},
    {"resident_benefits", "resident_id", "residents"}, {"resident_links", "resident_id", "residents"},
    {"resident_links", "related_id", "residents"},  {"disputes", "resident_id", "residents"}};

// 全部, as a query parameter: the residents list of the living and the deceased.
const std::string kEveryLifeStatus = "%E5%85%A8%E9%83%A8";

class ReplaceRoundTrip : public test::ApiTest {
 protected:
  // The register the fixtures were exported from, with fixed ids.
  void seed_round_trip_register() {
    for (const char* t : {"resident_links", "resident_benefits", "dibao_households", "tekun_households",
                          "head_onecards", "residents", "households", "houses", "village_groups"})
      sql(std::string("DELETE FROM ") + t);
    sql("INSERT INTO village_groups (id, name, code, sort_order) VALUES (1, '一组', '一组', 1)");
    sql("INSERT INTO houses (id, building, unit, room_no, address, remark, lat, lng) VALUES "
        "(1, '1栋', '1单元', '101', '村口1号', '', 28.1234567, 112.7654321), "
        "(2, '1栋', '1单元', '102', '村口2号', '', 28.2, 112.8), "
        "(3, '2栋', '', '201', '河边', '', NULL, NULL), "
        "(4, '3栋', '', '301', '山脚', '', 28.3, 112.9)");
    sql("INSERT INTO households (id, household_no, head_name, house_id, group_id, land_area, is_vacant, is_separated) "
        "VALUES (1, '001', '张三', 1, 1, 2.5, 1, 0), (2, '002', '李四', 2, 1, 1, 0, 1), "
        "(3, '003', '王五', 3, NULL, 0, 0, 0), (4, '004', '赵六', 4, NULL, 0, 0, 0), "
        "(5, '005', '孙七', NULL, NULL, 0, 0, 0)");
    for (int i = 1; i <= 5; ++i)
      sql("INSERT INTO residents (id, household_id, name, id_card, relation, life_status) VALUES (%s, %s, %s, %s, '户主', '在世')",
          {i, i, "居民" + std::to_string(i), "43052119800101001" + std::to_string(i)});
    sql("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES (1, 1, 2, '邻居')");
    sql("INSERT INTO dibao_households (household_id, head_name) VALUES (1, '张三')");
    sql("INSERT INTO tekun_households (household_id, head_name) VALUES (2, '李四')");
    sql("INSERT INTO head_onecards (household_id, resident_id, head_name) VALUES (3, 3, '居民3')");
    sql("INSERT INTO resident_benefits (resident_id, household_id, name, benefit_type, benefit_label) "
        "VALUES (1, 1, '居民1', 'dibao', '低保')");
  }

  void write_export_for_fixtures(const std::string& kind) {
    write_download_for_fixtures(kind + "_export.xlsx", "/api/export/" + kind);
  }
  void write_download_for_fixtures(const std::string& name, const std::string& path) {
    const char* dir = std::getenv("HELIN_WRITE_EXPORTS");
    if (!dir || !*dir) return;
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << download(path, staff_);
  }

  Json upload_round_trip(const std::string& route, const std::string& kind, const std::string& bytes) {
    return upload("/api/import/" + route + "/" + kind, bytes, staff_);
  }

  RegisterRows register_rows() {
    RegisterRows out;
    for (const char* t : kRoundTripTables)
      for (Json& row : sql(std::string("SELECT * FROM ") + t + " ORDER BY id")) {
        const std::int64_t id = as_int(row["id"]);
        out[t][id] = std::move(row);
      }
    return out;
  }

  // "table.column" of each link naming a row its table lacks.
  std::vector<std::string> links_to_missing_rows() {
    std::vector<std::string> out;
    for (const auto& l : kRoundTripLinks) {
      const std::string t = l[0], c = l[1];
      auto n = sql("SELECT COUNT(*) AS n FROM " + t + " WHERE " + c + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " +
                   l[2] + " x WHERE x.id = " + t + "." + c + ")");
      if (as_int(n[0]["n"]) > 0) out.push_back(t + "." + c);
    }
    auto photos = sql("SELECT COUNT(*) AS n FROM attachments a WHERE entity_id IS NOT NULL AND ((entity_type = "
                      "'resident' AND NOT EXISTS (SELECT 1 FROM residents r WHERE r.id = a.entity_id)) OR "
                      "(entity_type = 'household' AND NOT EXISTS (SELECT 1 FROM households h WHERE h.id = a.entity_id)) OR "
                      "(entity_type = 'house' AND NOT EXISTS (SELECT 1 FROM houses h WHERE h.id = a.entity_id)))");
    if (as_int(photos[0]["n"]) > 0) out.push_back("attachments.entity_id");
    return out;
  }

  // A village with a row of every kind and everything that names the rows:
  // houses sharing building, unit and room; people with roster rows,
  // benefit records, one-cards, family links, photos and a dispute; for
  // every kind one row that nothing names, which a test may drop; and a
  // deceased resident with his death certificate's photo, whom the
  // residents list leaves out unless asked for 全部.
  void seed_every_kind_register() {
    seed_fixture_village();
    sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
        "education, remark, life_status, death_date, death_cause) VALUES "
        "(6, 1, '张德', '430521195001010066', '', '男', '1950-01-01', '父亲', '汉族', '', '', '去世', "
        "'2023-05-01', '病故')");
    sql("INSERT INTO attachments (id, entity_type, entity_id, file_name) VALUES (4, 'resident', 6, 'd.png')");
  }

  // The village the committed fixtures of its exports were made from:
  // seed_every_kind_register's but for the deceased resident.
  void seed_fixture_village() {
    const Services& services = server_->services();
    SchemaOnce::ensure_all(services.db, database_key(services));
    for (const char* t : kRoundTripTables) sql(std::string("DELETE FROM ") + t);
    sql("INSERT INTO village_groups (id, name, code, sort_order) VALUES (1, '一组', '一组', 1)");
    sql("INSERT INTO party_branches (id, name) VALUES (1, '第一支部')");
    sql("INSERT INTO houses (id, building, unit, room_no, address, remark, lat, lng) VALUES "
        "(1, '1栋', '1单元', '101', '禾村1号', '东头', 28.1234567, 112.7654321), "
        "(2, '1栋', '1单元', '101', '禾村1号', '西头', 28.2, 112.8), "
        "(3, '2栋', '', '201', '河边', '', NULL, NULL), (4, '3栋', '', '301', '山脚', '', NULL, NULL)");
    sql("INSERT INTO households (id, household_no, head_name, land_area, house_id, remark, group_id, actual_address, "
        "is_vacant, is_separated) VALUES (1, '039001', '张三', 2.5, 1, '老户', 1, '村部旁', 1, 0), "
        "(2, '039002', '王五', 0, 2, '', 1, '', 0, 1), (3, '039003', '孙七', 0, 3, '', NULL, '', 0, 0)");
    sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
        "education, remark, life_status) VALUES "
        "(1, 1, '张三', '430521198001010011', '13800000001', '男', '1980-01-01', '户主', '汉族', '初中', '', ''), "
        "(2, 1, '李四', '430521198201010022', '', '女', '1982-01-01', '妻子', '汉族', '', '', NULL), "
        "(3, 2, '王五', '430521197001010033', '', '男', NULL, '户主', '', '', '', '在世'), "
        "(4, 2, '钱八', '', '', '', NULL, '子', '', '', '', '在世'), "
        "(5, 2, '周九', '430521199001010055', '', '男', NULL, '孙子', '', '', '', '在世')");
    const std::string zhang = "'张三', '430521198001010011', '13800000001', '男'";
    sql("INSERT INTO veterans (id, resident_id, name, id_card, phone, gender, service_status, enlist_date, "
        "discharge_date, military_type, rank_title, address, remark) VALUES "
        "(1, 1, " + zhang + ", '退役军人', '1998-12-01', '2002-12-01', '陆军', '士官', '禾村1号', ''), "
        "(2, 3, '王五', '430521197001010033', '', '男', '现役军人', NULL, NULL, '', '', '', ''), "
        "(3, 2, '李四', '430521198201010022', '', '女', '退役军人', NULL, NULL, '', '', '', '')");
    sql("INSERT INTO party_members (id, resident_id, name, id_card, phone, gender, party_branch_id, party_branch, "
        "join_date, party_status, duty, address, remark) VALUES "
        "(1, 1, " + zhang + ", 1, '第一支部', '2005-07-01', '正式党员', '委员', '禾村1号', ''), "
        "(2, 2, '李四', '430521198201010022', '', '女', 1, '第一支部', NULL, '预备党员', '', '', ''), "
        "(3, 3, '王五', '430521197001010033', '', '男', NULL, '', NULL, '正式党员', '', '', '')");
    sql("INSERT INTO disabled_persons (id, resident_id, name, id_card, phone, gender, disability_type, "
        "disability_level, certificate_no, nursing_amount, living_amount, address, remark) VALUES "
        "(1, 1, " + zhang + ", '肢体', '四级', '43052119800101001144', 0, 60.5, '禾村1号', ''), "
        "(2, 3, '王五', '430521197001010033', '', '男', '听力', '四级', '', 0, 0, '', '')");
    sql("INSERT INTO dibao_households (id, household_id, head_name, id_card, phone, member_count, category, "
        "monthly_amount, start_date, address, remark) VALUES "
        "(1, 1, '张三', '430521198001010011', '13800000001', 2, 'A类', 300.5, '2024-01-01', '禾村1号', ''), "
        "(2, 2, '王五', '430521197001010033', '', 3, 'B类', 200, '2024-02-01', '', '')");
    sql("INSERT INTO tekun_households (id, household_id, head_name, id_card, phone, support_type, monthly_amount, "
        "start_date, address, remark) VALUES "
        "(1, 1, '张三', '430521198001010011', '13800000001', '分散供养', 500.5, '2024-01-01', '禾村1号', ''), "
        "(2, 2, '王五', '430521197001010033', '', '集中供养', 400, '2024-03-01', '', '')");
    sql("INSERT INTO farm_subsidies (id, household_id, year, household_name, id_card, land_area, subsidy_amount, "
        "remark) VALUES (1, 1, 2024, '张三', '430521198001010011', 2.5, 100.5, ''), "
        "(2, 2, 2024, '王五', '430521197001010033', 1, 40, ''), (3, 1, 2023, '张三', '430521198001010011', 2.5, 90, '')");
    sql("INSERT INTO head_onecards (id, household_id, resident_id, group_name, head_name, id_card, phone, card_no, "
        "bank_account, bank_name, status, remark) VALUES "
        "(1, 1, 1, '一组', '张三', '430521198001010011', '13800000001', '6217995500012345678', "
        "'6217995500012345678', '农商行', '正常', ''), "
        "(2, 2, 3, '一组', '王五', '430521197001010033', '', '6217995500087654321', '6217995500087654321', "
        "'农商行', '', '')");
    sql("INSERT INTO resident_benefits (id, resident_id, household_id, id_card, name, benefit_type, benefit_label, "
        "start_date) VALUES (1, 1, 1, '430521198001010011', '张三', 'veteran', '退役军人', '2002-12-01')");
    sql("INSERT INTO resident_links (id, household_id, resident_id, related_id, relation) VALUES (1, 1, 1, 2, '配偶')");
    sql("INSERT INTO attachments (id, entity_type, entity_id, file_name) VALUES (1, 'resident', 1, 'a.png'), "
        "(2, 'household', 1, 'b.png'), (3, 'house', 1, 'c.png')");
    sql("INSERT INTO disputes (id, household_id, resident_id) VALUES (1, 2, 3)");
  }

  // The farm subsidies of 2024 as a clerk fills the template with them.
  std::string filled_farm_template(const std::vector<std::vector<std::string>>& extra = {}) {
    TextBook book = text_book_of(download("/api/import/compare-template/farm_subsidies", staff_));
    TextSheet& sheet = book.at(0);
    EditedSheet edited(sheet, "身份证");
    for (const Json& r : sql("SELECT household_id, year, household_name, id_card, land_area, subsidy_amount, remark "
                             "FROM farm_subsidies WHERE year = 2024 ORDER BY id")) {
      std::vector<std::string> row(edited.column.size());
      edited.set(row, "年度", as_text(r["year"]));
      edited.set(row, "户名", as_text(r["household_name"]));
      edited.set(row, "身份证", as_text(r["id_card"]));
      edited.set(row, "户籍户ID", as_text(r["household_id"]));
      edited.set(row, "耕地面积", workbook::Cell::number(as_double(r["land_area"])).to_text());
      edited.set(row, "补贴金额", workbook::Cell::number(as_double(r["subsidy_amount"])).to_text());
      sheet.rows.push_back(std::move(row));
    }
    for (const auto& row : extra) sheet.rows.push_back(row);
    return bytes_of_text_book(book);
  }

  // The file of `kind` as its list exports it (farm subsidies: the template filled).
  std::string file_of_kind(const std::string& kind) {
    if (kind == "farm_subsidies") return filled_farm_template();
    if (kind == "head_onecards") return download("/api/head-cards/export", staff_);
    // The whole list: the residents list shows the living unless asked for 全部.
    if (kind == "residents") return download("/api/export/residents?life_status=" + kEveryLifeStatus, staff_);
    return download("/api/export/" + kind, staff_);
  }
};

// houses_edited_*.xlsx: house 1-1-102's remark changed, house 3栋 301 taken
// out, 4栋 401 added.
TEST_P(ReplaceRoundTrip, HousesKeepTheirIdsMarksAndHouseholds) {
  seed_round_trip_register();
  write_export_for_fixtures("houses");
  for (const char* file : {"openpyxl_houses_edited.xlsx", "libreoffice_houses_edited.xlsx"}) {
    SCOPED_TRACE(file);
    seed_round_trip_register();
    const std::string bytes = test::workbook_fixture(file);
    Json preview = upload_round_trip("compare", "houses", bytes);
    EXPECT_EQ(preview["unchanged"], 2);
    EXPECT_EQ(preview["changed"], 1);
    EXPECT_EQ(preview["added"], 1);
    EXPECT_EQ(preview["removed"], 1);
    EXPECT_EQ(preview["errors"], 0);
    EXPECT_EQ(preview["households_losing_house"], 1);
    EXPECT_NE(as_text(preview["warning"]).find("其中 1 户所在的房屋不在文件中"), std::string::npos);

    Json r = upload_round_trip("replace", "houses", bytes);
    EXPECT_EQ(r["deleted"], 1);
    EXPECT_EQ(r["created"], 4);
    EXPECT_EQ(r["kept"], 3);
    EXPECT_EQ(r["errors"], Json::array());
    auto houses = sql("SELECT id, room_no, remark, lat, lng FROM houses ORDER BY id");
    ASSERT_EQ(houses.size(), 4u);
    EXPECT_EQ(as_int(houses[0]["id"]), 1);
    EXPECT_NEAR(as_double(houses[0]["lat"]), 28.1234567, 1e-7);
    EXPECT_NEAR(as_double(houses[0]["lng"]), 112.7654321, 1e-7);
    EXPECT_EQ(as_int(houses[1]["id"]), 2);
    EXPECT_EQ(houses[1]["remark"], "已翻新");
    EXPECT_NEAR(as_double(houses[1]["lat"]), 28.2, 1e-7);
    EXPECT_EQ(as_int(houses[2]["id"]), 3);
    EXPECT_TRUE(houses[2]["lat"].is_null());
    EXPECT_GT(as_int(houses[3]["id"]), 4);  // the new house; 3栋 301 is gone
    EXPECT_EQ(houses[3]["room_no"], "401");
    EXPECT_EQ(sql("SELECT id, house_id FROM households ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"house_id", 1}},
                                 {{"id", 2}, {"house_id", 2}},
                                 {{"id", 3}, {"house_id", 3}},
                                 {{"id", 4}, {"house_id", nullptr}},
                                 {{"id", 5}, {"house_id", nullptr}}}));
  }
}

// households_edited_*.xlsx: 002's head renamed, 005 taken out, 006 added.
TEST_P(ReplaceRoundTrip, HouseholdsKeepTheirIdsFlagsAndEveryLink) {
  seed_round_trip_register();
  write_export_for_fixtures("households");
  for (const char* file : {"openpyxl_households_edited.xlsx", "libreoffice_households_edited.xlsx"}) {
    SCOPED_TRACE(file);
    seed_round_trip_register();
    const std::string bytes = test::workbook_fixture(file);
    Json preview = upload_round_trip("compare", "households", bytes);
    EXPECT_EQ(preview["unchanged"], 3);
    EXPECT_EQ(preview["changed"], 1);
    EXPECT_EQ(preview["added"], 1);
    EXPECT_EQ(preview["removed"], 1);
    EXPECT_EQ(preview["samples"]["changed"][0]["diff"], (Json{{"head_name", {{"old", "李四"}, {"new", "李四新"}}}}));

    Json r = upload_round_trip("replace", "households", bytes);
    EXPECT_EQ(r["deleted"], 1);
    EXPECT_EQ(r["created"], 5);
    EXPECT_EQ(r["kept"], 4);
    EXPECT_EQ(r["errors"], Json::array());
    auto households = sql("SELECT id, household_no, head_name, house_id, group_id, is_vacant, is_separated, land_area "
                          "FROM households ORDER BY id");
    ASSERT_EQ(households.size(), 5u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(as_int(households[i]["id"]), i + 1);
      EXPECT_EQ(as_int(households[i]["house_id"]), i + 1);
    }
    EXPECT_EQ(as_int(households[0]["group_id"]), 1);
    EXPECT_EQ(as_int(households[0]["is_vacant"]), 1);  // read from the export's joined flag column
    EXPECT_EQ(as_int(households[1]["is_separated"]), 1);
    EXPECT_EQ(as_int(households[0]["is_separated"]), 0);
    EXPECT_DOUBLE_EQ(as_double(households[0]["land_area"]), 2.5);
    EXPECT_EQ(households[1]["head_name"], "李四新");
    EXPECT_EQ(households[4]["household_no"], "006");
    EXPECT_EQ(sql("SELECT id, household_id FROM residents ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"household_id", 1}},
                                 {{"id", 2}, {"household_id", 2}},
                                 {{"id", 3}, {"household_id", 3}},
                                 {{"id", 4}, {"household_id", 4}},
                                 {{"id", 5}, {"household_id", nullptr}}}));
    EXPECT_EQ(sql("SELECT household_id FROM dibao_households")[0]["household_id"], 1);
    EXPECT_EQ(sql("SELECT household_id FROM tekun_households")[0]["household_id"], 2);
    EXPECT_EQ(sql("SELECT household_id, resident_id FROM head_onecards")[0],
              (Json{{"household_id", 3}, {"resident_id", 3}}));
    EXPECT_EQ(sql("SELECT household_id FROM resident_links")[0]["household_id"], 1);
    EXPECT_EQ(sql("SELECT household_id FROM resident_benefits")[0]["household_id"], 1);
  }
}

const char* const kEveryImportKind[] = {"houses",           "households",       "residents",        "veterans",
                                        "party_members",    "disabled_persons", "dibao_households", "tekun_households",
                                        "farm_subsidies",   "head_onecards"};

// Rows of `after` that differ from `before`: the ids gone, the ids new,
// and the ids whose columns (but the time stamps) changed, with the columns.
struct TableChanges {
  std::set<std::int64_t> gone, added;
  std::map<std::int64_t, std::set<std::string>> changed;
};

TableChanges table_changes(const TableRows& before, const TableRows& after) {
  TableChanges out;
  for (const auto& [id, row] : before) {
    auto it = after.find(id);
    if (it == after.end()) {
      out.gone.insert(id);
      continue;
    }
    for (const auto& [column, value] : row.items())
      if (column != "updated_at" && it->second.value(column, Json()) != value) out.changed[id].insert(column);
  }
  for (const auto& [id, row] : after)
    if (!before.count(id)) out.added.insert(id);
  return out;
}

// Every kind's own export (the farm subsidies' template filled with the
// stored rows) replaced back unchanged: the preview finds nothing to
// change, and the replace changes no row of any table, the time stamps
// included, takes no id from a row, and leaves nothing pointing at a row
// that is gone; only records of the benefit history the Part opens for
// the file's people may be new.
TEST_P(ReplaceRoundTrip, EveryKindReplacedBackUnchangedChangesNoRow) {
  for (const char* kind : kEveryImportKind) {
    SCOPED_TRACE(kind);
    seed_every_kind_register();
    const std::string file = file_of_kind(kind);
    const RegisterRows before = register_rows();
    Json preview = upload_round_trip("compare", kind, file);
    EXPECT_GT(preview["unchanged"], 0);
    for (const char* none : {"added", "removed", "changed", "errors"})
      EXPECT_EQ(preview[none], 0) << none << " " << preview["samples"].dump();

    Json r = upload_round_trip("replace", kind, file);
    EXPECT_EQ(r["deleted"], 0);
    EXPECT_EQ(r["errors"], Json::array());
    EXPECT_EQ(r["kept"], r["created"]);
    EXPECT_EQ(r["unchanged"], r["created"]);
    EXPECT_EQ(r["created"], preview["unchanged"]);
    const RegisterRows after = register_rows();
    for (const char* table : kRoundTripTables) {
      SCOPED_TRACE(table);
      const TableChanges changes = table_changes(before.count(table) ? before.at(table) : TableRows{},
                                                 after.count(table) ? after.at(table) : TableRows{});
      EXPECT_EQ(changes.gone, std::set<std::int64_t>{});
      EXPECT_TRUE(changes.changed.empty()) << changes.changed.begin()->first << " "
                                           << *changes.changed.begin()->second.begin();
      if (std::string(table) != "resident_benefits") EXPECT_EQ(changes.added, std::set<std::int64_t>{});
      for (const auto& [id, row] : before.count(table) ? before.at(table) : TableRows{})
        if (after.count(table) && after.at(table).count(id)) EXPECT_EQ(after.at(table).at(id), row) << id;
    }
    EXPECT_EQ(links_to_missing_rows(), std::vector<std::string>{});
  }
}

// One row edited, one dropped and one added in each kind's own file: the
// replace makes exactly those three differences to the kind's table (the
// edited row keeps its id and changes in the edited column only) and
// changes no row of another table; the dropped rows are ones nothing names.
TEST_P(ReplaceRoundTrip, OneEditedOneDroppedOneAddedAreTheOnlyDifferences) {
  struct Edit {
    const char* kind;
    const char* row_heading;  // the heading that finds the edited and the dropped row
    const char* edited_row;
    const char* edited_heading;
    const char* edited_value;
    const char* edited_column;
    const char* dropped_row;
    std::int64_t dropped_id;
    std::vector<std::pair<std::string, std::string>> added;
  } edits[] = {
      {"houses", "编号", "3", "备注", "已翻新", "remark", "4", 4, {{"楼栋", "5栋"}, {"门牌", "501"}, {"地址", "新址"}}},
      {"households", "编号", "1", "备注", "新备注", "remark", "3", 3, {{"户号", "039009"}, {"户主", "新户"}}},
      {"residents", "编号", "2", "备注", "新备注", "remark", "5", 5,
       {{"户号", "039001"}, {"姓名", "新人"}, {"身份证号", "430521200501010066"}, {"与户主关系", "子"}}},
      {"veterans", "编号", "1", "地址", "新地址", "address", "3", 3, {{"姓名", "新兵"}, {"身份证号", "430521199901010077"}}},
      {"party_members", "编号", "1", "党内职务", "书记", "duty", "2", 2,
       {{"姓名", "新党员"}, {"身份证号", "430521199901010088"}}},
      {"disabled_persons", "编号", "1", "残疾类别", "视力", "disability_type", "2", 2,
       {{"姓名", "新残"}, {"身份证号", "430521199901010099"}, {"残疾等级", "三级"}}},
      {"dibao_households", "编号", "1", "低保类别", "C类", "category", "2", 2,
       {{"户主", "新低保"}, {"身份证号", "430521199901010111"}}},
      {"tekun_households", "编号", "1", "供养方式", "集中供养", "support_type", "2", 2,
       {{"户主", "新特困"}, {"身份证号", "430521199901010112"}}},
      {"farm_subsidies", "身份证", "430521198001010011", "补贴金额", "999", "subsidy_amount", "430521197001010033", 2,
       {{"年度", "2024"}, {"户名", "新户"}, {"身份证", "430521199901010133"}}},
      {"head_onecards", "编号", "1", "开户行", "建设银行", "bank_name", "2", 2,
       {{"姓名", "新卡"}, {"身份证", "430521199901010122"}, {"银行账号（一卡通）", "6217995500011112222"}}},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.kind);
    seed_every_kind_register();
    TextBook book = text_book_of(file_of_kind(e.kind));
    {
      EditedSheet sheet(book.at(0), e.row_heading);
      sheet.set(sheet.row_where(e.row_heading, e.edited_row), e.edited_heading, e.edited_value);
      sheet.drop(e.row_heading, e.dropped_row);
      sheet.add(e.added);
    }
    const std::string file = bytes_of_text_book(book);
    const RegisterRows before = register_rows();
    Json preview = upload_round_trip("compare", e.kind, file);
    EXPECT_EQ(preview["added"], 1) << preview["samples"].dump();
    EXPECT_EQ(preview["removed"], 1) << preview["samples"].dump();
    EXPECT_EQ(preview["changed"], 1) << preview["samples"].dump();
    EXPECT_EQ(preview["errors"], 0) << preview["samples"].dump();

    Json r = upload_round_trip("replace", e.kind, file);
    EXPECT_EQ(r["deleted"], 1);
    EXPECT_EQ(r["errors"], Json::array());
    EXPECT_EQ(as_int(r["kept"]), as_int(r["created"]) - 1);
    EXPECT_EQ(as_int(r["unchanged"]), as_int(r["kept"]) - 1);
    const RegisterRows after = register_rows();
    const TableChanges own = table_changes(before.at(e.kind), after.at(e.kind));
    const std::int64_t edited_id = e.row_heading == std::string("编号")
                                       ? std::stoll(e.edited_row)
                                       : 1;  // the farm subsidy of 430521198001010011 in 2024
    EXPECT_EQ(own.gone, std::set<std::int64_t>{e.dropped_id});
    EXPECT_EQ(own.added.size(), 1u);
    ASSERT_EQ(own.changed.size(), 1u);
    EXPECT_EQ(own.changed.begin()->first, edited_id);
    EXPECT_EQ(own.changed.begin()->second, std::set<std::string>{e.edited_column});
    for (const char* table : kRoundTripTables) {
      if (table == std::string(e.kind)) continue;
      SCOPED_TRACE(table);
      const TableChanges changes = table_changes(before.count(table) ? before.at(table) : TableRows{},
                                                 after.count(table) ? after.at(table) : TableRows{});
      EXPECT_EQ(changes.gone, std::set<std::int64_t>{});
      EXPECT_TRUE(changes.changed.empty()) << changes.changed.begin()->first << " "
                                           << *changes.changed.begin()->second.begin();
      if (std::string(table) != "resident_benefits") EXPECT_EQ(changes.added, std::set<std::int64_t>{});
    }
    EXPECT_EQ(links_to_missing_rows(), std::vector<std::string>{});
  }
}

// residents_edited_*.xlsx: the residents export of the village of
// seed_fixture_village, 张三's phone changed, 王五 taken out, 孙九 added.
// The people the file keeps keep their ids, and with them their roster
// rows, benefit record, one-card, family link and photo; 王五's roster rows
// go with him, and his one-card and dispute name no one.
TEST_P(ReplaceRoundTrip, ResidentsTheFileKeepsKeepEverythingThatNamesThem) {
  seed_fixture_village();
  write_download_for_fixtures("residents_people_export.xlsx", "/api/export/residents");
  for (const char* file : {"openpyxl_residents_edited.xlsx", "libreoffice_residents_edited.xlsx"}) {
    SCOPED_TRACE(file);
    seed_fixture_village();
    const std::string bytes = test::workbook_fixture(file);
    Json preview = upload_round_trip("compare", "residents", bytes);
    EXPECT_EQ(preview["unchanged"], 3);
    EXPECT_EQ(preview["changed"], 1);
    EXPECT_EQ(preview["added"], 1);
    EXPECT_EQ(preview["removed"], 1);
    EXPECT_EQ(preview["errors"], 0);
    EXPECT_EQ(preview["samples"]["changed"][0]["diff"],
              (Json{{"phone", {{"old", "13800000001"}, {"new", "13900000001"}}}}));
    EXPECT_EQ(preview["roster_rows_removed"], 3);
    EXPECT_EQ(preview["cards_losing_resident"], 1);
    EXPECT_NE(as_text(preview["warning"]).find("文件中没有的居民有 3 条军人、党员、残疾人记录，将随居民一并删除。"),
              std::string::npos);
    EXPECT_NE(as_text(preview["warning"]).find("文件中没有的居民有 1 张一卡通，替换后这些一卡通将不再关联居民。"),
              std::string::npos);

    Json r = upload_round_trip("replace", "residents", bytes);
    EXPECT_EQ(r["deleted"], 1);
    EXPECT_EQ(r["created"], 5);
    EXPECT_EQ(r["kept"], 4);
    EXPECT_EQ(r["unchanged"], 3);
    EXPECT_EQ(r["errors"], Json::array());
    auto people = sql("SELECT id, name, phone FROM residents ORDER BY id");
    ASSERT_EQ(people.size(), 5u);
    EXPECT_EQ(people[0], (Json{{"id", 1}, {"name", "张三"}, {"phone", "13900000001"}}));
    const std::int64_t kept_ids[] = {2, 4, 5};
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(as_int(people[i]["id"]), kept_ids[i - 1]);
    EXPECT_GT(as_int(people[4]["id"]), 5);
    EXPECT_EQ(people[4]["name"], "孙九");
    EXPECT_EQ(sql("SELECT household_id FROM residents WHERE name = '孙九'")[0]["household_id"], 1);
    EXPECT_EQ(sql("SELECT id, resident_id FROM veterans ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"resident_id", 1}}, {{"id", 3}, {"resident_id", 2}}}));
    EXPECT_EQ(sql("SELECT id, resident_id FROM party_members ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"resident_id", 1}}, {{"id", 2}, {"resident_id", 2}}}));
    EXPECT_EQ(sql("SELECT id, resident_id FROM disabled_persons ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"resident_id", 1}}}));
    EXPECT_EQ(sql("SELECT id, resident_id FROM resident_benefits ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"resident_id", 1}}}));
    EXPECT_EQ(sql("SELECT id, resident_id, household_id FROM head_onecards ORDER BY id"),
              (std::vector<Json>{{{"id", 1}, {"resident_id", 1}, {"household_id", 1}},
                                 {{"id", 2}, {"resident_id", nullptr}, {"household_id", 2}}}));
    EXPECT_EQ(sql("SELECT resident_id, related_id FROM resident_links"),
              (std::vector<Json>{{{"resident_id", 1}, {"related_id", 2}}}));
    EXPECT_EQ(sql("SELECT entity_type, entity_id FROM attachments ORDER BY id"),
              (std::vector<Json>{{{"entity_type", "resident"}, {"entity_id", 1}},
                                 {{"entity_type", "household"}, {"entity_id", 1}},
                                 {{"entity_type", "house"}, {"entity_id", 1}}}));
    EXPECT_EQ(sql("SELECT resident_id FROM disputes")[0]["resident_id"], nullptr);
    EXPECT_EQ(links_to_missing_rows(), std::vector<std::string>{});
  }
}

// houses_shared_*.xlsx: the houses export of seed_every_kind_register, whose
// houses 1 and 2 share 1栋 1单元 101, with those two rows swapped. Each
// row pairs with the house of its 编号; without 编号 the rows of a key pair
// with its houses in order. Replaced back, no house changes, none moves to
// the other of its key, every household keeps its house.
TEST_P(ReplaceRoundTrip, HousesThatShareAKeyArePairedOneToOne) {
  seed_every_kind_register();
  write_download_for_fixtures("houses_shared_export.xlsx", "/api/export/houses");
  std::vector<std::pair<std::string, std::string>> files = {
      {"openpyxl_houses_shared.xlsx", test::workbook_fixture("openpyxl_houses_shared.xlsx")},
      {"libreoffice_houses_shared.xlsx", test::workbook_fixture("libreoffice_houses_shared.xlsx")}};
  {
    // The same file without its 编号 column: the order pairs them.
    TextBook book = text_book_of(download("/api/export/houses", staff_));
    EditedSheet sheet(book.at(0), "编号");
    const std::size_t id_column = sheet.column.at("编号");
    for (std::size_t r = sheet.header; r < book.at(0).rows.size(); ++r)
      if (book.at(0).rows[r].size() > id_column) book.at(0).rows[r][id_column].clear();
    files.emplace_back("without 编号", bytes_of_text_book(book));
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    seed_every_kind_register();
    const RegisterRows before = register_rows();
    Json preview = upload_round_trip("compare", "houses", bytes);
    EXPECT_EQ(preview["unchanged"], 4) << preview["samples"].dump();
    EXPECT_EQ(preview["changed"], 0);
    EXPECT_EQ(preview["removed"], 0);
    EXPECT_EQ(preview["added"], 0);
    EXPECT_EQ(preview["shared_keys"], 1);
    EXPECT_EQ(preview["duplicate_keys"], 1);
    Json r = upload_round_trip("replace", "houses", bytes);
    EXPECT_EQ(r["deleted"], 0);
    EXPECT_EQ(r["unchanged"], 4);
    const RegisterRows after = register_rows();
    EXPECT_EQ(after.at("houses"), before.at("houses"));
    EXPECT_EQ(after.at("households"), before.at("households"));
  }
}

// A list export cut at its first 500 rows (502 living residents;
// residents_capped.xlsx is that export saved again by Calc) is refused by
// the preview and the replace, which would delete the 2 rows past the cut;
// the same file holding every row of the list is taken.
TEST_P(ReplaceRoundTrip, AListExportOfTheFirst500RowsIsRefused) {
  for (const char* t : {"resident_links", "resident_benefits", "residents", "households"})
    sql(std::string("DELETE FROM ") + t);
  sql("INSERT INTO households (id, household_no, head_name) VALUES (1, '039001', '户主')");
  for (int from = 1; from <= 502; from += 100) {
    std::string insert = "INSERT INTO residents (id, household_id, name, id_card, relation, life_status) VALUES ";
    Args args;
    for (int i = from; i < from + 100 && i <= 502; ++i) {
      char id_card[19];
      std::snprintf(id_card, sizeof id_card, "4305211980%08d", i);
      insert += std::string(i == from ? "" : ", ") + "(%s, 1, %s, %s, '成员', '在世')";
      args.insert(args.end(), {i, "居民" + std::to_string(i), std::string(id_card)});
    }
    sql(insert, args);
  }
  write_download_for_fixtures("residents_capped_export.xlsx", "/api/export/residents");
  const std::string exported = download("/api/export/residents", staff_);
  const std::string refusal = "该文件是列表导出，只含前 500 条，不能用于替换导入；请用对比导入模板";
  const RegisterRows before = register_rows();
  for (const std::string& bytes : {exported, test::workbook_fixture("libreoffice_residents_capped.xlsx")}) {
    EXPECT_EQ(upload("/api/import/compare/residents", bytes, staff_, 400)["detail"], refusal);
    EXPECT_EQ(upload("/api/import/replace/residents", bytes, staff_, 400)["detail"], refusal);
  }
  EXPECT_EQ(register_rows(), before);

  // The two rows past the cut added by hand: the file is the whole list.
  TextBook book = text_book_of(exported);
  {
    EditedSheet sheet(book.at(0), "身份证号");
    for (int i : {501, 502}) {
      char id_card[19];
      std::snprintf(id_card, sizeof id_card, "4305211980%08d", i);
      sheet.add({{"户号", "039001"}, {"姓名", "居民" + std::to_string(i)}, {"身份证号", id_card},
                 {"与户主关系", "成员"}, {"户籍户ID", "1"}, {"在世状态", "在世"}});
    }
  }
  Json whole = upload_round_trip("compare", "residents", bytes_of_text_book(book));
  EXPECT_EQ(whole["removed"], 0);
  EXPECT_EQ(whole["unchanged"], 502);
}

// The refusal of a list export whose filter left out rows of the register.
std::string filtered_refusal(const std::string& filter) {
  return "该文件是按条件筛选的列表导出（" + filter + "），不含全部记录，不能用于替换导入；请导出全部记录或用对比导入模板";
}

// The residents list export as the list page makes it, of the living only
// (its default), leaves out the village's deceased resident: compared and
// replaced back it would delete him, his photo's link with him. The
// preview and the replace refuse it, as exported and saved again by a
// spreadsheet program, and change nothing; so do they a households export
// of one building. The same export of 全部 replaces back unchanged.
TEST_P(ReplaceRoundTrip, AListExportFilteredToPartOfTheListIsRefused) {
  seed_every_kind_register();
  const RegisterRows before = register_rows();
  const std::string living = download("/api/export/residents", staff_);
  const std::string one_building = download("/api/export/households?building=1%E6%A0%8B", staff_);  // 1栋
  const struct {
    const char* what;
    const char* kind;
    std::string bytes;
    std::string refusal;
  } refused[] = {
      {"the living", "residents", living, filtered_refusal("状态：在世")},
      {"the living, saved again", "residents", bytes_of_text_book(text_book_of(living)), filtered_refusal("状态：在世")},
      {"one building", "households", one_building, filtered_refusal("楼栋：1栋")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(upload("/api/import/compare/" + std::string(c.kind), c.bytes, staff_, 400)["detail"], c.refusal);
    EXPECT_EQ(upload("/api/import/replace/" + std::string(c.kind), c.bytes, staff_, 400)["detail"], c.refusal);
  }
  EXPECT_EQ(register_rows(), before);

  // Every resident, the deceased one included: nothing to change.
  const std::string everyone = download("/api/export/residents?life_status=" + kEveryLifeStatus, staff_);
  Json preview = upload_round_trip("compare", "residents", everyone);
  EXPECT_EQ(preview["unchanged"], 6) << preview["samples"].dump();
  EXPECT_EQ(preview["removed"], 0);
  Json r = upload_round_trip("replace", "residents", everyone);
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["unchanged"], 6);
  EXPECT_EQ(register_rows(), before);

  // The living with the deceased added back by hand hold the whole list.
  TextBook book = text_book_of(living);
  EditedSheet(book.at(0), "身份证号")
      .add({{"户籍户ID", "1"}, {"姓名", "张德"}, {"身份证号", "430521195001010066"}, {"与户主关系", "父亲"},
            {"在世状态", "去世"}});
  preview = upload_round_trip("compare", "residents", bytes_of_text_book(book));
  EXPECT_EQ(preview["removed"], 0) << preview["samples"].dump();
}

// A filter that left out nothing the register holds (the living of a
// village without a deceased resident) gave the whole list: the rows a clerk
// drops from it are deleted and those he adds stored, as in any other file.
// An export made before the filter was recorded is read as it always was.
TEST_P(ReplaceRoundTrip, AFilteredExportOfTheWholeListReplacesAsEdited) {
  seed_fixture_village();
  TextBook book = text_book_of(download("/api/export/residents", staff_));
  {
    EditedSheet sheet(book.at(0), "身份证号");
    sheet.drop("编号", "5");
    sheet.add({{"户号", "039001"}, {"姓名", "新人"}, {"身份证号", "430521200501010066"}, {"与户主关系", "子"}});
  }
  const std::string edited = bytes_of_text_book(book);
  Json preview = upload_round_trip("compare", "residents", edited);
  EXPECT_EQ(preview["removed"], 1);
  EXPECT_EQ(preview["added"], 1);
  Json r = upload_round_trip("replace", "residents", edited);
  EXPECT_EQ(r["deleted"], 1);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_TRUE(sql("SELECT id FROM residents WHERE id = 5").empty());
  EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM residents WHERE name = '新人'")[0]["n"], 1);

  // The deceased resident registered since: the export of the living,
  // without its filter row as older exports are, is compared as before.
  seed_every_kind_register();
  TextBook older = text_book_of(download("/api/export/residents", staff_));
  TextSheet& info = older.at(1);
  ASSERT_EQ(info.rows.back().at(0), "筛选条件");
  info.rows.pop_back();
  preview = upload_round_trip("compare", "residents", bytes_of_text_book(older));
  EXPECT_EQ(preview["removed"], 1);
  EXPECT_EQ(preview["samples"]["removed"][0]["key"], "430521195001010066");
}

// onecards_repeated_*.xlsx: the one-card export of seed_every_kind_register
// with 张三's row repeated under another account, and a row of 李四 holding
// 王五's account. The later of 张三's rows is his card; 李四's row is refused,
// naming the row that holds the account; both cards name their person and
// can be saved in the card form as they are.
TEST_P(ReplaceRoundTrip, OneCardsNameTheirPersonAndEveryCardStaysEditable) {
  seed_every_kind_register();
  write_download_for_fixtures("onecards_export.xlsx", "/api/head-cards/export");
  for (const char* file : {"openpyxl_onecards_repeated.xlsx", "libreoffice_onecards_repeated.xlsx"}) {
    SCOPED_TRACE(file);
    seed_every_kind_register();
    const std::string bytes = test::workbook_fixture(file);
    Json preview = upload_round_trip("compare", "head_onecards", bytes);
    EXPECT_EQ(preview["duplicate_keys"], 1);
    // The export lists 王五 (row 3) before 张三 (row 4).
    EXPECT_EQ(preview["samples"]["errors"][0], "第4行：与第5行的身份证号相同，以第5行为准，本行未导入");
    Json r = upload_round_trip("replace", "head_onecards", bytes);
    EXPECT_EQ(r["errors"], (Json{"第4行：与第5行的身份证号相同，以第5行为准，本行未导入",
                                 "第6行：银行账号与第3行相同，本行未导入"}));
    EXPECT_EQ(r["deleted"], 0);
    EXPECT_EQ(r["kept"], 2);
    auto cards = sql("SELECT id, resident_id, household_id, id_card, card_no, bank_account, status, head_name, "
                     "phone, group_name, bank_name, remark FROM head_onecards ORDER BY id");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["resident_id"], 1);
    EXPECT_EQ(cards[0]["card_no"], "6217995500099999999");
    EXPECT_EQ(cards[0]["bank_account"], "6217995500099999999");
    EXPECT_EQ(cards[1]["resident_id"], 3);
    for (const Json& c : cards) {
      Json body = c;
      body.erase("id");
      put("/api/head-cards/" + std::to_string(as_int(c["id"])), body, staff_);
    }
  }
}

// Two houses of one building, unit and room that also share their address
// and remark, told apart only by their map marks and the households in
// them: the houses export replaced back unchanged, with its 编号, with
// them blanked and without the column, moves no mark to the other house.
TEST_P(ReplaceRoundTrip, HousesAlikeButForTheirMapMarksKeepTheirOwn) {
  auto seed_alike_houses = [&] {
    seed_every_kind_register();
    sql("UPDATE houses SET address = '禾村1号', remark = '', lat = 28.11, lng = 112.11 WHERE id = 1");
    sql("UPDATE houses SET address = '禾村1号', remark = '', lat = 28.22, lng = 112.22 WHERE id = 2");
  };
  seed_alike_houses();
  const std::string exported = download("/api/export/houses", staff_);
  auto without_numbers = [&](bool drop_column) {
    TextBook book = text_book_of(exported);
    EditedSheet sheet(book.at(0), "编号");
    const std::size_t id_column = sheet.column.at("编号");
    for (std::size_t r = sheet.header; r < book.at(0).rows.size(); ++r) {
      auto& row = book.at(0).rows[r];
      if (row.size() <= id_column) continue;
      if (drop_column)
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(id_column));
      else if (r > sheet.header)
        row[id_column].clear();
    }
    return bytes_of_text_book(book);
  };
  const std::pair<const char*, std::string> files[] = {
      {"the export", exported}, {"编号 blanked", without_numbers(false)}, {"without 编号", without_numbers(true)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    seed_alike_houses();
    const RegisterRows before = register_rows();
    Json preview = upload_round_trip("compare", "houses", bytes);
    EXPECT_EQ(preview["unchanged"], 4) << preview["samples"].dump();
    EXPECT_EQ(preview["shared_keys"], 1);
    Json r = upload_round_trip("replace", "houses", bytes);
    EXPECT_EQ(r["deleted"], 0);
    EXPECT_EQ(r["unchanged"], 4);
    const RegisterRows after = register_rows();
    EXPECT_EQ(after.at("houses"), before.at("houses"));
    EXPECT_EQ(after.at("households"), before.at("households"));
  }
}

// The refusal of a digit cell Calc kept rounded, in row `row`.
std::string calc_rounded(int row, const std::string& heading) {
  return "第" + std::to_string(row) + "行「" + heading + "」是数字格式，末几位已丢失，请将该列设为文本后重新填写";
}

// Every table but `own` the same as before, row for row (the benefit
// history may have gained records of the file's people).
void expect_only_own_tables_changed(const RegisterRows& before, const RegisterRows& after,
                                    const std::set<std::string>& own) {
  for (const char* table : kRoundTripTables) {
    if (own.count(table)) continue;
    SCOPED_TRACE(table);
    const TableChanges changes = table_changes(before.count(table) ? before.at(table) : TableRows{},
                                               after.count(table) ? after.at(table) : TableRows{});
    EXPECT_EQ(changes.gone, std::set<std::int64_t>{});
    EXPECT_TRUE(changes.changed.empty()) << changes.changed.begin()->first << " "
                                         << *changes.changed.begin()->second.begin();
    if (std::string(table) != "resident_benefits") EXPECT_EQ(changes.added, std::set<std::int64_t>{});
  }
}

// residents_typed.xlsx: the residents export of seed_fixture_village
// as a clerk typed into it in Calc (tests/fixtures/workbooks/make_typed.sh):
// 张三's ID number typed again into its cell, which Calc keeps as a number
// of 15 digits; 李四's phone typed; 孙九 added under 户号 typed 039001, which
// Calc keeps as the number 39001; and a new household 039009, typed with
// the apostrophe for its head and without it for his son (the number
// 39009). 张三's row is refused, and he keeps his row as it is with his
// roster rows, card, family link and photo; 孙九 joins 039001; the head and
// his son share one new household 039009.
TEST_P(ReplaceRoundTrip, WhatAClerkTypedInCalcCostsNoOneTheFileHoldsHisRow) {
  seed_fixture_village();
  const std::string bytes = test::workbook_fixture("libreoffice_residents_typed.xlsx");
  const RegisterRows before = register_rows();
  Json preview = upload_round_trip("compare", "residents", bytes);
  EXPECT_EQ(preview["samples"]["errors"], (Json{calc_rounded(3, "身份证号")}));
  EXPECT_EQ(preview["removed"], 0) << preview["samples"]["removed"].dump();
  EXPECT_EQ(preview["roster_rows_removed"], 0);
  EXPECT_EQ(preview["cards_losing_resident"], 0);
  EXPECT_EQ(preview["unchanged"], 3);
  EXPECT_EQ(preview["changed"], 1);
  EXPECT_EQ(preview["samples"]["changed"][0]["diff"], (Json{{"phone", {{"old", ""}, {"new", "13900000002"}}}}));
  EXPECT_EQ(preview["added"], 3);

  Json r = upload_round_trip("replace", "residents", bytes);
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["created"], 7);
  EXPECT_EQ(r["kept"], 4);
  EXPECT_EQ(r["errors"], (Json{calc_rounded(3, "身份证号")}));
  const RegisterRows after = register_rows();
  expect_only_own_tables_changed(before, after, {"residents", "households"});
  const TableChanges people = table_changes(before.at("residents"), after.at("residents"));
  EXPECT_EQ(people.gone, std::set<std::int64_t>{});
  EXPECT_EQ(people.changed, (std::map<std::int64_t, std::set<std::string>>{{2, {"phone"}}}));
  EXPECT_EQ(people.added.size(), 3u);
  const TableChanges households = table_changes(before.at("households"), after.at("households"));
  EXPECT_EQ(households.gone, std::set<std::int64_t>{});
  EXPECT_TRUE(households.changed.empty());
  ASSERT_EQ(households.added.size(), 1u);
  const std::int64_t new_household = *households.added.begin();
  EXPECT_EQ(after.at("households").at(new_household)["household_no"], "039009");
  EXPECT_EQ(sql("SELECT name, id_card, household_id FROM residents WHERE id > 5 ORDER BY id"),
            (std::vector<Json>{{{"name", "孙九"}, {"id_card", "430521200001010077"}, {"household_id", 1}},
                               {{"name", "新户主"}, {"id_card", "430521197501010099"}, {"household_id", new_household}},
                               {{"name", "新成员"}, {"id_card", "430521200101010088"}, {"household_id", new_household}}}));
  EXPECT_EQ(links_to_missing_rows(), std::vector<std::string>{});
}

// veterans_typed.xlsx: the veterans export of seed_every_kind_register with
// 张三's ID number typed again in Calc, which keeps it rounded, and 王五's
// address typed. 张三's row is refused: his veteran row stays as it is,
// and so does his open veteran record, which a person leaving the roster
// would have ended.
TEST_P(ReplaceRoundTrip, ARosterRowCalcRoundedKeepsItsRowAndItsOpenRecord) {
  seed_every_kind_register();
  write_download_for_fixtures("veterans_people_export.xlsx", "/api/export/veterans");
  const std::string bytes = test::workbook_fixture("libreoffice_veterans_typed.xlsx");
  const RegisterRows before = register_rows();
  Json preview = upload_round_trip("compare", "veterans", bytes);
  EXPECT_EQ(preview["samples"]["errors"], (Json{calc_rounded(5, "身份证号")}));
  EXPECT_EQ(preview["removed"], 0) << preview["samples"]["removed"].dump();
  EXPECT_EQ(preview["changed"], 1);
  EXPECT_EQ(preview["unchanged"], 1);
  Json r = upload_round_trip("replace", "veterans", bytes);
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["errors"], (Json{calc_rounded(5, "身份证号")}));
  const RegisterRows after = register_rows();
  expect_only_own_tables_changed(before, after, {"veterans"});
  const TableChanges veterans = table_changes(before.at("veterans"), after.at("veterans"));
  EXPECT_EQ(veterans.gone, std::set<std::int64_t>{});
  EXPECT_EQ(veterans.changed, (std::map<std::int64_t, std::set<std::string>>{{2, {"address"}}}));
  EXPECT_EQ(after.at("resident_benefits").at(1), before.at("resident_benefits").at(1));
}

// households_typed.xlsx: the households export of seed_every_kind_register
// with 户号 039002 typed again in Calc (kept as the number 39002), 孙七's
// name changed and a household '039008 added: 39002 is the stored 039002,
// and every household keeps its id, its house and its people.
TEST_P(ReplaceRoundTrip, AHouseholdsExportTypedInCalcKeepsEveryHousehold) {
  seed_every_kind_register();
  write_download_for_fixtures("households_people_export.xlsx", "/api/export/households");
  const std::string bytes = test::workbook_fixture("libreoffice_households_typed.xlsx");
  const RegisterRows before = register_rows();
  Json preview = upload_round_trip("compare", "households", bytes);
  EXPECT_EQ(preview["errors"], 0) << preview["samples"].dump();
  EXPECT_EQ(preview["removed"], 0);
  EXPECT_EQ(preview["unchanged"], 2);
  EXPECT_EQ(preview["changed"], 1);
  EXPECT_EQ(preview["samples"]["changed"][0]["diff"], (Json{{"head_name", {{"old", "孙七"}, {"new", "孙七新"}}}}));
  EXPECT_EQ(preview["added"], 1);
  Json r = upload_round_trip("replace", "households", bytes);
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["errors"], Json::array());
  const RegisterRows after = register_rows();
  expect_only_own_tables_changed(before, after, {"households"});
  const TableChanges households = table_changes(before.at("households"), after.at("households"));
  EXPECT_EQ(households.gone, std::set<std::int64_t>{});
  EXPECT_EQ(households.changed, (std::map<std::int64_t, std::set<std::string>>{{3, {"head_name"}}}));
  ASSERT_EQ(households.added.size(), 1u);
  EXPECT_EQ(after.at("households").at(*households.added.begin())["household_no"], "039008");
  EXPECT_EQ(links_to_missing_rows(), std::vector<std::string>{});
}

HELIN_BOTH_STORES(ReplaceRoundTrip);

}  // namespace
}  // namespace helin
