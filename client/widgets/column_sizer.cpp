#include "client/widgets/column_sizer.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>
#include <numeric>

namespace helin::client {

namespace {

// `widths` (each column's own, or what its cells want) laid into
// `available`: the stretching columns share what is left, or give it back.
std::vector<int> share_columns(int available, std::vector<int> widths, const std::vector<ColumnFit>& columns) {
  std::vector<size_t> stretching;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].stretch) stretching.push_back(i);
  if (stretching.empty()) return widths;
  const int total = std::accumulate(widths.begin(), widths.end(), 0);
  if (available > total) {
    // The width left over, shared evenly; the last stretching column takes the remainder.
    const int extra = available - total;
    const int share = extra / static_cast<int>(stretching.size());
    for (size_t i : stretching) widths[i] += share;
    widths[stretching.back()] += extra - share * static_cast<int>(stretching.size());
  } else if (available < total) {
    // Given back from the widest stretching columns first, as far as that
    // spares a horizontal scroll bar: all of them come down to one level
    // (none below its minimum), so a narrow column such as the name keeps its
    // width while wide ones have some to spare.
    int fixed = total;
    for (size_t i : stretching) fixed -= widths[i];
    auto at_level = [&](size_t i, int level) { return std::max(columns[i].min, std::min(widths[i], level)); };
    auto width_at = [&](int level) {
      int sum = fixed;
      for (size_t i : stretching) sum += at_level(i, level);
      return sum;
    };
    // When not even the minimums fit, the table scrolls whatever is given
    // back: then every column keeps its own width and its data in full.
    if (width_at(0) > available) return widths;
    // The highest level whose widths still fit.
    int low = 0, high = 0;
    for (size_t i : stretching) high = std::max(high, widths[i]);
    while (low < high) {
      const int mid = (low + high + 1) / 2;
      if (width_at(mid) <= available) low = mid;
      else high = mid - 1;
    }
    int spare = available - width_at(low);
    for (size_t i : stretching) {
      const int w = at_level(i, low);
      // The pixels under one level step go one each to the columns still above it.
      const int plus = spare > 0 && widths[i] > low && columns[i].min <= low ? 1 : 0;
      spare -= plus;
      widths[i] = w + plus;
    }
  }
  return widths;
}

}  // namespace

std::vector<int> fit_columns(int available, const std::vector<ColumnFit>& columns) {
  std::vector<int> own, want;
  own.reserve(columns.size());
  for (const ColumnFit& c : columns) own.push_back(std::max(c.width, c.min));
  // What each column wants: its own width, or more where its cells need it.
  want = own;
  for (size_t i = 0; i < columns.size(); ++i) want[i] = std::max(own[i], columns[i].content);
  if (want != own) {
    // The wants fit once the stretching columns give back down to their
    // minimums: laid out as their own widths would be.
    int wants_at_least = 0, own_at_least = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      wants_at_least += columns[i].stretch ? columns[i].min : want[i];
      own_at_least += columns[i].stretch ? columns[i].min : own[i];
    }
    if (wants_at_least <= available) return share_columns(available, want, columns);
    // They do not: the cut columns, in their order, get what the stretching
    // ones give back down to their minimums.
    int budget = available - own_at_least;
    if (budget > 0) {
      std::vector<int> widths = own;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].stretch) widths[i] = columns[i].min;
        const int more = std::min(budget, want[i] - widths[i]);
        if (more > 0 && !columns[i].stretch) {
          widths[i] += more;
          budget -= more;
        }
      }
      return widths;
    }
  }
  return share_columns(available, own, columns);
}

ColumnSizer::ColumnSizer(QTreeView* view, std::vector<int> widths, std::vector<bool> stretch)
    : QObject(view), view_(view), widths_(std::move(widths)), stretch_(std::move(stretch)) {
  QHeaderView* header = view_->header();
  header->setStretchLastSection(false);
  for (int i = 0; i < header->count(); ++i) header->setSectionResizeMode(i, QHeaderView::Interactive);
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);  // its width moves when the scroll bar comes and goes
  connect(header, &QHeaderView::sectionResized, this, &ColumnSizer::on_section_resized);
  if (QAbstractItemModel* model = view_->model()) {
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnSizer::on_rows_changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnSizer::on_rows_changed);
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnSizer::on_rows_changed);
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnSizer::on_rows_changed);
  }
}

void ColumnSizer::on_rows_changed() {
  content_stale_ = true;
  // Once for a whole load: a table filled row by row would measure each time.
  if (relayout_pending_) return;
  relayout_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        relayout_pending_ = false;
        apply();
      },
      Qt::QueuedConnection);
}

int ColumnSizer::content_need(int section) const {
  // The first rows only: what a page shows, measured in a few milliseconds
  // however long the list.
  constexpr int kMeasuredRows = 60;
  QAbstractItemModel* model = view_->model();
  QAbstractItemDelegate* delegate = view_->itemDelegate();
  if (!model || !delegate) return 0;
  QStyleOptionViewItem opt;
  opt.initFrom(view_);
  opt.widget = view_;
  opt.font = view_->font();
  opt.fontMetrics = QFontMetrics(opt.font);
  int need = 0;
  const int rows = std::min(model->rowCount(view_->rootIndex()), kMeasuredRows);
  for (int r = 0; r < rows; ++r) {
    const QModelIndex index = model->index(r, section, view_->rootIndex());
    if (model->data(index, Qt::DisplayRole).toString().isEmpty()) continue;
    need = std::max(need, delegate->sizeHint(opt, index).width());
  }
  return need;
}

