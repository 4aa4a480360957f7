#include "client/shell/widget_kit.h"

#include <QLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace helin::client {

QVBoxLayout* stack_layout(QWidget* w) {
  if (auto* box = qobject_cast<QVBoxLayout*>(w->layout())) return box;
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->setAlignment(Qt::AlignTop);
  return box;
}

QPushButton* bar_button(QWidget* parent, const QString& text, BarSize size, const char* kind, const char* name) {
  auto* b = new QPushButton(text, parent);
  if (name) b->setObjectName(name);
  if (size.fit) {
    b->setFixedHeight(size.height);
    b->setMinimumWidth(std::max(size.width, b->fontMetrics().horizontalAdvance(text) + 20));
  } else {
    b->setFixedSize(size.width, size.height);
  }
  b->setCursor(Qt::PointingHandCursor);
  if (kind) b->setProperty("helinKind", kind);
  if (size.height > kFilterBarHeight) b->setProperty("helinSize", "bar");
  return b;
}

void fill_tree(QTreeWidget* tree, const Record& rows, const std::function<QStringList(const Record&)>& cells,
               const std::function<QVariant(const Record&)>& id) {
  tree->clear();
  if (!rows.is_array()) return;
  QList<QTreeWidgetItem*> items;
  for (const Record& r : rows) {
    auto* item = new QTreeWidgetItem(cells(r));
    item->setData(0, Qt::UserRole, id(r));
    items << item;
  }
  tree->addTopLevelItems(items);
}

void clear_layout(QLayout* box, bool later) {
  if (!box) return;
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QLayout* inner = item->layout()) clear_layout(inner, later);
    if (QWidget* w = item->widget()) {
      if (later) w->deleteLater();
      else delete w;
    }
    delete item;
  }
}

}  // namespace helin::client
