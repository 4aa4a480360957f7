// The workbook reader and writer: what other writers save, what ours writes
// read back as written, and every cap against a hostile file.
#include "common/workbook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "tests/support/peak_memory.h"
#include "tests/support/xlsx_parts.h"
#include "common/text.h"

namespace helin::workbook {
namespace {

using test::xlsx_of;

std::string fixture(const std::string& name) {
  auto bytes = platform::read_file(platform::program_dir() / "fixtures" / "workbooks" / name);
  if (!bytes) ADD_FAILURE() << "missing fixture " << name;
  return bytes.value_or("");
}

// Each row as the import reads it: the text of every cell up to the row's width.
std::vector<std::vector<std::string>> texts(const Sheet& sheet) {
  std::vector<std::vector<std::string>> out;
  for (size_t r = 0; r < sheet.row_count(); ++r) {
    Row row = sheet.row(r);
    std::vector<std::string> cells;
    for (size_t c = 0; c < row.width(); ++c) cells.push_back(row[c].to_text());
    out.push_back(cells);
  }
  return out;
}

TEST(WorkbookCell, TextFormsAsImportsReadThem) {
  struct Case {
    Cell cell;
    const char* text;
  } cases[] = {
      {Cell(), ""},
      {Cell::number(12), "12"},
      {Cell::number(-3), "-3"},
      {Cell::number(12.5), "12.5"},
      {Cell::number(0.1), "0.1"},
      {Cell::number(1e20), "100000000000000000000"},
      // An ID number saved as a number: its shortest digits, not the binary value's.
      {Cell::number(430102199005170000.0), "430102199005170000"},
      {Cell::text(" 甲 "), " 甲 "},
      {Cell::boolean(true), "TRUE"},
      {Cell::date(2024, 2, 29), "2024-02-29"},
      {Cell::date(1900, 1, 1), "1900-01-01"},
      {Cell::date(1900, 3, 1), "1900-03-01"},
      {Cell::date_serial(45351.75), "2024-02-29"},
      {Cell::date_serial(0, true), "1904-01-01"},
      {Cell::from_json(nullptr), ""},
      {Cell::from_json(7), "7"},
      {Cell::from_json("x"), "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cell.to_text(), c.text) << c.text;
  EXPECT_EQ(Cell::date(1900, 3, 1).number_value(), 61);  // Excel's own serial, its 29 February 1900 counted
  EXPECT_EQ(Cell::date_serial(45351.75).date_time_text(), "2024-02-29 18:00:00");
  EXPECT_EQ(Cell::date_serial(-5).type(), Cell::Type::number);  // no calendar day
  EXPECT_THROW(Cell::date(2023, 2, 29), std::invalid_argument);
  EXPECT_EQ(trim_unicode("\u3000 甲 乙\u00a0\t"), "甲 乙");
  EXPECT_EQ(trim_unicode("\u3000"), "");
}

TEST(WorkbookRead, LibreOfficeFilesInBothDateSystems) {
  for (const char* name : {"libreoffice_1900.xlsx", "libreoffice_1904.xlsx", "libreoffice_inline.xlsx"}) {
    SCOPED_TRACE(name);
    Workbook book = read(fixture(name));
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[0].name, "说明");
    EXPECT_EQ(book.sheets[1].name, "居民");
    EXPECT_EQ(book.date1904, std::string(name) == "libreoffice_1904.xlsx");
    // The inline variant was saved with its second sheet active.
    EXPECT_EQ(book.active, std::string(name) == "libreoffice_inline.xlsx" ? 1u : 0u);
    const Sheet& people = book.sheets[1];
    const std::vector<std::vector<std::string>> want = {
        {"姓名", "出生日期", "house_id", "身份证号", "户号", "备注", "", "在世状态"},
        // a rich string, a date, a whole number, a number kept as text, a formula's text, text that looks like a formula
        {"张三丰", "1990-05-17", "12", "430102199005170011", "H001", "=不是公式", "", "健在"},
        {},
        {},  // two blank rows
        {"李四", "2000-02-29", "12.5", "0012", "2", "1", "", "已故"},
    };
    EXPECT_EQ(texts(people), want);
    EXPECT_EQ(people.row(1)[1].type(), Cell::Type::date);
    EXPECT_EQ(people.row(1)[2].type(), Cell::Type::number);
    EXPECT_EQ(people.row(1)[3].type(), Cell::Type::text);
    EXPECT_EQ(people.row(4)[4].type(), Cell::Type::number);  // =1+1 by its stored result
    EXPECT_TRUE(people.row(1)[6].is_empty());                 // the gap column
    EXPECT_TRUE(people.row(2)[0].is_empty());
    const Sheet& times = book.sheets[2];
    EXPECT_EQ(times.row(0)[0].date_time_text(), "2024-03-05 08:30:15");
    EXPECT_EQ(times.row(0)[1].to_text(), "1234.5");  // "#,##0.00" shows no date
    EXPECT_EQ(times.row(0)[2].to_text(), "430102199005170000");
  }
}

TEST(WorkbookRead, WhatTheWriterWritesReadsBack) {
  WorkbookOut out;
  SheetOut first;
  first.name = "居民名册[2024]:全部/在世?";  // forbidden characters and past 31 characters
  std::string long_text(kMaxCellChars + 10, 'x');
  first.rows = {
      {Cell::text("标题"), Cell(), Cell()},
      {Cell::text("=1+1"), Cell::number(12), Cell::number(-0.25), Cell::boolean(false),
       Cell::date(1999, 12, 31), Cell::date(2024, 3, 5, 8, 30, 15)},
      {},
      {Cell(), Cell::text("行\r\n换\x01控制 _x0041_ 原样"), Cell::text(long_text), Cell::text("bad \xff utf8")},
  };
  first.merged = {{0, 0, 0, 2}};
  first.bold_row = 1;
  first.column_widths = {20, 0, 8};
  SheetOut second;
  second.name = "导出信息";
  second.rows = {{Cell::text("记录数"), Cell::number(600)}};
  out.sheets = {first, second};
  out.active = 1;

  Workbook book = read(write(out));
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "居民名册_2024__全部_在世_");
  EXPECT_EQ(book.sheets[1].name, "导出信息");
  EXPECT_EQ(book.active, 1u);
  const Sheet& s = book.sheets[0];
  ASSERT_EQ(s.row_count(), 4u);
  // The merged title reads in every cell of its block.
  EXPECT_EQ(s.row(0)[0], Cell::text("标题"));
  EXPECT_EQ(s.row(0)[2], Cell::text("标题"));
  EXPECT_EQ(s.row(0).width(), 3u);
  EXPECT_TRUE(s.covered(0, 1));
  EXPECT_FALSE(s.covered(0, 0));
  Row values = s.row(1);
  EXPECT_EQ(values[0], Cell::text("=1+1"));  // text, never a formula
  EXPECT_EQ(values[1], Cell::number(12));
  EXPECT_EQ(values[2], Cell::number(-0.25));
  EXPECT_EQ(values[3], Cell::boolean(false));
  EXPECT_EQ(values[4].to_text(), "1999-12-31");
  EXPECT_EQ(values[5].date_time_text(), "2024-03-05 08:30:15");
  EXPECT_TRUE(s.row(2).empty());
  Row texts_row = s.row(3);
  EXPECT_EQ(texts_row[1].text_value(), "行\r\n换\x01控制 _x0041_ 原样");
  EXPECT_EQ(texts_row[2].text_value(), long_text.substr(0, kMaxCellChars));
  EXPECT_EQ(texts_row[3].text_value(), "bad \uFFFD utf8");
  EXPECT_EQ(book.sheets[1].row(0)[1].to_text(), "600");

  SheetOut twin;
  twin.name = "导出信息";
  out.sheets.push_back(twin);
  EXPECT_THROW(write(out), std::invalid_argument);
  EXPECT_THROW(write(WorkbookOut{}), std::invalid_argument);
}

// A sheet of `rows` markup followed by merged blocks `refs`.
std::string merged_book(const std::string& rows, const std::vector<std::string>& refs) {
  std::string merges;
  for (const auto& r : refs) merges += "<mergeCell ref=\"" + r + "\"/>";
  test::Parts parts = test::xlsx_parts(rows);
  for (auto& [name, part] : parts)
    if (name == "xl/worksheets/sheet1.xml")
      part.replace(part.find("</worksheet>"), 0, "<mergeCells>" + merges + "</mergeCells>");
  return test::zip_parts(parts);
}

// Village sheets merge a household's group and number over its members'
// rows; openpyxl keeps only the top cell, Calc writes the others empty.
TEST(WorkbookRead, EveryCellOfAMergedBlockReadsItsValue) {
  for (const char* name : {"openpyxl_id_numbers.xlsx", "libreoffice_merged.xlsx"}) {
    SCOPED_TRACE(name);
    Workbook book = read(fixture(name));
    const Sheet& s = book.sheets.at(0);
    ASSERT_EQ(s.row_count(), 5u);
    for (std::size_t r = 1; r <= 3; ++r) {
      EXPECT_EQ(s.row(r)[0].to_text(), "一组") << r;
      EXPECT_EQ(s.row(r)[1].to_text(), "039001") << r;
      EXPECT_EQ(s.covered(r, 0), r > 1);
    }
    EXPECT_EQ(s.row(4)[0].to_text(), "二组");
    EXPECT_EQ(s.merged.size(), 2u);
  }
  // A block below the last row that holds a value adds no rows; one whose
  // top cell is empty empties what it covers; values keep their type.
  Sheet s = read(merged_book(R"(<row r="1"><c r="A1"><v>7</v></c><c r="C1"><v>1</v></c><c r="F1"><v>5</v></c></row>)"
                             R"(<row r="2"><c r="C2"><v>2</v></c><c r="D2"><v>3</v></c></row>)",
                             {"A1:B100", "C2:D2", "E1:F1", "Z9"}))
                .active_sheet();
  ASSERT_EQ(s.row_count(), 2u);
  EXPECT_EQ(s.row(1)[1], Cell::number(7));
  EXPECT_EQ(s.row(1)[3], Cell::number(2));
  EXPECT_TRUE(s.row(0)[5].is_empty());  // shown as its block's empty top cell
  // Cells a hostile block would fill are capped.
  const std::string far = "<row r=\"200000\"><c r=\"A200000\"><v>1</v></c></row>";
  EXPECT_THROW(read(merged_book(R"(<row r="1"><c r="A1"><v>1</v></c></row>)" + far, {"A1:IV199999"})), ReadError);
}

// A spreadsheet keeps 15 significant digits of a number: an 18-digit ID
// number saved as one reads with other last digits unless the file holds
// them as plain digits, and even then they may be rounded ones (see
// NumbersPastFifteenDigitsCalcRoundedAreWrittenAsPlainDigits).
TEST(WorkbookRead, NumbersPastFifteenDigitsKeepTheFilesDigitsAndSayTheyMayBeLost) {
  Workbook calc = read(fixture("libreoffice_id_numbers.xlsx"));  // 4.3052119800101E+017
  const Cell& calc_id = calc.sheets.at(0).row(1)[4];
  EXPECT_EQ(calc_id.type(), Cell::Type::number);
  EXPECT_TRUE(calc_id.digits_lost());
  EXPECT_FALSE(calc.sheets.at(0).row(1)[5].digits_lost());  // a phone of 11 digits
  Sheet exact = read(xlsx_of(R"(<row r="1"><c r="A1"><v>430521199001010332</v></c>)"
                             R"(<c r="B1"><v>-6217995500012345678</v></c><c r="C1"><v>4.3052119900101E+17</v></c></row>)"))
                    .active_sheet();
  EXPECT_EQ(exact.row(0)[0].to_text(), "430521199001010332");
  EXPECT_TRUE(exact.row(0)[0].digits_lost());
  EXPECT_EQ(exact.row(0)[1].to_text(), "-6217995500012345678");
  EXPECT_TRUE(exact.row(0)[2].digits_lost());
  EXPECT_NE(exact.row(0)[0], Cell::number(430521199001010332.0));  // the digits count
  EXPECT_TRUE(Cell::number(1e16).digits_lost());
  EXPECT_FALSE(Cell::number(123456789012345).digits_lost());
  EXPECT_TRUE(Cell::number(2.5e15 + 0.5).digits_lost());
  EXPECT_FALSE(Cell::number(999999999999999).digits_lost());
  EXPECT_FALSE(Cell::number(-999999999999999.5).digits_lost());
  for (Cell other : {Cell::text("4305211990010103321"), Cell::boolean(true), Cell::error("#NUM!"), Cell::date(2024, 1, 5)})
    EXPECT_FALSE(other.digits_lost());
}

TEST(WorkbookRead, OtherSpreadsheetFormatsAreKnownByTheirBytes) {
  EXPECT_TRUE(is_other_spreadsheet(fixture("libreoffice_id_numbers.xls")));
  EXPECT_TRUE(is_other_spreadsheet(fixture("libreoffice_id_numbers.ods")));
  EXPECT_FALSE(is_other_spreadsheet(fixture("libreoffice_id_numbers.xlsx")));
  EXPECT_FALSE(is_other_spreadsheet("村,组,户\n"));
  EXPECT_FALSE(is_other_spreadsheet(std::string_view("PK\x03\x04\x14\x00", 6)));  // too short to tell
}

// U+FFFE and U+FFFF are well-formed UTF-8 that XML 1.0 forbids outright;
// U+0000 too, and the writer's library would end the text at it.
TEST(WorkbookRead, TheWriterReplacesCharactersXmlForbids) {
  WorkbookOut out;
  out.sheets.push_back({"表", {{Cell::text("甲\uFFFE乙\uFFFF"), Cell::text("后面"), Cell::text(std::string("丙\0丁", 7))}}});
  Workbook book = read(write(out));
  EXPECT_EQ(book.sheets[0].row(0)[0].text_value(), "甲\uFFFD乙\uFFFD");
  EXPECT_EQ(book.sheets[0].row(0)[1].text_value(), "后面");
  EXPECT_EQ(book.sheets[0].row(0)[2].text_value(), "丙\uFFFD丁");
}

// A formula's error value is an error with its text, never text a clerk
// typed; Calc's =NA() as it saves it. The writer writes one as its text.
TEST(WorkbookRead, ErrorValuesReadAsErrorsWithTheirText) {
  Sheet s = read(fixture("libreoffice_digit_cells.xlsx")).active_sheet();
  const Cell& na = s.row(6)[4];
  EXPECT_EQ(na.type(), Cell::Type::error);
  EXPECT_EQ(na.to_text(), "#N/A");
  EXPECT_EQ(na.text_value(), "");
  EXPECT_EQ(s.row(5)[4].type(), Cell::Type::boolean);  // TRUE
  EXPECT_EQ(s.row(7)[5].type(), Cell::Type::date);     // 2024-01-05
  EXPECT_EQ(Cell::error("#REF!"), Cell::error("#REF!"));
  EXPECT_FALSE(Cell::error("#REF!") == Cell::text("#REF!"));
  WorkbookOut out;
  out.sheets.push_back({"表", {{Cell::error("#DIV/0!")}}, {}, {}, {}, {}});
  EXPECT_EQ(read(write(out)).active_sheet().row(0)[0], Cell::text("#DIV/0!"));
}

// Calc keeps 15 significant digits of a typed number and writes the
// rounded value as plain digits: the file's digits are no proof.
TEST(WorkbookRead, NumbersPastFifteenDigitsCalcRoundedAreWrittenAsPlainDigits) {
  // A copy: the workbook read here is a temporary.
  const Cell account = read(fixture("libreoffice_long_account.xlsx")).active_sheet().row(1)[3];
  EXPECT_EQ(account.to_text(), "6222021234567890");  // typed 6222021234567891
  EXPECT_TRUE(account.digits_lost());
}

TEST(WorkbookRead, WritingLeavesNothingInTheTemporaryFolder) {
  // A temporary folder of this test's own: tests run side by side share the
  // usual one, and their files come and go while this counts.
  std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  char own[] = "/tmp/helin-workbook-test-XXXXXX";
  ASSERT_NE(::mkdtemp(own), nullptr);
  ::setenv("TMPDIR", own, 1);
  write({{SheetOut{"a", {{Cell::text("x")}}, {}, {}, {}}}});
  auto left = std::distance(std::filesystem::directory_iterator(platform::private_temp_dir()), {});
  if (saved.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", saved.c_str(), 1);
  std::filesystem::remove_all(own);
  EXPECT_EQ(left, 0);
}

TEST(WorkbookRead, SparseAndOutOfOrderCells) {
  std::string shared = "<si><t>甲</t></si><si><r><t>乙</t></r><r><rPr><b/></rPr><t>丙</t></r><rPh><t>yi</t></rPh></si>"
                       "<si><t>_x005F_x0041_ and _x0041_</t></si>";
  // No row or cell numbers on the first row; row 5 before row 3; a cell
  // given twice (the later value holds); columns past the 256th ignored.
  std::string data = R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)"
                     R"(<row r="5"><c r="C5" t="inlineStr"><is><t xml:space="preserve"> 空格 </t></is></c><c r="IW5"><v>1</v></c></row>)"
                     R"(<row r="3"><c r="B3"><v>1</v></c><c r="B3"><v>2</v></c><c r="A3" t="str"><f>X</f><v>式</v></c></row>)"
                     R"(<row r="4"><c r="A4" s="0"/><c r="B4" t="s"><v>2</v></c><c r="C4" t="e"><v>#DIV/0!</v></c></row>)";
  Sheet s = read(xlsx_of(data, shared)).active_sheet();
  const std::vector<std::vector<std::string>> want = {
      {"甲", "乙丙"}, {}, {"式", "2"}, {"", "_x0041_ and A", "#DIV/0!"}, {"", "", " 空格 "}};
  EXPECT_EQ(texts(s), want);
  EXPECT_EQ(s.row(4).width(), 3u);
}

// Rows and shared strings are scanned without a tree: the markup a
// writer may use reads as XML reads it, and broken markup is refused.
TEST(WorkbookRead, RowMarkupReadsAsXmlAndBrokenMarkupIsRefused) {
  std::string shared = "<si><t>&lt;a&amp;b&gt; &#x4E2D;&#25991; &bogus;</t></si>"
                       "<si><t><![CDATA[<原样>]]></t></si><si><t>一\r\n二\r三</t></si>";
  // A prefixed namespace, comments and instructions between and inside
  // rows, single quotes and spaces around "=", an entity in an attribute.
  std::string data = "<!-- 注 --><x:row r = '1'><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><?pi x?>"
                     "<x:c r='B1' t='s'><x:v>1</x:v></x:c><c r=\"C&#x31;\" t=\"s\"><v>2</v></c>"
                     "<c r=\"D1\" t=\"inlineStr\"><is><t>&quot;引&apos;</t></is></c><c r=\"E1\"><v><!-- x -->7</v></c>"
                     "</x:row >";
  Sheet s = read(xlsx_of(data, shared)).active_sheet();
  const std::vector<std::vector<std::string>> want = {
      {"<a&b> 中文 &bogus;", "<原样>", "一\n二\n三", "\"引'", "7"}};
  EXPECT_EQ(texts(s), want);

  for (const char* broken : {
           "<row r=\"1\"><c r=\"A1\"><v>1</v></row>",            // a cell never closed
           "<row r=\"1\"><c r=\"A1\"><v>1</x></c></row>",         // an end tag of another element
           "<row r=\"1\"><c r=A1><v>1</v></c></row>",             // an unquoted value
           "<row r=\"1\"><c r=\"A1\"t=\"n\"><v>1</v></c></row>",  // attributes run together
           "<row r=\"1\"><c r=\"A<1\"><v>1</v></c></row>",        // '<' inside a value
           "<row r=\"1\"><!-- open <c r=\"A1\"/></row>",          // a comment never closed
       })
    EXPECT_THROW(read(xlsx_of(broken, {})), ReadError) << broken;
}

TEST(WorkbookRead, DateFormatsBuiltInAndCustom) {
  struct Case {
    const char* code;  // nullptr: the built-in format `id`
    int id;
    bool date;
  } cases[] = {
      {nullptr, 14, true},  {nullptr, 22, true},  {nullptr, 31, true},  {nullptr, 57, true},
      {nullptr, 0, false},  {nullptr, 2, false},  {nullptr, 49, false},
      {"yyyy\\-mm\\-dd", 164, true},  {"yyyy\"年\"m\"月\"d\"日\"", 165, true}, {"[$-804]0.00;@", 166, false},
      {"[h]:mm", 167, true}, {"0.00E+00", 168, false}, {"#,##0.00_);[Red](#,##0.00)", 169, false},
      {"\"days\" 0", 170, false}, {"General", 171, false},
  };
  for (const auto& c : cases) {
    std::string formats;
    if (c.code) {
      std::string attr;  // quotes inside the attribute travel as entities
      for (char ch : std::string(c.code)) attr += ch == '"' ? std::string("&quot;") : std::string(1, ch);
      formats = "<numFmts><numFmt numFmtId=\"" + std::to_string(c.id) + "\" formatCode=\"" + attr + "\"/></numFmts>";
    }
    std::string styles = R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + formats +
                         R"(<cellXfs><xf numFmtId="0"/><xf numFmtId=")" + std::to_string(c.id) +
                         R"("/></cellXfs></styleSheet>)";
    Sheet s = read(xlsx_of(R"(<row r="1"><c r="A1" s="1"><v>45351</v></c><c r="B1"><v>45351</v></c></row>)", {}, styles))
                  .active_sheet();
    EXPECT_EQ(s.row(0)[0].type() == Cell::Type::date, c.date) << (c.code ? c.code : std::to_string(c.id));
    EXPECT_EQ(s.row(0)[1].type(), Cell::Type::number);
  }
}

