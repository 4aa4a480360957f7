/*
 * Lists visits in a table that is filled from one search request. The 查询 button, the return key in
 * the search entry and the registered reloader all lead to load_visits, which asks on a worker and
 * passes the newest reply to apply_reply. That keeps the items in visits_ and rebuilds the rows
 * from them through visit_row_cells.
 */
#include "client/pages/visits_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/actions/visit_attachment_actions.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

constexpr int kVisitRows = 100;

}  // namespace

QStringList visit_row_cells(const Record& v) {
  QStringList cells;
  // The keys stand in the order of the table's headings in _build_visits_tab; a column added or
  // moved there needs the same change here.
  for (const char* key : {"visit_date", "visit_type", "head_name", "resident_name", "reason", "result", "staff_name",
                          "next_follow_date"})
    cells << QString::fromStdString(text_at(v, key));
  return cells;
}

VisitsPage::VisitsPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("VisitsPage");
  _build_visits_tab();
  main_.register_reloader("visits", this, [this] { load_visits(); });
}

void VisitsPage::_build_visits_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 16);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_visits_ = office_search_entry(this, "搜索事由/结果/户主/居民", 220);
  q_visits_->setObjectName("q_visits");
  connect(q_visits_, &QLineEdit::returnPressed, this, &VisitsPage::load_visits);
  bar->addWidget(q_visits_);
  auto* query = bar_button(this, "查询", 78, "accent", "VisitsQuery");
  connect(query, &QPushButton::clicked, this, &VisitsPage::load_visits);
  bar->addWidget(query);
  bar->addStretch(1);
  // The right is read once, while the page is built. Without it no button is made and add_button_
  // stays null, so callers must check it.
  if (main_.can_write) {
    add_button_ = bar_button(this, "登记巡查", 110, "ink", "VisitsAdd");
    connect(add_button_, &QPushButton::clicked, this, [this] { add_visit_dialog(main_, std::nullopt); });
    bar->addWidget(add_button_);
  }
  box->addLayout(bar);
  box->addSpacing(8);
  tree_visits_ = office_table(this, "tree_visits",
                              {{"日期", 110}, {"类型", 110}, {"户主", 110}, {"居民", 110}, {"事由", 160, true},
                               {"结果", 160, true}, {"经办人", 110}, {"下次跟进", 110}});
  box->addWidget(tree_visits_, 1);
}

void VisitsPage::load_visits() {
  // The search text is read here, before the worker starts, so that the worker holds a copy and
  // never touches a widget.
  const Record params = {{"q", q_visits_->text().trimmed().toStdString()}, {"page", 1}, {"page_size", kVisitRows}};
  const int seq = ++load_seq_;
  run_in_worker(
      this, [params] { return api().get("/api/visits", params); },
      [this, seq](Record reply) {
        if (seq == load_seq_) apply_reply(reply);
      },
      [this, seq](const QString& error) {
        if (seq == load_seq_) show_error(this, "错误", error);
      });
}

void VisitsPage::apply_reply(const Record& reply) {
  // A reply without an items array gives an empty list, and with it an empty table, rather than an
  // error.
  visits_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"] : Record::array();
  tree_visits_->clear();
  QList<QTreeWidgetItem*> rows;
  for (const Record& v : visits_) {
    auto* row = new QTreeWidgetItem(visit_row_cells(v));
    // The visit's id travels as text in the first column's user data, so a row can be traced to
    // its visit without relying on its position.
    row->setData(0, Qt::UserRole, QString::fromStdString(text_at(v, "id")));
    rows << row;
  }
  // The rows are handed over in one call, so the table takes them in together instead of updating
  // for each one.
  tree_visits_->addTopLevelItems(rows);
  emit loaded();
}

}  // namespace helin::client
