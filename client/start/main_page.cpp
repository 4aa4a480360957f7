/*
 * Builds the window content for a signed-in user (menu sidebar, tab row, heading and a stack of
 * pages) and switches between the pages. Clicks arrive through select_menu or _top_tab_click and
 * end in show_kind, which checks access, has _ensure_page build the page on first use, redraws the
 * tabs and calls the page's load. Other modules plug in by registering callbacks under a key
 * together with an owner object; the has, run and open methods find them through live, which
 * passes over entries whose owner is gone. Menus and access flags are worked out in the
 * constructor and steer everything after it.
 */
#include "client/shell/main_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/dialogs/password_dialog.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/pages/list_page.h"
#include "client/pages/workbench_page.h"
#include "client/shell/list_rows.h"
#include "client/shell/message_box.h"
#include "client/shell/page.h"
#include "client/shell/page_table.h"
#include "client/shell/portal_gate.h"
#include "client/shell/widget_kit.h"
#include "client/start/in_process_server.h"
#include "client/start/list_actions.h"
#include "client/update/update_dialogs.h"
#include "client/yibao/yibao_check_page.h"

namespace helin::client {

namespace {

// An empty role counts as staff, which makes can_write true and is_admin false in the constructor.
std::string role_of(const Record& user) {
  const std::string role = text_at(user, "role");
  return role.empty() ? "staff" : role;
}

// The number 1, true and the text "1" give true; 0, false and "0.0" give false. Text that
// std::stod cannot read, an empty string included, throws and is caught as false, and null, arrays
// and objects fall through to false.
bool number_not_zero(const Record& value) {
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    try {
      return std::stod(value.get<std::string>()) != 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

// Trimming makes a text of blanks count as empty, so the fallbacks in _apply_org_brand apply to it
// as well.
QString trimmed_at(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)).trimmed(); }

}  // namespace

// user_record is moved into user, so the later initialisers read the member and not the parameter.
// Members are initialised in the order the class declares them, whatever the order here: user has
// to be declared before role, and role before can_write and is_admin.
MainPage::MainPage(QWidget* parent, Record user_record, bool yibao, EarlyReplies early)
    : QWidget(parent),
      user(std::move(user_record)),
      role(role_of(user)),
      can_write(role != "viewer"),
      is_admin(role == "admin"),
      can_portal_finance(number_not_zero(user.value("is_reimburse_clerk", Record()))),
      has_portal_pin(truthy(user.value("has_portal_pin", Record()))),
      yibao_on(yibao),
      org(user.contains("_org") && user["_org"].is_object() ? user["_org"] : Record::object()),
      local_server_(&in_process_server()),
      early_replies_(std::move(early)) {
  setObjectName("MainPage");
  card_actions_.can_write = can_write;
  card_actions_.yibao_enabled = yibao_on;
  MenuFilter filter;
  filter.is_admin = is_admin;
  filter.can_portal_finance = can_portal_finance;
  filter.yibao_on = yibao_on;
  // The action items of the personal menu open dialogs, not pages.
  filter.available = [this](const std::string& kind) {
    return kind == "_check_update" || kind == "_password" || page_entry(kind, is_admin) != nullptr;
  };
  // The filter must be complete by now, and menus_ filled before _build_sidebar, which makes one
  // button per menu. An item whose kind has neither a dialog nor a page entry is reported as not
  // available.
  menus_ = user_menus(filter);
  kind_to_menu_ = user_kind_to_menu(can_portal_finance, yibao_on);

  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  auto* sidebar = new QFrame(this);
  sidebar->setObjectName("Sidebar");
  sidebar->setFixedWidth(176);
  columns->addWidget(sidebar);
  auto* column = new QWidget(this);
  column->setObjectName("ContentColumn");
  column->setAttribute(Qt::WA_StyledBackground);
  columns->addWidget(column, 1);
  _build_sidebar(sidebar);
  _build_content(column);
  // check_for_updates uses updater_ without a null test, so it is created before the timer below
  // and before any click can be handled.
  updater_ = new Updater(*this);
  register_list_actions(*this);
  install_portal_gate(*this);
  // Deferred past the rest of the constructor, and placed after the two registrations, so the
  // first page finds the actions and the portal gate in place.
  defer_guarded(this, 1, [this] { show_kind("workbench"); });
  // Fires once, 20 seconds after construction, with quiet set to true. The timer is a child of
  // this page, so it cannot fire after the page is destroyed.
  auto* quiet_update = new QTimer(this);
  quiet_update->setObjectName("quiet_update_timer");
  quiet_update->setSingleShot(true);
  quiet_update->setInterval(20000);
  connect(quiet_update, &QTimer::timeout, this, [this] { check_for_updates(true); });
  quiet_update->start();
  if (truthy(user.value("_must_change_password", Record())))
    defer_guarded(this, 600, [this] { _warn_weak_password(); });
}

void MainPage::_warn_weak_password() {
  // The initial password itself is never shown: it is a secret of the server's settings.
  if (ask_yes_no(this, "安全提示", "当前仍在使用默认弱密码，是否立即修改？")) change_password_dialog(*this);
}

// Needs menus_ and fills nav_btns_, which _highlight_primary uses later. The stretch after the
// menu buttons pushes the remaining buttons to the bottom edge.
void MainPage::_build_sidebar(QWidget* sidebar) {
  auto* box = new QVBoxLayout(sidebar);
  box->setContentsMargins(12, 18, 12, 12);
  box->setSpacing(6);
  box->addWidget(plain_label(sidebar, "数字乡村", _font(11, "bold"), "accent_glow"));
  brand_title_ = plain_label(sidebar, "", _display(16), "brand");
  wrap_label_to_layout(brand_title_);
  box->addWidget(brand_title_);
  brand_subtitle_ = plain_label(sidebar, "", _font(10), "side_muted");
  wrap_label_to_layout(brand_subtitle_);
  box->addWidget(brand_subtitle_);
  auto* bar = new QFrame(sidebar);
  bar->setFixedSize(40, 2);
  bar->setProperty("accentBar", true);
  box->addWidget(bar);
  box->addSpacing(12);
  for (const NavMenu& m : menus_) {
    auto* b = bar_button(sidebar, QString::fromStdString(m.title), BarSize::fit_text(0, 44).kind_corners().text(14),
                         nullptr);
    b->setProperty("nav", true);
    // The click handler holds its own copy of the id, so it does not depend on the menu object the
    // loop variable refers to.
    const std::string id = m.id;
    connect(b, &QPushButton::clicked, this, [this, id] { select_menu(id); });
    nav_btns_[m.id] = b;
    box->addWidget(b);
  }
  box->addStretch(1);
  // Only administrators get this button; the same dialog can also be reached through a "_password"
  // tab, which _top_tab_click handles.
  if (is_admin) {
    auto* password =
        bar_button(sidebar, "修改密码", BarSize::fit_text(0, 30).text(11), nullptr, "SidebarPasswordButton");
    connect(password, &QPushButton::clicked, this, [this] { change_password_dialog(*this); });
    box->addWidget(password);
  }
  auto* share = bar_button(sidebar, "复制手机地址", BarSize::fit_text(0, 30).text(11), nullptr, "ShareButton");
  connect(share, &QPushButton::clicked, this, &MainPage::_copy_lan_share);
  box->addWidget(share);
  // Comes last because it writes into the two brand labels, created empty above. No page exists at
  // this point, so its workbench step does nothing on this first call.
  _apply_org_brand();
}

// Creates the parts that show_kind later changes: tab_row_, title_, hint_ and body_. The pages are
// built as children of body_, so Qt's parent ownership destroys them with it.
void MainPage::_build_content(QWidget* column) {
  auto* box = new QVBoxLayout(column);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* topbar = new QFrame(column);
  topbar->setObjectName("TopBar");
  tab_row_ = new QHBoxLayout(topbar);
  tab_row_->setContentsMargins(20, 12, 20, 12);
  tab_row_->setSpacing(8);
  // This stretch must stay the last item of the row. _rebuild_top_tabs inserts its buttons from
  // index 0, in front of it, which keeps the tabs at the left.
  tab_row_->addStretch(1);
  topbar->setMinimumHeight(60);
  box->addWidget(topbar);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(24, 16, 24, 12);
  header->setSpacing(10);
  auto* accent = new QFrame(column);
  accent->setFixedSize(4, 28);
  accent->setProperty("accentBar", true);
  header->addWidget(accent);
  title_ = plain_label(column, "工作台", _display(26), "ink");
  header->addWidget(title_);
  hint_ = plain_label(column, "", _font(12), "muted");
  header->addWidget(hint_, 1, Qt::AlignBottom);
  box->addLayout(header);

  auto* body_host = new QWidget(column);
  auto* body_box = new QVBoxLayout(body_host);
  body_box->setContentsMargins(24, 0, 24, 20);
  body_ = new QStackedWidget(body_host);
  body_box->addWidget(body_);
  box->addWidget(body_host, 1);
}

// Called with null it redraws from the org already held; called with a record it replaces org
// first. The title falls back from display_title to village_name to the program name. For example,
// a blank display_title with village_name "东村" gives the brand "东村" and the window title "东村 ·
// 禾邻系统", while the program name on its own is not doubled.
void MainPage::_apply_org_brand(const Record* org_record) {
  if (org_record) org = *org_record;
  if (!org.is_object()) org = Record::object();
  QString title = trimmed_at(org, "display_title");
  if (title.isEmpty()) title = trimmed_at(org, "village_name");
  if (title.isEmpty()) title = "禾邻系统";
  QString subtitle = trimmed_at(org, "subtitle");
  if (subtitle.isEmpty()) subtitle = "数字乡村 · 智治";
  brand_title_->setText(title);
  brand_subtitle_->setText(subtitle);
  if (QWidget* top = window()) top->setWindowTitle(title == "禾邻系统" ? title : title + " · 禾邻系统");
  // The workbench shows the village introduction; a page built later reads `org` itself.
  if (auto* workbench = dynamic_cast<WorkbenchPage*>(page("workbench"))) workbench->_update_wb_intro();
}

// The address is fetched before the clipboard is touched, so if that call throws, the user sees
// the error and the clipboard keeps its old content.
void MainPage::_copy_lan_share() {
  try {
    const QString address = QString::fromStdString(local_server().primary_lan_api());
    QGuiApplication::clipboard()->setText(address);
    show_info(this, "分享地址",
              "已复制：\n" + address + "\n\n手机或其他电脑连同一 WiFi，服务地址填此地址即可共用本机数据。");
  } catch (const std::exception& e) {
    show_error(this, "失败", failure_words(e));
  }
}

// Returns null for an unknown id, the empty one included. The pointer leads into menus_, so it
// holds only as long as that container is left unchanged.
const NavMenu* MainPage::menu(const std::string& id) const {
  for (const NavMenu& m : menus_)
    if (m.id == id) return &m;
  return nullptr;
}

// Chooses the page a menu opens on: its card home if it has one, otherwise the page last shown
// under it, otherwise its first item. An unknown or empty menu is ignored, which also makes
// items.front() valid below.
void MainPage::select_menu(const std::string& menu_id) {
  const NavMenu* m = menu(menu_id);
  if (!m || m->items.empty()) return;
  auto has_item = [m](const std::string& kind) {
    for (const auto& item : m->items)
      if (item.first == kind) return true;
    return false;
  };
  if (m->card_home && has_item("assistant_home")) {
    show_kind("assistant_home");
    return;
  }
  // The remembered kind is checked against the items because show_kind files a kind that has no
  // menu of its own under the menu current at the time. Such a kind is not among the items, and
  // the first item is used instead.
  const auto last = menu_last_kind_.find(menu_id);
  show_kind(last != menu_last_kind_.end() && has_item(last->second) ? last->second : m->items.front().first);
}

// Visits every button, so the one active before is switched off in the same pass.
void MainPage::_highlight_primary(const std::string& menu_id) {
  for (const auto& [id, button] : nav_btns_) set_look(button, "active", id == menu_id);
}

void MainPage::_rebuild_top_tabs(const std::string& menu_id, const std::string& active_kind) {
  // Out of the row at once: the row would otherwise hold the old tabs beside
  // the new ones until the deferred delete, and the window would widen to fit
  // both. Deferred, because the clicked tab may be among them.
  for (auto& [kind, button] : top_tab_btns_) {
    tab_row_->removeWidget(button);
    button->hide();
    button->deleteLater();
  }
  // The buttons are about to be deleted, so no pointer to them may stay in the map. This also
  // covers the two early returns below, which leave the row empty.
  top_tab_btns_.clear();
  const NavMenu* m = menu(menu_id);
  if (!m) return;
  if (m->card_home && active_kind == "assistant_home") return;
  // Counts the insert position, so the back button, if there is one, comes first and the tabs
  // follow in menu order.
  int at = 0;
  if (m->card_home) {
    auto* back = bar_button(tab_row_->parentWidget(), "← 功能中心", BarSize::fit_text(0, 34).kind_corners(), "ink",
                            "BackToHome");
    connect(back, &QPushButton::clicked, this, [this] { show_kind("assistant_home"); });
    tab_row_->insertWidget(at++, back);
    top_tab_btns_["assistant_home"] = back;
  }
  for (const auto& [kind, title] : m->items) {
    // The back button above already stands for this item.
    if (m->card_home && kind == "assistant_home") continue;
    auto* b = bar_button(tab_row_->parentWidget(), QString::fromStdString(title),
                         BarSize::fit_text(0, 36).kind_corners().text(13), nullptr);
    b->setProperty("tab", true);
    b->setProperty("active", kind == active_kind);
    const std::string k = kind;
    connect(b, &QPushButton::clicked, this, [this, k] { _top_tab_click(k); });
    tab_row_->insertWidget(at++, b);
    top_tab_btns_[kind] = b;
  }
}

// --- registration ---

template <class Fn>
void MainPage::add(Registry<Fn>& registry, const std::string& key, QObject* owner, Fn fn) {
  // A second registration under a key replaces the first. A null owner stands for the main page
  // itself, so such an entry lives as long as the page does.
  registry[key] = Registered<Fn>{owner ? owner : this, std::move(fn)};
}

template <class Fn>
const Fn* MainPage::live(const Registry<Fn>& registry, const std::string& key) {
  // A missing key, a vanished owner and an empty callback all give null, so callers need a single
  // test. The pointer leads into the registry and may go stale once its entry is replaced.
  const auto it = registry.find(key);
  if (it == registry.end() || !it->second.owner || !it->second.fn) return nullptr;
  return &it->second.fn;
}

void MainPage::register_list_action(const std::string& name, QObject* owner, ListAction action) {
  add(list_actions_, name, owner, std::move(action));
}

bool MainPage::has_list_action(const std::string& name) const { return live(list_actions_, name) != nullptr; }

// Returns false when nothing usable is registered under the name, and true once the action has
// been called; the action's own outcome is not reported.
bool MainPage::run_list_action(const std::string& name, ListView& page) const {
  const ListAction* action = live(list_actions_, name);
  if (!action) return false;
  // Called through a copy: an action may register anew and replace its own entry.
  const ListAction run = *action;
  run(page);
  return true;
}

void MainPage::register_window_action(const std::string& name, QObject* owner, WindowAction action) {
  add(window_actions_, name, owner, std::move(action));
}

bool MainPage::has_window_action(const std::string& name) const { return live(window_actions_, name) != nullptr; }

bool MainPage::run_window_action(const std::string& name, const WindowTarget& target) const {
  const WindowAction* action = live(window_actions_, name);
  if (!action) return false;
  // Copied for the same reason as in run_list_action; open_form, apply_filters and reload do
  // likewise.
  const WindowAction run = *action;
  run(target);
  return true;
}

void MainPage::register_form(const std::string& mode_or_pick, QObject* owner, FormOpener open) {
  add(forms_, mode_or_pick, owner, std::move(open));
}

// The key is the kind's mode, or its pick when the mode is empty. open_form works it out in the
// same way, and register_form must have been given that same text.
bool MainPage::has_form(const KindDef& def) const {
  return live(forms_, def.mode.empty() ? def.pick : def.mode) != nullptr;
}

bool MainPage::open_form(const KindDef& def) const {
  const FormOpener* open = live(forms_, def.mode.empty() ? def.pick : def.mode);
  if (!open) return false;
  const FormOpener run = *open;
  run(def);
  return true;
}

void MainPage::register_filter_setter(const std::string& kind, QObject* owner, FilterSetter set) {
  add(filter_setters_, kind, owner, std::move(set));
}

bool MainPage::apply_filters(const std::string& kind, const Record& filters) const {
  const FilterSetter* set = live(filter_setters_, kind);
  if (!set) return false;
  const FilterSetter run = *set;
  run(filters);
  return true;
}

void MainPage::register_reloader(const std::string& kind, QObject* owner, Reloader reload) {
  add(reloaders_, kind, owner, std::move(reload));
}

bool MainPage::reload(const std::string& kind) const {
  const Reloader* reload = live(reloaders_, kind);
  if (!reload) return false;
  const Reloader run = *reload;
  run();
  return true;
}

// Appends rather than replacing, because every live receiver gets the choices. An owner that
// registers twice is therefore called twice.
void MainPage::register_group_filter(QObject* owner, GroupChoices receive) {
  group_filters_.push_back({owner ? owner : this, std::move(receive)});
}

void MainPage::_refresh_group_filter_options() {
  // Entries of destroyed owners are dropped here, and with none left no request is sent.
  std::erase_if(group_filters_, [](const Registered<GroupChoices>& r) { return !r.owner; });
  if (group_filters_.empty()) return;
  // The number identifies this request. If request 5 is followed by request 6, the counter stands
  // at 6, so the answer to 5 is dropped whenever it arrives.
  const int seq = ++group_choices_seq_;
  run_in_worker(
      this, [] { return api().get("/api/groups/options"); },
      [this, seq](Record reply) {
        // Fetches overlap (each list page asks once built, a group's change
        // asks again) and their answers may come in any order: a stale one
        // last would take back a group just added.
        if (seq != group_choices_seq_) return;
        QStringList choices;
        for (const std::string& c : group_filter_choices(reply)) choices << QString::fromStdString(c);
        const auto receivers = group_filters_;  // a receiver may register anew
        // The owner is tested again for each call, since it may have gone during the fetch or
        // through an earlier receiver's call.
        for (const auto& r : receivers)
          if (r.owner && r.fn) r.fn(choices);
      },
      nullptr);
}

// Merges instead of overwriting: a callback left empty in the argument keeps the one already held,
// so several modules can each supply a part. The flags can_write and yibao_enabled are not taken
// from the argument.
void MainPage::register_card_actions(const CardActions& actions) {
  auto take = [](auto& into, const auto& from) {
    if (from) into = from;
  };
  take(card_actions_.open_card, actions.open_card);
  take(card_actions_.yibao_detail, actions.yibao_detail);
  take(card_actions_.revive, actions.revive);
  take(card_actions_.bind_party, actions.bind_party);
  take(card_actions_.edit, actions.edit);
}

// There is a single gate; registering another replaces it.
void MainPage::register_portal_gate(QObject* owner, std::function<bool()> gate) {
  portal_gate_ = {owner ? owner : this, std::move(gate)};
}

// --- navigation ---

void MainPage::_top_tab_click(const std::string& kind) {
  // The two dialog kinds bypass show_kind, so the heading, the tabs and current_kind_ stay those
  // of the page on screen.
  if (kind == "_check_update") check_for_updates(false);
  else if (kind == "_password") change_password_dialog(*this);
  else show_kind(kind);
}

void MainPage::check_for_updates(bool quiet) { updater_->check_for_updates(quiet); }

// Finds only pages that are already built and never builds one, so callers must expect null.
Page* MainPage::page(const std::string& kind) const {
  const auto it = pages_.find(kind);
  return it == pages_.end() ? nullptr : it->second;
}

// Null both when the page has not been built and when it is of another class.
ListPage* MainPage::list_page(const std::string& kind) const { return qobject_cast<ListPage*>(page(kind)); }

// Hands out each early reply once: the entry is erased, so a second call for the same path returns
// null.
std::shared_ptr<EarlyReply> MainPage::take_early_reply(const std::string& path) {
  const auto it = early_replies_.find(path);
  if (it == early_replies_.end()) return nullptr;
  std::shared_ptr<EarlyReply> early = std::move(it->second);
  early_replies_.erase(it);
  return early;
}

// Builds a page at its first showing and keeps it in pages_ for later ones. False means there is
// no page to show for this kind and user.
bool MainPage::_ensure_page(const std::string& kind) {
  if (pages_.count(kind)) return true;
  if (kind == "_password" || kind == "_check_update") return false;
  if (kind == "yibao_check" && !yibao_on) return false;
  const PageEntry* entry = page_entry(kind, is_admin);
  if (!entry) return false;
  Page* p = entry->build(*this, body_);
  // A name the page gave itself is kept; otherwise the kind supplies it, as in "page_grids".
  p->setObjectName(p->objectName().isEmpty() ? QString::fromStdString("page_" + kind) : p->objectName());
  // The panel look (the sheet's rule matches the page frame itself, not its children).
  if (!entry->transparent) p->setProperty("panel", QString::number(entry->radius));
  body_->addWidget(p);
  pages_[kind] = p;
  return true;
}

// Every page switch ends up here. The refusals come first and return before any state changes, so
// a refused user stays on the page shown before.
void MainPage::show_kind(const std::string& kind) {
  if (kind == "yibao_check" && !yibao_on) {
    show_info(this, "提示", "Win7 版不含湘医保核对");
    return;
  }
  if (kind == "ledger" || kind == "reimburse") {
    if (!can_portal_finance) {
      show_info(this, "提示", "仅报账员可进入禾邻账本 / 村账报账登记");
      return;
    }
    // A copy: the gate may open a dialog that registers anew.
    const auto gate = portal_gate_.owner ? portal_gate_.fn : nullptr;
    // With no live gate registered, entry is refused. The gate is asked at each switch to these
    // two kinds, even when the page has already been built.
    if (!gate || !gate()) return;
  }
  current_kind_ = kind;
  // The raw kind serves as the title unless a KindDef or, failing that, a PAGE_TITLES entry
  // supplies one.
  QString title = QString::fromStdString(kind), hint;
  if (const KindDef* def = find_kind_def(kind)) {
    title = QString::fromStdString(def->title);
    hint = QString::fromStdString(def->hint);
    // Changes only for team kinds, so after other pages it still holds the last team shown. A
    // definition without a team type counts as "committee".
    if (is_team_kind(kind)) _load_team_type = def->team_type.empty() ? "committee" : def->team_type;
  } else if (const auto it = PAGE_TITLES().find(kind); it != PAGE_TITLES().end()) {
    title = QString::fromStdString(it->second.title);
    hint = QString::fromStdString(it->second.hint);
  }
  title_->setText(title);
  hint_->setText(hint);
  if (!_ensure_page(kind)) return;
  body_->setCurrentWidget(pages_[kind]);
  // The portal's window lies over the check page only while that page is on screen.
  if (auto* check = qobject_cast<yibao::YibaoCheckPage*>(page("yibao_check")))
    check->_yibao_set_embed_visible(kind == "yibao_check");
  // A kind that belongs to no menu stays under the current one, so its tabs remain in view.
  const auto m = kind_to_menu_.find(kind);
  const std::string menu_id = m != kind_to_menu_.end() ? m->second : current_menu_;
  if (menu(menu_id)) {
    current_menu_ = menu_id;
    // Read back by select_menu when the user returns to this menu.
    menu_last_kind_[menu_id] = kind;
    _highlight_primary(menu_id);
    _rebuild_top_tabs(menu_id, kind);
  }
  // Runs at every showing, not only the first, and after the page has become the current one.
  pages_[kind]->load();
}

}  // namespace helin::client
