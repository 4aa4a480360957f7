// Masking of ID and phone numbers, and who sees them plain.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>

#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "common/workbook.h"

namespace helin {
namespace {

TEST(Masking, IdCard) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"1234567", "1234567"},                                // under 8: unchanged
      {"12345678", "12345678"},                              // 8: nothing to hide
      {"123456789", "1234*6789"},
      {"110101199003071234", "1101**********1234"},          // 4 + 10 stars + 4
      {"11010119900307123X", "1101**********123X"},
      {"身份证号码一二三四五", "身份证号**二三四五"},            // characters, not bytes
      {"一二三四五六七", "一二三四五六七"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(mask_id_card(in, false), out);
    EXPECT_EQ(mask_id_card(in, true), in);
  }
}

TEST(Masking, Phone) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"123456", "123456"},                // under 7: unchanged
      {"1234567", "123****4567"},          // grows to 11 characters
      {"13800138000", "138****8000"},
      {"0731-88886666", "073****6666"},    // shrinks to 11 characters
      {"电话一三八零零一三八", "电话一****零一三八"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(mask_phone(in, false), out);
    EXPECT_EQ(mask_phone(in, true), in);
  }
}

// Numbers typed into free text: whole runs of digits only, each masked as
// its column would be, the rest of the text as it is.
TEST(Masking, NumbersInText) {
  const std::pair<std::string, std::string> cases[] = {
      {"身份证 430102198507123456", "身份证 4301**********3456"},
      {"号码43010219850712345X，已核", "号码4301**********345X，已核"},
      {"旧证 430102850712345", "旧证 4301*******2345"},               // 15 digits
      {"电话13812345678转2", "电话138****5678转2"},                    // 11 digits
      {"13812345678/13912345678", "138****5678/139****5678"},
      {"卡号 6228480402564890018", "卡号 6228480402564890018"},         // 19 digits: no such number
      {"1381234567", "1381234567"},                                     // 10 digits
      {"2024年06月15日 户号 430102001", "2024年06月15日 户号 430102001"},
      {"X430102198507123456X", "X4301**********3456X"},
      {"", ""},
      // As people type them: full-width digits, groups, a country code.
      {"１３８１２３４５６７８", "１３８****５６７８"},
      {"４３０１０２１９８５０７１２３４５Ｘ号", "４３０１**********３４５Ｘ号"},
      {"电话 138 1234 5678。", "电话 138 **** 5678。"},
      {"138-1234-5678", "138-****-5678"},
      {"138\u30001234\u30005678", "138\u3000****\u30005678"},
      {"１３８－１２３４－５６７８", "１３８－****－５６７８"},
      {"+8613812345678", "+86138****5678"},
      {"＋8613812345678", "＋86138****5678"},
      {"+86 138 1234 5678", "+86 138 **** 5678"},
      {"+86-13812345678", "+86-138****5678"},
      {"430102 19850712 3456", "4301** ******** 3456"},
      {"430102-19850712-345x", "4301**-********-345x"},
      {"138 1234 5678 1234", "138 **** 5678 1234"},
      {"2024-06-15 12:30", "2024-06-15 12:30"},                        // groups of no number
      {"8613812345678", "8613812345678"},                               // 13 digits without "+"
      {"138  1234  5678", "138  1234  5678"},                           // two blanks: three numbers
      {"138 1234 56789", "138 1234 56789"},
      {"2024-06-15 13812345678", "2024-06-15 138****5678"},
      {"12:30 电话 138 1234 5678，ＴＥＬ１３８１２３４５６７８", "12:30 电话 138 **** 5678，ＴＥＬ１３８****５６７８"},
      {"2024-06-15 12:30:45 2024-06-15", "2024-06-15 12:30:45 2024-06-15"},
      // What a mask leaves is no group of a number typed in groups.
      {"430102 19850712 852198507123456", "430102 19850712 8521*******3456"},
      {"430102 19850712 13812345678", "430102 19850712 138****5678"},
      {"138 1234 5678*", "138 1234 5678*"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(mask_numbers_in_text(in, false), out);
    EXPECT_EQ(mask_numbers_in_text(in, true), in);
    EXPECT_EQ(mask_numbers_in_text(out, false), out);  // masked once, masked for good
  }
  Json row = {{"remark", "身份证 430102198507123456"}, {"identity_info", "13812345678"}, {"household_no", "13812345678"},
              {"veteran_remark", "13812345678"}, {"id", 13812345678LL}};
  mask_free_text(row, false);
  EXPECT_EQ(row, Json({{"remark", "身份证 4301**********3456"}, {"identity_info", "138****5678"},
                       {"household_no", "13812345678"}, {"veteran_remark", "138****5678"}, {"id", 13812345678LL}}));
  Json change = {{"field_name", "remark"}, {"old_value", "13812345678"}, {"new_value", nullptr}, {"detail", "迁出 13812345678"}};
  mask_change_values(change, false);
  EXPECT_EQ(change["old_value"], "138****5678");
  EXPECT_EQ(change["detail"], "迁出 138****5678");
  Json number_field = {{"field_name", "household_no"}, {"old_value", "13812345678"}};
  mask_change_values(number_field, false);
  EXPECT_EQ(number_field["old_value"], "13812345678");
}

// A viewer's reply: every text at any depth and every text cell of its
// workbook, but keys, numbers, the reply's own token and columns masked
// already.
TEST(Masking, ViewerReplies) {
  Reply json(Json{{"items", Json::array({{{"remark", "电话 138 1234 5678"},
                                          {"id_card", "4301**********3456"},
                                          {"phone", "138****5678"},
                                          {"tags", Json::array({"１３８１２３４５６７８"})},
                                          {"13812345678", 13812345678LL}}})},
                  {"token", "eyJ13812345678"},
                  {"title", "13812345678"}});
  mask_viewer_reply(json);
  EXPECT_EQ(json.body, Json({{"items", Json::array({{{"remark", "电话 138 **** 5678"},
                                                     {"id_card", "4301**********3456"},
                                                     {"phone", "138****5678"},
                                                     {"tags", Json::array({"１３８****５６７８"})},
                                                     {"13812345678", 13812345678LL}}})},
                             {"token", "eyJ13812345678"},
                             {"title", "138****5678"}}));

  workbook::WorkbookOut book;
  book.sheets.push_back({"表1",
                         {{workbook::Cell::text("备注"), workbook::Cell::text("电话")},
                          {workbook::Cell::text("身份证 430102 19850712 3456"), workbook::Cell::number(13812345678.0)}},
                         {},
                         {},
                         {},
                         {}});
  Reply download = Reply::bytes({}, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "a.xlsx");
  download.book = std::make_shared<workbook::WorkbookOut>(book);
  mask_viewer_reply(download);
  EXPECT_EQ(download.book->sheets[0].rows[1][0].text_value(), "身份证 4301** ******** 3456");
  EXPECT_EQ(download.book->sheets[0].rows[0][1].text_value(), "电话");
}

TEST(Masking, OnlyAdminAndStaffSeePlainAndOnlyWhenOnline) {
  RequestUser u;
  for (const char* role : {"admin", "staff"}) {
    u.role = role;
    EXPECT_TRUE(can_see_plain(u, true)) << role;
    EXPECT_FALSE(can_see_plain(u, false)) << role;
  }
  u.role = "viewer";
  EXPECT_FALSE(can_see_plain(u, true));  // a viewer asking for plain values still gets them masked
  EXPECT_FALSE(can_see_plain(u, false));
}

}  // namespace
}  // namespace helin
