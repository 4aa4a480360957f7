// The account administration page (`users`, "账号权限"): the accounts with
// their role, bound village cadre, reimbursement-clerk flag, second PIN and
// status, and the five bar actions — new account, cadre binding, clerk
// rights, enable/disable and password reset. Administrators only; the
// server holds the rules on passwords, PINs and self-protection.
#pragma once

#include <QStringList>

#include <optional>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QTreeWidget;

namespace helin::client {

class MainPage;

// One choice of a cadre combo: its label and the member's id (null for
// "（不绑定）").
struct CadreChoice {
  QString label;
  Record id;
};

// "{team}·{role} {name}", "{team} {name}" without a role, "#{id}" as the
// name when it is blank; the team label is 村干部 for an unknown type.
QString cadre_choice_label(const Record& member);
// An account row's cells in the table's column order.
QStringList user_row_cells(const Record& account);
// The role code of a label, a code itself, the first label the text begins
// with, else "staff".
std::string _role_cn_to_en(const QString& text);

class UsersPage : public Page {
  Q_OBJECT

 public:
  UsersPage(MainPage& main, QWidget* parent);

  QTreeWidget* tree_users() const { return tree_users_; }
  // The accounts of the last load, in table order.
  const Record& _last_items() const { return last_items_; }

  void load() override { load_users(); }
  // GET /api/users on a worker; the newest load wins; a failure shows "错误"
  // and keeps the rows.
  void load_users();
  // The first selected row's account from the last load (a record with its
  // id alone when it is not there); "提示" "请先选择账号" and nothing
  // without a selection.
  std::optional<Record> _selected_user();
  // "（不绑定）" first, then the in-office members of the four teams in team
  // order; with `include_unbound_only`, members bound to an account left
  // out. Blocking (the dialogs call it on a worker); a failing request only
  // shortens the list.
  static std::vector<CadreChoice> _fetch_cadre_choices(bool include_unbound_only = false);

  // The bar actions. The dialogs are modal windows with the property
  // "dialog" set to "add_user", "cadre_bind", "portal_finance" and
  // "reset_password"; their saves go through run_action. The account and
  // the binding dialogs open once the cadre choices have come from a worker.
  void add_user_dialog();
  void edit_user_cadre_bind();
  void edit_user_portal_finance();
  void toggle_user_status();
  void reset_user_password();

 signals:
  // A load's rows are all in the table.
  void loaded();

 private:
  void _build_users_tab();
  void open_add_user_dialog(std::vector<CadreChoice> cadres);
  void open_cadre_bind_dialog(const Record& account, std::vector<CadreChoice> cadres);
  void apply_reply(const Record& reply);

  MainPage& main_;
  QTreeWidget* tree_users_ = nullptr;
  Record last_items_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
