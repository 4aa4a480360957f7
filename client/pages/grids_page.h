// The grids page (`grids`, "网格管理"): every grid with its building list,
// this month's figures and staff, and the households of the selected grid;
// administrators create grids and assign staff.
#pragma once

#include <QString>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The staff text of a grid: each member's display name (else user name),
// "*" after a leader, joined with "、" in the server's order.
QString grid_staff_text(const Record& grid);
// The grids table's cells for one GridItem; a figure missing from `stats` is 0.
QStringList grid_row_cells(const Record& grid);

class GridsPage : public Page {
  Q_OBJECT

 public:
  GridsPage(MainPage& main, QWidget* parent);

  QCheckBox* grid_mine() const { return grid_mine_; }
  QTreeWidget* tree_grids() const { return tree_grids_; }
  QTreeWidget* tree_grid_hh() const { return tree_grid_hh_; }
  // Null for users who are not administrators.
  QPushButton* add_grid_button() const { return add_grid_btn_; }
  QPushButton* add_staff_button() const { return add_staff_btn_; }
  // The grids of the last load, in table order.
  const Record& grids() const { return grids_; }

  void load() override { load_grids(); }
  // GET /api/grids with `mine` on a worker; the newest load wins. Empties
  // the households table.
  void load_grids();
  // The first 200 households of the selected grid on a worker; nothing
  // without a selection. The newest load wins.
  void load_grid_households();
  // Opens the dossier of the first selected household row.
  void _open_grid_hh_dossier();
  // Administrators: "新建网格" and "分配网格员".
  void add_grid_dialog();
  void add_grid_staff_dialog();

 signals:
  void grids_loaded();
  void households_loaded();

 private:
  void _build_grids_tab();
  void apply_grids(const Record& reply);
  void apply_households(const Record& reply);
  long long selected_grid() const;

  MainPage& main_;
  QCheckBox* grid_mine_ = nullptr;
  QTreeWidget* tree_grids_ = nullptr;
  QTreeWidget* tree_grid_hh_ = nullptr;
  QPushButton* add_grid_btn_ = nullptr;
  QPushButton* add_staff_btn_ = nullptr;
  Record grids_ = Record::array();
  int grids_seq_ = 0;
  int hh_seq_ = 0;
};

}  // namespace helin::client
