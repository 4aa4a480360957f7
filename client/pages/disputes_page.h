// The disputes page (`disputes`, "调解诉求"): the register of mediation cases
// and residents' requests, searched and filtered on "查询"; writers register
// a case and update its status, result and closing date.
#pragma once

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The query of a load: `q`, page 1 of 100, the chosen status and category
// (none for "全部状态" / "全部类别"), `mine` for users who are not
// administrators, and `online` so a writer gets the contact back in clear
// (an update sends it back as loaded).
Record dispute_query(const QString& q, const QString& status, const QString& category, bool is_admin);

class DisputesPage : public Page {
  Q_OBJECT

 public:
  DisputesPage(MainPage& main, QWidget* parent);

  QLineEdit* q_disputes() const { return q_disputes_; }
  QComboBox* status_disputes() const { return status_disputes_; }
  QComboBox* cat_disputes() const { return cat_disputes_; }
  QTreeWidget* tree_disputes() const { return tree_disputes_; }
  // Null for viewers.
  QPushButton* add_button() const { return add_btn_; }
  QPushButton* edit_button() const { return edit_btn_; }
  const Record& disputes() const { return disputes_; }

  void load() override { load_disputes(); }
  // GET /api/disputes with the filters as they stand, on a worker; the newest load wins.
  void load_disputes();
  // Writers: "登记调解/诉求" and "更新调解/诉求" (on the selected record).
  void add_dispute_dialog();
  void edit_dispute_dialog();

 signals:
  void loaded();

 private:
  void _build_disputes_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QLineEdit* q_disputes_ = nullptr;
  QComboBox* status_disputes_ = nullptr;
  QComboBox* cat_disputes_ = nullptr;
  QTreeWidget* tree_disputes_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QPushButton* edit_btn_ = nullptr;
  Record disputes_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
