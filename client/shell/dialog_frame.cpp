/*
 * Builds modal dialogs and keeps their windows large enough for the fields put into them.
 * _dialog_shell turns the size text into a preferred and a minimum size, applies them, fills the
 * window with a DialogCard and attaches a DialogGrowth. The field helpers then append rows to the
 * body's stack, and each resulting layout change leads the growth object to measure the body
 * again. The arithmetic sits in functions on plain integers, while the widget code only gathers
 * their inputs and applies their results. keep_dialog_size ends the growing, so it belongs after
 * _dialog_shell.
 */
#include "client/shell/dialog_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <optional>

#include "client/app/metrics.h"
#include "client/app/style.h"
#include "client/net/worker.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

constexpr DialogSize DEFAULT_SIZE{520, 680};

// At most six digits pass, so std::stoi in parse_dialog_size can neither throw nor overflow. An
// empty text, a sign or a decimal point fails.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() < 7 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Set by DialogGrowth on itself and searched for by keep_dialog_size; the two must agree or the
// growing can't be ended.
constexpr const char* kGrowthName = "DialogGrowth";

// Gives 0x0 when there is no primary screen, which the sizing rules read as 1366x768.
DialogSize screen_size() {
  if (const QScreen* s = QGuiApplication::primaryScreen()) return {s->geometry().width(), s->geometry().height()};
  return {};
}

// Grows a shell's window to its body (see the header): when the window
// shows, and after every later change of the body's layout, once the
// change has settled.
class DialogGrowth : public QObject {
 public:
  // The window is the parent, so the growth object goes with it and needs no other owner. The
  // scroll area must already hold its widget, since the body is taken from it here.
  DialogGrowth(QDialog* window, QScrollArea* scroll, bool centre)
      : QObject(window), window_(window), scroll_(scroll), body_(scroll->widget()), centre_(centre) {
    setObjectName(kGrowthName);
    window->installEventFilter(this);
    body_->installEventFilter(this);
  }

 protected:
  // The event's type is read first and the watched object only compared by
  // address: while the window is destroyed, its children's removal sends
  // events (ChildRemoved) through here when the scroll area is no longer a
  // QScrollArea, and a call into it then is undefined.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == window_) {
      grow();
    } else if (event->type() == QEvent::LayoutRequest && watched == body_ && window_->isVisible() && !pending_) {
      // A filter runs before the body handles the event, so its layout is still the old one;
      // measuring waits for a later turn of the event loop. The flag folds a burst of requests,
      // such as several fields added in a row, into one measurement. Changes made while the window
      // is hidden are skipped, as showing it measures anyway.
      pending_ = true;
      defer_guarded(this, 0, [this] {
        pending_ = false;
        grow();
      });
    }
    // The events are only observed; window and body still handle them as usual.
    return false;
  }

 private:
  void grow() {
    QWidget* body = scroll_->widget();
    // Brings the scroll area's size up to date with the window's, or the difference taken next
    // would be wrong.
    if (QLayout* frame = window_->layout()) frame->activate();
    // What the window holds around the scrolled body: card, title, footer, margins.
    const QSize around = window_->size() - scroll_->size();
    const QSize body_min = body->minimumSizeHint().expandedTo(body->minimumSize());
    // The body never gets narrower than its own minimum, so wrapped text is measured at the width
    // it will really have.
    const int body_w = std::max(scroll_->width(), body_min.width());
    int body_h = body->sizeHint().height();
    if (body->hasHeightForWidth()) body_h = body->heightForWidth(body_w);
    body_h = std::max(body_h, body_min.height());
    // What the laid-out body really overflows by: a word-wrapped label held
    // narrower than its row (a maximum width) is taller than the layout's
    // height-for-width reckons, since that wraps it at the row's width.
    if (body->isVisible())
      body_h = std::max(body_h, scroll_->viewport()->height() + scroll_->verticalScrollBar()->maximum());
    const DialogSize current{window_->width(), window_->height()};
    const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_->verticalScrollBar());
    const DialogSize grown = grown_dialog_size(
        current, {body_min.width() + around.width(), body_h + around.height()}, screen_size(), bar);
    // Also ends the cycle: a resize can cause another layout request, whose measurement then finds
    // nothing left to grow.
    if (grown == current) return;
    // A fitted window is centred again, unless the user has moved it since.
    const bool recentre = centre_ && (!placed_ || window_->pos() == *placed_);
    window_->resize(grown.w, grown.h);
    if (!recentre) return;
    DialogSize screen = screen_size();
    if (screen.w <= 0 || screen.h <= 0) screen = {1366, 768};
    const QPoint at(std::max(0, (screen.w - grown.w) / 2), std::max(0, (screen.h - grown.h) / 2 - 10));
    window_->move(at);
    placed_ = at;
  }

  QDialog* window_;
  QScrollArea* scroll_;
  QWidget* body_;  // the scroll area's widget when the growth was set up
  bool centre_;
  bool pending_ = false;
  // Where the last growth put the window; empty until one has, so the first growth of a fitted
  // window centres it wherever it stands.
  std::optional<QPoint> placed_;
};

}  // namespace

