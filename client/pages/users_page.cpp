/*
 * Lists the user accounts in a table and offers the dialogs and the status switch that change
 * them. load_users fetches the accounts into last_items_, and each action starts from
 * _selected_user, which finds the selected row's account there by id. The two dialogs with a cadre
 * list first fetch it on a worker and open once it has arrived. The dialogs check their input,
 * build a JSON body and hand the request to run_action. Changes that show in the table are
 * followed by a new load.
 */
#include "client/pages/users_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <set>

#include "client/pages/page_bar.h"
#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/app/kind_tables.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// The teams are queried in this order, which is also their order in the combo. A member found in
// two teams is listed under the earlier one.
const char* const kTeamOrder[] = {"committee", "stationed", "finance", "grid"};
// This is the first entry of each fetched choice list, with a null id, so index 0 in the combo
// means no binding.
const QString kUnbound = QStringLiteral("（不绑定）");

QString account_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

// The object test comes first because value() throws on other JSON types.
bool flag_at(const Record& r, const char* key) { return r.is_object() && truthy(r.value(key, Record())); }

QString cadre_team_label(const std::string& type) {
  if (type == "committee") return "村委";
  if (type == "stationed") return "驻村";
  if (type == "finance") return "理财";
  if (type == "grid") return "网格员";
  return "村干部";
}

// A caption over a 400-wide combo box, appended to the dialog's body.
QComboBox* users_combo(const DialogShell& shell, const QString& label, const char* name, bool editable) {
  QComboBox* combo = _combo(shell.body, label, 400);
  combo->setObjectName(name);
  combo->setEditable(editable);
  // NoInsert stops Enter from adding typed text as a new item, which would put the combo's indexes
  // out of step with the choices.
  if (editable) combo->setInsertPolicy(QComboBox::NoInsert);
  return combo;
}

// Adds the labels in order to an empty combo, so that item i is choices[i]; the name fill-in in
// the create dialog depends on that.
void fill_cadre_combo(QComboBox* combo, const std::vector<CadreChoice>& choices) {
  for (const CadreChoice& c : choices) combo->addItem(c.label);
}

// The member id of the combo's text: null for "（不绑定）" or a typed text.
Record chosen_member(const QComboBox* combo, const std::vector<CadreChoice>& choices) {
  const QString text = combo->currentText();
  // The text is compared, not the current index: in an editable combo the user can change the text
  // while the index still points at the item picked before.
  for (const CadreChoice& c : choices)
    if (c.label == text) return c.id;
  return Record();
}

// Masks every entry of the store, so it suits only stores that hold nothing but secrets. The
// create dialog mixes plain and secret fields and masks its two secrets one by one.
void users_mask(EntryStore& entries) {
  for (auto& [key, entry] : entries) {
    use_secret_look(entry);
    entry->setObjectName(QString::fromStdString(key));
  }
}

std::string path_of(const Record& account) { return "/api/users/" + text_at(account, "id"); }

}  // namespace

// The label is the team, then "·" and the role if there is one, then a space and the name. Member
// 12 of the committee without name or role gives "村委 #12"; with the role "主任" it gives "村委·主任
// #12". The create dialog takes the name back out as the part after the last space, so the name
// has to stay at the end.
QString cadre_choice_label(const Record& member) {
  QString name = account_text(member, "name").trimmed();
  if (name.isEmpty()) name = "#" + account_text(member, "id");
  const QString role = account_text(member, "role_title").trimmed();
  const QString team = cadre_team_label(text_at(member, "team_type"));
  return role.isEmpty() ? team + " " + name : team + "·" + role + " " + name;
}

// The cells follow the order of the nine headers in _build_users_tab; change both together. A role
// without a label shows its code, and a status other than "1", a missing one included, reads as
// "停用".
QStringList user_row_cells(const Record& a) {
  const std::string role = text_at(a, "role");
  const auto label = ROLE_LABELS().find(role);
  const QString cadre = account_text(a, "cadre_label");
  return {account_text(a, "id"),
          account_text(a, "username"),
          account_text(a, "display_name"),
          label != ROLE_LABELS().end() ? QString::fromStdString(label->second) : QString::fromStdString(role),
          cadre.isEmpty() ? QStringLiteral("—") : cadre,
          flag_at(a, "is_reimburse_clerk") ? "是" : "否",
          flag_at(a, "has_portal_pin") ? "已设" : "未设",
          text_at(a, "status") == "1" ? "启用" : "停用",
          account_text(a, "created_at")};
}

