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

#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"

namespace helin {
namespace {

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
    const char* dir = std::getenv("HELIN_WRITE_EXPORTS");
    if (!dir || !*dir) return;
    std::ofstream(std::filesystem::path(dir) / (kind + "_export.xlsx"), std::ios::binary)
        << download("/api/export/" + kind, staff_);
  }

  Json upload_round_trip(const std::string& route, const std::string& kind, const std::string& bytes) {
    return upload("/api/import/" + route + "/" + kind, bytes, staff_);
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

HELIN_BOTH_STORES(ReplaceRoundTrip);

}  // namespace
}  // namespace helin