DialogSize parse_dialog_size(const std::string& text) {
  std::string s;
  for (unsigned char c : text)
    if (!std::isspace(c)) s.push_back(static_cast<char>(std::tolower(c)));
  // Splits at the first "x" only: " 520 X 680 " gives 520 and 680, while "520x680x1" leaves
  // "680x1" as the height and falls back to the default.
  const auto x = s.find('x');
  if (x == std::string::npos) return DEFAULT_SIZE;
  const std::string w = s.substr(0, x), h = s.substr(x + 1);
  if (!all_digits(w) || !all_digits(h)) return DEFAULT_SIZE;
  return {std::stoi(w), std::stoi(h)};
}

// 520x680 gives a minimum of 360x480; 600x400 gives 600x400, as the width may not exceed the
// preferred one. The height has no such limit: 400x300 gives 360x360, taller than preferred.
DialogSize dialog_min_size(DialogSize p) {
  DialogSize m;
  m.w = std::min(p.w < 560 ? 360 : 640, p.w);
  m.h = p.h < 480 ? std::max(p.h, 360) : 480;
  return m;
}

// Example: screen 1366x768, main page 1000x600, preferred 520x680, minimum 360x480. The main page
// allows 940x552, the screen 1318x696, so the dialog becomes 520x552 at left 423, top 98.
DialogGeometry fit_dialog_geometry(DialogSize screen, DialogSize main_page, DialogSize preferred, int min_w,
                                   int min_h) {
  if (screen.w <= 0 || screen.h <= 0) screen = {1366, 768};
  int pw = preferred.w, ph = preferred.h;
  // A smaller main page, including the 0x0 that stands for no owner, sets no cap; the preferred
  // size then meets only the screen's.
  if (main_page.w >= 600 && main_page.h >= 400) {
    pw = std::min(pw, main_page.w * 94 / 100);
    ph = std::min(ph, main_page.h * 92 / 100);
  }
  const int max_w = std::max(min_w, screen.w - 48);
  const int max_h = std::max(min_h, screen.h - 72);
  DialogGeometry g;
  g.width = std::max(min_w, std::min(pw, max_w));
  g.height = std::max(min_h, std::min(ph, max_h));
  g.left = std::max(0, (screen.w - g.width) / 2);
  g.top = std::max(0, (screen.h - g.height) / 2 - 10);
  g.min_w = std::min(min_w, g.width);
  g.min_h = std::min(min_h, g.height);
  return g;
}

