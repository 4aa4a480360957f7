/*
 * Turns a kind description into a search bar, a table and optional record buttons, and keeps the
 * table matched to the newest reply. The constructor builds the widgets top to bottom and
 * registers load() as the reloader; Return in the search box and the query button lead there too.
 * load() reads the widgets on the UI thread, fetches on a worker and hands the reply to
 * apply_reply(), which renews filter choices, rows and kept records together. A selected row finds
 * its record again through the id stored under Qt::UserRole.
 */
#include "client/pages/record_log_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/window_parts.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

// A kind with a filter needs at least one choice, because front() is read here. With
// first_means_all and "全部动作" as the first choice, that text or a blank one leaves the param out,
// while " 迁入 " is sent as "迁入". Without first_means_all the text is sent even when it is empty.
Record record_log_query(const RecordLogKind& kind, const QString& q, const QString& filter_text) {
  Record params = {{"q", q.trimmed().toStdString()}, {"page", 1}, {"page_size", RECORD_LOG_ROWS}};
  if (kind.filter) {
    const QString text = filter_text.trimmed();
    const bool all = text.isEmpty() || text == kind.filter->choices.front();
    if (!kind.filter->first_means_all || !all) params[kind.filter->param] = text.toStdString();
  }
  return params;
}

RecordLogPage::RecordLogPage(MainPage& main, const RecordLogKind& kind, QWidget* parent)
    : Page(parent), main_(main), kind_(kind) {
  setObjectName(kind_.page_name);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, kind_.bottom_margin);
  box->setSpacing(0);
  _build_bar();
  box->addSpacing(kind_.table_gap);
  _build_table();
  if (!kind_.item_buttons.empty()) _build_item_buttons();
  main_.register_reloader(kind_.kind, this, [this] { load(); });
}

void RecordLogPage::_build_bar() {
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  search_ = office_search_entry(this, kind_.search.placeholder, kind_.search.width);
  search_->setObjectName(kind_.search.name);
  // Zero lifts the limits the entry came with: QWIDGETSIZE_MAX is Qt's value for no maximum.
  if (kind_.search.height == 0) {
    search_->setMinimumHeight(0);
    search_->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    search_->setFixedHeight(kind_.search.height);
  }
  connect(search_, &QLineEdit::returnPressed, this, &RecordLogPage::load);
  bar->addWidget(search_);
  if (const auto& f = kind_.filter) {
    filter_ = office_filter_box(this, f->choices, f->width);
    filter_->setObjectName(f->name);
    filter_->setFixedHeight(f->height);
    // NoInsert keeps a typed word out of the list; by default Return would add it as a new choice.
    if (f->editable) {
      filter_->setEditable(true);
      filter_->setInsertPolicy(QComboBox::NoInsert);
    }
    bar->addWidget(filter_);
  }
  auto* query = bar_button(this, "查询", kind_.query.width, "accent", kind_.query.name);
  connect(query, &QPushButton::clicked, this, &RecordLogPage::load);
  bar->addWidget(query);
  if (const auto& h = kind_.hint) {
    auto* hint = plain_label(this, h->text, _font(12), "muted");
    hint->setObjectName(h->name);
    bar->addWidget(hint);
  }
  bar->addStretch(1);
  if (kind_.writer && main_.can_write) {
    const RecordLogKind::WriterButton& w = *kind_.writer;
    writer_button_ = bar_button(this, w.text, w.width, "ink", w.name);
    connect(writer_button_, &QPushButton::clicked, this, [this] { kind_.writer->open(main_); });
    bar->addWidget(writer_button_);
  }
  stack_layout(this)->addLayout(bar);
}

void RecordLogPage::_build_table() {
  tree_ = office_table(this, kind_.table_name, kind_.columns);
  loading_ = new LoadingNote(tree_);
  if (!kind_.item_buttons.empty())
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { _run_item_button(kind_.item_buttons.front()); });
  stack_layout(this)->addWidget(tree_, 1);
}

