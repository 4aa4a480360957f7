// The small pieces pages lay their bars out with (the bar button is the
// shell's, client/shell/widget_kit.h): the placing of a bar's right-hand group, and for the office pages (grids, disputes, village
// teams) the search entry, the filter combo, and a table with its headings,
// widths and the one table style.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "client/shell/widget_kit.h"

class QBoxLayout;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace helin::client {

// Appends `widgets` to the end of `bar` so that they read "from the right
// edge inward" in the order given, as the pages' bars are specified: the
// first is the rightmost, each next one left of the one before. What pushes
// them to the right (a stretch, a label that stretches) the caller puts
// into the bar first.
void place_from_right(QBoxLayout* bar, const std::vector<QWidget*>& widgets);
// The bar's search entry, 36 px high.
QLineEdit* office_search_entry(QWidget* parent, const QString& placeholder, int width);
// A filter combo of the bar with `choices`, the first chosen.
QComboBox* office_filter_box(QWidget* parent, const QStringList& choices, int width);

struct OfficeColumn {
  QString heading;
  int width = 90;
  bool stretch = false;
  bool id_numbers = false;  // shows an 18-character ID number whole, whatever `width` says
};
// A single-selection table in the table style, its columns fitted by a ColumnSizer.
QTreeWidget* office_table(QWidget* parent, const char* object_name, const std::vector<OfficeColumn>& columns);

// `text` read as a whole number; nullopt for text that is none. Blank
// text is none too: callers that allow blank check it first.
std::optional<long long> office_whole_number(const QString& text);

}  // namespace helin::client
