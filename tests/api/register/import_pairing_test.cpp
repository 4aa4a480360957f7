// The pairing of a compare-and-replace file's rows with the stored rows of
// their kind, on rows made here: one to one within a key, by 编号 first, then
// by equal values, then in order; a repeated key of one register row gives
// way to its last row; a 编号 of another key's row or of one taken pairs
// with nothing; a refused row holds the stored row its 编号 names.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/register/import_pairing.h"

namespace helin::replace_import {
namespace {

using PairingCells = std::vector<std::pair<std::string, std::string>>;

// Makes a row of the kind's full width and fills only the cells named. A sheet row of 0 serves the
// tests that do not look at it.
TextRow pairing_row(const ImportKind& kind, const PairingCells& cells, std::uint32_t sheet_row = 0) {
  TextRow row(kind.fields.size());
  for (const auto& [field, text] : cells) row.set(kind.fields.at(field), text);
  row.set_sheet_row(sheet_row);
  return row;
}

std::vector<std::optional<std::size_t>> stored_of(const RowPairing& p) { return p.stored_of; }

TEST(ImportPairing, HousesOfOneKeyPairByNumberThenByValuesThenInOrder) {
  const ImportKind& houses = *find_kind("houses");
  // Results name stored rows by their index here, one less than their 编号: 编号 3 is index 2. All
  // three share one key, building and room, and differ in the remark.
  const std::vector<TextRow> stored = {
      pairing_row(houses, {{"id", "1"}, {"building", "1栋"}, {"room_no", "101"}, {"remark", "东"}}),
      pairing_row(houses, {{"id", "2"}, {"building", "1栋"}, {"room_no", "101"}, {"remark", "西"}}),
      pairing_row(houses, {{"id", "3"}, {"building", "1栋"}, {"room_no", "101"}, {"remark", "北"}}),
  };
  // In the third case the equal values go first: the second file row takes 西, index 1. The first
  // and third then take the free indexes 0 and 2 in order, and the fourth finds none left. In the
  // last case the second row does not fall back to the free rows of its key once 编号 1 is taken,
  // and 编号 2 does not count because the file row's key is 9栋 901 while the stored one's is 1栋 101.
  struct Case {
    const char* what;
    std::vector<PairingCells> file;
    std::vector<std::optional<std::size_t>> expected;
  } cases[] = {
      {"by 编号, whatever the order",
       {{{"id", "3"}, {"building", "1栋"}, {"room_no", "101"}, {"remark", "改"}},
        {{"id", "1"}, {"building", "1栋"}, {"room_no", "101"}, {"remark", "东"}}},
       {2, 0}},
      {"by equal values without 编号",
       {{{"building", "1栋"}, {"room_no", "101"}, {"remark", "北"}}, {{"building", "1栋"}, {"room_no", "101"}, {"remark", "西"}}},
       {2, 1}},
      {"the rest in order",
       {{{"building", "1栋"}, {"room_no", "101"}, {"remark", "新"}},
        {{"building", "1栋"}, {"room_no", "101"}, {"remark", "西"}},
        {{"building", "1栋"}, {"room_no", "101"}, {"remark", "又新"}},
        {{"building", "1栋"}, {"room_no", "101"}, {"remark", "多出"}}},
       {0, 1, 2, std::nullopt}},
      {"a 编号 taken already, or of a row of another key, pairs with nothing",
       {{{"id", "1"}, {"building", "1栋"}, {"room_no", "101"}},
        {{"id", "1"}, {"building", "1栋"}, {"room_no", "101"}},
        {{"id", "2"}, {"building", "9栋"}, {"room_no", "901"}}},
       {0, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TextRow> file;
    for (const auto& cells : c.file) file.push_back(pairing_row(houses, cells));
    const RowPairing p = rows_kept_in_place(houses, stored, file);
    EXPECT_EQ(stored_of(p), c.expected);
    // Only 1栋 101 is held by several rows; the single 9栋 901 adds nothing to the count.
    EXPECT_EQ(p.shared_keys, 1u);
    // A house key may repeat within the file, so no row gives way to a later one as a repeated ID
    // number does.
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_FALSE(p.given_way_to[i]);
    std::size_t kept = 0;
    for (bool k : p.kept) kept += k;
    std::size_t paired = 0;
    for (const auto& s : p.stored_of) paired += s.has_value();
    // Equal counts show that no stored row was paired twice and that none is kept without a
    // partner, as no row here is refused.
    EXPECT_EQ(kept, paired);
  }
}

TEST(ImportPairing, ARepeatedIdNumberGivesWayToItsLastRow) {
  const ImportKind& cards = *find_kind("head_onecards");
  const std::vector<TextRow> stored = {pairing_row(cards, {{"id", "7"}, {"id_card", "A"}})};
  // The card numbers differ so that the three rows of ID number A are no plain copies; the last of
  // them, index 3, must win all the same.
  const std::vector<TextRow> file = {pairing_row(cards, {{"id_card", "A"}, {"card_no", "1"}}, 2),
                                     pairing_row(cards, {{"id_card", "B"}}, 3),
                                     pairing_row(cards, {{"id_card", "A"}, {"card_no", "2"}}, 4),
                                     pairing_row(cards, {{"id_card", "A"}, {"card_no", "3"}}, 5),
                                     // Without an ID number a household's cards may be several.
                                     pairing_row(cards, {{"household_id", "9"}}, 6),
                                     pairing_row(cards, {{"household_id", "9"}}, 7)};
  const RowPairing p = rows_kept_in_place(cards, stored, file);
  // The entries are indexes into the file, not sheet rows. Both earlier rows of A point straight
  // at the last one, not at the next in a chain: 0 goes to 3, not to 2.
  EXPECT_EQ(p.given_way_to, (std::vector<std::optional<std::size_t>>{3, std::nullopt, 3, std::nullopt, std::nullopt,
                                                                      std::nullopt}));
  // Rows that gave way take no stored row, so the one stored card is left for index 3. B and the
  // two cards of household 9 match nothing stored and stay unpaired.
  EXPECT_EQ(stored_of(p), (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt, std::nullopt, 0,
                                                                    std::nullopt, std::nullopt}));
  EXPECT_EQ(p.duplicate_keys, 2u);
  EXPECT_EQ(p.kept, std::vector<bool>{true});
}

TEST(ImportPairing, RowsWithoutAKeyPairOnlyByTheirNumber) {
  const ImportKind& houses = *find_kind("houses");
  const std::vector<TextRow> stored = {pairing_row(houses, {{"id", "4"}, {"address", "村口"}}),
                                       pairing_row(houses, {{"id", "5"}, {"address", "河边"}})};
  // Neither row has a building or room, so there is no key to pair within. The second has the same
  // address as the stored 编号 4 but brings no 编号, and equal values alone do not pair it.
  const std::vector<TextRow> file = {pairing_row(houses, {{"id", "5"}, {"address", "河边"}}),
                                     pairing_row(houses, {{"address", "村口"}})};
  const RowPairing p = rows_kept_in_place(houses, stored, file);
  EXPECT_EQ(stored_of(p), (std::vector<std::optional<std::size_t>>{1, std::nullopt}));
  // Indexed by stored row, unlike `stored_of`: only 编号 5, at index 1, found its file row.
  EXPECT_EQ(p.kept, (std::vector<bool>{false, true}));
}

TEST(ImportPairing, ARefusedRowTakesNoPart) {
  const ImportKind& residents = *find_kind("residents");
  const std::vector<TextRow> stored = {pairing_row(residents, {{"id", "1"}, {"id_card", "A"}, {"name", "张三"}})};
  std::vector<TextRow> file = {pairing_row(residents, {{"id_card", "A"}, {"name", "张三"}}, 2),
                               pairing_row(residents, {{"id_card", "A"}, {"name", "张三"}}, 3)};
  // Must come before the pairing, which reads the mark. Without it the first row would give way to
  // this later one of the same ID number; with it the first row pairs and no duplicate is counted.
  file[1].refuse("第3行「身份证号」是数字格式，末几位已丢失，请将该列设为文本后重新填写");
  const RowPairing p = rows_kept_in_place(residents, stored, file);
  EXPECT_EQ(stored_of(p), (std::vector<std::optional<std::size_t>>{0, std::nullopt}));
  EXPECT_FALSE(p.given_way_to[0]);
  EXPECT_EQ(p.duplicate_keys, 0u);
}

// A refused row of the file is still the clerk's row: the stored row its
// 编号 names stays as it is, unless another file row keeps that row.
TEST(ImportPairing, ARefusedRowHoldsTheStoredRowOfItsNumber) {
  const ImportKind& residents = *find_kind("residents");
  const std::vector<TextRow> stored = {pairing_row(residents, {{"id", "1"}, {"id_card", "A"}, {"name", "张三"}}),
                                       pairing_row(residents, {{"id", "2"}, {"id_card", "B"}, {"name", "李四"}}),
                                       pairing_row(residents, {{"id", "3"}, {"id_card", "C"}, {"name", "王五"}})};
  // Index 1 is the only sound row. Index 0 is the only row to name 编号 1, index 2 names the same 编号
  // as the sound row, and index 3 names one that is not stored.
  std::vector<TextRow> file = {pairing_row(residents, {{"id", "1"}, {"name", "张三"}}, 3),
                               pairing_row(residents, {{"id", "2"}, {"id_card", "B"}, {"name", "李四"}}, 4),
                               pairing_row(residents, {{"id", "2"}, {"name", "李四"}}, 5),
                               pairing_row(residents, {{"id", "9"}, {"name", "赵六"}}, 6)};
  for (std::size_t i : {0u, 2u, 3u}) file[i].refuse("第" + std::to_string(file[i].sheet_row()) + "行「身份证号」…");
  const RowPairing p = rows_kept_in_place(residents, stored, file);
  EXPECT_EQ(stored_of(p), (std::vector<std::optional<std::size_t>>{std::nullopt, 1, std::nullopt, std::nullopt}));
  // Stored row 0 is held for the refused row that names it. Row 1 is not held although a refused
  // row names it too, because the sound row already pairs with it. 编号 9 finds nothing to hold.
  EXPECT_EQ(p.held, (std::vector<bool>{true, false, false}));
  // A stored row is kept when it is paired or held, so the first two stay; no file row names 编号 3.
  EXPECT_EQ(p.kept, (std::vector<bool>{true, true, false}));
  // A file without 编号 names no stored row: its refused rows hold none.
  std::vector<TextRow> plain = {pairing_row(residents, {{"name", "张三"}}, 2)};
  plain[0].refuse("第2行「身份证号」…");
  const RowPairing q = rows_kept_in_place(residents, stored, plain);
  // The name equals that of stored row 0, but a refused row holds by 编号 alone, so nothing is kept.
  EXPECT_EQ(q.kept, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace helin::replace_import
