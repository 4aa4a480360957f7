/*
 * Builds the start page from three independent requests and draws each part as its reply comes.
 * load_workbench starts a new round by raising load_seq_ and emptying arrived_; fetch gets each
 * reply from the main page's early ones or from a worker. The take_ methods drop replies of older
 * rounds, store the rest in arrived_ and redraw what depends on them, and part_drawn decides which
 * signal is due. The free functions turn records into card tables and texts without touching a
 * widget, while the build_ methods create the frame that later replies fill.
 */
#include "client/pages/workbench_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QVBoxLayout>


#include "client/app/slogans.h"
#include "client/app/style.h"
#include "client/dialogs/notice_reader.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/stat_cards.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

const QChar kMiddleDot(0x00B7);
const QChar kIdeographicSpace(0x3000);

// The team cells in their order: key and title.
const std::vector<std::pair<std::string, QString>>& wb_teams() {
  // Each key is used for the roster's entry in the workbench reply, for the label in roster_lbls_
  // and for the label's object name. The leaders' cell below spans four columns to match these
  // four teams, so a fifth needs a wider span.
  static const std::vector<std::pair<std::string, QString>> teams = {
      {"committee", "村委成员"}, {"stationed", "驻村干部"}, {"finance", "理财小组"}, {"grid", "网格员"}};
  return teams;
}

QString wb_trimmed(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)).trimmed(); }

QLabel* wb_label(QWidget* parent, const QString& text, QFont font, const char* tone) {
  auto* l = new QLabel(text, parent);
  // Much of the text comes from the server; as plain text, a "<" in a name or an introduction is
  // shown as typed and not read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setProperty("tone", tone);
  return l;
}

QFrame* wb_card(QWidget* parent, const char* name = "WorkbenchCard") {
  auto* card = new QFrame(parent);
  card->setObjectName(name);
  return card;
}

// A value of the statistics reply, else of the workbench's figures where the
// card table names the fallback, else 0.
long long wb_value(const Record& stats, const Record& fallback, const char* key, bool with_fallback) {
  // A null counts as missing, but a zero is a real figure and wins. With visits_month 0 in the
  // statistics and 3 in the fallback the card shows 0; with null there it shows 3.
  if (stats.is_object() && stats.contains(key) && !stats[key].is_null()) return bar_value(stats, key);
  if (with_fallback && fallback.is_object() && fallback.contains(key)) return bar_value(fallback, key);
  return 0;
}

}  // namespace