// The height is settled first because the width depends on it. Example: 520x552 needing 540x900 on
// 1366x768 with a 16 px bar: the height stops at 696, short of 900, so the width becomes 540 + 16
// = 556.
DialogSize grown_dialog_size(DialogSize current, DialogSize needed, DialogSize screen, int bar) {
  if (screen.w <= 0 || screen.h <= 0) screen = {1366, 768};
  const int max_w = screen.w - 48, max_h = screen.h - 72;
  DialogSize g;
  g.h = std::max(current.h, std::min(needed.h, max_h));
  const int want_w = needed.w + (g.h < needed.h ? bar : 0);
  g.w = std::max(current.w, std::min(want_w, max_w));
  return g;
}

DialogCard::DialogCard(QWidget* parent, const QString& title) : QFrame(parent) {
  setObjectName("DialogCard");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);

  auto* heading = plain_label(this, title, _font(kTitleSize, "bold"), "ink");
  heading->setContentsMargins(18, 16, 18, 6);
  box->addWidget(heading);

  const ScrollPage page =
      scroll_page(this, {.inner_name = "DialogBody", .margins = {0, 0, 0, 0}, .spacing = 0, .clear_viewport = true});
  QScrollArea* scroll = page.scroll;
  // _dialog_shell finds the scroll area by this name to hand it to the growth object.
  scroll->setObjectName("DialogScroll");
  body_ = page.inner;
  page.stack->setAlignment(Qt::AlignTop);  // the body's stack_layout
  // The host holds the margins around the scroll area and takes all spare height, which leaves the
  // title line and the footer at their own heights.
  auto* body_host = new QWidget(this);
  auto* body_box = new QVBoxLayout(body_host);
  body_box->setContentsMargins(10, 0, 10, 8);
  body_box->addWidget(scroll);
  box->addWidget(body_host, 1);

  // Left without a layout; _primary_btn installs one when it puts the button here.
  footer_ = new QWidget(this);
  footer_->setObjectName("DialogFooter");
  footer_->setFixedHeight(kFooterHeight);
  box->addWidget(footer_);
}

DialogShell _dialog_shell(QWidget* owner, const QString& title, const QString& size, bool fit) {
  DialogShell shell;
  shell.window = new QDialog(owner);
  // Closing deletes the window with its card, body and fields, so the pointers in the returned
  // shell must not be used afterwards.
  shell.window->setAttribute(Qt::WA_DeleteOnClose);
  shell.window->setWindowTitle(title);
  shell.window->setObjectName("DialogWindow");
  shell.window->setWindowModality(Qt::ApplicationModal);

  const DialogSize preferred = parse_dialog_size(size.toStdString());
  const DialogSize minimum = dialog_min_size(preferred);
  if (fit) {
    _fit_dialog_geometry(shell.window, owner, preferred.w, preferred.h, minimum.w, minimum.h);
  } else {
    shell.window->resize(preferred.w, preferred.h);
    shell.window->setMinimumSize(minimum.w, minimum.h);
  }

  auto* outer = new QVBoxLayout(shell.window);
  outer->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin);
  shell.card = new DialogCard(shell.window, title);
  outer->addWidget(shell.card);
  shell.body = shell.card->body();
  shell.stack = stack_layout(shell.body);
  // Comes after the card is built, since it needs the scroll area and its body. `fit` decides
  // whether growing centres the window again.
  new DialogGrowth(shell.window, shell.card->findChild<QScrollArea*>("DialogScroll"), fit);
  return shell;
}

void keep_dialog_size(QDialog* window) {
  // Deleting the object also removes its event filters. With none left the search gives null and
  // the delete does nothing, so a second call is harmless. The size and minimum already applied
  // stay.
  delete window->findChild<QObject*>(kGrowthName, Qt::FindDirectChildrenOnly);
}

QSize _fit_dialog_geometry(QWidget* window, QWidget* owner, int pref_w, int pref_h, int min_w, int min_h) {
  DialogSize screen;
  if (const QScreen* s = QGuiApplication::primaryScreen()) screen = {s->geometry().width(), s->geometry().height()};
  DialogSize main_page;
  if (owner) {
    // Pending layout first: a main page not yet laid out reads too small.
    if (owner->layout()) owner->layout()->activate();
    main_page = {owner->width(), owner->height()};
  }
  const DialogGeometry g = fit_dialog_geometry(screen, main_page, {pref_w, pref_h}, min_w, min_h);
  window->resize(g.width, g.height);
  window->move(g.left, g.top);
  // The minimum never exceeds the size just applied, so setting it does not enlarge the window.
  window->setMinimumSize(g.min_w, g.min_h);
  return {g.width, g.height};
}

