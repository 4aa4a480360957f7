// The rules the client's fixed vocabulary keeps, whatever its entries: every
// list kind is whole and opens its form, the groups and menus cover each kind
// once and every menu entry opens a page that exists, the team kinds and the
// party statuses are the server's, headings are readable and distinct, and
// no table repeats a key.
#include "client/app/kind_tables.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "api/register/team_roster.h"
#include "client/shell/main_page.h"
#include "client/shell/page_table.h"
#include "common/party_status.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

std::vector<std::string> kind_names_of(const std::vector<KindDef>& defs) {
  std::vector<std::string> out;
  for (const KindDef& d : defs) out.push_back(d.kind);
  return out;
}

TEST(KindTables, TheListsAreTheRegisterKindsThenTheRostersEachInOneGroup) {
  std::vector<std::string> both = kind_names_of(BASE_TABS());
  for (const std::string& k : kind_names_of(SPECIAL_TABS())) both.push_back(k);
  EXPECT_EQ(kind_names_of(TAB_DEFS()), both);
  // Each roster kind is in exactly one of the three groups, which keep the rosters' order.
  std::vector<std::string> grouped;
  for (const auto* group : {&HUKOU_EXTRA_TABS(), &VILLAGE_TABS(), &CIVIL_TABS()}) {
    ASSERT_FALSE(group->empty());
    for (const KindDef& d : *group) {
      EXPECT_EQ(d.group, group->front().group) << d.kind;
      grouped.push_back(d.kind);
    }
  }
  std::vector<std::string> rosters = kind_names_of(SPECIAL_TABS());
  std::vector<std::string> sorted_grouped = grouped;
  std::sort(rosters.begin(), rosters.end());
  std::sort(sorted_grouped.begin(), sorted_grouped.end());
  EXPECT_EQ(sorted_grouped, rosters);
  for (const auto* group : {&HUKOU_EXTRA_TABS(), &VILLAGE_TABS(), &CIVIL_TABS()}) {
    std::vector<std::string> in_roster_order;
    for (const KindDef& d : SPECIAL_TABS())
      if (d.group == group->front().group) in_roster_order.push_back(d.kind);
    EXPECT_EQ(kind_names_of(*group), in_roster_order);
  }
  // The register kinds belong to the household register's group.
  for (const KindDef& d : BASE_TABS()) EXPECT_EQ(d.group, HUKOU_EXTRA_TABS().front().group) << d.kind;
}

TEST(KindTables, EveryKindIsComplete) {
  std::set<std::string> keys;
  for (const KindDef& d : TAB_DEFS()) {
    EXPECT_TRUE(keys.insert(d.kind).second) << d.kind;
    EXPECT_FALSE(d.title.empty() || d.hint.empty() || d.add_label.empty() || d.columns.empty()) << d.kind;
    EXPECT_EQ(d.columns.front(), "id") << d.kind;
    EXPECT_EQ(std::set<std::string>(d.columns.begin(), d.columns.end()).size(), d.columns.size()) << d.kind;
    EXPECT_NE(d.mode.empty(), d.pick.empty()) << d.kind << ": exactly one of mode and pick";
    EXPECT_EQ(d.extra_fields.empty(), !d.mode.empty()) << d.kind;
    // A roster row is picked from the residents or the households.
    if (!d.pick.empty()) EXPECT_TRUE(d.pick == "resident" || d.pick == "household") << d.kind << ": " << d.pick;
    std::set<std::string> fields;
    for (const auto& [key, label] : d.extra_fields) {
      EXPECT_TRUE(fields.insert(key).second) << d.kind << ": the field " << key << " is asked twice";
      EXPECT_FALSE(label.empty()) << d.kind << ": " << key;
    }
    for (const auto& [key, heading] : d.headings) {
      EXPECT_NE(std::find(d.columns.begin(), d.columns.end(), key), d.columns.end())
          << d.kind << ": a heading for " << key << ", which is no column";
      EXPECT_FALSE(heading.empty()) << d.kind << ": " << key;
    }
    EXPECT_EQ(find_kind_def(d.kind), &d);
  }
  EXPECT_EQ(find_kind_def("workbench"), nullptr);
}

// The add button of every list opens a form: the main page serves each
// kind's mode, or its pick.
TEST(KindTables, EveryKindsAddButtonOpensAForm) {
  test::UserFolders folders;
  test::StartPageServer start_page;
  MainPage main(nullptr, Record{{"role", "admin"}});
  for (const KindDef& d : TAB_DEFS()) EXPECT_TRUE(main.has_form(d)) << d.kind;
}

// The team kinds are the page table's four, each of one of the server's team
// types, no type twice; the other kinds have none.
TEST(KindTables, TheTeamKindsCarryTheServersTeamTypes) {
  std::set<std::string> team_kinds(std::begin(TEAM_KINDS), std::end(TEAM_KINDS));
  std::set<std::string> types;
  for (const KindDef& d : TAB_DEFS()) {
    EXPECT_EQ(!d.team_type.empty(), team_kinds.count(d.kind) == 1) << d.kind;
    if (d.team_type.empty()) continue;
    EXPECT_TRUE(types.insert(d.team_type).second) << d.kind << ": " << d.team_type << " twice";
    EXPECT_TRUE(is_team_kind(d.kind)) << d.kind;
  }
  EXPECT_EQ(types, std::set<std::string>(TEAM_TYPES.begin(), TEAM_TYPES.end()));
}

