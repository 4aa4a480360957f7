/*
 * Draws the dashboard from one reply and makes its figures lead to the lists behind them. The
 * constructor builds the layout once, with empty named frames; each load fetches a reply on a
 * worker, and render empties the frames and lets the fill functions draw their parts of it anew.
 * They read the reply through helpers that turn a missing or mistyped part into an empty object,
 * an empty list or 0, so a partial reply still draws. The jump functions turn a label or item into
 * a DashJump, which go hands to the main page.
 */
#include "client/pages/dashboard_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <initializer_list>
#include <utility>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/stat_cards.h"

namespace helin::client {

namespace {

// Named by code point because a wide space is hard to tell from a plain one in a literal.
const QChar kDashIdeographicSpace(0x3000);
const QChar kDashMiddleDot(0x00B7);

// The frames that render empties before each drawing. These names, the ones given to make_frame
// and the ones the fill functions look up must agree: frames_[name] with an unknown name would
// insert a null pointer and hand it on.
const char* const kDashFrames[] = {"totals", "deaths", "elderly", "month", "special", "age", "elderly_bars", "misc"};

// The filter for living residents, widened by the extra keys: {"age_min": 60} gives life_status 在世
// and age_min 60. The extra keys are written last, so a life_status among them would win.
Record dash_living(Record extra = Record::object()) {
  Record f = {{"life_status", "在世"}};
  for (auto& [k, v] : extra.items()) f[k] = v;
  return f;
}

// `record[key]` when present and not null.
const Record* dash_member(const Record& record, const char* key) {
  // The key is tested before it is read, since a const record cannot gain one. The pointer
  // returned leads into record, so it must not outlive it.
  if (!record.is_object() || !record.contains(key) || record[key].is_null()) return nullptr;
  return &record[key];
}

// Returns a copy, and an empty object when the part is missing, null or of another type, so
// callers can look up keys in the result without testing it first.
Record dash_object(const Record& reply, const char* key) {
  const Record* v = dash_member(reply, key);
  return v && v->is_object() ? *v : Record::object();
}

// The same for lists: a value that is not an array counts as no rows, and callers only test for
// empty or loop.
Record dash_list(const Record& reply, const char* key) {
  const Record* v = dash_member(reply, key);
  return v && v->is_array() ? *v : Record::array();
}

QString dash_number(const Record& record, const char* key) { return QString::number(bar_value(record, key)); }

// The first of the keys present as (record, key), as a whole number; else 0.
long long dash_first(std::initializer_list<std::pair<const Record*, const char*>> sources) {
  // Presence decides, not size: a 0 in the first source is returned and the next one is not asked.
  for (const auto& [record, key] : sources)
    if (dash_member(*record, key)) return bar_value(*record, key);
  return 0;
}

QLabel* dash_none_line(QWidget* parent, const QString& text) {
  auto* l = plain_label(parent, text, _font(12), "muted");
  l->setObjectName("DashNone");
  l->setContentsMargins(4, 8, 4, 8);
  return l;
}

}  // namespace

// Labels must match those of the reply's age_groups exactly. "18-35" gives age_min 18 and age_max
// 35, while "60+" sets no age_max and so stays open at the top.
DashJump dash_age_jump(const std::string& label) {
  if (label == "0-17") return {"residents", dash_living({{"age_min", 0}, {"age_max", 17}})};
  if (label == "18-35") return {"residents", dash_living({{"age_min", 18}, {"age_max", 35}})};
  if (label == "36-59") return {"residents", dash_living({{"age_min", 36}, {"age_max", 59}})};
  if (label == "60+") return {"residents", dash_living({{"age_min", 60}})};
  return {"residents", dash_living()};
}

DashJump dash_elderly_jump(const Record& item) {
  long long threshold = 60;
  if (dash_member(item, "threshold")) {
    threshold = bar_value(item, "threshold");
  } else {
    // Digits are gathered from the whole label, so a label such as "80岁以上" reads as 80.
    QString digits;
    for (const QChar c : QString::fromStdString(text_at(item, "label")))
      if (c >= '0' && c <= '9') digits += c;
    bool ok = false;
    const long long read = digits.toLongLong(&ok);
    // A label without digits, or with more than a long long can hold, fails to convert and leaves
    // the 60 set above.
    if (ok) threshold = read;
  }
  return {"residents", dash_living({{"age_min", threshold}})};
}

// Rosters with a page of their own are opened without filters, and 军人 and 退役军人 share one page.
DashJump dash_special_jump(const std::string& label) {
  if (label == "军人" || label == "退役军人") return {"veterans"};
  if (label == "党员") return {"party_members"};
  if (label == "低保户") return {"dibao_households"};
  if (label == "特困户") return {"tekun_households"};
  if (label == "残疾人") return {"disabled_persons"};
  return {"residents", dash_living()};
}

DashJump dash_gender_jump(const std::string& label) {
  return {"residents", dash_living({{"gender", label.empty() ? "未知" : label}})};
}

DashJump dash_dispute_jump(const std::string& status) {
  if (status.empty()) return {"disputes"};
  // The filter setter of the disputes page looks for this status key and selects its value in the
  // status box.
  return {"disputes", {{"status", status}}};
}

long long dash_rate(const Record& grid) { return bar_value(grid, "visit_rate"); }

DashboardPage::DashboardPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("DashboardPage");
  // The widgets must exist before the reloader is registered, because a load ends by writing to
  // as_of_ and the frames.
  _build_dashboard_tab();
  main_.register_reloader("dashboard", this, [this] { load_dashboard(); });
}

