// The recycle-bin page (`recycle`, "回收站"): the soft-deleted residents and
// households, latest deletion first; writers restore them, administrators
// delete them for good.
#pragma once

#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QAbstractButton;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The type filter's choices and the `entity_type` each sends.
inline const std::vector<std::pair<const char*, const char*>>& RECYCLE_TYPES() {
  static const std::vector<std::pair<const char*, const char*>> types = {
      {"全部", "all"}, {"居民", "resident"}, {"户籍户", "household"}};
  return types;
}

// The selected bin rows' ids, by entity type.
struct RecycleSelection {
  std::vector<std::int64_t> resident, household;
  bool empty() const { return resident.empty() && household.empty(); }
};

// A bin row's cells (type, id, title, deletion time) for one RecycleItem.
QStringList recycle_row_cells(const Record& item);
// The row id of the item at `position` of a load: "{entity_type}-{id}-{position}".
QString recycle_row_id(const Record& item, size_t position);

class RecyclePage : public Page {
  Q_OBJECT

 public:
  RecyclePage(MainPage& main, QWidget* parent);

  QTreeWidget* tree_recycle() const { return tree_recycle_; }
  QComboBox* recycle_type() const { return recycle_type_; }
  // Null for users who may not restore (viewers) or purge (non-administrators).
  QPushButton* restore_button() const { return restore_btn_; }
  QPushButton* purge_button() const { return purge_btn_; }
  // The items of the last load, in table order.
  const Record& _recycle_items() const { return recycle_items_; }

  void load() override { load_recycle(); }
  // GET /api/recycle (the type filter's entity_type, first 200) on a worker;
  // the newest load wins.
  void load_recycle();
  // The selected rows' ids by type (a row id of another type is ignored).
  RecycleSelection _recycle_selection_groups() const;
  // POST /api/recycle/restore per selected type, residents first; "完成"
  // with one line per request, then the bin reloads.
  void restore_recycle_selected();
  // Administrators only, after "危险操作": as restore with /api/recycle/purge.
  void purge_recycle_selected();

 signals:
  // A load's rows are all in the table.
  void loaded();
  // A restore or purge has shown its outcome (and asked for the reload).
  void action_done();

 private:
  void _build_recycle_tab();
  void apply_reply(const Record& reply);
  // The requests of a restore or purge, one per non-empty group, residents
  // first, through run_action on `button` (its bar button, null for none);
  // `verb` names the count in each line ("恢复", "清除").
  void run_groups(const RecycleSelection& groups, const std::string& path, const char* verb,
                  const char* count_key, QAbstractButton* button);
  void set_busy(bool busy);

  MainPage& main_;
  QComboBox* recycle_type_ = nullptr;
  QTreeWidget* tree_recycle_ = nullptr;
  QPushButton* restore_btn_ = nullptr;
  QPushButton* purge_btn_ = nullptr;
  Record recycle_items_ = Record::array();
  int load_seq_ = 0;
  bool busy_ = false;
};

}  // namespace helin::client
