// The parse step of the farm plot import: headers, encodings, delimiters,
// quoting and the row checks.
#include "api/register/farm_import_file.h"

#include <gtest/gtest.h>

#include "common/platform/temp_files.h"
#include "common/platform/folders.h"

namespace helin::farm {
namespace {

std::string refusal(std::string_view bytes, std::string_view name = "plots.csv") {
  try {
    parse_import(bytes, name);
  } catch (const ImportRefused& e) {
    return e.what();
  }
  return "accepted";
}

constexpr const char* kNoHousehold = "表头需包含：村、组、户、耕地数量（当前缺少「户」）；身份证可选";

TEST(FarmImportFile, HeadersAreFoundByTheirWords) {
  auto rows = parse_import("\xEF\xBB\xBF村,组, 身份证 号码 ,户,面积,其他\n禾邻村,3,11010119800101123x,张三,2.5,x\n", "a.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].village, "禾邻村");
  EXPECT_EQ(rows[0].group_name, "3");
  EXPECT_EQ(rows[0].household, "张三");
  EXPECT_EQ(rows[0].id_card, "11010119800101123X");
  EXPECT_EQ(rows[0].land, 2'500'000);
  EXPECT_EQ(refusal("村,组,耕地数量\n"), kNoHousehold);
  EXPECT_EQ(refusal("组,户,耕地\n"), "表头需包含：村、组、户、耕地数量（当前缺少「村」）；身份证可选");
  // A heading is the whole cell, less its blanks: a longer word names nothing.
  EXPECT_EQ(refusal("村,组,户,耕地数量数量\n"), "表头需包含：村、组、户、耕地数量（当前缺少「耕地数量」）；身份证可选");
  // The later of two columns of one meaning counts.
  EXPECT_EQ(parse_import("村,组,户,耕地,面积\na,1,b,1,2\n", "a.csv").at(0).land, 2'000'000);
}

TEST(FarmImportFile, RowsAreCheckedInOrder) {
  const char* head = "村,组,户,耕地数量,身份证\n";
  const std::pair<std::string, std::string> cases[] = {
      {",,,,110101198001011234\n", "存在缺少「户」的行"},
      {"a,1,张三,-1,\n", "户「张三」耕地数量无效"},
      {"a,1,张三,1e10,\n", "户「张三」耕地数量无效"},
      {"a,1,张三,1,1101011980010112\n", "户「张三」身份证格式无效"},
      {"a,1,张三,-1,bad\n", "户「张三」耕地数量无效"},
      // An ID number is read only as far as it could still be one.
      {"a,1,张三,1," + std::string(40, '1') + "\n", "户「张三」身份证格式无效"},
      {"a,1,张三,1,1101011980010112345\n", "户「张三」身份证格式无效"},
      {"a,1," + std::string(121, 'h') + ",1,\n", "解析失败：「户」超过 120 个字符"},
      {std::string(65, 'v') + ",1,张三,1,\n", "解析失败：「村」超过 64 个字符"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(refusal(head + line), want) << line;
  auto rows = parse_import(std::string(head) + ",,,,\n\n , ,\na,1,张三,abc,\na,1,李四,\"1,234.5\",110101800101001\n", "a.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].land, 0);
  EXPECT_EQ(rows[1].land, 1'234'500'000);
  EXPECT_EQ(rows[1].id_card, "110101800101001");
  // Blanks inside an ID number are dropped, however many there are.
  EXPECT_EQ(parse_import(std::string(head) + "a,1,张三,1,\"1101 0119 8001 0112 3x  \u3000\"\n", "a.csv").at(0).id_card,
            "11010119800101123X");
}

TEST(FarmImportFile, GbkAndUtf8GiveTheSamePlots) {
  std::string utf8 = "村,组,户,耕地数量\r\n禾邻村,一组,张三,2\r\n";
  // The same text in GBK.
  std::string gbk = "\xB4\xE5,\xD7\xE9,\xBB\xA7,\xB8\xFB\xB5\xD8\xCA\xFD\xC1\xBF\r\n"
                    "\xBA\xCC\xC1\xDA\xB4\xE5,\xD2\xBB\xD7\xE9,\xD5\xC5\xC8\xFD,2\r\n";
  auto a = parse_import(utf8, "a.csv"), b = parse_import(gbk, "a.txt");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].village, a[0].village);
  EXPECT_EQ(b[0].group_name, "一组");
  EXPECT_EQ(b[0].household, "张三");
  EXPECT_EQ(refusal("\x81\x20\xFF\xFE", "a.csv"), "无法识别文件编码");
  EXPECT_EQ(refusal("", "a.csv"), "文件为空");
}

TEST(FarmImportFile, DelimiterAndQuotes) {
  // Two commas and three TABs on the first line: split at TABs (at commas
  // the first heading would be 村 and 组 would be missing).
  EXPECT_EQ(refusal("村,组\t户\t耕地数量\t备注,x\n"),
            "表头需包含：村、组、户、耕地数量（当前缺少「村」）；身份证可选");
  auto rows = parse_import("村\t组\t户\t耕地数量\n禾邻村\t1\t\"张,\"\"三\"\"\n二\"\t5\r\n", "a.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].household, "张,\"三\"\n二");
  EXPECT_EQ(rows[0].land, 5'000'000);
  // Commas as many as TABs: commas.
  EXPECT_EQ(parse_import("村,组,户,耕地数量\na,1,b,2", "a.csv").at(0).land, 2'000'000);
}

TEST(FarmImportFile, CapsAreNamed) {
  std::string many = "村,组,户,耕地数量\n";
  for (size_t i = 0; i < kMaxImportRecords; ++i) many += "\n";
  EXPECT_EQ(refusal(many), "解析失败：超过 200000 行");
  EXPECT_EQ(refusal("村,组,户,耕地数量\na,1,\"" + std::string(kMaxImportCellChars + 1, 'x') + "\",1\n"),
            "解析失败：单元格超过 32767 个字符");
  EXPECT_EQ(refusal("PK\x03\x04 not a zip", "a.XLSX").rfind("解析失败：无法读取 Excel 文件", 0), 0u);
}

TEST(FarmImportFile, ReadsAWorkbookSavedByLibreOffice) {
  auto bytes = platform::read_file(platform::program_dir() / "fixtures" / "workbooks" / "farm_plots.xlsx");
  ASSERT_TRUE(bytes) << "fixture missing";
  auto rows = parse_import(*bytes, "farm_plots.XLSM");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id_card, "11010119800101123X");
  EXPECT_EQ(rows[0].land, 2'500'000);
  EXPECT_EQ(rows[1].group_name, "2");
  EXPECT_EQ(rows[1].id_card, "110101800101001");  // a number cell of 15 digits
  EXPECT_EQ(rows[2].group_name, "10");
  EXPECT_EQ(rows[3].group_name, "一组");
  EXPECT_EQ(rows[3].land, 500'000);
}

}  // namespace
}  // namespace helin::farm
