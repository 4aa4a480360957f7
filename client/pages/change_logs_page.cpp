/*
 * Lists change records for a search text and an action. A load turns the two inputs into query
 * parameters, fetches on a worker and, if no newer load has begun, replaces the table's rows. The
 * query and the row cells are built by free functions that depend only on their arguments, not on
 * the page.
 */
#include "client/pages/change_logs_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

// Limits only what is asked for; apply_reply shows every row the reply carries.
constexpr int kChangeRows = 100;

QString change_text(const Record& row, const char* key) { return QString::fromStdString(text_at(row, key)); }

}  // namespace

// The first choice of the list means no filter and is left out by comparing with front(): "全部动作"
// with " abc " sends only q "abc", page 1 and page_size 100, while "move_in" adds action
// "move_in". Keep that choice first, since whichever entry stands there is never sent.
Record change_log_query(const QString& q, const QString& action) {
  Record params = {{"q", q.trimmed().toStdString()}, {"page", 1}, {"page_size", kChangeRows}};
  if (!action.isEmpty() && action != CHANGE_LOG_ACTIONS().front()) params["action"] = action.toStdString();
  return params;
}

// The nine cells must stay in the order of the columns set in _build_changes_tab. Field and
// operator each fall back to the stored name when the friendlier one is empty, so a row with
// field_name "phone" and no label shows "phone".
QStringList change_log_row_cells(const Record& row) {
  QString field = change_text(row, "field_label");
  if (field.isEmpty()) field = change_text(row, "field_name");
  QString who = change_text(row, "display_name");
  if (who.isEmpty()) who = change_text(row, "username");
  return {change_text(row, "created_at"), change_text(row, "entity_type"), change_text(row, "entity_id"),
          change_text(row, "action"),     field,                           change_text(row, "old_value"),
          change_text(row, "new_value"),  change_text(row, "detail"),      who};
}

ChangeLogsPage::ChangeLogsPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("ChangeLogsPage");
  _build_changes_tab();
  main_.register_reloader("change_logs", this, [this] { load_changes(); });
}

void ChangeLogsPage::_build_changes_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 16);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_changes_ = office_search_entry(this, "搜索详情/操作人", 180);
  q_changes_->setObjectName("q_changes");
  connect(q_changes_, &QLineEdit::returnPressed, this, &ChangeLogsPage::load_changes);
  bar->addWidget(q_changes_);
  // Wide enough for "relation_change" whole.
  act_changes_ = office_filter_box(this, CHANGE_LOG_ACTIONS(), 170);
  act_changes_->setObjectName("act_changes");
  bar->addWidget(act_changes_);
  auto* query = bar_button(this, "查询", 78, "accent", "ChangesQuery");
  connect(query, &QPushButton::clicked, this, &ChangeLogsPage::load_changes);
  bar->addWidget(query);
  bar->addStretch(1);
  box->addLayout(bar);
  box->addSpacing(8);
  tree_changes_ = office_table(this, "tree_changes",
                               {{"时间", 150}, {"对象", 100}, {"ID", 100}, {"动作", 100}, {"字段", 100},
                                {"旧值", 140}, {"新值", 140}, {"说明", 140, true}, {"操作人", 100}});
  box->addWidget(tree_changes_, 1);
}

void ChangeLogsPage::load_changes() {
  // Read on the UI thread and copied into the worker's function, which must not touch the widgets.
  const Record params = change_log_query(q_changes_->text(), act_changes_->currentText());
  // A later load raises load_seq_, so an earlier one still under way no longer matches and its
  // reply or error is ignored.
  const int seq = ++load_seq_;
  run_in_worker(
      this, [params] { return api().get("/api/change_logs", params); },
      [this, seq](Record reply) {
        if (seq == load_seq_) apply_reply(reply);
      },
      [this, seq](const QString& error) {
        if (seq == load_seq_) show_error(this, "错误", error);
      });
}

// Reached only for the newest successful load. A reply without an items list leaves the table
// empty, and loaded() is emitted all the same.
void ChangeLogsPage::apply_reply(const Record& reply) {
  tree_changes_->clear();
  QList<QTreeWidgetItem*> rows;
  if (reply.is_object() && reply.contains("items") && reply["items"].is_array())
    for (const Record& row : reply["items"]) rows << new QTreeWidgetItem(change_log_row_cells(row));
  tree_changes_->addTopLevelItems(rows);
  emit loaded();
}

}  // namespace helin::client
