// The change-history page (`change_logs`, "变更历史"): the newest 100 change
// rows matching the search and the chosen action, shown with the stored
// words ("move_in", "household").
#pragma once

#include <QStringList>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The action combo's choices; its first sends no action.
inline const QStringList& CHANGE_LOG_ACTIONS() {
  static const QStringList actions = {"全部动作", "create", "update", "move_in", "move_out",
                                      "decease", "revive", "relation_change"};
  return actions;
}

// The query of a load: q trimmed, page 1 of 100, the action unless the first choice.
Record change_log_query(const QString& q, const QString& action);
// A change row's cells: time, entity type, id, action, field label (else
// its name), old value, new value, detail, operator (display name, else user name).
QStringList change_log_row_cells(const Record& row);

class ChangeLogsPage : public Page {
  Q_OBJECT

 public:
  ChangeLogsPage(MainPage& main, QWidget* parent);

  QLineEdit* q_changes() const { return q_changes_; }
  QComboBox* act_changes() const { return act_changes_; }
  QTreeWidget* tree_changes() const { return tree_changes_; }

  void load() override { load_changes(); }
  // GET /api/change_logs on a worker; the newest load wins; a failure shows
  // "错误" and keeps the rows.
  void load_changes();

 signals:
  void loaded();

 private:
  void _build_changes_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QLineEdit* q_changes_ = nullptr;
  QComboBox* act_changes_ = nullptr;
  QTreeWidget* tree_changes_ = nullptr;
  int load_seq_ = 0;
};

}  // namespace helin::client
