// The shared SQL text: literal, mask-aware search conditions.
#include <gtest/gtest.h>

#include "api/store/sql_text.h"

namespace helin {
namespace {

TEST(TextSearch, MatchesLiterallyAndSkipsMaskedColumnsForMaskedCallers) {
  // The escape character is '!', so %, _ and ! itself each get one in front, and the two outer %
  // stay live wildcards.
  EXPECT_EQ(contains_pattern("5%_!a"), "%5!%!_!!a%");
  const std::vector<SearchColumn> columns = {"name", SearchColumn("id_card").masked(),
                                             SearchColumn("old_value").masked_unless("field <> 'phone'")};
  // Takes one value per LIKE written, in placeholder order; blank text must leave it empty.
  Args args;
  EXPECT_EQ(text_search("  ", columns, true, args), "");
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(text_search(" 张 ", columns, true, args),
            "(name LIKE %s ESCAPE '!' OR id_card LIKE %s ESCAPE '!' OR old_value LIKE %s ESCAPE '!')");
  EXPECT_EQ(args, Args(3, "%张%"));
  args.clear();
  EXPECT_EQ(text_search("4301", columns, false, args),
            "(name LIKE %s ESCAPE '!' OR (field <> 'phone' AND old_value LIKE %s ESCAPE '!'))");
  EXPECT_EQ(args.size(), 2u);
  args.clear();
  // With no column left to search, the condition is constantly false, so the query matches nothing
  // instead of everything.
  EXPECT_EQ(text_search("4301", {SearchColumn("phone").masked()}, false, args), "(1 = 0)");
  EXPECT_TRUE(args.empty());
}

}  // namespace
}  // namespace helin
