// MainPage: the frame that fills the main window after a successful login:
// the user's role flags, the sidebar with the village brand and the menus
// this user sees, the top tab row of the open menu, the page title and hint,
// and the content area whose pages are built once, on first visit, and kept.
// show_kind is the one way to open a page. UI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/kind_tables.h"
#include "client/widgets/person_card.h"

class QLabel;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace helin::client {

class ListPage;
class Page;

class MainPage : public QWidget {
  Q_OBJECT

 public:
  // `user`: the LoginUser record with `_must_change_password` and `_org`.
  // `yibao_on`: whether the medical-insurance check is part of this client.
  MainPage(QWidget* parent, Record user, bool yibao_on = false);

  const Record user;
  const std::string role;  // "staff" when absent or empty
  const bool can_write;
  const bool is_admin;
  const bool can_portal_finance;
  const bool has_portal_pin;
  const bool yibao_on;
  bool _portal_unlocked = false;
  Record org;

  // Actions of the list pages by name (open_selected_dossier, export_kind,
  // ...) and the record forms and pickers by mode or pick ("resident",
  // "household", "house", "group"); the pages that own them register them.
  // A list button or add button whose action is missing is not shown.
  std::map<std::string, std::function<void(ListPage&)>> list_actions;
  std::map<std::string, std::function<void(const KindDef&)>> forms;
  // The second-PIN gate of the ledger and reimbursement pages; absent: closed.
  std::function<bool()> ensure_portal_unlocked;
  // What the person cards' buttons do.
  CardActions card_actions;

  // The menus this user sees, in sidebar order.
  const std::vector<NavMenu>& menus() const { return menus_; }
  const std::string& current_kind() const { return current_kind_; }
  const std::string& current_menu() const { return current_menu_; }
  // The built page of `kind`; null when never built.
  Page* page(const std::string& kind) const;
  ListPage* list_page(const std::string& kind) const;
  QLabel* title_label() const { return title_; }
  QLabel* hint_label() const { return hint_; }
  // Top-tab buttons of the open menu, by kind.
  const std::map<std::string, QPushButton*>& top_tab_btns() const { return top_tab_btns_; }
  const std::map<std::string, QPushButton*>& nav_btns() const { return nav_btns_; }

  void _apply_org_brand(const Record* org_record = nullptr);
  void _copy_lan_share();
  void select_menu(const std::string& menu_id);
  void _highlight_primary(const std::string& menu_id);
  void _rebuild_top_tabs(const std::string& menu_id, const std::string& active_kind);
  void _top_tab_click(const std::string& kind);
  // Builds the kind's page on its first visit; false when it has none.
  bool _ensure_page(const std::string& kind);
  // Gates, title and hint, the page (built once), the menu, then its loader.
  void show_kind(const std::string& kind);

 private:
  void _build_sidebar(QWidget* sidebar);
  void _build_content(QWidget* column);
  const NavMenu* menu(const std::string& id) const;

  std::vector<NavMenu> menus_;
  std::map<std::string, std::string> kind_to_menu_;
  std::map<std::string, std::string> menu_last_kind_;
  std::map<std::string, Page*> pages_;
  std::map<std::string, QPushButton*> nav_btns_, top_tab_btns_;
  std::string current_kind_ = "workbench", current_menu_ = "office";
  QLabel* brand_title_ = nullptr;
  QLabel* brand_subtitle_ = nullptr;
  QHBoxLayout* tab_row_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  QStackedWidget* body_ = nullptr;
};

}  // namespace helin::client
