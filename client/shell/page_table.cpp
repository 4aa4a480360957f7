/*
 * Decides which pages and menus a user gets by narrowing the shared static tables. Lookups return
 * a pointer into the page table, while menus and the kind-to-menu map are filtered copies, so one
 * user's rights never alter the tables. hidden_for holds the finance and yibao rules for both
 * copies, keeping them in step.
 */
#include "client/shell/page_table.h"

namespace helin::client {

namespace {

bool hidden_for(const std::string& kind, bool clerk, bool yibao_on) {
  if (!clerk && (kind == "ledger" || kind == "reimburse")) return true;
  return !yibao_on && kind == "yibao_check";
}

}  // namespace

bool is_team_kind(const std::string& kind) {
  for (const char* k : TEAM_KINDS)
    if (kind == k) return true;
  return false;
}

const PageEntry* page_entry(const std::string& kind, bool is_admin) {
  const auto it = PAGE_TABLE().find(kind);
  // An admin-only page looks the same to other users as a kind that does not exist.
  if (it == PAGE_TABLE().end() || (it->second.admin_only && !is_admin)) return nullptr;
  return &it->second;
}

std::vector<NavMenu> user_menus(const MenuFilter& f) {
  std::vector<NavMenu> out;
  for (const NavMenu& source : NAV_MENUS()) {
    if (source.admin_only && !f.is_admin) continue;
    NavMenu m = source;
    m.feature_cards.clear();
    for (const FeatureCard& card : source.feature_cards)
      if (!hidden_for(card.kind, f.can_portal_finance, f.yibao_on) && f.available(card.kind))
        m.feature_cards.push_back(card);
    m.items.clear();
    for (const KeyLabel& item : source.items) {
      if (hidden_for(item.first, f.can_portal_finance, f.yibao_on)) continue;
      // The assistant home depends on its cards, so they must be filtered before the items; with
      // none left it goes too.
      if (item.first == "assistant_home" ? m.feature_cards.empty() : !f.available(item.first)) continue;
      m.items.push_back(item);
    }
    // A menu without items is dropped, even if it still has cards.
    if (!m.items.empty()) out.push_back(std::move(m));
  }
  return out;
}

std::map<std::string, std::string> user_kind_to_menu(bool can_portal_finance, bool yibao_on) {
  std::map<std::string, std::string> t = KIND_TO_MENU();
  // erase returns the next valid iterator, so the loop must not advance again after a removal.
  for (auto it = t.begin(); it != t.end();)
    it = hidden_for(it->first, can_portal_finance, yibao_on) ? t.erase(it) : std::next(it);
  return t;
}

}  // namespace helin::client
