// ListPage: the one page class of every generic register list (residents,
// households, houses, groups, veterans and the civil-relief lists), driven by
// the kind's KindDef: search and action bar, the kind's filters, the table
// of the current page of GET /api/{kind}, paging and the add action.
#pragma once

#include <QPointer>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/app/kind_tables.h"
#include "client/shell/list_rows.h"
#include "client/shell/list_view.h"
#include "client/shell/page.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QHBoxLayout;

namespace helin::client {

class LoadingNote;
class MainPage;

class ListPage : public Page, public ListView {
  Q_OBJECT

 public:
  // _build_list_tab: builds the page into itself.
  ListPage(MainPage& main, QWidget* parent, const KindDef& def);

  QWidget* widget() override { return this; }
  const KindDef& def() const override { return def_; }
  // The kind's table (`tree_{kind}`), search entry and page label (null
  // where the kind has none).
  QTreeWidget* tree() const override { return tree_; }
  QLineEdit* search() const { return q_; }
  QLabel* page_label() const { return page_lbl_; }
  // Sets a visible filter's text or choice; false when the kind lacks it.
  // (The filter controls are named "filter_" + key.)
  bool set_filter(const std::string& key, const QString& text);
  // The drill-down into this list (registered as the kind's filter setter):
  // sets the visible filters it names and keeps its hidden values (age_min,
  // age_max, death_from, death_to), which go with every later load until the
  // next drill-down replaces or, for residents, removes them.
  void apply_drill_down(const Record& filters);

  // The records of the last successful load as the server sent them, its
  // total, and the current page (from 1).
  const Record& last_items() const override { return last_items_; }
  std::optional<long long> list_total() const { return list_total_; }
  int page_no() const { return page_no_; }

  // Reloads the current page with the current filters.
  void load() override;
  void reload() override { load(); }
  // A given page becomes the current page (at least 1); a given search text
  // replaces the entry's text for this load only. The newest load wins: a
  // reply or failure of an older one is dropped.
  void load(std::optional<std::string> search, std::optional<int> page);
  // The query record of this kind's list route.
  Record _filter_params() const override;
  // Moves the current page by `step` (+1 or -1) within the bounds and loads it.
  void _list_page(int step);
  // Opens the form that creates a record of the kind; a viewer is refused.
  void add_item();

  // Selected row ids in table order, gap rows skipped.
  std::vector<std::string> selected_ids() const override;
  QAbstractButton* acting_button() const override { return acting_button_; }

 signals:
  // Emitted when a load's rows are all in the table (page label set).
  void loaded();

 private:
  void build_action_bar(QHBoxLayout* bar);
  void build_filter_bar(QHBoxLayout* bar);
  void build_table();
  void apply_reply(const Record& reply, int sent_page, int seq);
  void insert_rows(std::shared_ptr<std::vector<ListRow>> rows, size_t from, int seq, int sent_page);
  void run_action(const std::string& name, QAbstractButton* button = nullptr);
  // New choices for the villager-group filter; the current one is kept
  // while still offered, else "全部小组".
  void set_group_choices(const QStringList& choices);

  MainPage& main_;
  const KindDef def_;
  QAbstractButton* acting_button_ = nullptr;  // while a button's list action runs
  QLineEdit* q_ = nullptr;
  QLabel* page_lbl_ = nullptr;
  QHBoxLayout* second_bar_ = nullptr;  // the right-hand buttons when one row is too narrow
  QTreeWidget* tree_ = nullptr;
  LoadingNote* loading_ = nullptr;  // "加载中…" over the empty table while a load is on its way
  std::map<std::string, QWidget*> filters_;
  std::map<std::string, std::string> plain_;
  Record last_items_ = Record::array();
  std::optional<long long> list_total_;
  int page_no_ = 1;
  int load_seq_ = 0;
};

}  // namespace helin::client
