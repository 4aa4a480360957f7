#include "client/shell/kind_tables.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <gtest/gtest.h>

namespace helin::client {
namespace {

TEST(KindTables, CountsAndOrder) {
  EXPECT_EQ(BASE_TABS().size(), 4u);
  EXPECT_EQ(SPECIAL_TABS().size(), 14u);
  ASSERT_EQ(TAB_DEFS().size(), 18u);
  EXPECT_EQ(TAB_DEFS()[0].kind, "residents");
  EXPECT_EQ(TAB_DEFS()[4].kind, "committee_members");
  EXPECT_EQ(TAB_DEFS()[17].kind, "shinen_elderly");
  EXPECT_EQ(HUKOU_EXTRA_TABS().size(), 2u);
  EXPECT_EQ(VILLAGE_TABS().size(), 4u);
  ASSERT_EQ(CIVIL_TABS().size(), 8u);
  EXPECT_EQ(CIVIL_TABS().front().kind, "dibao_households");
  EXPECT_EQ(CIVIL_TABS().back().kind, "shinen_elderly");
  EXPECT_EQ(COL_LABELS().size(), 83u);
  EXPECT_EQ(COL_LABELS().front().first, "id");
  EXPECT_EQ(COL_LABELS().back().first, "care_info");
  EXPECT_EQ(HEAD_RELATION_OPTIONS().size(), 54u);
  EXPECT_EQ(HEAD_RELATION_OPTIONS().front(), "户主");
  EXPECT_EQ(HEAD_RELATION_OPTIONS()[51], "家属");
  EXPECT_EQ(HEAD_RELATION_OPTIONS().back(), "其他");
}

TEST(KindTables, EveryKindIsComplete) {
  std::set<std::string> keys;
  for (const KindDef& d : TAB_DEFS()) {
    EXPECT_TRUE(keys.insert(d.kind).second) << d.kind;
    EXPECT_FALSE(d.title.empty() || d.hint.empty() || d.add_label.empty() || d.columns.empty()) << d.kind;
    EXPECT_EQ(d.columns.front(), "id") << d.kind;
    EXPECT_NE(d.mode.empty(), d.pick.empty()) << d.kind << ": exactly one of mode and pick";
    EXPECT_EQ(d.extra_fields.empty(), !d.mode.empty()) << d.kind;
    EXPECT_EQ(find_kind_def(d.kind), &d);
  }
  EXPECT_EQ(find_kind_def("workbench"), nullptr);
  EXPECT_EQ(find_kind_def("finance_team")->team_type, "finance");
  EXPECT_EQ(find_kind_def("finance_team")->columns, find_kind_def("committee_members")->columns);
  EXPECT_EQ(find_kind_def("grid_workers")->columns[6], "grid_name");
  EXPECT_EQ(find_kind_def("houses")->mode, "house");
  EXPECT_EQ(find_kind_def("two_daughter_households")->pick, "household");
  EXPECT_EQ(find_kind_def("veterans")->extra_fields.size(), 9u);
  EXPECT_EQ(find_kind_def("party_members")->extra_fields[1].second, "状态(正式党员/预备党员/入党积极分子)");
}

TEST(KindTables, ColumnHeadings) {
  struct Case {
    const char* kind;
    const char* key;
    const char* heading;
  } cases[] = {
      {"only_children", "remark", "备注"},           // extra field before COL_LABELS (which lacks it)
      {"dibao_households", "id_card", "身份证"},     // extra-field label wins
      {"tekun_households", "phone", "手机"},
      {"residents", "id_card", "身份证号"},
      {"veterans", "phone", "手机号"},
      {"groups", "id", "编号"},
      {"groups", "code", "小组编号"},                // the kind's own heading before COL_LABELS
      {"groups", "name", "小组名称"},
      {"groups", "remark", "备注"},
      {"grid_workers", "grid_name", "负责网格"},
      {"households", "room_no", "门牌"},
      {"disabled_persons", "disability_level", "残疾等级(一级/二级有护理与生活补贴)"},
      {"veterans", "disability_level", "伤残等级"},
      {"residents", "special_tags", "专项身份"},
  };
  for (const Case& c : cases) EXPECT_EQ(column_heading(*find_kind_def(c.kind), c.key), c.heading) << c.kind << c.key;
  EXPECT_EQ(col_label("card_no"), "银行账号");
  EXPECT_EQ(col_label("bank_account"), "银行账号");
  EXPECT_EQ(col_label("nope"), "");
}

// Each list's headings come from its kind's own column table: no heading is
// a raw column key (nor any other plain English word) and none repeats
// within a list.
TEST(KindTables, EveryListHasReadableDistinctHeadings) {
  for (const KindDef& d : TAB_DEFS()) {
    std::set<std::string> seen;
    for (const std::string& key : d.columns) {
      const std::string heading = column_heading(d, key);
      const bool ascii_word = !heading.empty() && std::all_of(heading.begin(), heading.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_';
      });
      EXPECT_FALSE(ascii_word) << d.kind << ": column " << key << " is headed by the raw word " << heading;
      EXPECT_TRUE(seen.insert(heading).second) << d.kind << ": the heading " << heading << " repeats";
    }
  }
}

TEST(KindTables, MenusAndKindToMenu) {
  ASSERT_EQ(NAV_MENUS().size(), 8u);
  size_t items = 0;
  std::vector<std::string> ids;
  for (const NavMenu& m : NAV_MENUS()) {
    items += m.items.size();
    ids.push_back(m.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"office", "hukou", "cunqing", "civil", "assistant", "analytics", "system",
                                           "personal"}));
  EXPECT_EQ(items, 49u);
  EXPECT_EQ(KIND_TO_MENU().size(), 49u);  // no kind in two menus
  EXPECT_EQ(KIND_TO_MENU().at("_check_update"), "personal");
  EXPECT_EQ(KIND_TO_MENU().at("_password"), "personal");
  EXPECT_EQ(KIND_TO_MENU().at("party_members"), "hukou");
  EXPECT_EQ(KIND_TO_MENU().at("grids"), "cunqing");
  EXPECT_EQ(KIND_TO_MENU().at("security"), "system");

