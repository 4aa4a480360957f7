// The dashboard (`dashboard`, "数据看板"): the figures of GET /api/dashboard
// as rows of card cells, bar lists and the grid-coverage box; every number
// opens the list behind it through the drill-down. Reloaded on every showing
// and by "刷新看板".
#pragma once

#include <QString>

#include <map>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace helin::client {

class MainPage;

// Where a dashboard figure leads: a page kind and the drill-down's filters.
struct DashJump {
  std::string kind;
  Record filters = Record::object();
};
// The age bars: "0-17", "18-35", "36-59" and "60+" open the living residents
// of that range; any other label the living residents without one.
DashJump dash_age_jump(const std::string& label);
// An elderly item: living residents from its `threshold`, else from the
// number its label's digits make, else from 60.
DashJump dash_elderly_jump(const Record& item);
// A special roster by its label; an unknown label opens the living residents.
DashJump dash_special_jump(const std::string& label);
// A gender bar: the living residents of that gender ("未知" for an empty one).
DashJump dash_gender_jump(const std::string& label);
// A dispute-status bar: the disputes of that status (none for an empty one).
DashJump dash_dispute_jump(const std::string& status);
// A grid's coverage rate cut to a whole number (missing or unreadable: 0).
long long dash_rate(const Record& grid);

class DashboardPage : public Page {
  Q_OBJECT

 public:
  DashboardPage(MainPage& main, QWidget* parent);

  void load() override { load_dashboard(); }
  // GET /api/dashboard on a worker; the newest load wins. A failure shows
  // "错误" and keeps the figures on screen.
  void load_dashboard();

  // For the tests and screenshots: the as-of label and the eight frames by
  // name (totals, deaths, elderly, month, special, age, elderly_bars, misc).
  QLabel* as_of_label() const { return as_of_; }
  QWidget* frame(const std::string& name) const;
  QWidget* content() const { return content_; }

 signals:
  // A reply has been drawn.
  void loaded();

 private:
  void _build_dashboard_tab();
  void render(const Record& reply);
  void fill_totals(const Record& reply);
  void fill_deaths(const Record& reply);
  void fill_elderly(const Record& reply);
  void fill_month(const Record& reply);
  void fill_charts(const Record& reply);
  void fill_misc(const Record& reply);
  void fill_grid_coverage(QVBoxLayout* into, const Record& grids);
  // A heading of a frame (font 14 bold, 6 px below).
  void heading(QWidget* frame, const QString& text);
  void go(const DashJump& jump);

  MainPage& main_;
  QLabel* as_of_ = nullptr;
  QWidget* content_ = nullptr;
  std::map<std::string, QWidget*> frames_;
  int load_seq_ = 0;
};

}  // namespace helin::client
