// The to-do centre (`todos`, "待办中心"): every to-do the server derives
// (open disputes, overdue follow-ups, households without a head), with a
// summary by type; a double-click opens the record behind one.
#pragma once

#include <QString>

#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QLabel;
class QTreeWidget;

namespace helin::client {

class MainPage;

// The label of a to-do type; an unknown type as it came.
QString todo_type_label(const std::string& type);
// "共 {total} 项", an ideographic space, then "{label} {count}" per summary
// entry in the server's order, joined by ideographic spaces.
QString todo_summary_text(const Record& reply);

class TodosPage : public Page {
  Q_OBJECT

 public:
  TodosPage(MainPage& main, QWidget* parent);

  void load() override { load_todos(); }
  // GET /api/todos on a worker; the newest load wins.
  void load_todos();
  // The to-do jump for the first selected row.
  void _todo_goto();

  QTreeWidget* tree_todos() const { return tree_; }
  QLabel* summary_label() const { return summary_; }
  const Record& items() const { return items_; }

 signals:
  void loaded();

 private:
  void _build_todos_tab();
  void apply_reply(const Record& reply);

  MainPage& main_;
  QTreeWidget* tree_ = nullptr;
  QLabel* summary_ = nullptr;
  Record items_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
