// How a table's columns share its width so that no heading is cut: every
// column keeps its own width but is never narrower than its heading needs;
// the stretching columns share whatever width is left over, and give it back
// down to their heading's width when the table is narrower than the sum and
// that spares a horizontal scroll bar (when it cannot, every column keeps its
// own width and the table scrolls). A heading longer than HEADING_CAP,
// or than a column the user dragged narrower, is shown shortened with "…"
// and carries its whole text as tooltip. A column that holds ID numbers is
// never narrower than an 18-character one needs at the table's font: its own
// width is then the least it gets, and the other columns give way first.
// A column whose cells would be cut with "…" takes the width they need
// before the stretching columns share what is left, and the stretching ones
// give back for it down to their minimums: an empty address column never
// widens beside a cut number.
#pragma once

#include <QObject>
#include <QString>

#include <vector>

class QTreeView;

namespace helin::client {

// Widest a column grows for its heading alone.
inline constexpr int HEADING_CAP = 200;

struct ColumnFit {
  int width = 100;       // the column's own width
  int min = 48;          // never narrower (its heading's need, capped)
  bool stretch = false;  // shares the width left over
  int content = 0;       // what its widest cell needs: taken before the stretching columns share
};

// The widths of `columns` in a table `available` pixels wide (pure).
std::vector<int> fit_columns(int available, const std::vector<ColumnFit>& columns);

// Keeps the columns of `view` fitted to its width: on every resize of the
// view, and when the user drags a column (the dragged width becomes that
// column's own). Headings are measured with the view's own style and font,
// so a style sheet's padding counts. Owned by the view.
class ColumnSizer : public QObject {
  Q_OBJECT

 public:
  // One width and stretch flag per column of the view's model, in order.
  ColumnSizer(QTreeView* view, std::vector<int> widths, std::vector<bool> stretch);
  // Lays the columns out for the view's current width.
  void apply();
  // Column `section` holds ID numbers: it shows an 18-character one whole.
  void hold_id_numbers(int section);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_section_resized(int section, int old_size, int new_size);
  // The whole heading of `section` (the model shows it shortened when elided).
  QString heading(int section);
  // Pixels the style puts around a heading's text.
  int padding(int section) const;
  // Width the whole heading needs.
  int heading_need(int section);
  // Width a cell needs for the widest ID number, with the style's margins.
  int id_number_need() const;
  // Width the widest cell of `section` needs among the first rows.
  int content_need(int section) const;
  // The rows changed: their widths are measured again at the next layout.
  void on_rows_changed();
  // Shows the heading whole, or shortened with its whole text as tooltip.
  void show_heading(int section);

  QTreeView* view_;
  std::vector<int> widths_;
  std::vector<bool> stretch_;
  std::vector<bool> id_numbers_;
  std::vector<bool> dragged_;  // a width the user chose: kept, never grown to its cells
  std::vector<int> content_;  // content_need of each column, measured when the rows last changed
  bool content_stale_ = true;
  bool relayout_pending_ = false;
  std::vector<QString> full_, shown_;
  bool applying_ = false;
};

}  // namespace helin::client
