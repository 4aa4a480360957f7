// The visits page (`visits`, "巡查记录"): the newest 100 visits matching the
// search, and for writers the visit dialog without a household.
#pragma once

#include <QStringList>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// A visit's cells: date, type, head, resident, reason, result, staff, next follow-up.
QStringList visit_row_cells(const Record& visit);

class VisitsPage : public Page {
  Q_OBJECT

 public:
  VisitsPage(MainPage& main, QWidget* parent);

  QLineEdit* q_visits() const { return q_visits_; }
  QTreeWidget* tree_visits() const { return tree_visits_; }
  // "登记巡查"; null for viewers.
  QPushButton* add_button() const { return add_button_; }
  // The items of the last load.
  const Record& visits() const { return visits_; }

  void load() override { load_visits(); }
  // GET /api/visits (q, page 1 of 100) on a worker; the newest load wins; a
  // failure shows "错误" and keeps the rows.
  void load_visits();

 signals:
  void loaded();

 private:
  void _build_visits_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QLineEdit* q_visits_ = nullptr;
  QTreeWidget* tree_visits_ = nullptr;
  QPushButton* add_button_ = nullptr;
  Record visits_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
