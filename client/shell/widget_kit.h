// The small makers beside the dialog frame that pages, dialogs and windows
// share: the bar button in the bars' sizes (client/app/metrics.h), a table
// filled from records, and the emptying of a layout. UI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "client/app/metrics.h"
#include "client/net/json_util.h"

class QLayout;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace helin::client {

// The widget's vertical layout, top-aligned without margins, made on first
// use: what a dialog's body, a record window's column or a page stacks in.
QVBoxLayout* stack_layout(QWidget* w);

// A bar button's size: `width` x `height`; or, made by fit_text, `height`
// high and as wide as its text with 10 px each side, never under `width`.
struct BarSize {
  int width = 0;
  int height = kBarHeight;
  bool fit = false;
  constexpr BarSize(int w, int h = kBarHeight) : width(w), height(h) {}  // NOLINT: a width reads as a size
  static constexpr BarSize fit_text(int least, int h = kBarHeight) {
    BarSize s(least, h);
    s.fit = true;
    return s;
  }
};

// A bar button of `size`; `kind` is the sheet's helinKind ("accent", "ink",
// "danger", "light", "soft"; none when null); `name`, when given, its object
// name. Above the filter bar's height it has the bars' rounder corners.
QPushButton* bar_button(QWidget* parent, const QString& text, BarSize size, const char* kind,
                        const char* name = nullptr);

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