int ColumnSizer::padding(int section) const {
  // What the style adds around a heading's text (the sheet's padding, the
  // section's frame): the header's own size hint less the shown text.
  QHeaderView* header = view_->header();
  const QString shown = view_->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
  return std::max(0, header->sectionSizeHint(section) - QFontMetrics(header->font()).horizontalAdvance(shown));
}

QString ColumnSizer::heading(int section) {
  if (section >= static_cast<int>(full_.size())) {
    full_.resize(section + 1);
    shown_.resize(section + 1);
  }
  // A heading the page set anew (not one this sizer shortened) is the whole text from now on.
  const QString current = view_->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
  if (current != shown_[section]) full_[section] = shown_[section] = current;
  return full_[section];
}

int ColumnSizer::heading_need(int section) {
  const QString whole = heading(section);
  return padding(section) + QFontMetrics(view_->header()->font()).horizontalAdvance(whole);
}

void ColumnSizer::hold_id_numbers(int section) {
  if (section < 0) return;
  if (section >= static_cast<int>(id_numbers_.size())) id_numbers_.resize(section + 1, false);
  id_numbers_[section] = true;
  apply();
}

int ColumnSizer::id_number_need() const {
  // Measured as the table's delegate sizes a cell, so the number is never
  // shortened with "…": 17 digits and the check letter, or 18 digits.
  int need = 0;
  for (const char* widest : {"00000000000000000X", "000000000000000000"}) {
    QStyleOptionViewItem opt;
    opt.initFrom(view_);
    opt.widget = view_;
    opt.font = view_->font();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.features = QStyleOptionViewItem::HasDisplay;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.text = QString::fromLatin1(widest);
    need = std::max(need, view_->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), view_).width());
  }
  return need;
}

void ColumnSizer::apply() {
  QHeaderView* header = view_->header();
  if (!view_->model()) return;
  view_->ensurePolished();  // the style sheet's heading padding counts from the first layout on
  const int count = std::min<int>(header->count(), static_cast<int>(widths_.size()));
  if (content_stale_ || static_cast<int>(content_.size()) != count) {
    content_.assign(count, 0);
    for (int i = 0; i < count; ++i) content_[i] = content_need(i);
    content_stale_ = false;
  }
  std::vector<ColumnFit> columns;
  for (int i = 0; i < count; ++i) {
    int need = std::min(heading_need(i), HEADING_CAP);
    if (i < static_cast<int>(id_numbers_.size()) && id_numbers_[i]) need = std::max(need, id_number_need());
    const bool dragged = i < static_cast<int>(dragged_.size()) && dragged_[i];
    columns.push_back({widths_[i], std::max(header->minimumSectionSize(), need), stretch_[i],
                       dragged ? 0 : content_[i]});
  }
  const std::vector<int> widths = fit_columns(view_->viewport()->width(), columns);
  applying_ = true;
  for (int i = 0; i < count; ++i) {
    header->resizeSection(i, widths[i]);
    show_heading(i);
  }
  applying_ = false;
}

bool ColumnSizer::eventFilter(QObject* watched, QEvent* event) {
  // The event's type is tested first: the viewport still sends events while
  // the view is being destroyed, when the view is no longer a QTreeView and
  // must not be asked for its viewport.
  if ((event->type() == QEvent::Show && watched == view_) ||
      (event->type() == QEvent::Resize && watched == view_->viewport()))
    apply();
  return QObject::eventFilter(watched, event);
}

void ColumnSizer::on_section_resized(int section, int, int new_size) {
  if (applying_ || !view_->model()) return;
  // A drag by the user: that width becomes the column's own and stops stretching.
  if (section >= 0 && section < static_cast<int>(widths_.size())) {
    widths_[section] = new_size;
    stretch_[section] = false;
    if (section >= static_cast<int>(dragged_.size())) dragged_.resize(section + 1, false);
    dragged_[section] = true;
  }
  show_heading(section);
}

void ColumnSizer::show_heading(int section) {
  QHeaderView* header = view_->header();
  QAbstractItemModel* model = view_->model();
  const QString whole = heading(section);
  const int pad = padding(section);
  const QFontMetrics fm(header->font());
  const int room = header->sectionSize(section) - pad;
  const bool elided = fm.horizontalAdvance(whole) > room;
  // Shortened with "…" where it does not fit (the style would only clip it),
  // with the whole text on hover.
  shown_[section] = elided ? fm.elidedText(whole, Qt::ElideRight, room) : whole;
  model->setHeaderData(section, Qt::Horizontal, shown_[section], Qt::DisplayRole);
  model->setHeaderData(section, Qt::Horizontal, elided ? QVariant(whole) : QVariant(), Qt::ToolTipRole);
}

}  // namespace helin::client
