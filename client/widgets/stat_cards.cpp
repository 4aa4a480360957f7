/*
 * Builds the clickable count widgets: grouped rows, single cells and horizontal bar lists. Each
 * builder makes a frame with its labels, then passes the frame and its parts to on_press, which
 * hangs a PressFilter on each one that has an action. A bar list goes over its items first to find
 * the largest value and the column widths, and only then makes the rows, since every row depends
 * on those figures. No state is kept between calls, so a refresh clears the parent and builds
 * again.
 */
#include "client/widgets/stat_cards.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/app/style.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

// Runs its action on a primary-button press on the widget it watches.
class PressFilter : public QObject {
 public:
  // The filter is a child of the widget it watches, so it goes away with that widget and needs no
  // removal.
  PressFilter(QObject* parent, StatAction action) : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The type is tested first because the cast is valid only for a mouse event. An empty action
    // falls through the inner test, yet the press is still consumed.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // Run after the press is handled: the action may rebuild the page
      // that holds the pressed widget.
      if (action_) QMetaObject::invokeMethod(QCoreApplication::instance(), action_, Qt::QueuedConnection);
      // Consuming the press ends it here. If it were passed on, a label would leave it to the row
      // beneath, whose own filter would run the same action a second time.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  StatAction action_;
};

QLabel* stat_label(QWidget* parent, const QString& text, const char* name, QFont font) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  // Texts come from records and callers, so any markup in them is shown literally instead of being
  // rendered.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  return l;
}

// What a bar row shows right of its bar: the caller's text, or the whole
// number with the extra figure and "%" after two spaces.
QString bar_value_text(const Record& item, long long value, const BarListArgs& args) {
  // A caller's own text replaces everything, the extra figure included.
  if (args.value_text) return args.value_text(item, value);
  QString text = QString::number(value);
  if (args.extra_key && item.contains(*args.extra_key) && !item[*args.extra_key].is_null())
    text += "  " + QString::fromStdString(text_of(item[*args.extra_key])) + "%";
  return text;
}

}  // namespace

void on_press(QWidget* widget, StatAction action) {
  if (!widget || !action) return;
  widget->setCursor(Qt::PointingHandCursor);
  // Qt asks the last installed filter first and that one consumes the press, so a second call on
  // the same widget overrides the earlier action instead of adding to it.
  widget->installEventFilter(new PressFilter(widget, std::move(action)));
}

void _dash_clear(QWidget* frame) {
  if (!frame) return;
  clear_layout(frame->layout());  // a nested layout's widgets go with it
  // findChildren returns a finished list, so deleting does not disturb the loop. Only direct
  // children are asked for: each takes its own descendants along, and a recursive list would go on
  // to hold pointers already deleted. The deletion is immediate, which is why a press action must
  // be queued and not run inside the press.
  for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
}