std::vector<WorkbenchCardGroup> workbench_card_table(const Record& s, const Record& w, QDate today) {
  auto v = [&](const char* key, bool fallback = false) { return wb_value(s, w, key, fallback); };
  // The ranges run from the first day of the year or month up to today. On 17 May the yearly row
  // filters from 1 January and the monthly row from 1 May, and both end on 17 May.
  const std::string year_start = QDate(today.year(), 1, 1).toString("yyyy-MM-dd").toStdString();
  const std::string month_start = QDate(today.year(), today.month(), 1).toString("yyyy-MM-dd").toStdString();
  const std::string day = today.toString("yyyy-MM-dd").toStdString();
  const Record living = {{"life_status", "在世"}};
  auto living_with = [&](Record extra) {
    // Works on a copy, so the shared filter stays as it is for the next row. A key given in extra
    // would replace one of the same name.
    Record f = living;
    for (auto& [k, val] : extra.items()) f[k] = val;
    return f;
  };
  std::vector<WorkbenchCardGroup> g;
  g.push_back({"户籍人口",
               {{"在世居民", v("residents"), "residents", living},
                {"男", v("male"), "residents", living_with({{"gender", "男"}})},
                {"女", v("female"), "residents", living_with({{"gender", "女"}})}}});
  g.push_back({"年龄结构",
               {{"0-17岁", v("age_0_17"), "residents", living_with({{"age_min", 0}, {"age_max", 17}})},
                {"18-35岁", v("age_18_35"), "residents", living_with({{"age_min", 18}, {"age_max", 35}})},
                {"36-59岁", v("age_36_59"), "residents", living_with({{"age_min", 36}, {"age_max", 59}})},
                {"60岁及以上", v("age_60_plus"), "residents", living_with({{"age_min", 60}})}}});
  WorkbenchCardGroup elderly{"高龄人员", {}};
  // The age makes label, key and filter alike: 80 gives the key elderly_80 and age_min 80. The
  // filters have no upper end, so they overlap, and a resident of 85 falls under the rows for 60,
  // 70 and 80. The key's temporary string lives until v() has read it.
  for (int age : {60, 70, 80, 90, 100})
    elderly.rows.push_back({QString("%1岁及以上").arg(age), v(("elderly_" + std::to_string(age)).c_str()), "residents",
                            living_with({{"age_min", age}})});
  g.push_back(std::move(elderly));
  g.push_back({"死亡人口",
               {{"已去世", v("deceased"), "residents", {{"life_status", "去世"}}},
                {"今年去世", v("deceased_year"), "residents",
                 {{"life_status", "去世"}, {"death_from", year_start}, {"death_to", day}}},
                {"本月去世", v("deceased_month"), "residents",
                 {{"life_status", "去世"}, {"death_from", month_start}, {"death_to", day}}}}});
  g.push_back({"户籍户态",
               {{"户籍户", v("households"), "households", Record::object()},
                {"房屋", v("houses"), "houses", Record::object()},
                {"空挂户", v("vacant_households", true), "households", {{"flag", "空挂户"}}},
                {"人户分离", v("separated_households", true), "households", {{"flag", "人户分离"}}}}});
  WorkbenchCardGroup party{"党建", {}};
  // Anything but an array counts as no branches, which leads to the three status rows further
  // down.
  const Record branches = s.is_object() && s.contains("party_branches") && s["party_branches"].is_array()
                              ? s["party_branches"]
                              : Record::array();
  for (const Record& b : branches) {
    const QString name = QString::fromStdString(text_at(b, "name"));
    // A blank branch name is shown as 支部, and a branch without an id puts null in its filter.
    party.rows.push_back({name.isEmpty() ? "支部" : name, bar_value(b, "member_count"), "party_members",
                          {{"party_branch_id", b.contains("id") ? b["id"] : Record()}}});
  }
  // The rows by party status appear only when no branch is listed; the two kinds are never mixed
  // in one group.
  if (branches.empty())
    party.rows = {{"正式党员", v("party_full"), "party_members", {{"party_status", "正式党员"}}},
                  {"预备党员", v("party_probation"), "party_members", {{"party_status", "预备党员"}}},
                  {"入党积极分子", v("party_activist"), "party_members", {{"party_status", "入党积极分子"}}}};
  g.push_back(std::move(party));
  g.push_back({"民政救助",
               {{"低保户", v("dibao_households"), "dibao_households", Record::object()},
                {"特困户", v("tekun_households"), "tekun_households", Record::object()}}});
  // A missing or null veterans_retired makes the row show the veterans figure instead. A retired
  // count of 0 is present and is shown as 0.
  const bool has_retired = s.is_object() && s.contains("veterans_retired") && !s["veterans_retired"].is_null();
  g.push_back({"优抚残疾",
               {{"退役军人", has_retired ? v("veterans_retired") : v("veterans"), "veterans",
                 {{"service_status", "退役军人"}}},
                {"现役军人", v("veterans_active"), "veterans", {{"service_status", "现役军人"}}},
                {"残疾人", v("disabled_persons"), "disabled_persons", Record::object()}}});
  g.push_back({"巡查记录",
               {{"本月巡查", v("visits_month", true), "visits", Record::object()},
                {"今年巡查", v("visits_year"), "visits", Record::object()},
                {"累计巡查", v("visits_total"), "visits", Record::object()}}});
  g.push_back({"矛盾调解",
               {{"未办结", v("disputes_open", true), "disputes", Record::object()},
                {"已办结", v("disputes_done"), "disputes", {{"status", "已办结"}}},
                {"全部调解", v("disputes_total"), "disputes", Record::object()}}});
  return g;
}