// Turns the role text into the code the server gets. It tries an exact label first, then a text
// that is already a code, then a text that begins with a known label, such as a label with a
// remark after it. Whatever is left becomes "staff".
std::string _role_cn_to_en(const QString& text) {
  const std::string t = text.trimmed().toStdString();
  if (const auto it = ROLE_EN().find(t); it != ROLE_EN().end()) return it->second;
  if (ROLE_LABELS().count(t)) return t;
  for (const auto& [label, code] : ROLE_CHOICES())
    if (t.rfind(label, 0) == 0) return code;
  return "staff";
}

UsersPage::UsersPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("UsersPage");
  _build_users_tab();
  main_.register_reloader("users", this, [this] { load_users(); });
}

void UsersPage::_build_users_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  auto* refresh = bar_button(this, "刷新", 78, "light", "RefreshButton");
  connect(refresh, &QPushButton::clicked, this, &UsersPage::load_users);
  bar->addWidget(refresh);
  bar->addStretch(1);
  // The buttons stand from left to right in this order, pushed to the right edge by the stretch
  // before them. toggle_user_status looks its button up by the name "ToggleStatusButton", so a
  // rename has to be made in both places.
  const struct {
    const char* text;
    int width;
    const char* kind;
    const char* name;
    void (UsersPage::*action)();
  } buttons[] = {
      {"绑定村干部", 100, "light", "BindCadreButton", &UsersPage::edit_user_cadre_bind},
      {"报账权限", 90, "light", "PortalFinanceButton", &UsersPage::edit_user_portal_finance},
      {"启停切换", 90, "light", "ToggleStatusButton", &UsersPage::toggle_user_status},
      {"重置密码", 90, "light", "ResetPasswordButton", &UsersPage::reset_user_password},
      {"新建账号", 90, "accent", "AddUserButton", &UsersPage::add_user_dialog},
  };
  for (const auto& b : buttons) {
    auto* button = bar_button(this, b.text, b.width, b.kind, b.name);
    connect(button, &QPushButton::clicked, this, b.action);
    bar->addWidget(button);
  }
  box->addLayout(bar);
  box->addSpacing(8);

  tree_users_ = new QTreeWidget(this);
  tree_users_->setObjectName("tree_users");
  use_table_style(tree_users_);
  tree_users_->setColumnCount(9);
  tree_users_->setHeaderLabels({"编号", "账号", "姓名", "角色", "绑定村干部", "报账员", "二次密码", "状态", "创建时间"});
  tree_users_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_users_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Widths and flags are given per column in header order; a new column needs an entry in both
  // lists as well as in user_row_cells.
  new ColumnSizer(tree_users_, {100, 100, 140, 100, 140, 100, 100, 100, 140},
                  {false, false, true, false, true, false, false, false, false});
  box->addWidget(tree_users_, 1);
}

