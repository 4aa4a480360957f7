// The party page (党建): the summary line, the switch between the three
// rosters (正式党员, 预备党员, 入党积极分子) and the excellent-member awards
// (优秀评选), the branch panel on the left and the panel of the chosen
// segment on the right. Viewers see the summary, the switch, the searches
// and the tables; writers also get the add, branch, roster and award
// buttons. Each of the four loads runs on a worker and the newest load of a
// table wins: a reply of an older one (another branch, status or search) is
// dropped.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The segment values, in the switch's order.
extern const QStringList kPartySegments;
// The summary line of a PartySummary reply; a missing figure reads 0.
QString party_summary_text(const Record& summary);
// The roster title: "请先在左侧选择党支部" without a branch name, else
// "{branch} · {status}" and, with a count, "（{n}人）".
QString party_roster_title(const QString& branch, const QString& status, std::optional<int> count);
// One of the three statuses for a status text: the three as they are,
// "正式" and "预备" as their full forms; nullopt for anything else.
std::optional<QString> party_status_choice(const QString& text);

class PartyPage : public Page {
  Q_OBJECT

 public:
  PartyPage(MainPage& main, QWidget* parent);

  void load() override { load_party_all(); }
  // The loader: the summary, then the segment the switch shows again.
  void load_party_all();
  void _party_seg_changed(const QString& value);
  void _update_party_roster_title(std::optional<int> count = std::nullopt);
  void load_party_summary();
  void load_party_branches();
  void load_party_members_roster();
  void load_party_awards();
  // The branch table's selection becomes the selected branch.
  void _on_party_branch_select(bool reload = true);

  void add_party_to_current_list();
  void _pick_party_member(const QString& status);
  void promote_party_member_selected();
  void edit_party_member_selected();
  void delete_party_member_selected();
  void party_branch_form(const Record& edit_item = Record());
  void edit_party_branch_selected();
  void delete_party_branch_selected();
  void party_award_form(const Record& prefill = Record());
  void add_party_award_from_member();
  void delete_party_award_selected();
  QStringList _party_branch_names() const;
  // The drill-down: a branch (party_branch_id) and a status (party_status).
  void apply_drill_down(const Record& filters);

  // For the shell and the tests.
  const QString& segment() const { return seg_value_; }
  const QString& roster_status() const { return _party_roster_status; }
  std::optional<long long> selected_branch_id() const { return _party_selected_branch_id; }
  const QString& selected_branch_name() const { return _party_selected_branch_name; }
  QLabel* summary_label() const { return party_summary_lbl; }
  QLabel* roster_title() const { return party_roster_title_; }
  QTreeWidget* branch_table() const { return tree_party_branch; }
  QTreeWidget* member_table() const { return tree_party_member; }
  QTreeWidget* award_table() const { return tree_party_award; }
  QLineEdit* branch_search() const { return q_party_branch; }
  QLineEdit* member_search() const { return q_party_member; }
  QLineEdit* award_search() const { return q_party_award; }
  QLineEdit* award_year() const { return party_award_year; }
  QPushButton* add_button() const { return btn_party_add; }  // null for viewers
  QWidget* roster_panel() const { return roster_panel_; }
  QWidget* award_panel() const { return award_panel_; }
  const Record& branch_items() const { return _party_branch_items; }
  const Record& member_items() const { return _party_member_items; }
  const Record& award_items() const { return _party_award_items; }

 signals:
  // Emitted when a load's reply is in the page (the dropped ones emit nothing).
  void summary_loaded();
  void branches_loaded();
  void roster_loaded();
  void awards_loaded();

 private:
  void _build_party_tab();
  QWidget* build_branch_panel();
  QWidget* build_roster_panel();
  QWidget* build_award_panel();
  void apply_branches(const Record& rows);
  void apply_roster(const Record& rows);
  void apply_awards(const Record& rows);
  bool roster_shows() const;
  // The cached row of a table's first selected row; null when none.
  Record selected_row(QTreeWidget* tree, const Record& rows) const;
  // Deletes the row selected in `tree` once the clerk agrees to `question`
  // (its "%1" the row's name), then loads `reload`'s list and the summary.
  void delete_selected(QTreeWidget* tree, const Record& rows, const QString& none_selected, const QString& question,
                       const std::string& collection, void (PartyPage::*reload)());
  void select_branch_row(std::optional<long long> id);

  MainPage& main_;
  QLabel* party_summary_lbl = nullptr;
  std::map<QString, QPushButton*> party_seg;
  QString seg_value_;
  QString _party_roster_status = "正式党员";
  QStackedWidget* panels_ = nullptr;
  QWidget* roster_panel_ = nullptr;
  QWidget* award_panel_ = nullptr;
  QPushButton* btn_party_add = nullptr;
  QLineEdit* q_party_branch = nullptr;
  QTreeWidget* tree_party_branch = nullptr;
  Record _party_branch_items = Record::array();
  std::optional<long long> _party_selected_branch_id;
  QString _party_selected_branch_name;
  QLabel* party_roster_title_ = nullptr;
  QLineEdit* q_party_member = nullptr;
  QTreeWidget* tree_party_member = nullptr;
  Record _party_member_items = Record::array();
  QLineEdit* q_party_award = nullptr;
  QLineEdit* party_award_year = nullptr;
  QTreeWidget* tree_party_award = nullptr;
  Record _party_award_items = Record::array();
  int summary_seq_ = 0, branch_seq_ = 0, roster_seq_ = 0, award_seq_ = 0;
};

}  // namespace helin::client