QFrame* _wb_group_card(QWidget* parent, const QString& title, const std::vector<StatRow>& rows) {
  auto* card = new QFrame(parent);
  card->setObjectName("StatGroupCard");
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* heading = stat_label(card, title, "StatGroupTitle", _font(13, "bold"));
  heading->setContentsMargins(12, 10, 12, 4);
  box->addWidget(heading);
  auto* body = new QWidget(card);
  body->setObjectName("StatGroupBody");
  auto* rows_box = new QVBoxLayout(body);
  rows_box->setContentsMargins(8, 0, 8, 10);
  rows_box->setSpacing(2);  // 1 px above and below each row
  for (const StatRow& r : rows) {
    auto* row = new QFrame(body);
    row->setObjectName("StatRow");
    row->setFixedHeight(26);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 0, 4, 0);
    line->setSpacing(0);
    auto* label = stat_label(row, r.label, "StatRowLabel", _font(12));
    auto* value = stat_label(row, QString::number(r.value), "StatRowValue", _font(15, "bold"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(label, 1);
    line->addWidget(value);
    rows_box->addWidget(row);
    // The labels cover most of the row, so they need the action as well as the frame around them;
    // each widget gets its own copy.
    for (QWidget* w : {static_cast<QWidget*>(row), static_cast<QWidget*>(label), static_cast<QWidget*>(value)})
      on_press(w, r.action);
  }
  // Takes up the spare height when the card is stretched to match a taller neighbour, so the rows
  // stay together at the top.
  rows_box->addStretch(1);
  box->addWidget(body, 1);
  return card;
}

void _wb_render_group_cards(QWidget* parent, const std::vector<StatGroup>& groups, int per_row) {
  _dash_clear(parent);
  // A widget accepts no second layout while it has one, so the old one must go before the grid is
  // made. It goes after _dash_clear, which still reads it.
  delete parent->layout();
  // Keeps the division and remainder below defined when per_row is zero or negative.
  const int n = std::max(1, per_row);
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // All n columns are set up even when there are fewer groups, so two cards in a five-column grid
  // keep a fifth of the width each.
  for (int c = 0; c < n; ++c) {
    grid->setColumnStretch(c, 1);
    grid->setColumnMinimumWidth(c, 140 + 10);  // 140 px cards with 5 px on each side
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    auto* cell = new QWidget(parent);
    cell->setObjectName("StatGroupCell");
    auto* pad = new QVBoxLayout(cell);
    pad->setContentsMargins(5, 5, 5, 5);
    pad->addWidget(_wb_group_card(cell, groups[i].title, groups[i].rows));
    // Fills row by row: with n = 5 the group at index 6 lands in row 1, column 1.
    grid->addWidget(cell, static_cast<int>(i) / n, static_cast<int>(i) % n);
  }
}

QFrame* _dash_card(QWidget* parent, QBoxLayout* row, const QString& title, const QString& value, StatAction action) {
  auto* card = new QFrame(parent);
  card->setObjectName("DashCard");
  card->setProperty("acting", static_cast<bool>(action));
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(14, 10, 14, 10);
  box->setSpacing(2);
  auto* t = stat_label(card, title, "DashCardTitle", _font(11));
  auto* v = stat_label(card, value, "DashCardValue", _font(22, "bold"));
  box->addWidget(t);
  box->addWidget(v);
  // Without a row the card is returned unplaced. Otherwise the 6 px gap follows each card, the
  // last one included.
  if (row) {
    row->addWidget(card, 1);
    row->addSpacing(6);
  }
  for (QWidget* w : {static_cast<QWidget*>(card), static_cast<QWidget*>(t), static_cast<QWidget*>(v)})
    on_press(w, action);
  return card;
}

int bar_width(const BarStyle& style, long long value, long long maximum) {
  const long long most = std::max<long long>(1, maximum);
  // The product is taken as a double, so a large count cannot overflow it. With BAR_NORMAL, 50 of
  // 200 gives 55 px; 1 of 200 gives 1 px, which is raised to the smallest width of 8, as is a
  // zero.
  const long long w = static_cast<long long>(std::floor(static_cast<double>(style.span) * value / most));
  return static_cast<int>(std::max<long long>(style.smallest, w));
}

long long bar_value(const Record& item, const std::string& key) {
  if (!item.is_object() || !item.contains(key)) return 0;
  const Record& v = item[key];
  if (v.is_number_integer()) return v.get<long long>();
  // Fractions are cut towards zero, in numbers and in text alike: 3.9 counts as 3 and " 12.7 " as
  // 12. Text that reads as infinity or not-a-number gives 0, because converting it to an integer
  // is undefined.
  if (v.is_number()) return static_cast<long long>(v.get<double>());
  if (v.is_string()) {
    bool ok = false;
    const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? static_cast<long long>(d) : 0;
  }
  return 0;
}

QFrame* _dash_bars(QWidget* parent, QBoxLayout* into, const QString& title, const Record& items,
                   const BarListArgs& args) {
  // An explicit style wins over the compact flag.
  const BarStyle style = args.style ? *args.style : args.compact ? BAR_COMPACT : BAR_NORMAL;
  auto* box = new QFrame(parent);
  box->setObjectName("BarBox");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* heading = stat_label(box, title, "BarBoxTitle", _font(14, "bold"));
  heading->setContentsMargins(12, 12, 12, 6);
  column->addWidget(heading);

  // Anything but an array is treated as an empty list, which leaves a box with only its heading
  // and the closing spacer.
  const Record list = items.is_array() ? items : Record::array();
  long long maximum = 1;
  for (const Record& item : list) maximum = std::max(maximum, bar_value(item, args.value_key));
  // The labels share one width: the style's, or the widest label's where
  // that is wider, so no label is cut ("诉求·处理中", "100岁及以上").
  const QFontMetrics label_metrics(_font(12));
  // The measuring font must stay the one the row labels are built with, or the widths no longer
  // fit the text.
  int label_w = style.label_w;
  for (const Record& item : list)
    label_w = std::max(label_w, label_metrics.horizontalAdvance(QString::fromStdString(text_at(item, args.label_key))) + 2);
  // The values likewise: the style's width, or the widest value's text
  // ("1234  82.3%": a big village's counts run to thousands).
  std::vector<QString> texts;
  int value_w = style.value_w;
  for (const Record& item : list) {
    // One text per item in list order, so texts[i] below belongs to list[i] and the text shown is
    // the very one measured.
    texts.push_back(bar_value_text(item, bar_value(item, args.value_key), args));
    value_w = std::max(value_w, label_metrics.horizontalAdvance(texts.back()) + 2);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Record& item = list[i];
    const long long value = bar_value(item, args.value_key);
    auto* row = new QFrame(box);
    row->setObjectName("BarRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 3, 12, 3);
    line->setSpacing(0);
    auto* label = stat_label(row, QString::fromStdString(text_at(item, args.label_key)), "BarLabel", _font(12));
    label->setFixedWidth(label_w);
    auto* track = new QFrame(row);
    track->setObjectName("BarTrack");
    track->setFixedHeight(style.height);
    auto* bar = new QFrame(track);
    bar->setObjectName("BarFill");
    // The bar is placed by hand and not by a layout, so its length is exactly bar_width's pixels
    // while the track stretches with the row. A track narrower than the bar clips it.
    bar->setGeometry(0, 0, bar_width(style, value, maximum), style.height);
    auto* value_label = stat_label(row, texts[i], "BarValue", _font(12));
    value_label->setProperty("acting", static_cast<bool>(args.command_for));
    value_label->setFixedWidth(value_w);
    value_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(label);
    line->addSpacing(6);
    line->addWidget(track, 1, Qt::AlignVCenter);
    line->addSpacing(6);
    line->addWidget(value_label);
    column->addWidget(row);
    if (args.command_for) {
      // command_for is asked once per item while the list is built. The item refers into this
      // function's local list, so the action it returns must hold copies of whatever it needs
      // later.
      if (StatAction action = args.command_for(item))
        for (QWidget* w : {static_cast<QWidget*>(row), static_cast<QWidget*>(label), static_cast<QWidget*>(track),
                           static_cast<QWidget*>(bar), static_cast<QWidget*>(value_label)})
          on_press(w, action);
    }
  }
  column->addSpacing(8);
  if (into) {
    into->addSpacing(4);
    into->addWidget(box, 1);
    into->addSpacing(4);
  }
  return box;
}

}  // namespace helin::client
