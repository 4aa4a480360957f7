/*
 * Drives a self-refreshing window of totals and bar lists, and the page whose button opens it. The
 * window's constructor builds the cards and empty panels and then starts the cycle: refresh()
 * fetches on a worker, and the reply comes back through a deferred step to render(), which fills
 * the cards and hands each list to draw_bars(). Building fills values_ and panels_, and render()
 * finds its widgets there by key, so build() has to run before the first refresh(). closeEvent()
 * sets stopped_ once and for good, and the refresh steps and the card presses check it before they
 * act.
 */
#include "client/pages/screen_page.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/widgets/stat_cards.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

// A label in one of the window's fixed tones (the sheet's `screen` values:
// bright, caption, refresh, bar).
QLabel* screen_label(QWidget* parent, const QString& text, const QFont& font, const char* tone) {
  // Plain text keeps markup characters in server text, such as a grid's name, from being read as
  // rich text by the label.
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setProperty("screen", tone);
  return l;
}

// One total card. `key` does three jobs: it names the number inside the reply's "totals", it is
// the card's key in values_, and it ends the value label's object name. `kind` and the filter
// built from `life_status` go to _stat_goto() when the card is pressed.
struct ScreenCardDef {
  const char* caption;
  const char* key;
  const char* kind;
  const char* life_status;  // "" when the jump has no filter
};
// The order here is the order on screen, left to right. The first and the last card both open
// "residents" and differ only in the life_status filter.
const ScreenCardDef kScreenCards[] = {{"在世居民", "living", "residents", "在世"},
                                      {"户籍户", "households", "households", ""},
                                      {"房屋", "houses", "houses", ""},
                                      {"本月巡查", "visits_month", "visits", ""},
                                      {"未办结诉求", "disputes_open", "disputes", ""},
                                      {"已故档案", "deceased", "residents", "去世"}};

// A missing key or a value that is not an array gives an empty array, so the caller's loop simply
// runs zero times and the panel keeps its title without rows.
Record screen_list(const Record& reply, const char* key) {
  return reply.is_object() && reply.contains(key) && reply[key].is_array() ? reply[key] : Record::array();
}

}  // namespace

// Qt::Window makes this a window of its own although it has a parent, and the parent still
// destroys it if the main page goes first. The order of the body matters: refresh() starts timer_
// and its failure step writes to refresh_lbl_, so both the timer and the built widgets must exist
// before it is called.
AnalyticsScreen::AnalyticsScreen(MainPage& main, int interval_ms)
    : QWidget(&main, Qt::Window | Qt::WindowStaysOnTopHint), main_(&main), interval_ms_(interval_ms) {
  setObjectName("AnalyticsScreen");
  setAttribute(Qt::WA_DeleteOnClose);
  // A plain QWidget subclass paints a style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle("禾邻系统 · 统计分析大屏");
  timer_ = new QTimer(this);
  timer_->setObjectName("screen_refresh_timer");
  // Single-shot, because each refresh() starts the timer again itself; once a refresh() returns
  // early on stopped_, nothing is left to fire.
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &AnalyticsScreen::refresh);
  build();
  // Where the window cannot be maximised it keeps this size.
  resize(1280, 800);
  showMaximized();
  refresh();
}

QLabel* AnalyticsScreen::value_label(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second;
}

QFrame* AnalyticsScreen::panel(const std::string& name) const {
  const auto it = panels_.find(name);
  return it == panels_.end() ? nullptr : it->second;
}

void AnalyticsScreen::build() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(18, 14, 18, 14);
  box->setSpacing(0);
  box->addWidget(build_head(this));
  box->addSpacing(16);
  box->addWidget(build_totals(this));
  box->addSpacing(8);
  auto* columns = new QHBoxLayout();
  columns->setSpacing(8);
  // Each pair is one column, upper panel first: "age" above "special" on the left, "trend" above
  // "grid" on the right. render() looks the panels up by these same names, and a name missing here
  // would reach draw_bars() as a null panel.
  for (const auto& pair : {std::pair{"age", "special"}, std::pair{"trend", "grid"}}) {
    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    for (const char* name : {pair.first, pair.second}) {
      auto* p = new QFrame(this);
      p->setObjectName("ScreenPanel");
      p->setProperty("panelName", name);
      auto* inner = new QVBoxLayout(p);
      inner->setContentsMargins(0, 0, 0, 0);
      inner->setSpacing(0);
      panels_[name] = p;
      column->addWidget(p, 1);
    }
    columns->addLayout(column, 1);
  }
  box->addLayout(columns, 1);
}

