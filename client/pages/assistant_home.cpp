/*
 * Builds one card per feature of the menus marked card_home and lays the cards out in a grid that
 * follows the page's width. The constructor creates the cards without placing them; reflow places
 * them, first from a deferred call and later from the timer that resize events restart. cards_ and
 * descs_ run in parallel, so index i names a card and its own description in both.
 */
#include "client/pages/assistant_home.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/app/style.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

AssistantHome::AssistantHome(MainPage& main, QWidget* parent) : Page(parent) {
  setObjectName("AssistantHome");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  const ScrollPage page = scroll_page(this, {.inner_name = "AssistantHomeInner", .margins = {0, 0, 0, 0}});
  scroll_ = page.scroll;
  box->addWidget(scroll_);
  QWidget* inner = page.inner;
  QVBoxLayout* column = page.stack;
  auto* lead = plain_label(inner, "选择一项业务功能进入", _font(13), "muted");
  column->addWidget(lead);
  grid_host_ = new QWidget(inner);
  grid_ = new QGridLayout(grid_host_);
  grid_->setContentsMargins(0, 8, 0, 0);
  grid_->setSpacing(HOME_CARD_GAP);
  grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(grid_host_);
  column->addStretch(1);

  for (const NavMenu& m : main.menus()) {
    if (!m.card_home) continue;
    for (const FeatureCard& fc : m.feature_cards) {
      auto* card = new QFrame(grid_host_);
      card->setObjectName("FeatureCard");
      card->setFixedHeight(148);
      card->setProperty("card", QString::fromStdString(fc.kind));  // the sheet gives each card its tone
      auto* cbox = new QVBoxLayout(card);
      cbox->setContentsMargins(16, 14, 16, 14);
      auto* title = plain_label(card, QString::fromStdString(fc.title), _font(18, "bold"), "ink");
      auto* desc = plain_label(card, QString::fromStdString(fc.desc), _font(12), "ink2");
      wrap_label_to_layout(desc);
      auto* enter = bar_button(card, "进入 →", BarSize(88, 30), "accent");
      const std::string kind = fc.kind;
      // kind is copied because the click comes long after this loop; main is held by reference and
      // must outlive the page's buttons.
      connect(enter, &QPushButton::clicked, this, [&main, kind] { main.show_kind(kind); });
      cbox->addWidget(title);
      cbox->addWidget(desc, 1);
      cbox->addWidget(enter, 0, Qt::AlignLeft);
      cards_.push_back(card);
      descs_.push_back(desc);
    }
  }
  reflow_timer_.setSingleShot(true);
  reflow_timer_.setInterval(100);
  connect(&reflow_timer_, &QTimer::timeout, this, &AssistantHome::reflow);
  grid_host_->installEventFilter(this);
  scroll_->installEventFilter(this);
  // Deferred because the grid has no laid-out width yet while the constructor runs.
  defer_guarded(this, 0, [this] { reflow(); });
}

bool AssistantHome::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) reflow_timer_.start();  // restarting cancels the pending reflow
  return Page::eventFilter(watched, event);
}

void AssistantHome::reflow() {
  // busy_ keeps a reflow from starting inside another one while the grid is half emptied.
  if (busy_ || cards_.empty()) return;
  int w = grid_host_->width();
  // A grid this narrow has not been laid out yet, so the width is estimated from the page: a page
  // of 900 gives 860.
  if (w < 80) w = std::max(width() - 40, HOME_CARD_MIN_W);
  if (w < 80) return;
  const GridShape next = home_card_shape(w, static_cast<int>(cards_.size()));
  // Compared with the last applied shape, so small steps add up: with the column count unchanged,
  // 300 to 305 is skipped and 300 to 306 is laid out again.
  if (next.columns == shape_.columns && std::abs(next.card_width - shape_.card_width) < 6) return;
  busy_ = true;
  shape_ = next;
  for (QFrame* c : cards_) grid_->removeWidget(c);
  for (int i = 0; i < static_cast<int>(cards_.size()); ++i) {
    cards_[i]->setFixedWidth(shape_.card_width);
    // The card's side margins take 32 of the 40; a card of 300 leaves its text 260, and one of 150
    // gets the floor of 120.
    descs_[i]->setMaximumWidth(std::max(120, shape_.card_width - 40));
    // Row by row: with 3 columns, card 4 goes to row 1, column 1.
    grid_->addWidget(cards_[i], i / shape_.columns, i % shape_.columns, Qt::AlignLeft | Qt::AlignTop);
  }
  busy_ = false;
}

}  // namespace helin::client