QWidget* DashboardPage::frame(const std::string& name) const {
  // Looked up with find rather than [], which would add an entry for an unknown name and is not
  // available on a const map.
  const auto it = frames_.find(name);
  return it == frames_.end() ? nullptr : it->second;
}

void DashboardPage::_build_dashboard_tab() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const ScrollPage page = scroll_page(
      this, {.inner_name = "DashboardInner", .margins = {16, 14, 16, 14}, .spacing = 0, .sideways = false});
  content_ = page.inner;
  QVBoxLayout* stack = page.stack;
  outer->addWidget(page.scroll);

  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  auto* refresh = bar_button(content_, "刷新看板", {100, kLowBarHeight}, "accent", "dash_refresh");
  refresh->setFont(_font(13));
  connect(refresh, &QPushButton::clicked, this, &DashboardPage::load_dashboard);
  top->addWidget(refresh);
  as_of_ = plain_label(content_, "", _font(12), "muted");
  as_of_->setObjectName("dash_as_of");
  as_of_->setContentsMargins(12, 0, 12, 0);
  top->addWidget(as_of_);
  top->addStretch(1);
  stack->addLayout(top);

  // Each frame gets an empty vertical layout that the fill functions append to. The frames last as
  // long as the page; only their content is replaced by a reload.
  auto make_frame = [this](QWidget* parent, const char* name) {
    auto* f = new QWidget(parent);
    f->setObjectName(QString("dash_") + name);
    auto* box = new QVBoxLayout(f);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    frames_[name] = f;
    return f;
  };
  stack->addSpacing(12);
  stack->addWidget(make_frame(content_, "totals"));
  stack->addSpacing(8);
  // The 8 px after one frame and the 8 px before the next add up to a gap of 16 px.
  for (const char* name : {"deaths", "elderly", "month"}) {
    stack->addSpacing(8);
    stack->addWidget(make_frame(content_, name));
    stack->addSpacing(8);
  }
  auto* charts = new QHBoxLayout();
  charts->setSpacing(8);
  // The equal stretch factors share the row's width evenly between the three charts.
  for (const char* name : {"special", "age", "elderly_bars"}) charts->addWidget(make_frame(content_, name), 1);
  stack->addSpacing(8);
  stack->addLayout(charts);
  stack->addSpacing(16);
  stack->addWidget(make_frame(content_, "misc"));
  stack->addSpacing(8);
  // Takes up the spare height, so that a short dashboard stays at the top of a tall window.
  stack->addStretch(1);
}

void DashboardPage::load_dashboard() {
  // Every load takes the next number, and a reply is used only if its number is still the latest.
  // If load 2 starts before load 1 has answered, the reply to load 1 is dropped, whichever arrives
  // first.
  const int seq = ++load_seq_;
  run_in_worker(
      this, [] { return api().get("/api/dashboard"); },
      [this, seq](Record reply) {
        if (seq != load_seq_) return;
        // Drawn from the event loop, after whatever press started the load.
        defer_guarded(this, 0, [this, seq, reply = std::move(reply)] {
          // Tested again because another load may have started between the arrival of the reply
          // and this deferred call.
          if (seq != load_seq_) return;
          // A reply that is not an object is drawn as an empty one: counts of 0 and the notes for
          // empty lists.
          render(reply.is_object() ? reply : Record::object());
          emit loaded();
        });
      },
      [this, seq](const QString& error) {
        if (seq == load_seq_) show_error(this, "错误", error);
      });
}

void DashboardPage::render(const Record& reply) {
  // The fill functions only append, so without this step every refresh would add a second set of
  // figures below the first.
  for (const char* name : kDashFrames) _dash_clear(frames_[name]);
  as_of_->setText("统计日 " + QString::fromStdString(text_at(reply, "as_of")) + kDashIdeographicSpace + "点数字查看明细");
  fill_totals(reply);
  fill_deaths(reply);
  fill_elderly(reply);
  fill_month(reply);
  fill_charts(reply);
  fill_misc(reply);
}

