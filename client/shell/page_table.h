// The main page's page table (which kinds have a page in this client and how
// each is built) and the menus a user sees.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/app/kind_tables.h"

class QWidget;

namespace helin::client {

class MainPage;
class Page;

// The kinds of the four village team rosters.
inline constexpr const char* TEAM_KINDS[] = {"committee_members", "stationed_cadres", "finance_team", "grid_workers"};
bool is_team_kind(const std::string& kind);

struct PageEntry {
  // Builds the page into a new frame under `parent`.
  std::function<Page*(MainPage& main, QWidget* parent)> build;
  bool admin_only = false;   // consulted for administrators only
  bool transparent = false;  // a transparent page instead of a panel
  int radius = 18;           // panel corner radius: 18 or 20, the sheet's two panel looks
};

// kind -> how its page is built. The generic list kinds and the assistant
// home; other pages join the table as they are written, and a kind without
// an entry has no menu item and no card. Built by the program's assembly
// (client/start/page_builders.cpp), which alone includes the pages.
const std::map<std::string, PageEntry>& PAGE_TABLE();

// The entry of `kind` for this user; null when the kind has no page for them.
const PageEntry* page_entry(const std::string& kind, bool is_admin);

struct MenuFilter {
  bool is_admin = false;
  bool can_portal_finance = false;
  bool yibao_on = false;
  // Whether an item kind leads anywhere in this client (a page or an action).
  std::function<bool(const std::string& kind)> available;
};

// NAV_MENUS as this user sees them, each a copy: the administrator menu only
// for administrators; ledger and reimburse only for reimbursement clerks;
// yibao_check only with the feature on; items and cards without a page left
// out; the assistant home kept only while it has a card; empty menus dropped.
std::vector<NavMenu> user_menus(const MenuFilter& filter);
// KIND_TO_MENU without ledger and reimburse for non-clerks and without
// yibao_check when the feature is off.
std::map<std::string, std::string> user_kind_to_menu(bool can_portal_finance, bool yibao_on);

}  // namespace helin::client
