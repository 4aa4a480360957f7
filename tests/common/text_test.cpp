// The four white-space sets of common/text.h, told apart by the characters
// on which they differ.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace helin {
namespace {

struct TrimCase {
  std::string in;
  std::string ascii;       // trim_copy, trim_ascii_view
  std::string line;        // trim_line_blanks
  std::string spaces_tabs; // trim_spaces_tabs
  std::string unicode;     // trim_unicode, trim_unicode_view
};

TEST(TextTrim, EachSetTakesItsOwnBlanksOnly) {
  const TrimCase cases[] = {
      {"", "", "", "", ""},
      {" \t 甲 乙 \t ", "甲 乙", "甲 乙", "甲 乙", "甲 乙"},
      {"\r\n甲\r\n", "甲", "甲", "\r\n甲\r\n", "甲"},
      {"\f\v甲\v\f", "甲", "\f\v甲\v\f", "\f\v甲\v\f", "甲"},
      {"\u3000甲\u00a0", "\u3000甲\u00a0", "\u3000甲\u00a0", "\u3000甲\u00a0", "甲"},
      {" \u3000 ", "\u3000", "\u3000", "\u3000", ""},
      {"\x1f甲", "\x1f甲", "\x1f甲", "\x1f甲", "甲"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_copy(c.in), c.ascii);
    EXPECT_EQ(trim_ascii_view(c.in), c.ascii);
    EXPECT_EQ(trim_line_blanks(c.in), c.line);
    EXPECT_EQ(trim_spaces_tabs(c.in), c.spaces_tabs);
    EXPECT_EQ(trim_unicode(c.in), c.unicode);
    EXPECT_EQ(trim_unicode_view(c.in), c.unicode);
  }
}

}  // namespace
}  // namespace helin
