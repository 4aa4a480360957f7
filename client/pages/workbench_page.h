// The workbench (`workbench`, "工作台"): the start page of every user. A
// slogan bar, the village introduction, the four village teams and the
// villager-group leaders, ten statistic groups whose numbers open the list
// behind them, and previews of the to-dos and the latest notices. Every
// showing reloads it from three requests sent together, each part drawn as
// its reply comes: the page never waits for its slowest request. Its first
// load after a sign-in takes the replies the sign-in asked for ahead.
#pragma once

#include <QDate>
#include <QString>

#include <functional>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace helin::client {

class MainPage;

// --- what the page shows, as pure functions ---

// One row of the card table: its label, value and the jump it opens.
struct WorkbenchCardRow {
  QString label;
  long long value = 0;
  std::string kind;
  Record filters = Record::object();
};
struct WorkbenchCardGroup {
  QString title;
  std::vector<WorkbenchCardRow> rows;
};
// The ten statistic groups from the statistics reply `stats` (empty when it
// failed) and the workbench reply's `stats` (`fallback`), dated by `today`.
std::vector<WorkbenchCardGroup> workbench_card_table(const Record& stats, const Record& fallback, QDate today);

// A team cell's text: one line per named member, "暂无" when none.
QString wb_team_text(const Record& members, const std::string& team);
// The group leaders' two columns (the first ⌈n÷2⌉ lines on the left).
std::pair<QString, QString> wb_leader_columns(const Record& leaders);
// The introduction from an organisation record.
QString wb_intro_text(const Record& org);

class WorkbenchPage : public Page {
  Q_OBJECT

 public:
  WorkbenchPage(MainPage& main, QWidget* parent);

  // The paths of the three GET requests of a load, the statistics first:
  // what the sign-in asks for ahead when the workbench is the first page.
  static const std::vector<std::string>& load_paths();

  void load() override { load_workbench(); }
  // The three requests on workers, each drawn when it answers: the
  // workbench reply fills the teams, the date, the to-dos and the notices;
  // the statistics the group cards (from the workbench reply's figures when
  // the statistics fail); the organisation record the introduction. A
  // request the main page holds an early reply for (take_early_reply) is
  // not sent again: that reply is drawn. The newest load wins.
  void load_workbench();
  void _refresh_wb_slogan();
  // From `org`, else the main page's organisation record.
  void _update_wb_intro(const Record* org = nullptr);
  void _format_wb_roster(const Record& roster);
  // The reading dialog of one notice.
  void _wb_open_notice(const Record& notice);

  // For the shell's tests and screenshots.
  const std::string& slogan() const { return slogan_; }
  QLabel* slogan_label() const { return slogan_lbl_; }
  QLabel* intro_label() const { return intro_lbl_; }
  QLabel* roster_label(const std::string& team) const;
  QLabel* leaders_left() const { return leaders_left_; }
  QLabel* leaders_right() const { return leaders_right_; }
  QLabel* as_of_label() const { return as_of_lbl_; }
  QWidget* group_area() const { return group_area_; }
  QFrame* todo_card() const { return todo_card_; }
  QFrame* notice_card() const { return notice_card_; }
  // The newest load has drawn every reply.
  bool all_drawn() const { return arrived_.workbench && arrived_.stats && arrived_.org; }

 signals:
  // A load has drawn its first reply: the page shows its first figures.
  void first_content();
  // A load has rendered the page: every reply is drawn.
  void loaded();

 private:
  // What the current load has drawn so far.
  struct Arrived {
    std::optional<Record> workbench;
    std::optional<Record> stats;  // empty when its request failed
    bool org = false;             // answered or failed
    bool failed = false;          // the workbench request failed
    bool first_shown = false;
  };
  void _build_workbench_tab();
  // GET `path` for a load: the main page's early reply when it holds one,
  // else a request on a worker; the outcome as run_in_worker hands it back.
  void fetch(const std::string& path, std::function<void(Record)> on_ok, std::function<void(const QString&)> on_error);
  void build_slogan_bar(QVBoxLayout* stack);
  void build_intro_card(QVBoxLayout* stack);
  void build_roster_card(QVBoxLayout* stack);
  void build_overview_header(QVBoxLayout* stack);
  // One reply of load `seq` drawn, unless a newer load has begun.
  void take_workbench(int seq, Record workbench);
  void take_stats(int seq, Record stats);
  void take_org(int seq, const std::optional<Record>& org);
  // Draws with "工作台错误" for a reply of a shape the page does not expect.
  void draw(const std::function<void()>& part);
  void render_workbench(const Record& wb);
  void render_cards();
  // Tells what the load has drawn: first_content() once, loaded() when all
  // three have answered and the workbench reply came.
  void part_drawn();
  void fill_todo_card(const Record& todos);
  void fill_notice_card(const Record& notices);
  // A preview card's header: "{title}" and its "全部" button opening `kind`.
  void card_header(QFrame* card, const QString& title, const std::string& kind);

  MainPage& main_;
  std::string slogan_;
  QLabel* slogan_lbl_ = nullptr;
  QLabel* intro_lbl_ = nullptr;
  std::map<std::string, QLabel*> roster_lbls_;
  QLabel* leaders_left_ = nullptr;
  QLabel* leaders_right_ = nullptr;
  QLabel* as_of_lbl_ = nullptr;
  QWidget* group_area_ = nullptr;
  QFrame* todo_card_ = nullptr;
  QFrame* notice_card_ = nullptr;
  int load_seq_ = 0;
  Arrived arrived_;
};

}  // namespace helin::client
