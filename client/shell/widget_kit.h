// The small makers beside the dialog frame that pages, dialogs and windows
// share: the bar button in the bars' sizes (client/app/metrics.h), a page's
// scrolling frame, a table filled from records, and the emptying of a
// layout. UI thread only.
#pragma once

#include <QMargins>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "client/app/metrics.h"
#include "client/net/json_util.h"

class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace helin::client {

// The widget's vertical layout, top-aligned without margins, made on first
// use: what a dialog's body, a record window's column or a page stacks in.
QVBoxLayout* stack_layout(QWidget* w);

// A bar button's size: `width` x `height`, wider where its text needs it;
// or, made by fit_text, `height` high and at least as wide as its text
// (may grow in its layout), never under `width`. See keep_text_width. Made
// by cut_text, `height` high and as wide as its place gives it, its text
// cut there rather than widening what holds it (a card's list of titles).
// Its caption is in the sheet's font unless `text` or `bold_text` asks for
// a size, and above the filter bar's height it has the bars' rounder
// corners unless `kind_corners` keeps its kind's own (the record windows',
// the documents and the check pages' buttons, the tabs and switches).
struct BarSize {
  int width = 0;
  int height = kBarHeight;
  bool fit = false;
  bool cut = false;
  int text_points = 0;
  bool bold = false;
  bool bar_corners = true;
  constexpr BarSize(int w, int h = kBarHeight) : width(w), height(h) {}  // NOLINT: a width reads as a size
  static constexpr BarSize fit_text(int least, int h = kBarHeight) {
    BarSize s(least, h);
    s.fit = true;
    return s;
  }
  static constexpr BarSize cut_text(int h = kBarHeight) {
    BarSize s(0, h);
    s.cut = true;
    return s;
  }
  // The caption at `points` (_font), or at `points` in bold.
  constexpr BarSize text(int points) const {
    BarSize s = *this;
    s.text_points = points;
    return s;
  }
  constexpr BarSize bold_text(int points) const {
    BarSize s = text(points);
    s.bold = true;
    return s;
  }
  constexpr BarSize kind_corners() const {
    BarSize s = *this;
    s.bar_corners = false;
    return s;
  }
};

// Keeps `button` never narrower than its text needs at its font (the text
// and 10 px each side) nor than `least`: now, and again whenever its font or
// style changes and when it is shown (a text set before). `fixed` holds it
// at exactly that width, else that is its minimum.
void keep_text_width(QPushButton* button, int least, bool fixed);
// The width keep_text_width gives `button` for its text now.
int text_fit_width(const QPushButton* button, int least);

// A bar button of `size` (never narrower than its text); `kind` is the sheet's helinKind ("accent", "ink",
// "danger", "light", "soft"; none when null); `name`, when given, its object
// name.
QPushButton* bar_button(QWidget* parent, const QString& text, BarSize size, const char* kind,
                        const char* name = nullptr);

// Wraps `label` at `width` (its contents margins included) and keeps it at
// least as high as its wrapped lines need at that width, now and whenever
// its font or its text changes or it is shown: a layout in a scroll area,
// or a box sized by hand, may otherwise give it the height of a wider line
// and slice it. A text broken into lines of its own is shown at those
// breaks: the label is widened to its widest line where that is wider than
// `width`. A text set later is refitted once the label has drawn it (one
// frame at the old height at most).
void wrap_label(QLabel* label, int width);
// The same rule for a label whose width its layout gives (at most `most`
// pixels, contents margins included, when `most` is above 0): it wraps at
// that width and is held at least as high as its lines need there, now and
// whenever its width, font or text changes or it is shown.
void wrap_label_to_layout(QLabel* label, int most = 0);
// Ends either rule: `label` shows its text on one line again, as high as
// that line, and takes any width.
void unwrap_label(QLabel* label);

// What scroll_page makes: the held widget named `inner_name` stacks its
// content in a vertical layout with `margins` and, unless it is negative,
// `spacing` (the style's otherwise). `sideways` false never scrolls across;
// `clear_viewport` leaves the viewport unpainted, for a column of cards
// over the page's own background.
struct ScrollFrame {
  const char* inner_name = nullptr;
  QMargins margins;
  int spacing = -1;
  bool sideways = true;
  bool clear_viewport = false;
};
struct ScrollPage {
  QScrollArea* scroll;
  QWidget* inner;
  QVBoxLayout* stack;
};
// A page's (or a dialog's) scrolling frame under `parent`: a frameless,
// see-through scroll area that sizes the held widget to its width. The
// caller places `scroll` in its layout.
ScrollPage scroll_page(QWidget* parent, const ScrollFrame& frame);

// Empties `tree` and lists `rows` (an array; anything else lists nothing):
// a row a record, its cells from `cells`, `id(record)` kept under
// Qt::UserRole of its first column.
void fill_tree(QTreeWidget* tree, const Record& rows, const std::function<QStringList(const Record&)>& cells,
               const std::function<QVariant(const Record&)>& id);

// Takes every item out of `box` and deletes its widgets, those of nested
// layouts too: at once, or with `later` from the event loop (when the clear
// may run inside a signal of one of them).
void clear_layout(QLayout* box, bool later = false);

}  // namespace helin::client