// Gives one line for each member who has a name, and 暂无 when none is left. A grid member 甲 without
// a role but with the duty 巡查 becomes "甲（网格员） · 巡查"; in the other teams the brackets are left out
// when the role is blank.
QString wb_team_text(const Record& members, const std::string& team) {
  QStringList lines;
  if (members.is_array()) {
    for (const Record& m : members) {
      const QString name = wb_trimmed(m, "name");
      if (name.isEmpty()) continue;
      QString role = wb_trimmed(m, "role_title");
      if (role.isEmpty() && team == "grid") role = "网格员";
      QString line = role.isEmpty() ? name : name + "（" + role + "）";
      const QString duty = wb_trimmed(m, "duty_desc");
      if (!duty.isEmpty()) line += QString(" ") + kMiddleDot + " " + duty;
      lines << line;
    }
  }
  return lines.isEmpty() ? "暂无" : lines.join("\n");
}

std::pair<QString, QString> wb_leader_columns(const Record& leaders) {
  // An empty list tells the reader where leaders are entered. A list whose entries are all blank
  // ends further down in a plain 暂无.
  if (!leaders.is_array() || leaders.empty()) return {"暂无（请在「户籍信息 → 村民小组」填写组长）", ""};
  QStringList lines;
  for (const Record& e : leaders) {
    const QString group = wb_trimmed(e, "group"), leader = wb_trimmed(e, "leader");
    if (!group.isEmpty() && !leader.isEmpty()) lines << group + "：" + leader;
    else if (!leader.isEmpty()) lines << leader;
    else if (!group.isEmpty()) lines << group + "：（未填组长）";
  }
  if (lines.isEmpty()) return {"暂无", ""};
  // Rounding up gives the left column the odd line: five lines split into three and two, and a
  // single line leaves the right column empty. Blank entries were skipped before, so they do not
  // upset the split.
  const qsizetype left = (lines.size() + 1) / 2;
  return {lines.mid(0, left).join("\n"), lines.mid(left).join("\n")};
}

QString wb_intro_text(const Record& org) {
  QString name = wb_trimmed(org, "village_name");
  if (name.isEmpty()) name = wb_trimmed(org, "display_title");
  const QString intro = wb_trimmed(org, "village_intro");
  // An introduction is returned as it is. The name matters only for the hint that replaces a
  // missing one, and without a name the hint is a general one.
  if (!intro.isEmpty()) return intro;
  if (!name.isEmpty()) return "暂无「" + name + "」的村情介绍。管理员可在「系统管理 → 村名设置」中填写。";
  return "暂无村情介绍。管理员可在「系统管理 → 村名设置」中填写本村概况、特色产业、人口规模等。";
}

WorkbenchPage::WorkbenchPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("WorkbenchPage");
  _build_workbench_tab();
  main_.register_reloader("workbench", this, [this] { load_workbench(); });
}

QLabel* WorkbenchPage::roster_label(const std::string& team) const {
  // Looks up without inserting, so an unknown team gives null and leaves the map as it was.
  const auto it = roster_lbls_.find(team);
  return it == roster_lbls_.end() ? nullptr : it->second;
}

void WorkbenchPage::_build_workbench_tab() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const auto [scroll, inner, stack] = scroll_page(
      this, {.inner_name = "WorkbenchInner", .margins = {16, 12, 16, 12}, .spacing = 0, .sideways = false});
  outer->addWidget(scroll);

  build_slogan_bar(stack);
  build_intro_card(stack);
  build_roster_card(stack);
  build_overview_header(stack);
  group_area_ = new QWidget(inner);
  group_area_->setObjectName("WorkbenchGroups");
  stack->addWidget(group_area_);
  stack->addSpacing(14);

  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(16);  // 8 px on each side of the gap
  todo_card_ = wb_card(inner);
  // Replaces the general name set by wb_card, so that each of the two bottom cards can be told
  // apart by name.
  todo_card_->setObjectName("WorkbenchTodos");
  notice_card_ = wb_card(inner);
  notice_card_->setObjectName("WorkbenchNotices");
  for (QFrame* card : {todo_card_, notice_card_}) {
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // With the width hint ignored, the equal stretch below splits the row in halves, and a long
    // title in one card cannot push the other aside.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  bottom->addWidget(todo_card_, 1, Qt::AlignTop);
  bottom->addWidget(notice_card_, 1, Qt::AlignTop);
  stack->addLayout(bottom);
  stack->addStretch(1);
  // Filled with empty records so that both cards have their heading and a 暂无 line before the first
  // reply. The layouts made in the loop must exist by now, because the fill adds to them.
  fill_todo_card(Record::object());
  fill_notice_card(Record::array());
}