namespace {

// A field's caption `label`, appended to `parent`'s stack; the stack.
QVBoxLayout* add_caption(QWidget* parent, const QString& label) {
  QVBoxLayout* stack = stack_layout(parent);
  auto* caption = plain_label(parent, label, _font(kTextSize), "ink2");
  caption->setContentsMargins(kCaptionMargins);
  stack->addWidget(caption, 0, Qt::AlignLeft);
  return stack;
}

// The row of `field`, `width` wide, under its caption.
void add_field_row(QVBoxLayout* stack, QWidget* field, int width) {
  field->setFixedSize(width, kFieldHeight);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(kFieldRowMargins);
  row->addWidget(field, 0, Qt::AlignLeft);
  stack->addLayout(row);
}

}  // namespace

void _entry(QWidget* parent, const QString& label, EntryStore& store, const std::string& key, int width) {
  QVBoxLayout* stack = add_caption(parent, label);
  auto* entry = new QLineEdit(parent);
  entry->setProperty("field", "compact");
  add_field_row(stack, entry, width);
  // The map only points at the entry, which `parent` owns: read the values before the dialog is
  // deleted. A key used twice keeps the later entry, while the earlier one stays on screen out of
  // the map's reach.
  store[key] = entry;
}

QComboBox* _combo(QWidget* parent, const QString& label, int width) {
  QVBoxLayout* stack = add_caption(parent, label);
  auto* box = new QComboBox(parent);
  add_field_row(stack, box, width);
  return box;
}

QCheckBox* _check(QWidget* parent, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  // A row's margins, not the box's own: a check box draws its indicator at
  // its left edge whatever its contents margins say.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(kCaptionMargins.left(), 10, kCaptionMargins.right(), 0);
  row->addWidget(box, 0, Qt::AlignLeft);
  stack_layout(parent)->addLayout(row);
  return box;
}

QLabel* _note(QWidget* parent, const QString& text, int wrap) {
  return _note(parent, text, wrap, _font(kTextSize), "muted");
}

QLabel* _note(QWidget* parent, const QString& text, int wrap, const QFont& font, const char* tone) {
  auto* note = plain_label(parent, text, font, tone);
  note->setContentsMargins(kNoteMargins);
  if (wrap > 0) wrap_label(note, wrap);
  stack_layout(parent)->addWidget(note, 0, Qt::AlignLeft);
  return note;
}

QPushButton* _primary_btn(QWidget* parent, const QString& text, std::function<void()> action) {
  // Only the card itself leads to the footer; passing the shell's body puts the button among the
  // scrolled fields.
  auto* card = qobject_cast<DialogCard*>(parent);
  QWidget* host = card ? card->footer() : parent;
  auto* button = bar_button(host, text, BarSize::fit_text(0, kPrimaryButtonHeight).bold_text(kButtonTextSize), "accent");
  // The action is stored in the connection and lives as long as the button, so whatever it
  // captures by reference must last that long too. An empty action makes the click do nothing.
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  if (card) {
    // Qt accepts one layout per widget, so a card takes a single main button; further buttons need
    // this layout or another parent.
    auto* box = new QVBoxLayout(host);
    box->setContentsMargins(18, 12, 18, 12);  // 40 + 2 * 12 = the footer's 64 px
    box->addWidget(button);
  } else {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(kButtonRowMargins);
    row->addWidget(button);
    stack_layout(host)->addLayout(row);
  }
  return button;
}

// The text is not checked to be a date; whatever is not empty is passed on unchanged.
Record _none_date(const std::string& text) { return text.empty() ? Record() : Record(text); }

}  // namespace helin::client
