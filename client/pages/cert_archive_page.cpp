/*
 * Lists archived certificate files by search text and category, and passes the chosen one to the
 * preview or download action. A load reads the filters, asks on a worker and lets apply_reply
 * refill the category box, the table and last_items_ in one go. Each row carries its record id,
 * which _cert_archive_selected uses to find the full record in last_items_ again. Both actions go
 * through that lookup, so they need a selected row.
 */
#include "client/pages/cert_archive_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/actions/visit_attachment_actions.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

namespace {

// Serves both as the page size asked for and as the cap on rows shown, should the reply hold more.
constexpr int kArchiveRows = 100;

QString archive_text(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

}  // namespace

// An entity_type other than "resident" counts as a household: type "resident" with entity_id 15
// gives "居民#15", any other type "户籍户#15". The cells follow the column order set in
// _build_cert_archive_tab, so change the two together.
QStringList cert_archive_row_cells(const Record& item) {
  const QString owner = (text_at(item, "entity_type") == "resident" ? "居民#" : "户籍户#") + archive_text(item, "entity_id");
  return {archive_text(item, "id"),        archive_text(item, "person_name"), archive_text(item, "category"),
          archive_text(item, "file_name"), owner,                             archive_text(item, "created_at")};
}

CertArchivePage::CertArchivePage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("CertArchivePage");
  _build_cert_archive_tab();
  main_.register_reloader("cert_archive", this, [this] { load_cert_archive(); });
}

void CertArchivePage::_build_cert_archive_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 14);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_cert_archive_ = office_search_entry(this, "搜索姓名/文件名/类别", 200);
  q_cert_archive_->setObjectName("q_cert_archive");
  connect(q_cert_archive_, &QLineEdit::returnPressed, this, &CertArchivePage::load_cert_archive);
  bar->addWidget(q_cert_archive_);
  cat_cert_archive_ = office_filter_box(this, CERT_ARCHIVE_CATEGORIES(), 120);
  cat_cert_archive_->setObjectName("cat_cert_archive");
  cat_cert_archive_->setFixedHeight(36);
  bar->addWidget(cat_cert_archive_);
  auto* query = bar_button(this, "查询", 70, "accent", "CertArchiveQuery");
  connect(query, &QPushButton::clicked, this, &CertArchivePage::load_cert_archive);
  bar->addWidget(query);
  auto* hint = plain_label(this, "提示：双击或点「查看」预览；也可从人员卡片点身份证照片查看", _font(12), "muted");
  hint->setObjectName("CertArchiveHint");
  bar->addWidget(hint);
  bar->addStretch(1);
  box->addLayout(bar);
  box->addSpacing(14);

  tree_cert_archive_ = office_table(this, "tree_cert_archive",
                                    {{"编号", 60}, {"姓名/户主", 120}, {"证件类别", 100}, {"文件名", 280, true},
                                     {"归属", 120}, {"上传时间", 150}});
  // The clicked item is not passed on; the preview works from the selection, just as the "查看"
  // button does.
  connect(tree_cert_archive_, &QTreeWidget::itemDoubleClicked, this, [this] { _cert_archive_preview(); });
  box->addWidget(tree_cert_archive_, 1);

  auto* actions = new QHBoxLayout();
  actions->setContentsMargins(0, 10, 0, 0);
  actions->setSpacing(8);
  auto* view = new QPushButton("查看", this);
  view->setObjectName("CertArchiveView");
  view->setFixedSize(80, 32);
  view->setProperty("helinKind", "accent");
  connect(view, &QPushButton::clicked, this, &CertArchivePage::_cert_archive_preview);
  auto* save = new QPushButton("下载", this);
  save->setObjectName("CertArchiveDownload");
  save->setFixedSize(80, 32);
  save->setProperty("helinKind", "light");
  connect(save, &QPushButton::clicked, this, &CertArchivePage::_cert_archive_download);
  actions->addWidget(view);
  actions->addWidget(save);
  actions->addStretch(1);
  box->addLayout(actions);
}