// The party roster's status field names the statuses the server keeps.
TEST(KindTables, ThePartyStatusFieldNamesTheServersStatuses) {
  QStringList statuses;
  for (const std::string& s : PARTY_STATUSES) statuses << QString::fromStdString(s);
  const KindDef* party = find_kind_def("party_members");
  ASSERT_NE(party, nullptr);
  bool found = false;
  for (const auto& [key, label] : party->extra_fields) {
    if (key != "party_status") continue;
    found = true;
    const QRegularExpressionMatch m = QRegularExpression(R"(^.*\((.*)\)$)").match(QString::fromStdString(label));
    ASSERT_TRUE(m.hasMatch()) << label;
    EXPECT_EQ(m.captured(1).split('/'), statuses) << label;
  }
  EXPECT_TRUE(found);
}

TEST(KindTables, ColumnHeadingsTakeTheKindsOwnThenTheFieldsThenTheSharedOne) {
  KindDef d;
  d.kind = "probe";
  d.columns = {"id", "name", "phone", "id_card", "nobody_knows"};
  d.headings = {{"name", "小组名称"}};
  d.extra_fields = {{"name", "姓名(字段)"}, {"phone", "手机"}};
  EXPECT_EQ(column_heading(d, "name"), "小组名称");  // the kind's own heading first
  EXPECT_EQ(column_heading(d, "phone"), "手机");     // then the field's label
  EXPECT_EQ(column_heading(d, "id_card"), col_label("id_card"));
  EXPECT_FALSE(col_label("id_card").empty());
  EXPECT_EQ(column_heading(d, "nobody_knows"), "nobody_knows");  // else the key
  // The two keys of a bank account are headed alike.
  EXPECT_EQ(col_label("card_no"), col_label("bank_account"));
  EXPECT_EQ(col_label("nope"), "");
}

TEST(KindTables, TheSharedHeadingsHaveOneEntryAKeyAndNoneEmpty) {
  std::set<std::string> keys;
  for (const auto& [key, heading] : COL_LABELS()) {
    EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_FALSE(heading.empty()) << key;
    EXPECT_EQ(col_label(key), heading);
  }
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

// Every menu entry leads somewhere: a page of the page table, or one of the
// two actions the main page runs itself; no kind is in two menus.
TEST(KindTables, EveryMenuEntryOpensAPageThatExists) {
  std::set<std::string> ids;
  size_t items = 0;
  for (const NavMenu& m : NAV_MENUS()) {
    SCOPED_TRACE(m.id);
    EXPECT_TRUE(ids.insert(m.id).second);
    EXPECT_FALSE(m.title.empty());
    EXPECT_FALSE(m.items.empty());
    for (const auto& [kind, title] : m.items) {
      ++items;
      EXPECT_FALSE(title.empty()) << kind;
      EXPECT_EQ(KIND_TO_MENU().at(kind), m.id) << kind;
      if (kind[0] == '_') EXPECT_TRUE(kind == "_check_update" || kind == "_password") << kind;
      else EXPECT_NE(page_entry(kind, /*is_admin=*/true), nullptr) << kind << " has no page";
    }
    // A card home's cards open items of its own menu, each in a colour.
    EXPECT_EQ(m.card_home, !m.feature_cards.empty());
    for (const FeatureCard& card : m.feature_cards) {
      EXPECT_NE(std::find_if(m.items.begin(), m.items.end(), [&](const KeyLabel& i) { return i.first == card.kind; }),
                m.items.end())
          << card.kind;
      EXPECT_FALSE(card.title.empty() || card.desc.empty()) << card.kind;
      EXPECT_TRUE(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(QString::fromStdString(card.tone)).hasMatch())
          << card.kind << ": " << card.tone;
    }
    EXPECT_EQ(m.admin_only, m.id == "system");
  }
  EXPECT_EQ(KIND_TO_MENU().size(), items);  // no kind in two menus
  // Every list kind has its menu entry.
  for (const KindDef& d : TAB_DEFS()) EXPECT_EQ(KIND_TO_MENU().count(d.kind), 1u) << d.kind;
}

TEST(KindTables, RolesAndPageTitles) {
  // The three roles in their order, their labels both ways.
  std::vector<std::string> codes;
  for (const auto& [label, code] : ROLE_CHOICES()) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"admin", "staff", "viewer"}));
  EXPECT_EQ(ROLE_LABELS().size(), ROLE_CHOICES().size());
  for (const auto& [label, code] : ROLE_CHOICES()) {
    EXPECT_EQ(ROLE_LABELS().at(code), label);
    EXPECT_EQ(ROLE_EN().at(label), code);
  }
  EXPECT_EQ(ROLE_EN().size(), ROLE_CHOICES().size());
  // Every page kind of the menus that is not a list kind has a title of its
  // own, and a list kind has none there (its KindDef titles it).
  for (const auto& [kind, menu] : KIND_TO_MENU()) {
    if (!find_kind_def(kind) && kind[0] != '_') {
      EXPECT_TRUE(PAGE_TITLES().count(kind)) << kind;
    }
  }
  for (const auto& [kind, title] : PAGE_TITLES()) {
    EXPECT_EQ(find_kind_def(kind), nullptr) << kind;
    EXPECT_FALSE(title.title.empty() || title.hint.empty()) << kind;
  }
}

// The relation words: none twice, the head first, and the word the forms
// fall back on among them.
TEST(KindTables, TheRelationWordsStartAtTheHeadAndHoldTheFallback) {
  const auto& words = HEAD_RELATION_OPTIONS();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "户主");
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size());
  EXPECT_NE(std::find(words.begin(), words.end(), "家属"), words.end());
  for (const std::string& w : words) EXPECT_FALSE(w.empty());
}

}  // namespace
}  // namespace helin::client
