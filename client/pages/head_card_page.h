// The one-card page (`head_card`, "一卡通"): the bank one-card records with
// search, group and status filters, the total and one button per status,
// the workbook export, the bulk sync from the living residents, and adding
// (from a picked resident), changing and deleting records for writers.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QComboBox;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class LoadingNote;
class MainPage;

// The rows the table shows at most, and the page size each load asks for.
inline constexpr int kHeadCardRows = 500;

// The eight cells of a record's row: id, group, name, ID number, phone,
// account (`card_no`, else `bank_account`), bank, status; '' when empty.
QStringList head_card_row_cells(const Record& item);
// One line of the resident picker: "[i] #id name id_card phone".
QString head_card_pick_line(size_t position, const Record& resident);
// The position a picker line starts with ("[3] #..." -> 3); none when the
// line does not begin with "[" and a whole number.
std::optional<size_t> head_card_pick_position(const QString& line);

class HeadCardPage : public Page {
  Q_OBJECT

 public:
  HeadCardPage(MainPage& main, QWidget* parent);

  QLineEdit* head_card_q() const { return q_; }
  QComboBox* head_card_group() const { return group_; }
  QComboBox* head_card_status() const { return status_; }
  QLabel* head_card_total() const { return total_; }
  QTreeWidget* tree_head_card() const { return tree_; }
  // The status strip's buttons of the last load, in served order.
  QList<QPushButton*> status_buttons() const;
  // Null for users who may not write.
  QPushButton* sync_button() const { return sync_btn_; }
  QPushButton* pick_button() const { return pick_btn_; }
  QPushButton* edit_button() const { return edit_btn_; }
  QPushButton* delete_button() const { return delete_btn_; }
  // "对比导入" (the compare-and-replace import of head_onecards); null for viewers.
  QPushButton* import_button() const { return import_btn_; }
  // The records of the last load, in table order.
  const Record& head_card_items() const { return items_; }

  // The export's file name; the default asks with the save dialog. Tests
  // answer it themselves.
  std::function<QString(QWidget* parent, const QString& proposed)> choose_export_path;

  void load() override { load_head_cards(); }
  // The filter values of a load or an export.
  Record _head_card_filter_params() const;
  // GET /api/head-cards, then the summary, on a worker; the newest load wins.
  void load_head_cards();
  void export_head_cards();
  void sync_head_cards_from_households();
  // The picker "从居民新增一卡通"; returns its window (deleted on close).
  QWidget* head_card_pick_resident();
  // The record dialog: changing `item` when given, else a new record with
  // `prefill` (or status "正常" and bank "农村信用社" when there is none).
  // Returns its window (deleted on close).
  QWidget* head_card_form(const Record* item = nullptr, const Record& prefill = Record());
  void edit_head_card_selected();
  void delete_head_card_selected();

 signals:
  // A load's rows, total and status strip are all shown.
  void loaded();
  // An export's file was written (or failed and said so).
  void export_done();

 private:
  void _build_head_card_tab();
  void _build_head_card_bar(QVBoxLayout* box);
  void _build_head_card_table();
  void apply_load(const Record& list, const Record& summary);
  // The first selected row's record id in table order; none when no row is.
  std::optional<std::int64_t> selected_id() const;

  MainPage& main_;
  QLineEdit* q_ = nullptr;
  QComboBox* group_ = nullptr;
  QComboBox* status_ = nullptr;
  QLabel* total_ = nullptr;
  QHBoxLayout* strip_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  LoadingNote* loading_ = nullptr;  // "加载中…" over the empty table while a load is on its way
  QPushButton* sync_btn_ = nullptr;
  QPushButton* pick_btn_ = nullptr;
  QPushButton* edit_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
  QPushButton* import_btn_ = nullptr;
  Record items_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
