// The operation-log page (`op_logs`, "操作日志"): the newest 100 entries of
// the log that match the search text and the action word. Administrators
// only; the page only reads.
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
inline const QStringList& OP_LOG_ACTIONS() {
  static const QStringList actions = {"全部操作", "login", "create", "update", "delete", "export", "import"};
  return actions;
}

// A log row's cells: time, actor (display name, else user name, else
// empty), action, target type, target id (empty when absent), detail.
QStringList op_log_row_cells(const Record& item);

class OpLogPage : public Page {
  Q_OBJECT

 public:
  OpLogPage(MainPage& main, QWidget* parent);

  QLineEdit* q_op_logs() const { return q_op_logs_; }
  QComboBox* act_op_logs() const { return act_op_logs_; }
  QTreeWidget* tree_op_logs() const { return tree_op_logs_; }

  void load() override { load_logs(); }
  // GET /api/op_logs (q, the action unless "全部操作", page 1 of 100) on a
  // worker; the newest load wins; a failure shows "错误".
  void load_logs();

 signals:
  // A load's rows are all in the table.
  void loaded();

 private:
  void _build_logs_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QLineEdit* q_op_logs_ = nullptr;
  QComboBox* act_op_logs_ = nullptr;
  QTreeWidget* tree_op_logs_ = nullptr;
  int load_seq_ = 0;
};

}  // namespace helin::client
