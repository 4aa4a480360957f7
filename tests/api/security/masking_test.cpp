// Masking of ID and phone numbers, and who sees them plain.
#include <gtest/gtest.h>
#include <httplib.h>

#include "api/security/masking.h"
#include "api/security/request_user.h"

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
