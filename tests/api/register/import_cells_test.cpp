// How the workbook imports read a digit column's text and a household
// number that a spreadsheet made a number (api/register/import_cells.h).
#include "api/register/import_cells.h"

#include <gtest/gtest.h>

namespace helin::import_cells {
namespace {

TEST(ImportCells, DigitsAreFoldedAsTheClerkMeantThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"43052119820304002x", "43052119820304002X"},
      {"\xE2\x80\x8B" "430521198203040021\xE2\x80\x8B", "430521198203040021"},  // zero-width spaces
      {"4305\xE2\x80\x8C" "2119\xE2\x80\x8D" "8203\xE2\x81\xA0" "040021", "430521198203040021"},
      {"\xEF\xBB\xBF" "13800000001", "13800000001"},  // a byte-order mark
      {"138\xC2\xA0" "0000\xE2\x80\xAF" "0001\xE2\x80\x87", "13800000001"},  // no-break spaces
      {"\xE2\x80\x8B'430521198203040021", "430521198203040021"},  // the apostrophe behind an invisible one
      {" \xEF\xBC\x87\xEF\xBC\x94\xEF\xBC\x93\xEF\xBD\x98 ", "43X"},  // full width
      {"甲 001", "甲 001"},  // an ordinary blank inside stays
  };
  for (const auto& [typed, folded] : cases) EXPECT_EQ(fold_digits(typed), folded) << typed;
}

TEST(ImportCells, ANumberCellIsTheOneStoredHouseholdItReadsAs) {
  HouseholdNumbers known({"019001", " 029001 ", "0029001", "39001", "A001", "000", "0000", "00000", "000000"});
  EXPECT_EQ(known.readings("19001"), (std::vector<std::string>{"019001"}));
  EXPECT_EQ(known.readings("29001"), (std::vector<std::string>{"029001", "0029001"}));
  EXPECT_EQ(known.readings("39001"), (std::vector<std::string>{"39001"}));
  EXPECT_EQ(known.readings("0"), (std::vector<std::string>{"000", "0000", "00000"}));  // at most three
  EXPECT_TRUE(known.readings("019001").empty());  // no number cell holds a leading zero
  EXPECT_TRUE(known.readings("1.5").empty());
  EXPECT_TRUE(known.readings("49001").empty());

  EXPECT_EQ(file_household_number(known, "19001", 3, "户号").number, "019001");
  EXPECT_EQ(file_household_number(known, "49001", 3, "户号").number, "49001");
  const FiledNumber two = file_household_number(known, "29001", 3, "户籍号");
  EXPECT_EQ(two.number, "");
  EXPECT_EQ(two.refusal, "第3行「户籍号」是数字格式，开头的 0 可能已丢失，无法确定是户号 029001 还是 0029001，请将该列设为文本后重新填写");
  EXPECT_EQ(file_household_number(known, "0", 4, "户号").refusal,
            "第4行「户号」是数字格式，开头的 0 可能已丢失，无法确定是户号 000、0000 还是 00000，请将该列设为文本后重新填写");
}

TEST(ImportCells, CellsThatAreNoNumberAreRefusedByRowAndColumn) {
  using workbook::Cell;
  EXPECT_EQ(digit_cell_refusal(Cell::boolean(false), "phone", 2, "手机号"),
            "第2行「手机号」是逻辑值 FALSE，不是号码，请将该列设为文本后重新填写");
  EXPECT_EQ(digit_cell_refusal(Cell::error("#VALUE!"), "card_no", 2, "银行账号"),
            "第2行「银行账号」是错误值 #VALUE!，不是号码，请将该列设为文本后重新填写");
  // An error value's text is the file's: a long one is cut.
  EXPECT_EQ(digit_cell_refusal(Cell::error(std::string(40, '#')), "card_no", 2, "银行账号"),
            "第2行「银行账号」是错误值 " + std::string(16, '#') + "，不是号码，请将该列设为文本后重新填写");
  EXPECT_EQ(digit_cell_refusal(Cell::date(2024, 1, 5), "household_no", 9, "户号"),
            "第9行「户号」是日期 2024-01-05，不是号码，请将该列设为文本后重新填写");
  EXPECT_EQ(digit_cell_refusal(Cell::number(6222021234567890.0), "card_no", 2, "银行账号"),
            "第2行「银行账号」是数字格式，末几位已丢失，请将该列设为文本后重新填写");
  EXPECT_EQ(digit_cell_refusal(Cell::number(138000000010000.0), "phone", 2, "手机号"), "");  // 15 digits
  EXPECT_EQ(digit_cell_refusal(Cell::text("TRUE"), "id_card", 2, "身份证号"), "");  // text is what was typed
  for (const Cell& c : {Cell::boolean(true), Cell::error("#N/A"), Cell::date(2024, 1, 5), Cell::number(1e16)})
    EXPECT_FALSE(digit_cell_text(c).has_value());
  EXPECT_EQ(digit_cell_text(Cell::number(13800000001.0)), "13800000001");
  EXPECT_EQ(digit_cell_text(Cell()), "");
}

}  // namespace
}  // namespace helin::import_cells
