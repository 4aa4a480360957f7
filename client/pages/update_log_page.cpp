/*
 * Shows the client version, a button for the update check and the built-in changelog as a
 * scrolling column of cards. All of it is built once in the constructor from APP_VERSION and
 * UPDATE_LOG(), and the page's own code fetches nothing. release_card turns one record into one
 * card, and the page keeps pointers to the cards in the order they are shown.
 */
#include "client/pages/update_log_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/app/update_log.h"
#include "client/shell/main_page.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

QString log_text(const std::string& s) { return QString::fromStdString(s); }

// Builds the card as a child of `parent`, which owns it; the caller still has to put it into a
// layout. `newest` is set as a property on both the card and its badge.
QFrame* release_card(QWidget* parent, const UpdateRecord& r, bool newest) {
  auto* card = new QFrame(parent);
  card->setObjectName("LogCard");
  card->setProperty("newest", newest);
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(18, 14, 18, 14);
  box->setSpacing(6);

  auto* top = new QHBoxLayout();
  top->setSpacing(12);
  // A version "1.2.0" reads "v1.2.0"; an empty one leaves the badge blank instead of showing a
  // lone "v".
  auto* badge = new QLabel(r.version.empty() ? "" : "v" + log_text(r.version), card);
  badge->setObjectName("VersionBadge");
  badge->setProperty("newest", newest);
  badge->setTextFormat(Qt::PlainText);
  badge->setFont(_font(13, "bold"));
  badge->setAlignment(Qt::AlignCenter);
  // 64 wide unless the version needs more in this font: never clipped.
  badge->setFixedHeight(26);
  badge->setMinimumWidth(64);
  top->addWidget(badge);
  auto* title = plain_label(card, r.title.empty() ? "更新" : log_text(r.title), _font(15, "bold"), "ink");
  title->setObjectName("log_title");
  top->addWidget(title, 1);
  top->addWidget(plain_label(card, log_text(r.date), _font(12), "muted"));
  box->addLayout(top);

  for (const std::string& item : r.items) {
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    auto* bullet = plain_label(card, "·", _font(13), "accent");
    // The fixed width gives the item texts a common left edge, and the top alignment keeps the
    // bullet beside the first line when a text wraps.
    bullet->setFixedWidth(16);
    line->addWidget(bullet, 0, Qt::AlignTop);
    auto* text = plain_label(card, log_text(item), _font(13), "ink2");
    text->setObjectName("log_item");
    wrap_label_to_layout(text, 900);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(text, 1);
    box->addLayout(line);
  }
  return card;
}

}  // namespace

UpdateLogPage::UpdateLogPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("UpdateLogPage");
  _build_update_log_tab();
}

void UpdateLogPage::_build_update_log_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(24, 20, 24, 20);
  box->setSpacing(12);

  auto* head = new QHBoxLayout();
  head->setSpacing(12);
  auto* version = plain_label(this, "当前版本 v" + log_text(APP_VERSION), _font(14, "bold"), "ink");
  version->setObjectName("log_version");
  head->addWidget(version);
  head->addStretch(1);
  head->addWidget(plain_label(this, "以下为本客户端功能更新说明（新版本在上）", _font(12), "muted"));
  auto* check = bar_button(this, "检查更新", BarSize(100, 34).kind_corners().bold_text(13), "accent", "log_check_update");
  // The lambda drops the button's own checked argument and passes a fixed false, which asks for
  // the loud check.
  connect(check, &QPushButton::clicked, this, [this] { main_.check_for_updates(false); });
  head->addWidget(check);
  box->addLayout(head);

  const auto [scroll, list, cards] =
      scroll_page(this, {.inner_name = "LogList", .margins = {0, 0, 8, 0}, .spacing = 10, .clear_viewport = true});
  const auto& log = UPDATE_LOG();
  // With an empty log the loop below does not run, so this note stands alone and cards_ stays
  // empty.
  if (log.empty()) cards->addWidget(plain_label(list, "暂无更新记录", _font(13), "muted"));
  // Nothing is sorted here: the first record counts as the newest, so UPDATE_LOG() has to be in
  // newest-first order.
  for (std::size_t i = 0; i < log.size(); ++i) {
    cards_.push_back(release_card(list, log[i], i == 0));
    cards->addWidget(cards_.back());
  }
  // The stretch takes up the spare height, so a short log stays at the top with its cards
  // undistorted.
  cards->addStretch(1);
  box->addWidget(scroll, 1);
}

}  // namespace helin::client
