// The notices page (`notices`, "通知公告"): the committee's internal notices,
// newest pinned first; a double-click reads one; writers publish, edit and
// delete them. The reading dialog is client/dialogs/notice_reader.h.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QDialog;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace helin::client {

class MainPage;

// A notices table row's cells: id, pinned ("是" or empty), title, author, time.
QStringList notice_row_cells(const Record& notice);

class NoticesPage : public Page {
  Q_OBJECT

 public:
  NoticesPage(MainPage& main, QWidget* parent);

  void load() override { load_notices(); }
  // GET /api/notices (the trimmed search, drafts for writers, 100 rows) on a
  // worker; the newest load wins.
  void load_notices();
  void add_notice_dialog();
  void edit_notice_selected();
  void view_notice_selected();
  void delete_notice_selected();
  // The publish (no `edit`) or edit dialog; saving always publishes.
  QDialog* _notice_form(const Record* edit = nullptr);

  QTreeWidget* tree_notices() const { return tree_; }
  QLineEdit* search() const { return q_; }
  // Null for viewers.
  QPushButton* add_button() const { return add_btn_; }
  QPushButton* edit_button() const { return edit_btn_; }
  QPushButton* delete_button() const { return delete_btn_; }
  const Record& notices() const { return notices_; }

 signals:
  void loaded();

 private:
  void _build_notices_tab();
  // The stored notice of the selected row; null when none or not stored.
  const Record* selected_notice(bool* has_selection) const;

  MainPage& main_;
  QLineEdit* q_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QPushButton* edit_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
  Record notices_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