void RecordLogPage::_build_item_buttons() {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 10, 0, 0);
  row->setSpacing(8);
  for (const RecordLogKind::ItemButton& b : kind_.item_buttons) {
    auto* button = bar_button(this, b.text, BarSize(80, 32), b.look);
    button->setObjectName(b.name);
    // `b` is captured by reference and used at click time, so it must stay an element of
    // kind_.item_buttons, which outlives the page.
    connect(button, &QPushButton::clicked, this, [this, &b] { _run_item_button(b); });
    row->addWidget(button);
  }
  row->addStretch(1);
  stack_layout(this)->addLayout(row);
}

void RecordLogPage::load() {
  if (!tree_) return;
  const Record params = record_log_query(kind_, search_->text(), filter_ ? filter_->currentText() : QString());
  // With loads 1 and 2 under way, the reply to 1 finds load_seq_ at 2 and is dropped before it
  // touches the loading note, which by then belongs to load 2.
  const int seq = ++load_seq_;
  loading_->loading();
  run_in_worker(
      this, [route = kind_.route, params] { return api().get(route, params); },
      [this, seq](Record reply) {
        if (seq != load_seq_) return;
        loading_->done();
        apply_reply(reply);
      },
      [this, seq](const QString& error) {
        if (seq != load_seq_) return;
        loading_->done();
        show_error(this, kind_.error_title, error);
      });
}

void RecordLogPage::apply_reply(const Record& reply) {
  _replace_filter_choices(reply);
  // A reply without an `items` array is treated as an empty list: the table is cleared and
  // loaded() still fires.
  const bool listed = reply.is_object() && reply.contains("items") && reply["items"].is_array();
  tree_->clear();
  QList<QTreeWidgetItem*> rows;
  Record kept = Record::array();
  if (listed)
    for (const Record& item : reply["items"]) {
      if (static_cast<int>(kept.size()) >= RECORD_LOG_ROWS) break;
      auto* row = new QTreeWidgetItem(kind_.cells(item));
      row->setData(0, Qt::UserRole, static_cast<qlonglong>(record_id(item)));
      rows << row;
      // Kept in the same pass as the rows, so index i in items_ is row i, including after the cut
      // at RECORD_LOG_ROWS.
      kept.push_back(item);
    }
  tree_->addTopLevelItems(rows);
  items_ = std::move(kept);
  emit loaded();
}

void RecordLogPage::_replace_filter_choices(const Record& reply) {
  if (!filter_ || kind_.filter->choices_key.empty()) return;
  const std::string& key = kind_.filter->choices_key;
  if (!reply.is_object() || !reply.contains(key) || !reply[key].is_array() || reply[key].empty()) return;
  // Read before clear(), which empties the text. If the new choices lack it, the combo stands on
  // the first one.
  const QString current = filter_->currentText();
  QStringList choices = {kind_.filter->choices.front()};
  for (const Record& c : reply[key]) choices << QString::fromStdString(text_of(c));
  // Blocks the combo's change signals while it is refilled, so the refill does not look like a
  // user's choice.
  QSignalBlocker quiet(filter_);
  filter_->clear();
  filter_->addItems(choices);
  if (choices.contains(current)) filter_->setCurrentText(current);
}

// With several rows selected, the topmost one counts, not the one clicked last.
std::optional<Record> RecordLogPage::selected_item() {
  QTreeWidgetItem* picked = nullptr;
  for (int i = 0; i < tree_->topLevelItemCount() && !picked; ++i)
    if (tree_->topLevelItem(i)->isSelected()) picked = tree_->topLevelItem(i);
  if (!picked) {
    show_info(this, "提示", kind_.select_prompt);
    return std::nullopt;
  }
  const long long id = picked->data(0, Qt::UserRole).toLongLong();
  for (const Record& item : items_)
    if (record_id(item) == id) return item;
  return Record{{"id", id}};
}

void RecordLogPage::_run_item_button(const RecordLogKind::ItemButton& button) {
  if (auto item = selected_item()) button.act(main_, *item);
}

}  // namespace helin::client
