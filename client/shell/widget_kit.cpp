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
  if (size.cut) {
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    b->setMinimumWidth(0);
  } else {
    keep_text_width(b, size.width, !size.fit);
  }
  b->setCursor(Qt::PointingHandCursor);
  if (kind) b->setProperty("helinKind", kind);
  if (size.height > kFilterBarHeight && size.bar_corners) b->setProperty("helinSize", "bar");
  if (size.text_points > 0) b->setFont(_font(size.text_points, size.bold ? "bold" : "normal"));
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

// Holds its label at the height of its wrapped lines: at a width of its
// own (`width_` above 0), or at the one its layout gives it.
class WrapHeightKeeper : public QObject {
 public:
  WrapHeightKeeper(QLabel* label, int width) : QObject(label), label_(label), width_(width) {
    label->installEventFilter(this);
    refit();
  }
  void refit() {
    fitted_text_ = label_->text();
    int w = width_ > 0 ? width_ : label_->width();
    if (width_ > 0) {
      if (fitted_text_.contains('\n')) {
        const QFontMetrics fm(label_->font());
        const QMargins m = label_->contentsMargins();
        int widest = 0;
        for (const QString& line : fitted_text_.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
        // A pixel more than the lines: the label lays its text out in whole pixels.
        w = std::max(w, widest + m.left() + m.right() + 2 * label_->margin() + 1);
      }
      label_->setFixedWidth(w);
    }
    fitted_width_ = w;
    // Before its layout has placed it, a label in a layout has no width of
    // its own yet (a hidden widget's default): it asks for nothing more than
    // its own hint until its first resize fits it. Hidden, its layout may
    // give it a passing width (a few pixels in a panel not yet shown), whose
    // many lines would raise the window's least height as it shows: it
    // refits once shown.
    if (width_ > 0 || (label_->testAttribute(Qt::WA_Resized) && label_->isVisible())) {
      // A label's heightForWidth is never below its minimum height: the
      // minimum goes first, or a height once held would never shrink.
      // A label without text measures -1: it holds nothing.
      label_->setMinimumHeight(0);
      label_->setMinimumHeight(std::max(0, label_->heightForWidth(w)));
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != label_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
      case QEvent::FontChange:
      case QEvent::Show:
        // At a width of its own the label refits now. At its layout's, the
        // refit waits for the layout to place it: shown, it still has the
        // width of before (a hidden label's default, narrow, whose many
        // lines would raise the window's least height for good), and a
        // resize comes in the middle of the layout's pass.
        if (width_ > 0) refit();
        else queue_refit();
        break;
      case QEvent::Resize:
        if (width_ <= 0 && label_->width() != fitted_width_) queue_refit();
        break;
      case QEvent::Paint:
        // A label tells nobody its text changed; it draws it. The refit
        // waits for the paint to end: it may resize the label.
        if (label_->text() != fitted_text_) queue_refit();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void queue_refit() {
    if (refit_queued_) return;
    refit_queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          refit_queued_ = false;
          refit();
        },
        Qt::QueuedConnection);
  }

  QLabel* label_;
  int width_;
  QString fitted_text_;
  int fitted_width_ = 0;
  bool refit_queued_ = false;
};

void drop_wrap_keeper(QLabel* label) {
  const QObjectList children = label->children();  // a copy: deleting changes the list
  for (QObject* child : children)
    if (auto* keeper = dynamic_cast<WrapHeightKeeper*>(child)) delete keeper;
}

// One keeper a label: a second call replaces the first's rule.
void keep_wrapped_height(QLabel* label, int width) {
  label->setWordWrap(true);
  drop_wrap_keeper(label);
  new WrapHeightKeeper(label, width);
}

}  // namespace

void wrap_label(QLabel* label, int width) { keep_wrapped_height(label, std::max(1, width)); }

void wrap_label_to_layout(QLabel* label, int most) {
  if (most > 0) label->setMaximumWidth(most);
  keep_wrapped_height(label, 0);
}

void unwrap_label(QLabel* label) {
  drop_wrap_keeper(label);
  label->setWordWrap(false);
  label->setMinimumSize(0, 0);
  label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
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
