// The certificate archive page (`cert_archive`, "证件归档"): the newest 100
// attachments of residents and households matching the search and the
// category, opened ("查看") or saved ("下载") through the attachment actions.
#pragma once

#include <QStringList>

#include <optional>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The category choices before the first load.
inline const QStringList& CERT_ARCHIVE_CATEGORIES() {
  static const QStringList c = {"全部类别", "身份证", "户口本", "残疾证", "低保证",
                                "特困证",   "一卡通", "其他证件", "其他"};
  return c;
}

// An item's cells: id, person, category, file name, owner ("居民#" or
// "户籍户#" and the record id), upload time.
QStringList cert_archive_row_cells(const Record& item);

class CertArchivePage : public Page {
  Q_OBJECT

 public:
  CertArchivePage(MainPage& main, QWidget* parent);

  QLineEdit* q_cert_archive() const { return q_cert_archive_; }
  QComboBox* cat_cert_archive() const { return cat_cert_archive_; }
  QTreeWidget* tree_cert_archive() const { return tree_cert_archive_; }
  // The items of the last load (the shell's `_last_items["cert_archive"]`).
  const Record& last_items() const { return last_items_; }

  void load() override { load_cert_archive(); }
  // GET /api/cert-archive (q, category, page 1 of 100) on a worker; the
  // newest load wins; a failure shows "证件归档" and keeps the rows.
  void load_cert_archive();
  // The selected item (or one holding only its id); "提示" without a selection.
  std::optional<Record> _cert_archive_selected();
  void _cert_archive_preview();
  void _cert_archive_download();

 signals:
  void loaded();

 private:
  void _build_cert_archive_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QLineEdit* q_cert_archive_ = nullptr;
  QComboBox* cat_cert_archive_ = nullptr;
  QTreeWidget* tree_cert_archive_ = nullptr;
  Record last_items_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
