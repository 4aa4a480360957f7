// The roster page of one village team (村委成员, 驻村干部, 理财小组, 网格员):
// one builder lays out all four from their kind definitions. Each page keeps
// its own search, in-office box, table and rows; members come from the
// residents, stationed cadres may be typed in by name.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/net/json_util.h"
#include "client/app/kind_tables.h"
#include "client/shell/page.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The vocabulary of a team type; any other type takes the committee's
// roles and the member title "成员".
QStringList _team_role_options(const std::string& team_type);
QString _team_default_role(const std::string& team_type);
QString _team_title(const std::string& team_type);

// A grid choice: its label and id (null for "（不挂网格）").
using GridChoice = std::pair<QString, Record>;
// "（不挂网格）" first, then one per grid of `reply` (a GET /api/grids reply:
// rows under `items` or `list`, or a plain list), labelled with the trimmed
// name, else `grid_name`, else "网格#{id}"; rows without an id are skipped.
std::vector<GridChoice> grid_choices_of(const Record& reply);

// A roster row's cell under `key`: the label of is_current_label (else
// 在任/卸任 from is_current), the stored value otherwise, empty when null.
QString team_cell(const Record& row, const std::string& key);

class TeamRosterPage : public Page {
  Q_OBJECT

 public:
  TeamRosterPage(MainPage& main, QWidget* parent, const KindDef& def);

  const std::string& team_type() const { return team_type_; }
  QLineEdit* search() const { return q_; }
  QCheckBox* current_only() const { return current_only_; }
  QTreeWidget* table() const { return tree_; }
  // Null for viewers.
  QPushButton* add_button() const { return add_btn_; }
  const Record& rows() const { return rows_; }

  void load() override { load_committee_members(); }
  // The roster of this page's team on a worker; the newest load wins.
  void load_committee_members();
  // The add button: the typed-in form for stationed cadres, else the resident picker.
  void add_committee_member();
  // Row actions on the selected member.
  void edit_committee_member_selected();
  void toggle_committee_member_current();
  void delete_committee_member_selected();
  // The cached row of the first selected table row; null (after "提示") when none.
  Record _selected_committee();
  // The grid choices; the first pair alone on failure. Blocking: the
  // dialogs call it on a worker.
  static std::vector<GridChoice> _fetch_grid_choices();

 signals:
  void loaded();

 private:
  void _build_team_roster_tab();
  void apply_reply(const Record& reply);
  // Calls `open` with the grid choices, from a worker, on the grid team's
  // page; at once with none on the other teams' (their dialogs have no grid).
  void with_grid_choices(std::function<void(std::vector<GridChoice>)> open);
  void _add_from_residents();
  void open_add_from_residents(std::vector<GridChoice> grids);
  void _add_stationed_cadre();
  void open_edit_committee_member(const Record& row, std::vector<GridChoice> grids);
  bool is_outside_cadre(const Record& row) const;

  MainPage& main_;
  const KindDef def_;
  std::string team_type_;
  std::vector<std::string> columns_;
  QLineEdit* q_ = nullptr;
  QCheckBox* current_only_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  Record rows_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
