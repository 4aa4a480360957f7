/*
 * Loads the to-do list from the server on a worker and shows it as a table with a summary line
 * above. The constructor builds the widgets and registers the reloader; load_todos then fetches,
 * and apply_reply replaces the kept items, the rows and the summary together. Row order and items_
 * order are the same, which is how a double-click finds the record to open. A sequence number
 * makes replies to superseded loads fall away.
 */
#include "client/pages/todos_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

QString todo_type_label(const std::string& type) {
  static const std::map<std::string, QString> labels = {{"dispute", "调解未办结"},
                                                        {"visit_overdue", "巡查逾期"},
                                                        {"need_head", "待指定户主"},
                                                        {"weak_password", "弱密码"}};
  // find, not operator[], because the map is const and a type without a label must fall through to
  // its raw text.
  const auto it = labels.find(type);
  return it == labels.end() ? QString::fromStdString(type) : it->second;
}

QString todo_summary_text(const Record& reply) {
  // A total that is missing or not an integer counts as 0, so a malformed reply still gives a
  // readable line.
  const long long total = reply.is_object() && reply.contains("total") && reply["total"].is_number_integer()
                              ? reply["total"].get<long long>()
                              : 0;
  QStringList parts;
  if (reply.is_object() && reply.contains("summary") && reply["summary"].is_object())
    for (const auto& [type, count] : reply["summary"].items())
      parts << todo_type_label(type) + " " + QString::fromStdString(text_of(count));
  return QString("共 %1 项").arg(total) + QChar(0x3000) + parts.join(QChar(0x3000));
}

TodosPage::TodosPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("TodosPage");
  _build_todos_tab();
  // load_todos works on tree_, so the reloader is registered only after the widgets exist.
  main_.register_reloader("todos", this, [this] { load_todos(); });
}

void TodosPage::_build_todos_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 14, 16, 14);
  auto* refresh = bar_button(this, "刷新", 78, "light");
  connect(refresh, &QPushButton::clicked, this, &TodosPage::load_todos);
  bar->addWidget(refresh);
  summary_ = new QLabel(this);
  summary_->setObjectName("todo_summary");
  // The summary can hold type names straight from the server; plain text keeps them from being
  // read as markup.
  summary_->setTextFormat(Qt::PlainText);
  summary_->setFont(_font(12));
  summary_->setProperty("tone", "muted");
  summary_->setContentsMargins(12, 0, 12, 0);
  bar->addWidget(summary_, 1);
  box->addLayout(bar);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("tree_todos");
  use_table_style(tree_);
  tree_->setColumnCount(4);
  tree_->setHeaderLabels({"优先级", "类型", "事项", "关联ID"});
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  new ColumnSizer(tree_, {70, 100, 520, 80}, {false, false, true, false});
  // The signal's item and column are ignored: _todo_goto works from the selection.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { _todo_goto(); });
  auto* table = new QHBoxLayout();
  table->setContentsMargins(16, 0, 16, 16);
  table->addWidget(tree_);
  box->addLayout(table, 1);
}

void TodosPage::load_todos() {
  // Each load takes a new number and its callbacks keep it. If load 1 answers after load 2 has
  // started, it sees 1 against 2 and leaves the table, the note and the error box to load 2.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_);
  note->loading();
  run_in_worker(
      this, [] { return api().get("/api/todos"); },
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

void TodosPage::apply_reply(const Record& reply) {
  // Anything but an object with an "items" array becomes an empty array, so the loop below and the
  // bounds check in _todo_goto can rely on an array.
  items_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                     : Record::array();
  // clear() deletes the old items. The new rows are added in items_ order, one per item, and must
  // stay so: _todo_goto uses the row position as an index into items_.
  tree_->clear();
  QList<QTreeWidgetItem*> rows;
  for (const Record& item : items_) {
    const Record ref = item.contains("ref_id") ? item["ref_id"] : Record();
    rows << new QTreeWidgetItem(QStringList{QString::fromStdString(text_at(item, "priority")),
                                            todo_type_label(text_at(item, "type")),
                                            QString::fromStdString(text_at(item, "title")),
                                            QString::fromStdString(text_of(ref))});
  }
  tree_->addTopLevelItems(rows);
  summary_->setText(todo_summary_text(reply));
  emit loaded();
}

void TodosPage::_todo_goto() {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) return;
  const int position = tree_->indexOfTopLevelItem(selected.front());
  // The index is -1 for an item that is not at top level. The sign is tested before the cast,
  // which would turn -1 into a huge size_t.
  if (position < 0 || static_cast<size_t>(position) >= items_.size()) return;
  main_._wb_open_todo(items_[static_cast<size_t>(position)]);
}

}  // namespace helin::client