void UsersPage::load_users() {
  // Only the callbacks holding the latest number act. With loads 1 and 2 under way, the reply to 1
  // is dropped even if it comes last. A failed load shows the error and leaves last_items_ and the
  // rows as they were.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_users_);
  note->loading();
  run_in_worker(
      this, [] { return api().get("/api/users"); },
      [this, seq, note](Record reply) {
        if (seq != load_seq_) return;
        note->done();
        apply_reply(reply);
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void UsersPage::apply_reply(const Record& reply) {
  // A reply without an "items" array empties the list. last_items_ is replaced together with the
  // rows, because _selected_user looks the selected id up in it.
  last_items_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                          : Record::array();
  fill_tree(tree_users_, last_items_, user_row_cells, [](const Record& a) { return QVariant(account_text(a, "id")); });
  emit loaded();
}

// Returns a copy of the selected account, or nothing after telling the user to select one; callers
// just return in that case. The lookup goes by the id stored with the row, not by row position.
std::optional<Record> UsersPage::_selected_user() {
  const QList<QTreeWidgetItem*> selected = tree_users_->selectedItems();
  if (selected.isEmpty()) {
    show_info(this, "提示", "请先选择账号");
    return std::nullopt;
  }
  const std::string id = selected.front()->data(0, Qt::UserRole).toString().toStdString();
  for (const Record& a : last_items_)
    if (text_at(a, "id") == id) return a;
  // An id that is not in last_items_ still gives a record, holding the id alone. path_of works
  // with it, while the other fields read as missing.
  return Record{{"id", std::stoll(id)}};
}

// Makes blocking requests, so it has to run on a worker, and it uses no page state. One request
// goes out per team, each with its own catch, so one failing team does not cost the others. With
// include_unbound_only, members already bound to an account are left out.
std::vector<CadreChoice> UsersPage::_fetch_cadre_choices(bool include_unbound_only) {
  std::vector<CadreChoice> choices = {{kUnbound, Record()}};
  try {
    std::vector<Record> members;
    for (const char* team : kTeamOrder) {
      try {
        const Record reply = api().get("/api/committee_members", {{"team_type", team},  // on a worker
                                                                  {"current_only", true},
                                                                  {"page", 1},
                                                                  {"page_size", 200},
                                                                  {"online", "true"}});
        if (reply.is_object() && reply.contains("items") && reply["items"].is_array())
          for (const Record& m : reply["items"]) members.push_back(m);
      } catch (const std::exception&) {
        // a team that cannot be read offers nobody
      }
    }
    // The set does two jobs: it starts with the ids bound to accounts, if asked for, and then
    // collects each id as it is listed. With 7 bound and members 7, 9, 9, the 7 is refused, the
    // first 9 is added and the second is refused as a duplicate.
    std::set<std::string> taken;
    if (include_unbound_only) {
      try {
        const Record accounts = api().get("/api/users");  // on a worker
        for (const Record& a : accounts.value("items", Record::array()))
          if (!text_at(a, "committee_member_id").empty()) taken.insert(text_at(a, "committee_member_id"));
      } catch (const std::exception&) {
        // nobody is left out
      }
    }
    for (const Record& m : members) {
      const std::string id = text_at(m, "id");
      // A member without an id could not be bound, so it is skipped before it reaches the set.
      if (id.empty() || !taken.insert(id).second) continue;
      choices.push_back({cadre_choice_label(m), m["id"]});
    }
  } catch (const std::exception&) {
    // what was gathered stays
  }
  return choices;
}

// The dialog opens only when the choices are there. No error callback is needed for failed
// requests: the fetch catches them and returns what it has, at least the unbound entry.
void UsersPage::add_user_dialog() {
  run_in_worker(
      this, [] { return _fetch_cadre_choices(true); },
      [this](std::vector<CadreChoice> cadres) { open_add_user_dialog(std::move(cadres)); }, nullptr);
}

void UsersPage::open_add_user_dialog(std::vector<CadreChoice> cadres) {
  // The choices and entries are shared pointers because show() returns at once: the handlers run
  // after this function has ended and keep the data alive through their captures.
  const auto choices = std::make_shared<std::vector<CadreChoice>>(std::move(cadres));
  DialogShell shell = _dialog_shell(&main_, "新建账号", "520x660", false);
  QDialog* window = shell.window;
  window->setProperty("dialog", "add_user");
  window->setMinimumSize(480, 600);
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "账号*", *entries, "username");
  _entry(shell.body, "密码*(至少6位)", *entries, "password");
  _entry(shell.body, "显示名", *entries, "display_name");
  use_secret_look(entries->at("password"));
  // Names the three entries made so far. "portal_pin" joins the same store further down and is
  // therefore masked and named on its own.
  for (auto& [key, entry] : *entries) entry->setObjectName(QString::fromStdString(key));

  QComboBox* role = users_combo(shell, "角色*", "role", false);
  for (const auto& [label, code] : ROLE_CHOICES()) role->addItem(QString::fromStdString(label));
  role->setCurrentText("录入员");
  _note(shell.body, "管理员：全部权限　录入员：可增删改　只读：仅查看");

  QComboBox* cadre = users_combo(shell, "绑定村干部", "cadre", true);
  fill_cadre_combo(cadre, *choices);
  cadre->setCurrentText(kUnbound);
  // A size of 1 means that only the unbound entry came back, so the note tells the user to
  // register cadres first.
  _note(shell.body,
             choices->size() <= 1 ? "请先在「村情管理」登记村委/驻村/理财/网格员，再在此绑定；未填显示名时自动用干部姓名"
                                  : "可选：关联村情管理中的村委/驻村/理财/网格员；未填显示名时自动用干部姓名",
             440);
  QLineEdit* display = entries->at("display_name");
  // Picking a cadre fills in the display name if that is still blank. Index 0 is the unbound entry
  // and -1 is no item, so both are passed over, and a name the user typed is kept. From "村委·主任
  // #12" the last part, "#12", is taken.
  connect(cadre, &QComboBox::currentIndexChanged, window, [cadre, display, choices](int index) {
    if (index <= 0 || index >= static_cast<int>(choices->size()) || !display->text().trimmed().isEmpty()) return;
    display->setText(cadre->itemText(index).split(' ', Qt::SkipEmptyParts).last());
  });

  shell.stack->addSpacing(10);
  QCheckBox* clerk = _check(shell.body, "报账员（可见禾邻账本/报账）");
  clerk->setObjectName("is_reimburse_clerk");
  _entry(shell.body, "二次密码*(报账员至少4位)", *entries, "portal_pin");
  use_secret_look(entries->at("portal_pin"));
  entries->at("portal_pin")->setObjectName("portal_pin");

  QPushButton* create = _primary_btn(shell.card, "创建", {});
  QObject::connect(create, &QPushButton::clicked, window, [this, window, create, entries, role, cadre, clerk, choices] {
    const QString pin = entries->at("portal_pin")->text().trimmed();
    // The PIN is trimmed before it is measured, so surrounding spaces do not count towards the
    // four characters.
    if (clerk->isChecked() && pin.size() < 4) return show_error(window, "失败", "报账员必须设置二次密码（至少4位）");
    Record body = {{"username", entries->at("username")->text().trimmed().toStdString()},
                   {"password", entries->at("password")->text().trimmed().toStdString()},
                   {"display_name", entries->at("display_name")->text().trimmed().toStdString()},
                   {"role", _role_cn_to_en(role->currentText())},
                   {"is_reimburse_clerk", clerk->isChecked()}};
    // For an unbound account the key is left out of the body altogether, and so is an empty PIN.
    if (Record member = chosen_member(cadre, *choices); !member.is_null()) body["committee_member_id"] = member;
    if (!pin.isEmpty()) body["portal_pin"] = pin.toStdString();
    // The body was built from the fields beforehand and is captured by value, so the request
    // itself reads no widgets.
    run_action(
        window, create, [body] { api().post("/api/users", body); },
        [this, window] {
          window->close();
          load_users();
        });
  });
  create->setObjectName("add_user_save");
  window->show();
}

void UsersPage::edit_user_cadre_bind() {
  const std::optional<Record> account = _selected_user();
  if (!account) return;
  // false keeps members that are already bound in the list; otherwise this account's own cadre
  // would be missing from it. The account is copied into the callback because the selection and
  // last_items_ may change during the fetch.
  run_in_worker(
      this, [] { return _fetch_cadre_choices(false); },
      [this, account = *account](std::vector<CadreChoice> cadres) { open_cadre_bind_dialog(account, std::move(cadres)); },
      nullptr);
}

// Preselects the cadre the account is bound to. If that member is not among the choices, an extra
// choice is made from the account's own data, so that saving without a change sends the same id
// again. With bound id 12 and no cadre_label it reads "干部#12". The extra choice has to be added
// before the combo is filled, and the preset set after that.
void UsersPage::open_cadre_bind_dialog(const Record& account, std::vector<CadreChoice> cadres) {
  auto choices = std::make_shared<std::vector<CadreChoice>>(std::move(cadres));
  const std::string bound = text_at(account, "committee_member_id");
  QString preset = kUnbound;
  if (!bound.empty()) {
    bool listed = false;
    for (const CadreChoice& c : *choices)
      if (text_of(c.id) == bound) {
        preset = c.label;
        listed = true;
      }
    if (!listed) {
      QString label = account_text(account, "cadre_label");
      if (label.isEmpty()) label = "干部#" + QString::fromStdString(bound);
      choices->push_back({label, account.value("committee_member_id", Record())});
      preset = label;
    }
  }
  DialogShell shell =
      _dialog_shell(&main_, "绑定村干部 · " + account_text(account, "username"), "480x280", false);
  QDialog* window = shell.window;
  window->setProperty("dialog", "cadre_bind");
  _note(shell.body, "将账号关联到在任村干部（村委/驻村/理财/网格员）");
  QComboBox* cadre = users_combo(shell, "村干部", "cadre", true);
  fill_cadre_combo(cadre, *choices);
  cadre->setCurrentText(preset);
  const std::string path = path_of(account);
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, cadre, choices, path] {
    // Here the key is always sent, with null for the unbound entry, unlike in the create dialog:
    // an existing binding may have to be removed.
    const Record body = {{"committee_member_id", chosen_member(cadre, *choices)}};
    run_action(
        window, save, [path, body] { api().put(path, body); },
        [this, window] {
          window->close();
          load_users();
          show_info(&main_, "完成", "绑定已保存");
        });
  });
  save->setObjectName("cadre_bind_save");
  window->show();
}

