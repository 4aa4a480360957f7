// The farm-subsidy page (`farm_subsidy`, "种田补贴助手"): every plot of the
// chosen village and group with its planting rows, one table line per row;
// export and import of the register, and for writers the row editor, the
// split rows, the planter and crop fills and the clear; the analysis and
// the two summary windows for everyone.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace helin::client {

class LoadingNote;
class MainPage;

// What a table line stands for.
struct FarmRowMeta {
  std::int64_t plot_id = 0;
  std::optional<std::int64_t> planting_id;  // none on the line of an unplanted plot
  QString household;
  bool multi = false;  // the plot had more than one planting row at the load
  double land = 0;
};

// The client's text of an area: six decimals at most, trailing zeros and a
// trailing point dropped; absent, empty, not a number or below 1e-12 in
// magnitude: "0".
QString _farm_fmt(const Record& value);

// A number typed by the user: plain decimal text ("2", "-1.5", ".5"), an
// empty text being 0; none for anything else (letters, inf, nan, 1e3).
std::optional<double> farm_typed_number(const QString& text);

// The table lines of one reply of GET /api/farm/plots: cells (13 columns),
// key and meta per line, in reply order.
struct FarmLine {
  QString key;
  QStringList cells;
  FarmRowMeta meta;
};
std::vector<FarmLine> farm_lines(const Record& reply);

class FarmSubsidyPage : public Page {
  Q_OBJECT

 public:
  FarmSubsidyPage(MainPage& main, QWidget* parent);

  QComboBox* village_box() const { return village_box_; }
  QComboBox* group_box() const { return group_box_; }
  QLineEdit* search_entry() const { return search_; }
  QTreeWidget* tree_farm_subsidy() const { return tree_; }
  QLabel* summary_label() const { return summary_; }
  // Null for viewers.
  QWidget* action_bar() const { return action_bar_; }
  QPushButton* import_button() const { return import_btn_; }
  QPushButton* clear_button() const { return clear_btn_; }
  const Record& _farm_items() const { return items_; }
  const std::map<QString, FarmRowMeta>& _farm_row_meta() const { return row_meta_; }

  // Where the export and the import ask for their file; the file dialogs
  // unless a test sets them. An empty answer cancels.
  std::function<QString()> choose_export_path;
  std::function<QString()> choose_import_path;

  void load() override { load_farm_subsidies(); }
  Record _farm_filter_params() const;
  // GET /api/farm/plots with the filters on a worker; the newest load wins.
  void load_farm_subsidies();
  // The export workbook of the filters (or of everything) to a chosen file,
  // written whole or not at all.
  void export_farm_subsidies(bool whole = false);
  // The import of a chosen workbook, through run_action on `button`.
  void farm_import_plots(QAbstractButton* button = nullptr);
  std::optional<FarmRowMeta> _farm_selected_meta() const;

  // The row and group actions; each write goes through run_action on the
  // `button` clicked (null from code), or on its dialog's button.
  void farm_edit_selected_row();
  void farm_same_household(QAbstractButton* button = nullptr);
  void farm_split_add(QAbstractButton* button = nullptr);
  void farm_split_del(QAbstractButton* button = nullptr);
  void farm_fill_household_planters(QAbstractButton* button = nullptr);
  void farm_fill_big_planter();
  void farm_fill_crops_group(const std::string& crop, QAbstractButton* button = nullptr);
  void farm_clear_data();
  // The overview windows.
  void farm_show_dashboard();
  void farm_show_village_summary();
  void farm_show_planter_summary();

 signals:
  // A load's lines are all in the table.
  void loaded();
  // A request of an action, export or import has been answered (and any
  // message about it shown).
  void action_done();

 private:
  void _build_farm_subsidy_tab();
  void _build_filter_bar(QWidget* bar);
  void _build_action_bar(QWidget* bar);
  void apply_reply(const Record& reply);
  // Sends `call` through run_action on `button` (may be null), one write of
  // the page at a time; on success shows "完成" with the reply's msg when
  // `done_text` is given, closes `dialog`, and reloads; a failure shows
  // "失败" over `dialog` (or the page), which stays open.
  void send_farm_write(std::function<Record()> call, const char* done_text, QAbstractButton* button,
                       QWidget* dialog = nullptr);
  void open_row_editor(const FarmRowMeta& meta, const Record& reply);
  void show_summary_window(const QString& title, const QStringList& headings, const std::vector<int>& widths,
                           const std::vector<QStringList>& lines, const QString& total, const char* name);

  MainPage& main_;
  QComboBox* village_box_ = nullptr;
  QComboBox* group_box_ = nullptr;
  QLineEdit* search_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  LoadingNote* loading_ = nullptr;  // "加载中…" over the empty table while a load is on its way
  QLabel* summary_ = nullptr;
  QWidget* action_bar_ = nullptr;
  QPushButton* import_btn_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  Record items_ = Record::array();
  std::map<QString, FarmRowMeta> row_meta_;
  int load_seq_ = 0;
  bool busy_ = false;
};

}  // namespace helin::client
