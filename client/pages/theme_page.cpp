/*
 * Shows each available theme as a card with a radio button and applies the chosen one by saving
 * its id and restarting the client. The cards share one button group, and each radio button
 * carries its theme id as a property, which is how a choice gets from the screen to chosen_theme.
 * Both footer buttons end in apply_selected_theme, so restoring the default asks for the same
 * confirmation as any other change.
 */
#include "client/pages/theme_page.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/net/failure_words.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

// A theme without a name is shown under its id, so cards and messages are not left blank.
QString theme_name(const Theme& t) { return QString::fromStdString(t.name.empty() ? t.id : t.name); }

// The result points into the list THEMES() gives, not to a copy, so it relies on that list staying
// in place. Null means the id is not listed.
const Theme* listed_theme(const std::string& id) {
  for (const Theme& t : THEMES())
    if (t.id == id) return &t;
  return nullptr;
}

// One card: the four swatch blocks, the name over the description, and the
// radio button "选用".
QFrame* theme_card(QWidget* parent, const Theme& t, bool current, QButtonGroup* choice) {
  auto* card = new QFrame(parent);
  card->setObjectName("ThemeCard");
  card->setProperty("current", current);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(14);
  auto* swatch = new QHBoxLayout();
  swatch->setSpacing(2);
  for (const std::string& colour : t.swatch) {
    auto* block = new QFrame(card);
    block->setObjectName("Swatch");
    block->setProperty("swatch", QString::fromStdString(colour));
    block->setFixedSize(24, 36);
    swatch->addWidget(block);
  }
  row->addLayout(swatch);
  auto* words = new QVBoxLayout();
  words->setSpacing(2);
  words->addWidget(plain_label(card, theme_name(t), _font(15, "bold"), "ink"));
  words->addWidget(plain_label(card, QString::fromStdString(t.desc), _font(12), "muted"));
  row->addLayout(words, 1);
  auto* pick = new QRadioButton("选用", card);
  pick->setObjectName(QString::fromStdString("theme_" + t.id));
  pick->setProperty("themePick", true);
  // chosen_theme and restore_default_theme read this property, so the id does not have to be cut
  // out of the object name.
  pick->setProperty("themeId", QString::fromStdString(t.id));
  pick->setFont(_font(13));
  pick->setCursor(Qt::PointingHandCursor);
  pick->setChecked(current);
  // Qt makes radio buttons exclude each other only within one parent, and here each has its own
  // card. The shared group is what keeps a single theme selected across cards.
  choice->addButton(pick);
  row->addWidget(pick);
  return card;
}

}  // namespace

ThemePage::ThemePage(MainPage&, QWidget* parent) : Page(parent) {
  setObjectName("ThemePage");
  // The window is looked up when the restart happens, not now, because the page may not yet sit in
  // its final window. If that window is not an App, the call does nothing.
  restart = [this] {
    if (auto* app = qobject_cast<App*>(window())) app->restart_app();
  };
  _build_theme_tab();
}

void ThemePage::_build_theme_tab() {
  const Theme& current = get_theme();
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(24, 20, 24, 20);
  box->setSpacing(12);

  auto* head = new QHBoxLayout();
  auto* now = plain_label(this, "当前风格：" + theme_name(current), _font(14, "bold"), "ink");
  now->setObjectName("theme_current");
  head->addWidget(now);
  head->addStretch(1);
  head->addWidget(plain_label(this, "点选下方风格后点「应用」，客户端将自动重启", _font(12), "muted"));
  box->addLayout(head);

  const auto [scroll, list, cards] =
      scroll_page(this, {.inner_name = "ThemeList", .margins = {0, 0, 8, 0}, .spacing = 10, .clear_viewport = true});
  choice_ = new QButtonGroup(this);
  choice_->setExclusive(true);
  for (const Theme& t : THEMES()) cards->addWidget(theme_card(list, t, t.id == current.id, choice_));
  cards->addStretch(1);
  box->addWidget(scroll, 1);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(12);
  auto* apply = bar_button(this, "应用所选风格", BarSize(140, 38).kind_corners().bold_text(13), "accent", "apply_theme");
  connect(apply, &QPushButton::clicked, this, &ThemePage::apply_selected_theme);
  // 160 wide unless its text needs more in this font: never clipped.
  auto* reset =
      bar_button(this, "恢复默认（政务朱红）", BarSize::fit_text(160, 38).kind_corners().text(13), nullptr, "ThemeReset");
  connect(reset, &QPushButton::clicked, this, &ThemePage::restore_default_theme);
  footer->addWidget(apply);
  footer->addWidget(reset);
  footer->addStretch(1);
  box->addLayout(footer);
}

// Returns an empty string when no card is checked, which happens at the start if the current theme
// is not in the list.
std::string ThemePage::chosen_theme() const {
  QAbstractButton* on = choice_->checkedButton();
  return on ? on->property("themeId").toString().toStdString() : "";
}

// Checks the default's radio button first, because apply_selected_theme takes its id from the
// group.
void ThemePage::restore_default_theme() {
  for (QAbstractButton* b : choice_->buttons())
    if (b->property("themeId").toString() == DEFAULT_THEME_ID) b->setChecked(true);
  apply_selected_theme();
}

void ThemePage::apply_selected_theme() {
  const std::string current = get_theme_id();
  std::string id = chosen_theme();
  // With nothing checked, the current theme is taken. If that one is not listed either, the lookup
  // below gives null and the user is asked to choose.
  if (id.empty()) id = current;
  const Theme* theme = listed_theme(id);
  if (!theme) {
    show_info(this, "提示", "请选择一种风格");
    return;
  }
  const QString name = theme_name(*theme);
  // Choosing the current theme again is allowed and still saves and restarts; only the question
  // differs.
  const QString question = id == current ? "当前已是「" + name + "」。仍要重新应用并重启吗？"
                                         : "将切换为「" + name + "」并重启客户端，是否继续？";
  if (!ask_yes_no(this, "确认", question)) return;
  try {
    // Saving comes before applying and restarting. If it throws, the function returns with C
    // unchanged and the client still running.
    set_theme_id(id);
  } catch (const std::exception& e) {
    show_error(this, "失败", "风格未能保存：" + failure_words(e));
    return;
  }
  apply_theme_to(C, id);
  if (restart) restart();
}

}  // namespace helin::client
