// MainPage: the frame that fills the main window after a successful login:
// the user's role flags, the sidebar with the village brand and the menus
// this user sees, the top tab row of the open menu, the page title and hint,
// and the content area whose pages are built once, on first visit, and kept.
// show_kind is the one way to open a page. UI thread only. The class is
// declared here, for every page and module; it is defined by the program's
// assembly (client/start/), which alone sees them all.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/net/early_reply.h"
#include "client/net/json_util.h"
#include "client/app/kind_tables.h"
#include "client/shell/card_actions.h"

class QAbstractButton;
class QLabel;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace helin::client {

class ListPage;
class ListView;
class LocalServer;
class Page;
class Updater;

class MainPage : public QWidget {
  Q_OBJECT

 public:
  // `user`: the LoginUser record with `_must_change_password` and `_org`.
  // `yibao_on`: whether the medical-insurance check is part of this client.
  // `early`: the replies the sign-in asked for ahead of the first page (the
  // workbench), kept for it to take (take_early_reply).
  MainPage(QWidget* parent, Record user, bool yibao_on = false, EarlyReplies early = {});

  Record user;  // has_portal_pin turns true once a second PIN is saved
  const std::string role;  // "staff" when absent or empty
  const bool can_write;
  const bool is_admin;
  const bool can_portal_finance;
  bool has_portal_pin;  // true once a second PIN is saved
  const bool yibao_on;
  bool _portal_unlocked = false;
  Record org;
  // The team type of the team page on screen: set by show_kind before a
  // team page loads (and to "stationed" after a stationed cadre is added).
  std::string _load_team_type = "committee";

  // --- Registration: how pages, dialogs and action modules plug into the
  // shell without reaching into one another's widgets. Each call names an
  // `owner` (null: the main page itself); the entry is dropped when the owner
  // is destroyed, so the shell never calls into a page or dialog that is
  // gone. Registering a name or kind again replaces the earlier entry. The
  // lookups answer false (and do nothing) for what is not registered.
  // UI thread only.

  // A named action of the list pages' buttons and double clicks
  // (open_selected_dossier, export_kind, change_head_selected, ...). A list
  // page shows a button only for actions registered before it is built, so
  // action modules register right after the main page is made.
  using ListAction = std::function<void(ListView& page)>;
  void register_list_action(const std::string& name, QObject* owner, ListAction action);
  bool has_list_action(const std::string& name) const;
  bool run_list_action(const std::string& name, ListView& page) const;

  // The record form or picker a list's add button opens, registered under a
  // KindDef's `mode` ("resident", "household", "house", "group") or `pick`
  // ("resident", "household"); a kind is served by its mode, else its pick.
  using FormOpener = std::function<void(const KindDef& def)>;
  void register_form(const std::string& mode_or_pick, QObject* owner, FormOpener open);
  bool has_form(const KindDef& def) const;
  bool open_form(const KindDef& def) const;

  // The drill-down's way into a page: the page of `kind` writes the named
  // filters it knows ("flag", "life_status", "gender", "service_status",
  // "age_min", "status", ...) into its own controls and filter state and
  // passes over the others. It does not reload; reload() does.
  using FilterSetter = std::function<void(const Record& filters)>;
  void register_filter_setter(const std::string& kind, QObject* owner, FilterSetter set);
  bool apply_filters(const std::string& kind, const Record& filters) const;

  // Runs the loader of the page of `kind` again with its current filters
  // (after a save elsewhere, after a drill-down). Pages register it when
  // built, so a kind never shown reloads nothing.
  using Reloader = std::function<void()>;
  void register_reloader(const std::string& kind, QObject* owner, Reloader reload);
  bool reload(const std::string& kind) const;

  // The household dossier, registered by the module that shows it; opening
  // one without it does nothing (false).
  using DossierOpener = std::function<void(long long household_id)>;
  void register_dossier(QObject* owner, DossierOpener open);
  bool open_dossier(long long household_id) const;

  // --- The drill-down from a count to its list (drill_down.cpp) ---
  // _stat_goto: switches to `kind` (show_kind); 250 ms later hands `filters`
  // (flag, life_status, gender, age_min, age_max, death_from, death_to,
  // status, service_status, party_branch_id, party_status) to the kind's
  // filter setter and reloads the page. For party_members the filters go to
  // the party page 350 ms after that, and it reloads what they change. A
  // kind without a page, a setter or a reloader is passed over silently.
  void _stat_goto(const std::string& kind, const Record& filters = Record::object());
  // _wb_open_todo: the to-do jump of a TodoItem (`goto`, `ref_id`, `type`):
  // households with a ref_id open the households page and, 300 ms later,
  // that household's dossier; another goto opens its page; without one the
  // to-do centre opens.
  void _wb_open_todo(const Record& item);

