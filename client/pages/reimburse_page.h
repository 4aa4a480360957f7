// The reimbursement page (`reimburse`, "村账报账登记"): the clerk's own
// records through the five stages 待报账 → 已开票 → 已统计 → 已报账 → 已支付,
// with a counter per stage, the records of the stage shown (bundles as one
// row marked "汇总"), and the actions that register, change, delete, move
// and bundle records and manage the expense items. Opened behind the
// second-PIN gate; every request carries its unlock token.
#pragma once

#include <QStringList>

#include <map>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The stages in order: code and label.
const std::vector<std::pair<std::string, QString>>& _reimburse_status_map();
// The seven cells of a record's row: id, occur date, item, summary, amount,
// stage date, and "汇总" for a bundle.
QStringList reimburse_row_cells(const Record& item);

class ReimbursePage : public Page {
  Q_OBJECT

 public:
  ReimbursePage(MainPage& main, QWidget* parent);

  void load() override { load_reimburse(); }
  // The stage's records (with the search), the summary and the expense
  // items, on a worker; the newest load wins. A failure shows "错误".
  void load_reimburse();
  // Shows the stage of `code` ("pending" for an unknown one) and reloads.
  void _reimburse_goto(const std::string& code);
  // The switch chose `label`: its code ("pending" for an unknown label), then a reload.
  void _reimburse_seg_changed(const QString& label);
  // The record dialog: a new record, or the change of `record`. Shown, not
  // waited for; returned for the tests and the screenshots.
  QDialog* reimburse_form(const Record* record = nullptr);
  void edit_reimburse_selected();
  void delete_reimburse_selected();
  void reimburse_advance_selected();
  void reimburse_retreat_selected();
  // "组合开票" of the selected pending records; the dialog when it opens.
  QDialog* reimburse_bundle_selected();
  // "费用项设置".
  QDialog* reimburse_categories_dialog();

  const std::string& _reimburse_status() const { return status_; }
  QTreeWidget* tree_reimburse() const { return tree_; }
  QLineEdit* search_entry() const { return search_; }
  // The counter value label of a stage code.
  QLabel* counter(const std::string& code) const;
  // The records and item names of the last load.
  const Record& reimburse_items() const { return items_; }
  const QStringList& category_names() const { return names_; }

 signals:
  void loaded();
  void load_failed(const QString& error);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build_reimburse_tab();
  void _build_counters(QWidget* host);
  void _build_reimburse_bar(QWidget* host);
  void _build_reimburse_table(QWidget* host);
  void apply(const Record& records, const Record& summary, const Record& categories);
  void take_categories(const Record& reply);
  // The selected rows' records in table order.
  std::vector<const Record*> selected_records() const;
  // The first of them; "提示" "请先选择记录" and null when none.
  const Record* first_selected();

  MainPage& main_;
  std::string status_ = "pending";
  std::map<std::string, QLabel*> counters_;
  std::map<QObject*, std::string> counter_hits_;
  std::map<std::string, QPushButton*> segments_;
  QLineEdit* search_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  Record items_ = Record::array();
  Record categories_ = Record::array();
  QStringList names_;
  int load_seq_ = 0;
};

}  // namespace helin::client
