/*
 * Builds the operation-log table with its search bar, and fills it from the server on request.
 * Enter in the search field, the query button and the reloader registered with the main page lead
 * to one load, which reads the widgets, fetches in a worker and hands the reply to the table. A
 * load counter shared by the requests decides which answer may still touch the page. The widgets
 * are built before the reloader is registered, since a load reads them.
 */
#include "client/pages/op_log_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"

namespace helin::client {

namespace {

// Each load asks for page 1 alone, so this is also the most rows the table is meant to show; older
// matches are reached by narrowing the search.
constexpr int kLogRows = 100;

QString op_log_text(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

}  // namespace

QStringList op_log_row_cells(const Record& item) {
  // An entry without a display name falls back to the user name, so the actor cell is empty only
  // when both are.
  QString actor = op_log_text(item, "display_name");
  if (actor.isEmpty()) actor = op_log_text(item, "username");
  return {op_log_text(item, "created_at"), actor,
          op_log_text(item, "action"),     op_log_text(item, "target_type"),
          op_log_text(item, "target_id"),  op_log_text(item, "detail")};
}

OpLogPage::OpLogPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("OpLogPage");
  _build_logs_tab();
  main_.register_reloader("op_logs", this, [this] { load_logs(); });
}

void OpLogPage::_build_logs_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 16);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_op_logs_ = new QLineEdit(this);
  q_op_logs_->setObjectName("q_op_logs");
  q_op_logs_->setProperty("field", "list");
  q_op_logs_->setPlaceholderText("搜索用户/对象/详情");
  q_op_logs_->setFixedWidth(220);
  connect(q_op_logs_, &QLineEdit::returnPressed, this, &OpLogPage::load_logs);
  bar->addWidget(q_op_logs_);
  act_op_logs_ = new QComboBox(this);
  act_op_logs_->setObjectName("act_op_logs");
  act_op_logs_->setProperty("filter", true);
  act_op_logs_->setEditable(true);
  // The combo is editable so that an action word outside the list can be queried; without
  // NoInsert, pressing Enter would add each typed word to the choices.
  act_op_logs_->setInsertPolicy(QComboBox::NoInsert);
  act_op_logs_->addItems(OP_LOG_ACTIONS());
  act_op_logs_->setFixedSize(120, 32);
  bar->addWidget(act_op_logs_);
  auto* query = new QPushButton("查询", this);
  query->setObjectName("QueryButton");
  query->setFixedSize(78, 36);
  query->setCursor(Qt::PointingHandCursor);
  query->setProperty("helinKind", "accent");
  query->setProperty("helinSize", "bar");
  connect(query, &QPushButton::clicked, this, &OpLogPage::load_logs);
  bar->addWidget(query);
  bar->addStretch(1);
  box->addLayout(bar);
  box->addSpacing(8);

  tree_op_logs_ = new QTreeWidget(this);
  tree_op_logs_->setObjectName("tree_op_logs");
  use_table_style(tree_op_logs_);
  tree_op_logs_->setColumnCount(6);
  tree_op_logs_->setHeaderLabels({"时间", "操作人", "动作", "对象类型", "对象ID", "详情"});
  tree_op_logs_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_op_logs_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  new ColumnSizer(tree_op_logs_, {140, 140, 140, 140, 140, 280}, {false, false, false, false, false, true});
  box->addWidget(tree_op_logs_, 1);
}

void OpLogPage::load_logs() {
  Record params = {{"q", q_op_logs_->text().trimmed().toStdString()}, {"page", 1}, {"page_size", kLogRows}};
  const QString action = act_op_logs_->currentText().trimmed();
  // Blank text and the first choice both leave the key out, so the request carries no action
  // filter.
  if (!action.isEmpty() && action != OP_LOG_ACTIONS().front()) params["action"] = action.toStdString();
  // Two quick searches take numbers 1 and 2; if reply 1 arrives last, 1 no longer equals load_seq_
  // and it is dropped, errors included.
  const int seq = ++load_seq_;
  run_in_worker(
      this, [params] { return api().get("/api/op_logs", params); },
      [this, seq](Record reply) {
        if (seq == load_seq_) apply_reply(reply);
      },
      [this, seq](const QString& error) {
        if (seq == load_seq_) show_error(this, "错误", error);
      });
}

void OpLogPage::apply_reply(const Record& reply) {
  // A reply without an items array leaves the table empty and still emits loaded.
  tree_op_logs_->clear();
  QList<QTreeWidgetItem*> rows;
  if (reply.is_object() && reply.contains("items") && reply["items"].is_array())
    for (const Record& item : reply["items"]) rows << new QTreeWidgetItem(op_log_row_cells(item));
  tree_op_logs_->addTopLevelItems(rows);
  emit loaded();
}

}  // namespace helin::client
