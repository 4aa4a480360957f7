// The client's fixed vocabulary: the eighteen list kinds (KindDef tables), the
// eight sidebar menus, the column headings, the role names and the words for
// a member's relation to the household head. Built once on first use, never
// changed, shared read-only by every page and never sent to the server.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace helin::client {

using KeyLabel = std::pair<std::string, std::string>;

// One list kind. `mode` is set for the register kinds (the record form the
// add button opens); `pick` and `extra_fields` for the roster kinds (what the
// add button picks first, then the fields asked after the pick); `team_type`
// for the four village-team kinds. `headings` are the kind's own headings for
// columns whose shared heading would mislead in this list (a group's name is
// no person's 姓名) or that have none.
struct KindDef {
  std::string kind, title, group;
  std::vector<std::string> columns;
  std::string add_label, hint;
  std::string mode;
  std::string pick;
  std::vector<KeyLabel> extra_fields;
  std::string team_type;
  std::vector<KeyLabel> headings;
};

// The register kinds (residents, households, houses, groups).
const std::vector<KindDef>& BASE_TABS();
// The fourteen roster kinds, in menu order.
const std::vector<KindDef>& SPECIAL_TABS();
// BASE_TABS followed by SPECIAL_TABS (18 entries).
const std::vector<KindDef>& TAB_DEFS();
// The roster kinds of the groups "户籍信息", "村情管理" and "民政救助".
const std::vector<KindDef>& HUKOU_EXTRA_TABS();
const std::vector<KindDef>& VILLAGE_TABS();
const std::vector<KindDef>& CIVIL_TABS();
// The TAB_DEFS entry of `kind`; nullptr when the kind is none of them.
const KindDef* find_kind_def(const std::string& kind);

struct FeatureCard {
  std::string kind, title, desc, tone;
};

struct NavMenu {
  std::string id, title;
  std::vector<KeyLabel> items;  // (kind, title): the menu's top tab row
  bool admin_only = false;
  bool card_home = false;
  std::vector<FeatureCard> feature_cards;
};

// The eight primary menus in sidebar order (49 items in all).
const std::vector<NavMenu>& NAV_MENUS();
// Every item kind of every menu -> its menu id (action keys included).
const std::map<std::string, std::string>& KIND_TO_MENU();

// Column key -> heading, 83 keys in their documented order.
const std::vector<KeyLabel>& COL_LABELS();
// The COL_LABELS heading of `key`; empty when there is none.
std::string col_label(const std::string& key);
// A list column's heading: the kind's own heading of that key, else its
// extra-field label, else its COL_LABELS heading, else the key itself. Every
// column of every TAB_DEFS kind has a heading that is no raw key, and no
// heading repeats within a kind.
std::string column_heading(const KindDef& def, const std::string& key);

// Title and hint of a page kind that is not a TAB_DEFS kind.
struct PageTitle {
  std::string title, hint;
};
const std::map<std::string, PageTitle>& PAGE_TITLES();

// admin "管理员", staff "录入员", viewer "只读".
const std::map<std::string, std::string>& ROLE_LABELS();
// (label, code) in the order admin, staff, viewer.
const std::vector<KeyLabel>& ROLE_CHOICES();
// label -> code.
const std::map<std::string, std::string>& ROLE_EN();

// The 54 relation words, "户主" first; "家属" is the vocabulary's fallback.
const std::vector<std::string>& HEAD_RELATION_OPTIONS();

}  // namespace helin::client
