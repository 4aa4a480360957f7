// The buildings page (`buildings`, "楼栋视图"): every house by building, unit
// and room with the households living in each; a double click on a room or
// a household opens that household's dossier.
#pragma once

#include <QString>

#include <map>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace helin::client {

class MainPage;

// A room node's value: its households as "#{id} {household_no} {head_name}"
// (trimmed) joined with "；", or "空置" without one.
QString building_room_value(const Record& room);

class BuildingsPage : public Page {
  Q_OBJECT

 public:
  BuildingsPage(MainPage& main, QWidget* parent);

  QTreeWidget* tree_buildings() const { return tree_buildings_; }
  // Node -> the household it opens, rebuilt on every load.
  const std::map<QTreeWidgetItem*, long long>& building_hh_map() const { return _building_hh_map; }

  void load() override { load_buildings(); }
  // GET /api/buildings/tree on a worker; the newest load wins; a failure
  // shows "错误" and keeps the tree.
  void load_buildings();
  // Opens the dossier of the node's household; other nodes do nothing.
  void _on_building_dbl(QTreeWidgetItem* item);

 signals:
  void loaded();

 private:
  void _build_buildings_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QTreeWidget* tree_buildings_ = nullptr;
  std::map<QTreeWidgetItem*, long long> _building_hh_map;
  int load_seq_ = 0;
};

}  // namespace helin::client