QWidget* AnalyticsScreen::build_head(QWidget* parent) {
  auto* head = new QWidget(parent);
  head->setObjectName("ScreenHead");
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(screen_label(head, "禾邻系统", _display(28), "bright"));
  auto* sub = screen_label(head, "统计分析大屏", _font(16), "caption");
  sub->setContentsMargins(14, 10, 14, 0);
  row->addWidget(sub);
  row->addStretch(1);
  auto* close_btn = bar_button(head, "关闭 (Esc)", BarSize(100, 32).text(12), nullptr, "ScreenClose");
  connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
  row->addWidget(close_btn);
  row->addSpacing(10);
  refresh_lbl_ = screen_label(head, "", _font(12), "refresh");
  refresh_lbl_->setObjectName("screen_refreshed");
  refresh_lbl_->setContentsMargins(0, 0, 10, 0);
  row->addWidget(refresh_lbl_);
  return head;
}

QWidget* AnalyticsScreen::build_totals(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName("ScreenTotals");
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (const ScreenCardDef& c : kScreenCards) {
    auto* card = new QFrame(strip);
    card->setObjectName("ScreenCard");
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(12, 10, 12, 12);
    col->setSpacing(2);
    auto* caption = screen_label(card, c.caption, _font(12), "caption");
    auto* value = screen_label(card, "-", _font(26, "bold"), "bright");
    value->setObjectName(QString("screen_value_") + c.key);
    col->addWidget(caption);
    col->addWidget(value);
    values_[c.key] = value;
    row->addWidget(card, 1);
    const std::string kind = c.kind;
    // An empty life_status becomes an empty object, so the list opens without a filter; "在世"
    // becomes {"life_status": "在世"}.
    const Record filters =
        *c.life_status ? Record{{"life_status", c.life_status}} : Record::object();
    // Closing leads to the window's deletion, so the press holds guarded pointers and its own
    // copies of kind and filters. The stopped_ check makes a second press on a closing window do
    // nothing.
    QPointer<AnalyticsScreen> self(this);
    QPointer<MainPage> main = main_;
    // The window goes first; the list is shown after it.
    const StatAction press = [self, main, kind, filters] {
      if (!self || self->stopped_) return;
      self->close();
      if (main) main->_stat_goto(kind, filters);
    };
    // The two labels cover much of the card, so they get the same action as the card itself.
    for (QWidget* w : {static_cast<QWidget*>(card), static_cast<QWidget*>(caption), static_cast<QWidget*>(value)})
      on_press(w, press);
  }
  return strip;
}

void AnalyticsScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AnalyticsScreen::closeEvent(QCloseEvent* event) {
  // A second close event must not emit closed() again. The flag is set before the signal, so a
  // slot connected to closed() already sees stopped() as true.
  if (!stopped_) {
    stopped_ = true;
    timer_->stop();
    emit closed();
  }
  event->accept();
}

void AnalyticsScreen::refresh() {
  if (stopped_) return;
  run_in_worker(
      this, [] { return api().get("/api/screen"); },
      [this](Record reply) {
        // The window can close between the request and this step, so stopped_ is read again here,
        // just before drawing. A reply that is not an object is drawn as an empty one.
        defer_guarded(this, 0, [this, reply = std::move(reply)] {
          if (stopped_) return;
          render(reply.is_object() ? reply : Record::object());
          emit refreshed();
        });
      },
      [this](const QString& error) {
        // The cards and panels keep what they showed; the cycle goes on.
        defer_guarded(this, 0, [this, error] {
          if (stopped_) return;
          refresh_lbl_->setText("加载失败：" + error);
          emit refreshed();
        });
      });
  // Runs right after the request is handed over and does not depend on its result, so a failed
  // fetch is followed by the next try after interval_ms_.
  if (!stopped_) timer_->start(interval_ms_);
}

void AnalyticsScreen::render(const Record& reply) {
  const Record totals =
      reply.contains("totals") && reply["totals"].is_object() ? reply["totals"] : Record::object();
  for (auto& [key, label] : values_) label->setText(QString::number(bar_value(totals, key)));
  refresh_lbl_->setText("刷新 " + QString::fromStdString(text_at(reply, "refreshed_at")));
  draw_bars(panels_["age"], "年龄结构", screen_list(reply, "age_groups"), "age");
  draw_bars(panels_["special"], "专项档案", screen_list(reply, "specials"), "special");
  // draw_bars() reads only "label" and "count", so the months and the grids are first rewritten
  // into that shape; the age groups and specials are passed on as they came.
  Record trend = Record::array();
  for (const Record& t : screen_list(reply, "trends"))
    trend.push_back({{"label", text_at(t, "month")}, {"count", bar_value(t, "visits")}});
  draw_bars(panels_["trend"], "近六月巡查", trend, "trend");
  Record grids = Record::array();
  for (const Record& g : screen_list(reply, "grid_heat")) {
    std::string name = text_at(g, "name");
    // A grid without a name is labelled by its id: id "7" gives "网格7".
    if (name.empty()) name = "网格" + text_at(g, "id");
    grids.push_back({{"label", name}, {"count", bar_value(g, "visit_rate")}});
  }
  draw_bars(panels_["grid"], "网格巡查覆盖率 %", grids, "grid");
}

