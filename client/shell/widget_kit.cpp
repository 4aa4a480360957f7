#include "client/shell/widget_kit.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "client/app/style.h"

namespace helin::client {

QVBoxLayout* stack_layout(QWidget* w) {
  if (auto* box = qobject_cast<QVBoxLayout*>(w->layout())) return box;
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->setAlignment(Qt::AlignTop);
  return box;
}

namespace {

// Refits its button's width when what the text's width depends on changes.
class TextWidthKeeper : public QObject {
 public:
  TextWidthKeeper(QPushButton* button, int least, bool fixed)
      : QObject(button), button_(button), least_(least), fixed_(fixed) {
    button->installEventFilter(this);
    refit();
  }
  void refit() {
    const int w = text_fit_width(button_, least_);
    if (fixed_) button_->setFixedWidth(w);
    else button_->setMinimumWidth(w);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (watched == button_ && (t == QEvent::FontChange || t == QEvent::StyleChange || t == QEvent::Polish ||
                               t == QEvent::Show))
      refit();
    return QObject::eventFilter(watched, event);
  }

 private:
  QPushButton* button_;
  int least_;
  bool fixed_;
};

}  // namespace

int text_fit_width(const QPushButton* button, int least) {
  return std::max(least, button->fontMetrics().horizontalAdvance(button->text()) + 20);
}

void keep_text_width(QPushButton* button, int least, bool fixed) {
  // One keeper a button: a second call replaces the first's rule.
  const QObjectList children = button->children();  // a copy: deleting changes the list
  for (QObject* child : children)
    if (auto* keeper = dynamic_cast<TextWidthKeeper*>(child)) delete keeper;
  new TextWidthKeeper(button, least, fixed);
}

QPushButton* bar_button(QWidget* parent, const QString& text, BarSize size, const char* kind, const char* name) {
  auto* b = new QPushButton(text, parent);
  if (name) b->setObjectName(name);
  b->setFixedHeight(size.height);
  keep_text_width(b, size.width, !size.fit);
  b->setCursor(Qt::PointingHandCursor);
  if (kind) b->setProperty("helinKind", kind);
  if (size.height > kFilterBarHeight && size.bar_corners) b->setProperty("helinSize", "bar");
  if (size.text_points > 0) b->setFont(_font(size.text_points));
  return b;
}

ScrollPage scroll_page(QWidget* parent, const ScrollFrame& frame) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setProperty("transparent", true);
  if (!frame.sideways) scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  if (frame.inner_name) inner->setObjectName(frame.inner_name);
  auto* stack = new QVBoxLayout(inner);
  stack->setContentsMargins(frame.margins);
  if (frame.spacing >= 0) stack->setSpacing(frame.spacing);
  scroll->setWidget(inner);
  if (frame.clear_viewport) scroll->viewport()->setAutoFillBackground(false);
  return {scroll, inner, stack};
}

namespace {

// Holds its label at the width and height of its wrapped lines.
class WrapHeightKeeper : public QObject {
 public:
  WrapHeightKeeper(QLabel* label, int width) : QObject(label), label_(label), width_(width) {
    label->installEventFilter(this);
    refit();
  }
  void refit() {
    int w = width_;
    const QString text = label_->text();
    if (text.contains('\n')) {
      const QFontMetrics fm(label_->font());
      const QMargins m = label_->contentsMargins();
      int widest = 0;
      for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
      // A pixel more than the lines: the label lays its text out in whole pixels.
      w = std::max(w, widest + m.left() + m.right() + 2 * label_->margin() + 1);
    }
    label_->setFixedWidth(w);
    label_->setMinimumHeight(label_->heightForWidth(w));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (watched == label_ && (t == QEvent::FontChange || t == QEvent::Show)) refit();
    return QObject::eventFilter(watched, event);
  }

 private:
  QLabel* label_;
  int width_;
};

}  // namespace

void wrap_label(QLabel* label, int width) {
  label->setWordWrap(true);
  const QObjectList children = label->children();  // a copy: deleting changes the list
  for (QObject* child : children)
    if (auto* keeper = dynamic_cast<WrapHeightKeeper*>(child)) delete keeper;
  new WrapHeightKeeper(label, width);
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