void UsersPage::edit_user_portal_finance() {
  const std::optional<Record> account = _selected_user();
  if (!account) return;
  DialogShell shell = _dialog_shell(&main_, "报账权限 · " + account_text(*account, "username"), "460x320");
  QDialog* window = shell.window;
  window->setProperty("dialog", "portal_finance");
  QCheckBox* clerk = _check(shell.body, "设为报账员（可进禾邻账本 / 村账报账）");
  clerk->setObjectName("is_reimburse_clerk");
  clerk->setChecked(flag_at(*account, "is_reimburse_clerk"));
  // Taken when the dialog opens and captured by the save handler, where it decides whether an
  // empty PIN field is acceptable.
  const bool has_pin = flag_at(*account, "has_portal_pin");
  _note(shell.body, has_pin ? "已设置二次密码" : "尚未设置二次密码");
  if (text_at(*account, "role") == "admin") _note(shell.body, "管理员也可关闭报账员；关闭后账号管理里仍可再打开。");
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "设置/重置二次密码(至少4位，留空不改)", *entries, "portal_pin");
  users_mask(*entries);
  const std::string path = path_of(*account);
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, clerk, entries, has_pin, path] {
    const QString pin = entries->at("portal_pin")->text().trimmed();
    // An empty field passes this check, as it means no change. The next one refuses it only for a
    // clerk without a PIN: "123" is refused in any case, "" only if the box is ticked and has_pin
    // is false.
    if (!pin.isEmpty() && pin.size() < 4) return show_error(window, "失败", "二次密码至少4位");
    if (clerk->isChecked() && pin.isEmpty() && !has_pin)
      return show_error(window, "失败", "设为报账员时请填写二次密码");
    Record body = {{"is_reimburse_clerk", clerk->isChecked()}};
    // The PIN is sent only when one was typed, while the clerk flag goes out with each save.
    if (!pin.isEmpty()) body["portal_pin"] = pin.toStdString();
    run_action(
        window, save, [path, body] { api().put(path, body); },
        [this, window] {
          window->close();
          load_users();
          show_info(&main_, "完成", "报账权限已保存");
        });
  });
  save->setObjectName("portal_finance_save");
  window->show();
}