void CertArchivePage::load_cert_archive() {
  if (!tree_cert_archive_) return;
  // The filters are read here, on the UI thread, and the worker gets its own copy, because widgets
  // must not be touched from another thread. The category goes out as displayed, "全部类别" included.
  const Record params = {{"q", q_cert_archive_->text().trimmed().toStdString()},
                         {"category", cat_cert_archive_->currentText().toStdString()},
                         {"page", 1},
                         {"page_size", kArchiveRows}};
  // Only the load holding the latest number may fill the table or show an error. If a second
  // search starts before the first is answered, the first one's reply or failure is dropped.
  const int seq = ++load_seq_;
  run_in_worker(
      this, [params] { return api().get("/api/cert-archive", params); },
      [this, seq](Record reply) {
        if (seq == load_seq_) apply_reply(reply);
      },
      [this, seq](const QString& error) {
        if (seq == load_seq_) show_error(this, "证件归档", error);
      });
}

void CertArchivePage::apply_reply(const Record& reply) {
  // The box is refilled only from a non-empty list, so a reply without categories leaves the
  // present choices in place.
  if (reply.is_object() && reply.contains("categories") && reply["categories"].is_array() &&
      !reply["categories"].empty()) {
    // Taken before clear(), which loses the selection. It is set again below only if the new list
    // still has it; with "残疾证" chosen and a reply of just "身份证" and "户口本", the old choice is gone.
    const QString current = cat_cert_archive_->currentText();
    QStringList choices = {CERT_ARCHIVE_CATEGORIES().front()};
    for (const Record& c : reply["categories"]) choices << QString::fromStdString(text_of(c));
    // Refilling changes the current index several times. The blocker lasts to the end of this
    // block, so nothing connected to the box takes these changes for a choice by the user.
    QSignalBlocker quiet(cat_cert_archive_);
    cat_cert_archive_->clear();
    cat_cert_archive_->addItems(choices);
    if (choices.contains(current)) cat_cert_archive_->setCurrentText(current);
  }
  Record items = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                           : Record::array();
  tree_cert_archive_->clear();
  QList<QTreeWidgetItem*> rows;
  // Filled in step with the rows, so last_items_ holds exactly the records the table shows, and
  // none beyond the cap.
  Record kept = Record::array();
  for (const Record& item : items) {
    if (static_cast<int>(kept.size()) >= kArchiveRows) break;  // no paging: the newest 100
    auto* row = new QTreeWidgetItem(cert_archive_row_cells(item));
    // The id is kept as data on the first column, so finding the record later depends neither on
    // the row's position nor on its displayed text.
    row->setData(0, Qt::UserRole, static_cast<qlonglong>(record_id(item)));
    rows << row;
    kept.push_back(item);
  }
  tree_cert_archive_->addTopLevelItems(rows);
  // Stored before loaded() is emitted, so a listener already sees the records that belong to the
  // new rows.
  last_items_ = std::move(kept);
  emit loaded();
}

// Takes the topmost selected row; the loop stops at the first hit. Without one the user is told
// here, so a caller that gets nullopt has nothing left to do.
std::optional<Record> CertArchivePage::_cert_archive_selected() {
  QTreeWidgetItem* picked = nullptr;
  for (int i = 0; i < tree_cert_archive_->topLevelItemCount() && !picked; ++i)
    if (tree_cert_archive_->topLevelItem(i)->isSelected()) picked = tree_cert_archive_->topLevelItem(i);
  if (!picked) {
    show_info(this, "提示", "请先选择一条证件");
    return std::nullopt;
  }
  // The id read from the row is matched against the records of the last load, because the file
  // name the actions need is in the record.
  const long long id = picked->data(0, Qt::UserRole).toLongLong();
  for (const Record& item : last_items_)
    if (record_id(item) == id) return item;
  return Record{{"id", id}};
}

void CertArchivePage::_cert_archive_preview() {
  if (auto item = _cert_archive_selected()) preview_attachment(main_, record_id(*item), record_text(*item, "file_name"));
}

void CertArchivePage::_cert_archive_download() {
  if (auto item = _cert_archive_selected()) download_attachment(main_, record_id(*item), record_text(*item, "file_name"));
}

}  // namespace helin::client