void DashboardPage::go(const DashJump& jump) { main_._stat_goto(jump.kind, jump.filters); }

void DashboardPage::heading(QWidget* frame, const QString& text) {
  auto* h = plain_label(frame, text, _font(14, "bold"), "ink");
  h->setObjectName("DashHeading");
  h->setContentsMargins(0, 0, 0, 6);
  stack_layout(frame)->addWidget(h);
}

void DashboardPage::fill_totals(const Record& reply) {
  QWidget* f = frames_["totals"];
  const Record totals = dash_object(reply, "totals");
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  stack_layout(f)->addLayout(row);
  const struct {
    const char* title;
    const char* key;
    DashJump jump;
  } cells[] = {{"在世居民", "residents", {"residents", dash_living()}},
               {"累计已故", "deceased", {"residents", {{"life_status", "去世"}}}},
               {"户籍户", "households", {"households"}},
               {"房屋", "houses", {"houses"}},
               {"网格", "grids", {"grids"}}};
  for (const auto& c : cells) {
    // Copied so that the click handler owns its jump: the cells array is gone once this function
    // returns, long before a card is pressed.
    const DashJump jump = c.jump;
    _dash_card(f, row, c.title, dash_number(totals, c.key), [this, jump] { go(jump); });
  }
}

void DashboardPage::fill_deaths(const Record& reply) {
  QWidget* f = frames_["deaths"];
  heading(f, "去世统计");
  const Record death = dash_object(reply, "death");
  const Record month = dash_object(reply, "month");
  const Record totals = dash_object(reply, "totals");
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  stack_layout(f)->addLayout(row);
  // The counts are not turned into date ranges: each opens every deceased resident.
  const DashJump deceased{"residents", {{"life_status", "去世"}}};
  // The death section is preferred, and the month and totals sections stand in for its missing
  // counts: without death.month, a month.decease of 4 shows 4. The year has no second source and
  // falls to 0.
  const long long values[] = {dash_first({{&death, "month"}, {&month, "decease"}}), dash_first({{&death, "year"}}),
                              dash_first({{&death, "total"}, {&totals, "deceased"}})};
  const char* titles[] = {"本月去世", "本年去世", "累计已故"};
  for (int i = 0; i < 3; ++i)
    _dash_card(f, row, titles[i], QString::number(values[i]), [this, deceased] { go(deceased); });
}

void DashboardPage::fill_elderly(const Record& reply) {
  QWidget* f = frames_["elderly"];
  heading(f, "高龄人员统计（在世，满龄累计）");
  const Record items = dash_list(reply, "elderly_stats");
  if (items.empty()) {
    stack_layout(f)->addWidget(dash_none_line(f, "暂无数据"));
    return;
  }
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  stack_layout(f)->addLayout(row);
  for (const Record& item : items) {
    // The threshold is worked out per item, so a card for 80 opens residents from 80 upwards,
    // which fits the cumulative counts named in the heading.
    const DashJump jump = dash_elderly_jump(item);
    _dash_card(f, row, QString::fromStdString(text_at(item, "label")), dash_number(item, "count"),
               [this, jump] { go(jump); });
  }
}

void DashboardPage::fill_month(const Record& reply) {
  QWidget* f = frames_["month"];
  heading(f, "本月动态");
  const Record month = dash_object(reply, "month");
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  stack_layout(f)->addLayout(row);
  // The jumps carry no month range: 新增居民 opens all living residents, and 迁入 and 迁出 both open the
  // change logs.
  const struct {
    const char* title;
    const char* key;
    DashJump jump;
  } cells[] = {{"新增居民", "new_residents", {"residents", dash_living()}},
               {"新增户籍户", "new_households", {"households"}},
               {"迁入", "move_in", {"change_logs"}},
               {"迁出", "move_out", {"change_logs"}},
               {"本月去世", "decease", {"residents", {{"life_status", "去世"}}}},
               {"巡查", "visits", {"visits"}}};
  for (const auto& c : cells) {
    const DashJump jump = c.jump;
    _dash_card(f, row, c.title, dash_number(month, c.key), [this, jump] { go(jump); });
  }
}