void WorkbenchPage::build_slogan_bar(QVBoxLayout* stack) {
  auto* bar = wb_card(this, "SloganBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(0);
  row->addWidget(wb_label(bar, "今日寄语", _font(12, "bold"), "slogan"), 0, Qt::AlignVCenter);
  // The text is kept beside the label because _refresh_wb_slogan passes it to the next draw.
  slogan_ = random_slogan();
  slogan_lbl_ = wb_label(bar, QString::fromStdString(slogan_), _font(16, "bold"), "white");
  slogan_lbl_->setObjectName("wb_slogan");
  wrap_label_to_layout(slogan_lbl_, 640);
  row->addSpacing(12);
  // The slogan takes the free width up to its wrap width; the rest stays empty.
  row->addWidget(slogan_lbl_, 100);
  row->addStretch(1);
  row->addSpacing(10);
  auto* next = bar_button(bar, "换一句", BarSize(72, 28).text(12), nullptr, "SloganNext");
  connect(next, &QPushButton::clicked, this, &WorkbenchPage::_refresh_wb_slogan);
  row->addWidget(next, 0, Qt::AlignVCenter);
  stack->addWidget(bar);
  stack->addSpacing(12);
}

void WorkbenchPage::build_intro_card(QVBoxLayout* stack) {
  auto* card = wb_card(this);
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(14, 12, 14, 14);
  box->setSpacing(6);
  box->addWidget(wb_label(card, "村情介绍", _font(15, "bold"), "ink"));
  intro_lbl_ = wb_label(card, "加载中…", _font(13), "ink2");
  intro_lbl_->setObjectName("wb_intro");
  wrap_label_to_layout(intro_lbl_, 900);
  auto* intro_row = new QHBoxLayout();
  intro_row->addWidget(intro_lbl_, 100);
  intro_row->addStretch(1);
  box->addLayout(intro_row);
  stack->addWidget(card);
  stack->addSpacing(12);
  // Replaces 加载中… at once with what the main page already knows of the village. It has to come
  // after intro_lbl_ is set.
  _update_wb_intro();
}

void WorkbenchPage::build_roster_card(QVBoxLayout* stack) {
  auto* card = wb_card(this);
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  int col = 0;
  for (const auto& [key, title] : wb_teams()) {
    auto* cell = wb_card(card, "WorkbenchTeamCell");
    auto* box = new QVBoxLayout(cell);
    box->setContentsMargins(10, 8, 10, 10);
    box->setSpacing(4);
    box->addWidget(wb_label(cell, title, _font(13, "bold"), "ink"));
    auto* text = wb_label(cell, "—", _font(12), "ink2");
    text->setObjectName(QString::fromStdString("wb_roster_" + key));
    wrap_label_to_layout(text, 200);
    // Top alignment keeps the lines of short and long teams starting at the same height, as the
    // cells share one grid row.
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    box->addWidget(text, 1);
    roster_lbls_[key] = text;
    grid->addWidget(cell, 0, col);
    grid->setColumnStretch(col, 1);
    ++col;
  }
  auto* leaders = wb_card(card, "WorkbenchTeamCell");
  auto* box = new QVBoxLayout(leaders);
  box->setContentsMargins(10, 8, 10, 10);
  box->setSpacing(4);
  box->addWidget(wb_label(leaders, "组长", _font(13, "bold"), "ink"));
  auto* columns = new QHBoxLayout();
  columns->setSpacing(8);
  leaders_left_ = wb_label(leaders, "—", _font(12), "ink2");
  leaders_left_->setObjectName("wb_leaders_left");
  leaders_right_ = wb_label(leaders, "", _font(12), "ink2");
  leaders_right_->setObjectName("wb_leaders_right");
  for (QLabel* l : {leaders_left_, leaders_right_}) {
    l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    wrap_label_to_layout(l);
    columns->addWidget(l, 1);
  }
  box->addLayout(columns);
  grid->addWidget(leaders, 1, 0, 1, 4);
  stack->addWidget(card);
  stack->addSpacing(10);
}

void WorkbenchPage::build_overview_header(QVBoxLayout* stack) {
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  row->addWidget(wb_label(this, "数据概况", _font(15, "bold"), "ink"));
  row->addSpacing(12);
  as_of_lbl_ = wb_label(this, "", _font(11), "muted");
  as_of_lbl_->setObjectName("wb_as_of");
  row->addWidget(as_of_lbl_);
  row->addStretch(1);
  auto* refresh = bar_button(this, "刷新", BarSize(64, 28).text(12), "accent", "wb_refresh");
  connect(refresh, &QPushButton::clicked, this, &WorkbenchPage::load_workbench);
  row->addWidget(refresh);
  stack->addLayout(row);
  stack->addSpacing(14);
}

void WorkbenchPage::_refresh_wb_slogan() {
  slogan_ = random_slogan(slogan_);
  slogan_lbl_->setText(QString::fromStdString(slogan_));
}

void WorkbenchPage::_update_wb_intro(const Record* org) {
  // Without an argument the main page's own record is the source, which is how the page is filled
  // while it is being built.
  const Record& source = org ? *org : main_.org;
  intro_lbl_->setText(wb_intro_text(source.is_object() ? source : Record::object()));
}

void WorkbenchPage::_format_wb_roster(const Record& roster) {
  const Record r = roster.is_object() ? roster : Record::object();
  // Each team is written on every call. One that the roster lacks gets an empty array and so reads
  // 暂无, instead of keeping the names of the last load. The labels exist because build_roster_card
  // went through the same list.
  for (const auto& [key, title] : wb_teams())
    roster_lbls_[key]->setText(wb_team_text(r.contains(key) ? r[key] : Record::array(), key));
  const auto [left, right] = wb_leader_columns(r.contains("group_leaders") ? r["group_leaders"] : Record::array());
  leaders_left_->setText(left);
  leaders_right_->setText(right);
}

namespace {

constexpr const char* kWbStatsPath = "/api/stats";
constexpr const char* kWbWorkbenchPath = "/api/workbench";
constexpr const char* kWbOrgPath = "/api/org";

}  // namespace

const std::vector<std::string>& WorkbenchPage::load_paths() {
  // These are the same constants that load_workbench passes to fetch. fetch asks for an early
  // reply by path, so the strings have to stay identical in both places.
  static const std::vector<std::string> paths = {kWbStatsPath, kWbWorkbenchPath, kWbOrgPath};
  return paths;
}

void WorkbenchPage::fetch(const std::string& path, std::function<void(Record)> on_ok,
                          std::function<void(const QString&)> on_error) {
  // An early reply, when the main page has one for this path, takes over both callbacks and no
  // request is sent from here. The callbacks are moved in either branch, which is why this one
  // must return.
  if (const auto early = main_.take_early_reply(path)) {
    early->take(this, std::move(on_ok), std::move(on_error));
    return;
  }
  run_in_worker(this, [path] { return api().get(path); }, std::move(on_ok), std::move(on_error));
}

void WorkbenchPage::load_workbench() {
  // The number and the empty record are set before the first fetch, so that a reply of this round
  // finds both ready. Parts of the last round no longer count towards the signals, though their
  // widgets stay on the page until new content replaces them.
  const int seq = ++load_seq_;
  arrived_ = Arrived{};
  // Three requests of their own: on a large register the workbench reply
  // takes about twice as long as the statistics, and the cards need not
  // wait for it, nor the teams, the to-dos and the notices for them. A failed
  // statistics or organisation request only leaves its part out; a failed
  // workbench request is told.
  fetch(
      kWbStatsPath, [this, seq](Record reply) { take_stats(seq, std::move(reply)); },
      [this, seq](const QString&) { take_stats(seq, Record::object()); });
  fetch(
      kWbWorkbenchPath, [this, seq](Record reply) { take_workbench(seq, std::move(reply)); },
      [this, seq](const QString& error) {
        if (seq != load_seq_) return;
        // Stops part_drawn for the rest of the round, so loaded is not sent even when the other
        // two replies arrive. If the statistics came first, first_content has already gone out.
        arrived_.failed = true;
        show_error(this, "错误", error);
      });
  fetch(
      kWbOrgPath, [this, seq](Record reply) { take_org(seq, std::move(reply)); },
      [this, seq](const QString&) { take_org(seq, std::nullopt); });
}

// Together with take_stats this makes the order of the two replies irrelevant. If the statistics
// come first without visits_month, its card shows 0 until the workbench brings, say, 4 and the
// cards are drawn again. If the workbench comes first, take_stats draws them once with both.
void WorkbenchPage::take_workbench(int seq, Record workbench) {
  if (seq != load_seq_) return;
  arrived_.workbench = std::move(workbench);
  draw([this] {
    render_workbench(*arrived_.workbench);
    // The cards drawn before it lacked its figures, which stand in for
    // statistics that failed.
    if (arrived_.stats) render_cards();
  });
  part_drawn();
}

void WorkbenchPage::take_stats(int seq, Record stats) {
  if (seq != load_seq_) return;
  // A failed request arrives here as an empty object and still counts as arrived. The rows that
  // allow a fallback then take the workbench's figures and the others show 0.
  arrived_.stats = std::move(stats);
  draw([this] { render_cards(); });
  part_drawn();
}

void WorkbenchPage::take_org(int seq, const std::optional<Record>& org) {
  if (seq != load_seq_) return;
  // Marks only that the request has ended, so a failure does not hold back loaded. An empty or
  // failed record leaves main_.org and the introduction as they were.
  arrived_.org = true;
  if (org && org->is_object() && !org->empty()) {
    main_.org = *org;
    _update_wb_intro(&main_.org);
  }
  part_drawn();
}

void WorkbenchPage::draw(const std::function<void()>& part) {
  // A reply of an unexpected shape can make a record access throw. Catching it here turns that
  // into a message, and since the caller goes on to part_drawn, the part still counts as arrived.
  try {
    part();
  } catch (const std::exception& e) {
    show_error(this, "工作台错误", failure_words(e));
  }
}

void WorkbenchPage::part_drawn() {
  if (arrived_.failed) return;
  // Sent once per round, for the first of statistics and workbench; the organisation record alone
  // does not count. With the order organisation, statistics, workbench, first_content goes out at
  // the second reply and loaded at the third.
  if (!arrived_.first_shown && (arrived_.workbench || arrived_.stats)) {
    arrived_.first_shown = true;
    emit first_content();
  }
  // Each request reports at most once per round, so this holds only when the last of the three
  // comes in.
  if (arrived_.workbench && arrived_.stats && arrived_.org) emit loaded();
}

void WorkbenchPage::render_workbench(const Record& wb) {
  _format_wb_roster(wb.contains("roster") ? wb["roster"] : Record::object());
  // The fill methods add a new heading and body each time, so without clearing, every load would
  // stack another set below the old one.
  _dash_clear(todo_card_);
  _dash_clear(notice_card_);
  as_of_lbl_->setText(QString::fromStdString(text_at(wb, "as_of")) + " " + kMiddleDot + " 点数字进入列表");
  fill_todo_card(wb.contains("todos") ? wb["todos"] : Record::object());
  fill_notice_card(wb.contains("notices") ? wb["notices"] : Record::array());
}

// Needs arrived_.stats to be set, as it is read without a check: take_stats stores it first and
// take_workbench tests for it. The workbench may still be missing, and then there are no fallback
// figures.
void WorkbenchPage::render_cards() {
  const Record& stats = *arrived_.stats;
  const Record wb = arrived_.workbench ? *arrived_.workbench : Record::object();
  _dash_clear(group_area_);
  // The shell has no statistics strip, so the statistics reply fills only the cards.
  const Record fallback = wb.contains("stats") && wb["stats"].is_object() ? wb["stats"] : Record::object();
  std::vector<StatGroup> groups;
  for (const WorkbenchCardGroup& g : workbench_card_table(stats, fallback, QDate::currentDate())) {
    StatGroup group{g.title, {}};
    for (const WorkbenchCardRow& row : g.rows) {
      // The click handler keeps its own copies, because the card table is a temporary that is gone
      // long before anyone clicks a figure.
      const std::string kind = row.kind;
      const Record filters = row.filters;
      group.rows.push_back({row.label, row.value, [this, kind, filters] { main_._stat_goto(kind, filters); }});
    }
    groups.push_back(std::move(group));
  }
  _wb_render_group_cards(group_area_, groups, 5);
}

void WorkbenchPage::card_header(QFrame* card, const QString& title, const std::string& kind) {
  auto* box = stack_layout(card);
  auto* head = new QWidget(card);
  head->setObjectName("WorkbenchCardHead");
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(14, 12, 14, 6);
  auto* caption = wb_label(head, title, _font(14, "bold"), "ink");
  caption->setObjectName("wb_card_title");
  row->addWidget(caption);
  row->addStretch(1);
  auto* all = bar_button(head, "全部", BarSize(52, 24).text(11), nullptr, "WorkbenchMore");
  // Opens the whole list of this kind, without the filters that the figures on the cards carry.
  connect(all, &QPushButton::clicked, this, [this, kind] { main_.show_kind(kind); });
  row->addWidget(all);
  box->addWidget(head);
}

namespace {

// Gives the card a separate body below its heading; the caller adds its rows to the returned
// widget, not to the card.
QWidget* wb_card_body(QFrame* card) {
  auto* body = new QWidget(card);
  body->setObjectName("WorkbenchCardBody");
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(10, 0, 10, 12);
  rows->setSpacing(2);
  stack_layout(card)->addWidget(body);
  return body;
}

QPushButton* wb_item_button(QWidget* body, const QString& text, const char* name) {
  // Long titles are cut by the card, never widen it.
  auto* b = bar_button(body, text, BarSize::cut_text(28).text(12), nullptr, name);
  stack_layout(body)->addWidget(b);
  return b;
}

}  // namespace

void WorkbenchPage::fill_todo_card(const Record& todos) {
  const long long total = bar_value(todos, "total");
  card_header(todo_card_, QString("待办（%1）").arg(total), "todos");
  QWidget* body = wb_card_body(todo_card_);
  // A missing or wrongly shaped items list is treated as empty, so the card shows 暂无待办 below its
  // heading.
  const Record items = todos.is_object() && todos.contains("items") && todos["items"].is_array() ? todos["items"]
                                                                                                 : Record::array();
  if (items.empty()) {
    stack_layout(body)->addWidget(wb_label(body, "暂无待办", _font(12), "muted"));
    return;
  }
  // The heading has the total from the reply, the card at most the first ten items: with a total
  // of 25 it says 待办（25） above ten rows.
  for (size_t i = 0; i < items.size() && i < 10; ++i) {
    // Copied so that the click handler can pass on the complete item after the reply has been
    // replaced by a later load.
    const Record item = items[i];
    auto* b = wb_item_button(body, QString(kMiddleDot) + " " + QString::fromStdString(text_at(item, "title")),
                             "WorkbenchTodo");
    // Only priority 1 is marked; every other value, higher or lower, leaves the property false.
    b->setProperty("urgent", bar_value(item, "priority") == 1);
    connect(b, &QPushButton::clicked, this, [this, item] { main_._wb_open_todo(item); });
  }
}

void WorkbenchPage::fill_notice_card(const Record& notices) {
  card_header(notice_card_, "通知", "notices");
  QWidget* body = wb_card_body(notice_card_);
  const Record list = notices.is_array() ? notices : Record::array();
  if (list.empty()) {
    stack_layout(body)->addWidget(wb_label(body, "暂无通知", _font(12), "muted"));
    return;
  }
  // Takes the first eight in the order of the reply. Pinned notices get a star but are not moved
  // up here.
  for (size_t i = 0; i < list.size() && i < 8; ++i) {
    const Record n = list[i];
    // Reads as star, title, wide space and day. A missing is_pinned becomes null and gives no
    // star, and the first ten characters of a time written yyyy-MM-dd HH:mm are its day.
    const QString text = QString(truthy(n.value("is_pinned", Record())) ? "★ " : "") +
                         QString::fromStdString(text_at(n, "title")) + kIdeographicSpace +
                         QString::fromStdString(text_at(n, "created_at")).left(10);
    auto* b = wb_item_button(body, text, "WorkbenchNotice");
    connect(b, &QPushButton::clicked, this, [this, n] { _wb_open_notice(n); });
  }
}

void WorkbenchPage::_wb_open_notice(const Record& notice) { show_notice_reader(&main_, notice, NoticeReader::workbench); }

}  // namespace helin::client