void UsersPage::toggle_user_status() {
  const std::optional<Record> account = _selected_user();
  if (!account) return;
  // An account missing from the last load has no status: it gets enabled.
  const bool enabled = text_at(*account, "status") == "1";
  const std::string path = path_of(*account);
  // The new status is the opposite of what the last load showed: "1" sends 0, anything else sends
  // 1.
  const Record body = {{"status", enabled ? 0 : 1}};
  // Reloaded after a refusal too.
  run_action(
      this, findChild<QPushButton*>("ToggleStatusButton"), [path, body] { api().put(path, body); },
      [this] { load_users(); }, [this](const QString&) { load_users(); });
}

// Sets a new password for the selected account. The table has no column that depends on it, so no
// reload follows, unlike after the other changes.
void UsersPage::reset_user_password() {
  const std::optional<Record> account = _selected_user();
  if (!account) return;
  DialogShell shell = _dialog_shell(&main_, "重置密码", "420x260");
  QDialog* window = shell.window;
  window->setProperty("dialog", "reset_password");
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "新密码(至少6位)", *entries, "password");
  users_mask(*entries);
  const std::string path = path_of(*account);
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, entries, path] {
    const QString password = entries->at("password")->text().trimmed();
    // The length is checked after trimming, and the trimmed text is what gets sent: " abcde "
    // counts as 5 and is refused.
    if (password.size() < 6) return show_error(window, "失败", "密码至少6位");
    const Record body = {{"password", password.toStdString()}};
    run_action(
        window, save,
        [path, body] {
          const Record reply = api().put(path, body);
          // Resetting one's own password ends one's own tokens too; the reply
          // then carries the one this session goes on with.
          if (const std::string token = text_at(reply, "token"); !token.empty()) api().set_token(token);
        },
        [this, window] {
          window->close();
          show_info(&main_, "完成", "密码已重置");
        });
  });
  save->setObjectName("reset_password_save");
  window->show();
}

}  // namespace helin::client