  // A villager-group filter: handed the full choice list ("全部小组",
  // "未分组", then "{id} · {name}" per group) by every refresh.
  using GroupChoices = std::function<void(const QStringList& choices)>;
  void register_group_filter(QObject* owner, GroupChoices receive);
  // Fetches GET /api/groups/options on a worker and hands the choices to
  // every registered group filter; nothing when there is none. Failures are
  // quiet. Called after a villager group is created, edited or deleted. The
  // newest fetch wins: an older one's answer that comes later is dropped.
  void _refresh_group_filter_options();

  // The buttons of the household dossier's and the resident card's rows
  // that hand over to other dialogs (add_visit_dialog, change_head_dialog,
  // upload_attachment_dialog, preview_attachment, add_benefit_dialog,
  // family_link_dialog, ...): each window keeps its buttons in a fixed
  // order and shows one only while its action is registered, so a module
  // adds its button with one registration.
  struct WindowTarget {
    std::int64_t rid = 0;         // the person (card) or the member (dossier), 0 when none
    std::int64_t hid = 0;         // the household, 0 when none
    Record record;                // the household record (dossier) or the person (card)
    Record members = Record::array();  // the household's living members
    Record extras;                // what the button is about (an attachment, a link, roster rows)
    QWidget* win = nullptr;       // the window to refresh or close
    QAbstractButton* button = nullptr;  // the button clicked, disabled while a call it started runs; may be null
  };
  using WindowAction = std::function<void(const WindowTarget& target)>;
  void register_window_action(const std::string& name, QObject* owner, WindowAction action);
  bool has_window_action(const std::string& name) const;
  bool run_window_action(const std::string& name, const WindowTarget& target) const;

  // What the person cards' buttons do: each module registers the actions it
  // owns (the set members of `actions` replace earlier ones; the flags are
  // the main page's own and are ignored). They live as long as the main page.
  void register_card_actions(const CardActions& actions);
  // The registered actions with this user's can_write and yibao_enabled.
  const CardActions& card_actions() const { return card_actions_; }

  // The second-PIN gate of the ledger and reimbursement pages: true when the
  // user may go in. Without one those pages stay closed.
  void register_portal_gate(QObject* owner, std::function<bool()> gate);

  // A check for a newer client (the update dialogs are the updater's): loud
  // from the personal menu's "检查更新" and the changelog page, quiet 20 s
  // after this page opens (timer "quiet_update_timer").
  void check_for_updates(bool quiet);
  Updater& updater() const { return *updater_; }

  // The in-process server and the data folder's encrypted files, as pages
  // see them (client/shell/local_server.h): the program's own, which the
  // main page's implementation hands over.
  LocalServer& local_server() const { return *local_server_; }

  // The menus this user sees, in sidebar order.
  const std::vector<NavMenu>& menus() const { return menus_; }
  const std::string& current_kind() const { return current_kind_; }
  const std::string& current_menu() const { return current_menu_; }
  // The built page of `kind`; null when never built. For the shell and the
  // tests: pages reach one another only through the calls above.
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
  // 600 ms after a sign-in with the weak initial password: "安全提示", and
  // the password dialog on "是".
  void _warn_weak_password();
  // The reply to GET `path` that the sign-in asked for ahead, handed over
  // once: a page's first load takes it instead of asking again; null when
  // there is none or it was taken.
  std::shared_ptr<EarlyReply> take_early_reply(const std::string& path);
  // Builds the kind's page on its first visit; false when it has none.
  bool _ensure_page(const std::string& kind);
  // Gates, title and hint, the page (built once), the menu, then its loader.
  void show_kind(const std::string& kind);

 private:
  void _build_sidebar(QWidget* sidebar);
  void _build_content(QWidget* column);
  const NavMenu* menu(const std::string& id) const;

  // Entries by name or kind, each with the object whose life bounds it.
  template <class Fn>
  struct Registered {
    QPointer<QObject> owner;
    Fn fn;
  };
  template <class Fn>
  using Registry = std::map<std::string, Registered<Fn>>;
  template <class Fn>
  void add(Registry<Fn>& registry, const std::string& key, QObject* owner, Fn fn);
  // The live entry of `key`; null when none or its owner is gone.
  template <class Fn>
  static const Fn* live(const Registry<Fn>& registry, const std::string& key);

  Registry<ListAction> list_actions_;
  Registry<WindowAction> window_actions_;
  Registry<FormOpener> forms_;
  Registry<FilterSetter> filter_setters_;
  Registry<Reloader> reloaders_;
  Registered<DossierOpener> dossier_;
  std::vector<Registered<GroupChoices>> group_filters_;
  int group_choices_seq_ = 0;  // the newest group-choices fetch
  Registered<std::function<bool()>> portal_gate_;
  CardActions card_actions_;
  Updater* updater_ = nullptr;
  LocalServer* local_server_ = nullptr;
  EarlyReplies early_replies_;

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