  const NavMenu& hukou = NAV_MENUS()[1];
  ASSERT_EQ(hukou.items.size(), 6u);
  EXPECT_EQ(hukou.items[4], (KeyLabel{"veterans", "军人"}));
  EXPECT_EQ(NAV_MENUS()[2].items.back(), (KeyLabel{"grids", "网格管理"}));
  const NavMenu& assistant = NAV_MENUS()[4];
  EXPECT_TRUE(assistant.card_home);
  ASSERT_EQ(assistant.feature_cards.size(), 7u);
  EXPECT_EQ(assistant.feature_cards[5].kind, "yibao_check");
  EXPECT_EQ(assistant.feature_cards[0].tone, "#E7F5F0");
  EXPECT_TRUE(NAV_MENUS()[6].admin_only);
  for (const NavMenu& m : NAV_MENUS()) EXPECT_EQ(m.admin_only, m.id == "system") << m.id;
}

TEST(KindTables, RolesAndPageTitles) {
  EXPECT_EQ(ROLE_LABELS().at("viewer"), "只读");
  EXPECT_EQ(ROLE_CHOICES()[1], (KeyLabel{"录入员", "staff"}));
  EXPECT_EQ(ROLE_EN().at("管理员"), "admin");
  EXPECT_EQ(PAGE_TITLES().size(), 29u);
  EXPECT_EQ(PAGE_TITLES().at("assistant_home").title, "禾邻助手");
  // Every page kind of the menus that is not a list kind has a title of its own.
  for (const auto& [kind, menu] : KIND_TO_MENU()) {
    if (!find_kind_def(kind) && kind[0] != '_') {
      EXPECT_TRUE(PAGE_TITLES().count(kind)) << kind;
    }
  }
}

}  // namespace
}  // namespace helin::client