// Each cap refuses, and what the reader holds meanwhile stays within three
// times the inflated size of what it read.
TEST(WorkbookRead, HostileFilesAreRefusedWithinBoundedMemory) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
    size_t inflated;  // what the reader may have to inflate before it stops
  };
  std::vector<Case> cases;
  {
    // A sheet that inflates past the cap between its rows; then the same
    // with headers that claim 1 kB. Built in place: the test itself should
    // not copy 128 MiB around.
    test::Parts parts = test::xlsx_parts("");
    parts.erase(parts.begin() + 3);  // the sheet comes as a long part
    std::string bytes = test::zip_parts(parts, 1,
                                        {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>1</v></c></row>",
                                          std::string(1, '\n'), kMaxInflatedBytes, "<row><c><v>2</v></c></row></sheetData></worksheet>"}});
    cases.push_back({"inflating past the cap", bytes, 1u << 20});
    test::claim_size(bytes, "xl/worksheets/sheet1.xml", 1000);
    cases.push_back({"inflating past the cap, claiming little", bytes, 1u << 20});
    // One cell whose text runs on to the cap: held until the cap, no longer.
    parts = test::xlsx_parts("");
    parts.erase(parts.begin() + 3);
    cases.push_back({"a cell of 4 MiB of text",
                     test::zip_parts(parts, 1,
                                     {{"xl/worksheets/sheet1.xml",
                                       R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>)", "x",
                                       kMaxInflatedBytes / 32, "</t></is></c></row></sheetData></worksheet>"}}),
                     kMaxInflatedBytes / 32});
  }
  {
    std::string rows;
    for (size_t r = 1; r <= kMaxRows + 1; ++r) rows += "<row><c><v>1</v></c></row>";
    cases.push_back({"200,001 rows", xlsx_of(rows), rows.size()});
  }
  cases.push_back({"a cell at XFD1048576", xlsx_of(R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"), 4096});
  {
    test::Parts parts = test::xlsx_parts("");
    parts[3].second = R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
                      R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)";
    cases.push_back({"a DOCTYPE with entities", test::zip_parts(parts), 4096});
    test::Parts external = test::xlsx_parts("");
    external[1].second = R"(<?xml version="1.0"?><!DOCTYPE workbook SYSTEM "file:///etc/passwd"><workbook/>)";
    cases.push_back({"an external DTD", test::zip_parts(external), 4096});
  }
  {
    test::Parts parts = test::xlsx_parts("<row><c><v>1</v></c></row>");
    for (size_t i = parts.size(); i <= kMaxEntries; ++i) parts.emplace_back("pad/" + std::to_string(i), "x");
    cases.push_back({"1,001 entries", test::zip_parts(parts), 0});
  }
  {
    std::string good = xlsx_of("<row><c><v>1</v></c></row>");
    cases.push_back({"a broken archive", good.substr(0, good.size() / 2), 0});
    std::string damaged = good;
    damaged[damaged.find("xl/worksheets/sheet1.xml") + 40] ^= 0x55;  // inside the deflated sheet
    cases.push_back({"damaged data", damaged, 4096});
    cases.push_back({"no archive at all", "PK not really", 0});
    cases.push_back({"a file past 32 MiB", std::string(kMaxFileBytes + 1, 'x'), 0});
  }
  cases.push_back({"a cell of 32,768 characters",
                   xlsx_of(R"(<row><c t="inlineStr"><is><t>)" + repeat("字", kMaxCellChars + 1) + "</t></is></c></row>"),
                   4 * kMaxCellChars});
  cases.push_back({"a shared string past its table",
                   xlsx_of(R"(<row><c t="s"><v>3</v></c></row>)", "<si><t>a</t></si>"), 4096});
  cases.push_back({"an unclosed sheet", xlsx_of("<row><c><v>1</v></c>"), 4096});
  {
    // Few bytes for many nodes: pugixml would take ten times the text.
    test::Parts parts = test::xlsx_parts("");
    parts.erase(parts.begin() + 3);
    cases.push_back({"a row of a million attributes",
                     test::zip_parts(parts, 1,
                                     {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row ", R"(a="" )", 7500000,
                                       "/></sheetData></worksheet>"}}),
                     7500000});
  }

  for (const auto& c : cases) {
    test::PeakMemory peak;
    EXPECT_THROW(read(c.bytes), ReadError) << c.what;
    if (test::kMemoryBoundsHold) {
      EXPECT_LE(peak.growth(), 3 * c.inflated + (8u << 20)) << c.what;
    }
  }
  // At the caps themselves everything is read.
  std::string rows;
  for (size_t r = 1; r <= kMaxRows; ++r) rows += "<row><c><v>1</v></c></row>";
  EXPECT_EQ(read(xlsx_of(rows + "<row/><row/>")).active_sheet().row_count(), kMaxRows);
  Sheet wide = read(xlsx_of(R"(<row><c t="inlineStr"><is><t>)" + repeat("字", kMaxCellChars) +
                            R"(</t></is></c><c r="IV1"><v>1</v></c></row>)"))
                   .active_sheet();
  EXPECT_EQ(wide.row(0).width(), kMaxColumns);
}

}  // namespace
}  // namespace helin::workbook
