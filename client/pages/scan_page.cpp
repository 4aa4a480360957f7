/*
 * Runs a scan request on demand and lists its findings in a table under a summary line. The Look
 * given at construction supplies the route, captions and columns, while entries_of, row_texts and
 * summary_text turn a reply into what is shown. scan() fetches on a worker and hands the reply to
 * render(), which keeps the entries and ties each row to one by index; selected_entry() follows
 * that index back.
 */
#include "client/pages/scan_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/loading_note.h"
#include "client/widgets/stat_cards.h"

namespace helin::client {

namespace {

constexpr int kScanDossierDelayMs = 300;
const QChar kScanIdeographicSpace(0x3000);

}  // namespace

// The first match wins; a type without a label is shown as its raw code.
QString scan_type_label(const std::vector<std::pair<const char*, const char*>>& labels, const std::string& type) {
  for (const auto& [t, label] : labels)
    if (type == t) return label;
  return QString::fromStdString(type);
}

// Parts follow the object's own order, not that of `labels`. With "dup" labelled "重复", {"dup": 2,
// "total": 5} and skip "total" give "重复 2"; a reply part that is no object gives an empty text.
QString scan_summary_parts(const std::vector<std::pair<const char*, const char*>>& labels, const Record& summary,
                           const std::string& skip) {
  QStringList parts;
  if (summary.is_object())
    for (auto it = summary.begin(); it != summary.end(); ++it)
      if (it.key() != skip)
        parts << scan_type_label(labels, it.key()) + " " + QString::fromStdString(text_of(it.value()));
  return parts.join(kScanIdeographicSpace);
}

// `look` is moved from here, so the body must read look_ instead.
ScanPage::ScanPage(MainPage& main, QWidget* parent, Look look) : Page(parent), main_(main), look_(std::move(look)) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 14, 16, 14);
  bar->setSpacing(0);
  button_ = bar_button(this, look_.button, 100, "accent", "scan_button");
  connect(button_, &QPushButton::clicked, this, &ScanPage::scan);
  bar->addWidget(button_);
  summary_ = plain_label(this, look_.first_summary, _font(12), "muted");
  summary_->setObjectName("scan_summary");
  summary_->setContentsMargins(12, 0, 12, 0);
  bar->addWidget(summary_, 1);
  box->addLayout(bar);
  table_ = office_table(this, look_.table_name, look_.columns);
  table_->setRootIsDecorated(false);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(table_, &QTreeWidget::itemDoubleClicked, this, [this] { open_selected(); });
  auto* table_row = new QHBoxLayout();
  table_row->setContentsMargins(16, 0, 16, 16);
  table_row->addWidget(table_);
  box->addLayout(table_row, 1);
}

void ScanPage::scan() {
  // Numbers this scan; a result whose number is no longer the latest is dropped, error or not.
  const int seq = ++scan_seq_;
  const std::string path = look_.path;
  LoadingNote* note = loading_note(table_);
  note->loading();
  run_in_worker(
      this, [path] { return api().get(path); },
      [this, seq, note](Record reply) {
        // The number is compared inside the deferred step, so a scan started while this reply was
        // waiting still wins. A stale reply leaves the note alone, as the newer scan is still
        // using it.
        defer_guarded(this, 0, [this, seq, note, reply = std::move(reply)] {
          if (seq != scan_seq_) return;
          note->done();
          render(reply.is_object() ? reply : Record::object());
          emit scanned();
        });
      },
      [this, seq, note](const QString& error) {
        if (seq != scan_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void ScanPage::render(const Record& reply) {
  // Replaced together with the rows, whose stored indexes mean nothing against another reply's
  // entries.
  entries_ = entries_of(reply);
  table_->clear();
  QList<QTreeWidgetItem*> rows;
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto* item = new QTreeWidgetItem(row_texts(entries_[i]));
    // The index travels with the item, so finding the entry does not depend on the row's position.
    item->setData(0, Qt::UserRole, QString::number(i));
    rows << item;
  }
  table_->addTopLevelItems(rows);
  summary_->setText(summary_text(reply));
}

// Returns a copy, which stays usable after another scan replaces entries_. Only the first selected
// row counts.
std::optional<Record> ScanPage::selected_entry() const {
  const QList<QTreeWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  bool ok = false;
  const long long at = selected.front()->data(0, Qt::UserRole).toString().toLongLong(&ok);
  // Missing or non-numeric data fails the conversion and gives no entry, as does an index out of
  // range.
  if (!ok || at < 0 || at >= static_cast<long long>(entries_.size())) return std::nullopt;
  return entries_[static_cast<size_t>(at)];
}

void ScanPage::open_household(long long hid) {
  main_.show_kind("households");
  // The delayed call holds the main page and the id, nothing of this page, which is no longer the
  // one shown by then.
  MainPage* main = &main_;
  defer_guarded(main, kScanDossierDelayMs, [main, hid] { main->open_dossier(hid); });
}

}  // namespace helin::client
