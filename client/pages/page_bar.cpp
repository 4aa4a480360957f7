/*
 * Supplies the building blocks of a page's top bar and table, plus a strict reader for typed
 * numbers. The widgets are created under the caller's parent and returned for the caller to place
 * and connect. The table builder splits its column descriptions into headings, widths and stretch
 * flags, all in the same order.
 */
#include "client/pages/page_bar.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "client/app/style.h"
#include "client/widgets/column_sizer.h"

namespace helin::client {

void place_from_right(QBoxLayout* bar, const std::vector<QWidget*>& widgets) {
  // addWidget appends on the right, so the list is walked backwards: {A, B, C} is added as C, B, A
  // and A ends up rightmost.
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) bar->addWidget(*it);
}

QLineEdit* office_search_entry(QWidget* parent, const QString& placeholder, int width) {
  auto* q = new QLineEdit(parent);
  q->setProperty("field", "list");
  q->setPlaceholderText(placeholder);
  q->setFixedSize(width, kBarHeight);
  return q;
}

QComboBox* office_filter_box(QWidget* parent, const QStringList& choices, int width) {
  auto* box = new QComboBox(parent);
  box->setProperty("filter", true);
  box->addItems(choices);
  box->setFixedSize(width, kFilterBarHeight);
  return box;
}

QTreeWidget* office_table(QWidget* parent, const char* object_name, const std::vector<OfficeColumn>& columns) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(object_name);
  use_table_style(tree);
  QStringList headings;
  std::vector<int> widths;
  std::vector<bool> stretch;
  for (const OfficeColumn& c : columns) {
    headings << c.heading;
    widths.push_back(c.width);
    stretch.push_back(c.stretch);
  }
  tree->setColumnCount(static_cast<int>(columns.size()));
  tree->setHeaderLabels(headings);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* sizer = new ColumnSizer(tree, widths, stretch);
  // The index in columns is also the table's column number, so the marks land on the columns they
  // were declared for.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].id_numbers) sizer->hold_id_numbers(static_cast<int>(i));
  return tree;
}

std::optional<long long> office_whole_number(const QString& text) {
  bool ok = false;
  // " 42 " gives 42; "4.5", "12a", blank text and values beyond long long clear ok and give
  // nullopt.
  const long long n = text.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace helin::client