void AnalyticsScreen::draw_bars(QFrame* panel, const QString& title, const Record& items, const char* bar_tone) {
  // Every reply rebuilds the panel's rows. Without this clearing, the second reply would add
  // another heading and another set of rows below the first.
  _dash_clear(panel);
  auto* column = stack_layout(panel);
  auto* heading = screen_label(panel, title, _font(15, "bold"), "bright");
  heading->setObjectName("ScreenPanelTitle");
  heading->setContentsMargins(14, 12, 14, 8);
  column->addWidget(heading);
  // Starting at 1 keeps the maximum positive for an empty list or one of zeros. The scale is the
  // panel's own: with grid rates of 20 and 40 the maximum is 40, not 100.
  long long maximum = 1;
  for (const Record& item : items) maximum = std::max(maximum, bar_value(item, "count"));
  const BarStyle& style = BAR_SCREEN;
  // One label width for the panel, widened where a label needs more.
  const QFontMetrics label_metrics(_font(12));
  int label_w = style.label_w;
  for (const Record& item : items)
    label_w = std::max(label_w, label_metrics.horizontalAdvance(QString::fromStdString(text_at(item, "label"))) + 2);
  // And one value width, widened where a count needs more (a big register's run to six digits).
  int value_w = style.value_w;
  for (const Record& item : items)
    value_w = std::max(value_w, label_metrics.horizontalAdvance(QString::number(bar_value(item, "count"))) + 2);
  for (const Record& item : items) {
    const long long value = bar_value(item, "count");
    auto* row = new QWidget(panel);
    row->setObjectName("ScreenBarRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 3, 14, 3);
    line->setSpacing(0);
    auto* label = screen_label(row, QString::fromStdString(text_at(item, "label")), _font(12), "bar");
    label->setObjectName("ScreenBarLabel");
    label->setFixedWidth(label_w);
    auto* track = new QFrame(row);
    track->setObjectName("ScreenTrack");
    track->setFixedHeight(style.height);
    auto* bar = new QFrame(track);
    bar->setObjectName("ScreenBar");
    bar->setProperty("bar", bar_tone);
    // The bar is placed by hand inside the track, not by a layout. Its width comes from the style,
    // the value and the panel's maximum, so it does not follow the track when the window is
    // resized.
    bar->setGeometry(0, 0, bar_width(style, value, maximum), style.height);
    auto* number = screen_label(row, QString::number(value), _font(12), "bright");
    number->setObjectName("ScreenBarValue");
    number->setFixedWidth(value_w);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(label);
    line->addSpacing(8);
    line->addWidget(track, 1, Qt::AlignVCenter);
    line->addSpacing(8);
    line->addWidget(number);
    column->addWidget(row);
  }
  column->addSpacing(8);
  column->addStretch(1);
}

ScreenPage::ScreenPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("ScreenPage");
  _build_screen_tab();
}

void ScreenPage::_build_screen_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(24, 24, 24, 24);
  box->setSpacing(0);
  box->addWidget(plain_label(this, "统计分析大屏", _display(28), "ink"));
  auto* note = plain_label(this, "全屏展示人口结构、专项、网格热力与近六月趋势，适合会议室投屏。", _font(13), "muted");
  note->setContentsMargins(0, 6, 0, 18);
  box->addWidget(note);
  auto* open = bar_button(this, "打开全屏大屏", BarSize(160, 44).kind_corners().bold_text(13), "ink", "ScreenOpen");
  connect(open, &QPushButton::clicked, this, [this] { open_analytics_screen(); });
  box->addWidget(open, 0, Qt::AlignLeft);
  screen_hint_ = plain_label(this, "", _font(12), "muted");
  screen_hint_->setObjectName("screen_hint");
  screen_hint_->setContentsMargins(0, 14, 0, 0);
  box->addWidget(screen_hint_);
  box->addStretch(1);
}

void ScreenPage::load() { screen_hint_->setText("点「打开全屏大屏」进入投屏模式（Esc 退出）"); }

// Nothing here keeps the window: it belongs to the main page and deletes itself on closing, so a
// caller must not use the pointer after that. refresh_ms is read at this moment, and a later
// change affects only windows opened afterwards.
AnalyticsScreen* ScreenPage::open_analytics_screen() { return new AnalyticsScreen(main_, refresh_ms); }

}  // namespace helin::client