void DashboardPage::fill_charts(const Record& reply) {
  struct Chart {
    const char* frame;
    const char* key;
    const char* title;
    const char* none;
    std::function<DashJump(const Record&)> jump;
    bool ratio;
  };
  // One row per chart: its frame, the reply's key, the title, the note for an empty list, the way
  // from an item to its jump, and whether the item's ratio is shown too. The third chart draws the
  // same elderly_stats as the cards above, as bars.
  const Chart charts[] = {
      {"special", "specials", "专项占比", "专项占比：暂无",
       [](const Record& item) { return dash_special_jump(text_at(item, "label")); }, true},
      {"age", "age_groups", "年龄结构", "年龄结构：暂无",
       [](const Record& item) { return dash_age_jump(text_at(item, "label")); }, false},
      {"elderly_bars", "elderly_stats", "高龄档位对比", "高龄档位：暂无", dash_elderly_jump, false}};
  for (const Chart& c : charts) {
    QWidget* f = frames_[c.frame];
    const Record items = dash_list(reply, c.key);
    if (items.empty()) {
      stack_layout(f)->addWidget(dash_none_line(f, c.none));
      // Keeps the note at the top of its column when a neighbouring chart makes the row taller.
      stack_layout(f)->addStretch(1);
      continue;
    }
    BarListArgs args;
    args.compact = true;
    if (c.ratio) args.extra_key = "ratio";
    // A copy for the command below, which must not refer to the local charts array.
    auto jump = c.jump;
    args.command_for = [this, jump](const Record& item) -> StatAction {
      // The jump is settled while the item is at hand; the action returned keeps only the finished
      // DashJump.
      const DashJump j = jump(item);
      return [this, j] { go(j); };
    };
    _dash_bars(f, stack_layout(f), c.title, items, args);
  }
}

void DashboardPage::fill_misc(const Record& reply) {
  QWidget* f = frames_["misc"];
  // Genders and dispute statuses share one bar list. Each item carries its raw value under _gender
  // or _status beside the label, and the command tells the two kinds apart by which key is there.
  Record items = Record::array();
  for (const Record& g : dash_list(reply, "gender"))
    items.push_back({{"label", text_at(g, "label")}, {"count", bar_value(g, "count")}, {"_gender", text_at(g, "label")}});
  const Record disputes = dash_object(reply, "disputes");
  // The disputes section is an object of status to count: {"待处理": 3} becomes the label "诉求·待处理"
  // with count 3, while _status keeps the bare "待处理" that the filter needs.
  for (auto it = disputes.begin(); it != disputes.end(); ++it)
    items.push_back({{"label", "诉求" + QString(kDashMiddleDot).toStdString() + it.key()},
                     {"count", bar_value(disputes, it.key())},
                     {"_status", it.key()}});
  if (!items.empty()) {
    BarListArgs args;
    args.command_for = [this](const Record& item) -> StatAction {
      const DashJump j = item.contains("_status") ? dash_dispute_jump(text_at(item, "_status"))
                                                  : dash_gender_jump(text_at(item, "_gender"));
      return [this, j] { go(j); };
    };
    _dash_bars(f, stack_layout(f), "性别与调解诉求状态", items, args);
  }
  const Record grids = dash_list(reply, "grid_heat");
  if (!grids.empty()) fill_grid_coverage(stack_layout(f), grids);
}

void DashboardPage::fill_grid_coverage(QVBoxLayout* into, const Record& grids) {
  QWidget* f = frames_["misc"];
  Record items = Record::array();
  for (const Record& g : grids) {
    QString name = QString::fromStdString(text_at(g, "name"));
    // A grid without a name is labelled by its id, so id 7 shows as "网格7".
    if (name.isEmpty()) name = "网格" + QString::fromStdString(text_at(g, "id"));
    items.push_back({{"label", name.toStdString()}, {"rate", dash_rate(g)}, {"open", bar_value(g, "disputes_open")}});
  }
  BarListArgs args;
  args.value_key = "rate";
  args.style = BAR_GRID_COVERAGE;
  // A rate of 85 with 3 open disputes reads "85% / 未办结3".
  args.value_text = [](const Record& item, long long rate) {
    return QString("%1% / 未办结%2").arg(rate).arg(bar_value(item, "open"));
  };
  args.command_for = [this](const Record&) -> StatAction { return [this] { go({"grids"}); }; };
  into->addSpacing(8);
  // No layout is passed, so the box is not placed yet: its margins are set first, and it joins the
  // layout at the end, between two gaps of 8 px.
  QFrame* box = _dash_bars(f, nullptr, "网格巡查覆盖率 / 未办结调解", items, args);
  box->setProperty("coverage", true);
  // This box keeps 14 px at its sides.
  if (auto* title = box->findChild<QLabel*>("BarBoxTitle")) title->setContentsMargins(14, 12, 14, 6);
  // The rows are found by object name, so this has to follow the call that builds them.
  for (QFrame* row : box->findChildren<QFrame*>("BarRow"))
    if (row->layout()) row->layout()->setContentsMargins(14, 3, 14, 3);
  into->addWidget(box);
  into->addSpacing(8);
}

}  // namespace helin::client
