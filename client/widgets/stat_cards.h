// The clickable counts of the office pages: the workbench's statistic group
// cards, the dashboard's card cells and the bar-list family (the dashboard's
// normal and compact lists, its grid-coverage rows and the statistics
// screen's bars). A primary-button press on a count runs its action; the
// widgets that carry one show the hand cursor. UI thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"

class QBoxLayout;
class QFrame;
class QWidget;

namespace helin::client {

using StatAction = std::function<void()>;

// One row of a statistic group: a label, a whole-number value and an action (or none).
struct StatRow {
  QString label;
  long long value = 0;
  StatAction action;
};

struct StatGroup {
  QString title;
  std::vector<StatRow> rows;
};

// Runs `action` on a primary-button press on `widget` and gives it the hand cursor.
void on_press(QWidget* widget, StatAction action);

// _dash_clear: destroys every child widget of `frame` (and empties its layout).
void _dash_clear(QWidget* frame);

// _wb_group_card: one group card (title, then a 26 px row per entry), unplaced.
QFrame* _wb_group_card(QWidget* parent, const QString& title, const std::vector<StatRow>& rows);

// _wb_render_group_cards: the groups as a grid of cards in `parent`, per_row
// (at least 1) columns of one uniform width, each at least 140 px.
void _wb_render_group_cards(QWidget* parent, const std::vector<StatGroup>& groups, int per_row = 5);

// _dash_card: one card cell packed into `row` (a horizontal layout), sharing its width.
QFrame* _dash_card(QWidget* parent, QBoxLayout* row, const QString& title, const QString& value, StatAction action);

// The sizes and texts of one member of the bar-list family. `label_w` is the
// labels' width and `value_w` the values', each widened for a list whose
// longest label or value text needs more.
struct BarStyle {
  int label_w = 80;
  int span = 220;
  int value_w = 70;
  int smallest = 8;
  int height = 12;
};
inline constexpr BarStyle BAR_NORMAL{80, 220, 70, 8, 12};
inline constexpr BarStyle BAR_COMPACT{64, 120, 56, 8, 12};
inline constexpr BarStyle BAR_GRID_COVERAGE{90, 220, 110, 8, 12};
inline constexpr BarStyle BAR_SCREEN{90, 240, 50, 6, 14};

// The bar's width for `value` of a list whose largest value is `maximum`:
// max(smallest, floor(span × value ÷ max(1, maximum))).
int bar_width(const BarStyle& style, long long value, long long maximum);

// An item's value under `key` as a whole number (missing, empty or unreadable: 0).
long long bar_value(const Record& item, const std::string& key);

struct BarListArgs {
  std::string value_key = "count";
  std::string label_key = "label";
  std::optional<std::string> extra_key;  // a percentage shown after the value
  // An item's action, or none; absent: no row acts.
  std::function<StatAction(const Record& item)> command_for;
  bool compact = false;
  // Another member of the family: its sizes and its value text (absent: the
  // value, then two spaces, the extra figure and "%" when there is one).
  std::optional<BarStyle> style;
  std::function<QString(const Record& item, long long value)> value_text;
};

// _dash_bars: one bar-list box (title, a row per item, an 8 px spacer)
// packed into `into`; returns the box.
QFrame* _dash_bars(QWidget* parent, QBoxLayout* into, const QString& title, const Record& items,
                   const BarListArgs& args = {});

}  // namespace helin::client
