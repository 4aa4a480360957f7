// The one frame of every modal dialog of the client: a window with a framed
// card, a title line, a scrollable body and a fixed footer, sized against the
// main page and the screen, and grown to its content: when the window shows,
// and whenever the body's fields change afterwards, it grows (never shrinks)
// until the body needs no scrolling, as far as the screen allows; where the
// height stops short, the width keeps room for the vertical scroll bar, so
// no field is cut at the right edge. The sizing rules are pure functions
// below the widget operations, so they can be checked without a screen.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QString>

#include <functional>
#include <map>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/widget_kit.h"

class QCheckBox;
class QComboBox;
class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace helin::client {

// The card of a dialog shell: fills the window and holds the title line,
// the scrollable body and the 64 px footer.
class DialogCard : public QFrame {
  Q_OBJECT

 public:
  DialogCard(QWidget* parent, const QString& title);
  QWidget* body() const { return body_; }
  QWidget* footer() const { return footer_; }

 private:
  QWidget* body_ = nullptr;
  QWidget* footer_ = nullptr;
};

struct DialogShell {
  QDialog* window = nullptr;  // modal, owned by the main page, deleted on close
  DialogCard* card = nullptr;
  QWidget* body = nullptr;  // inside a scroll area; fields stack top to bottom
  QVBoxLayout* stack = nullptr;  // the body's layout, the one they stack in
};

// Field key -> entry, owned by the caller.
using EntryStore = std::map<std::string, QLineEdit*>;

// A modal window titled `title` owned by `owner` (the main page). `size` is
// "<width>x<height>" (case and blanks ignored; anything else is 520x680).
// With `fit`, sized and centred by _fit_dialog_geometry; without, exactly the
// preferred size with the minimum of dialog_min_size, placed by the window
// system. Either then grows to its content (above); a fitted window that
// grows is centred again unless it was moved. The caller shows the window.
DialogShell _dialog_shell(QWidget* owner, const QString& title, const QString& size = "520x680", bool fit = true);
// Ends the growing of a shell's window: for the record windows (the
// household dossier, the resident card), whose long body scrolls by design
// inside the size taken from the main page.
void keep_dialog_size(QDialog* window);
// Sizes and centres `window` against `owner` and the screen; returns the size applied.
QSize _fit_dialog_geometry(QWidget* window, QWidget* owner, int pref_w, int pref_h, int min_w = 420,
                           int min_h = 320);
// A label above a 34 px entry of `width`, appended to `parent`; the entry is
// stored under `key`.
void _entry(QWidget* parent, const QString& label, EntryStore& store, const std::string& key, int width = 420);
// A label above a 34 px choice box of `width`, appended to `parent` as
// _entry appends an entry; the box is returned empty.
QComboBox* _combo(QWidget* parent, const QString& label, int width = 420);
// A check box appended to `parent`'s stack in a row of its own 10 px below
// the field above, its indicator lined up with the fields' left edge.
QCheckBox* _check(QWidget* parent, const QString& text);
// A note line (size 12, `muted` unless another `font` and `tone` are asked
// for) appended to `parent`'s stack, left-aligned, with the note margins;
// with a `wrap` width it wraps at that fixed width.
QLabel* _note(QWidget* parent, const QString& text, int wrap = 0);
QLabel* _note(QWidget* parent, const QString& text, int wrap, const QFont& font, const char* tone);
// The dialog's main button: into the footer when `parent` is a shell's card,
// else at the end of `parent`. Returned so callers can disable or relabel it.
QPushButton* _primary_btn(QWidget* parent, const QString& text, std::function<void()> action);
// The text when not empty, else null (an optional date as it is sent).
Record _none_date(const std::string& text);

// --- the sizing rules ---

struct DialogSize {
  int w = 0, h = 0;
  bool operator==(const DialogSize&) const = default;
};

// "520x680" -> {520, 680}; a text that is not two whole numbers joined by "x" -> {520, 680}.
DialogSize parse_dialog_size(const std::string& text);
// Minimum width 360 under a preferred 560, else 640, never above the
// preferred; minimum height max(preferred, 360) under 480, else 480.
DialogSize dialog_min_size(DialogSize preferred);

struct DialogGeometry {
  int left = 0, top = 0, width = 0, height = 0, min_w = 0, min_h = 0;
  bool operator==(const DialogGeometry&) const = default;
};

// `screen` of 0 reads as 1366x768. A main page of at least 600x400 caps the
// preferred size at 94 % x 92 % of it; the screen caps it at (w-48)x(h-72);
// the minimum wins over both caps. Centred, 10 px above the middle, never
// off the top-left corner.
DialogGeometry fit_dialog_geometry(DialogSize screen, DialogSize main_page, DialogSize preferred, int min_w,
                                   int min_h);

// The size a dialog of size `current` grows to: `needed` is the window size
// at which its body shows whole, `bar` the width of a vertical scroll bar.
// Never below `current` in either direction; otherwise capped by the screen
// as the fitting caps it ((w-48) x (h-72); a `screen` of 0 reads as
// 1366x768); when the height stops short of `needed`, the width takes the
// bar beside the body as well.
DialogSize grown_dialog_size(DialogSize current, DialogSize needed, DialogSize screen, int bar);

}  // namespace helin::client
