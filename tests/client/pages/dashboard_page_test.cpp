// The dashboard against the real server on a seeded register: its figures,
// the grid-coverage rows, and every cell and bar opening its list with its
// filters; against a stub, the "暂无" lines of an empty reply and a failed
// load that keeps the figures.
#include "client/pages/dashboard_page.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "api/store/store.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Checks the dashboard in three ways: figures drawn from seeded rows, clicks that must land on the
// right list with the right filters, and the plain functions that turn a label into a jump. The
// fixture seeds the register before signing in, opens the main page and waits for the page's
// loaded signal before handing it to a test. The dash_ helpers find a figure by its caption, so
// tests do not depend on the position of a card or bar. The last test replaces the register with a
// stub to control an empty and a failing reply.
std::string dash_years_ago(int years) {
  // The extra day puts the birthday in the past, so the age is fully reached: for 10 years on
  // 2026-12-16 this gives 2016-12-15.
  return QDate::currentDate().addYears(-years).addDays(-1).toString("yyyy-MM-dd").toStdString();
}

// The frame's card cell or bar row captioned `label`: the label widget to press.
QLabel* dash_find(QWidget* frame, const QString& label) {
  for (QLabel* l : frame->findChildren<QLabel*>())
    if ((l->objectName() == "DashCardTitle" || l->objectName() == "BarLabel") &&
        l->text() == label)
      return l;
  return nullptr;
}

// The value shown beside the caption `label` in `frame`.
QString dash_value(QWidget* frame, const QString& label) {
  // A missing caption or value yields "?", which fails the caller's comparison instead of
  // dereferencing null.
  QLabel* caption = dash_find(frame, label);
  if (!caption) return "?";
  QWidget* holder = caption->parentWidget();
  // The search is limited to the caption's parent, so each caption must share a holder with its
  // own value. A card's value is tried before a bar's.
  for (const char* name : {"DashCardValue", "BarValue"})
    if (auto* v = holder->findChild<QLabel*>(name)) return v->text();
  return "?";
}

class DashboardPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    // House and household ids run in step from 1 to 3, and the visits and residents below refer to
    // them by these numbers. All three houses are in building 1, which belongs to grid 东片.
    for (int h = 1; h <= 3; ++h) {
      reg_.sql("INSERT INTO houses (id, building) VALUES (%s, '1')", {h});
      reg_.sql("INSERT INTO households (id, house_id, household_no, head_name) VALUES (%s, %s, %s, %s)",
               {h, h, "H00" + std::to_string(h), "户主" + std::to_string(h)});
    }
    // Grid 东片 holds the three households, two of them visited this month:
    // 66.7 %. The second grid has no name and no household.
    reg_.sql("INSERT INTO grids (id, name, buildings) VALUES (1, '东片', '1'), (2, '', '9')");
    // Dated today so that they fall in the current month whenever the test runs. Two visited
    // households out of three give the 66.7 %.
    reg_.sql("INSERT INTO visit_records (household_id, visit_date, visit_type) VALUES (1, %s, '入户走访'),"
             " (2, %s, '入户走访')",
             {today, today});
    reg_.sql("INSERT INTO disputes (title, status, occur_date) VALUES ('边界', '处理中', %s)", {today});
    const struct {
      int household;
      const char* name;
      const char* gender;
      int age;
      const char* relation;
      const char* life;
    } people[] = {{1, "王建国", "男", 40, "户主", "在世"}, {1, "王小花", "女", 10, "子女", "在世"},
                  {2, "张德福", "男", 92, "户主", "在世"}, {2, "刘桂兰", "女", 81, "配偶", "在世"},
                  {3, "陈长生", "男", 65, "户主", "在世"}, {3, "陈老太", "女", 95, "母亲", "去世"}};
    // Six people, of whom five are living. The one deceased gets today as death date and the
    // others null, so she counts as this month's death; at 95 she must stay out of the figure for
    // 90 and over, which leaves 张德福 alone there.
    for (const auto& p : people)
      reg_.sql("INSERT INTO residents (household_id, name, gender, birth_date, relation, life_status, death_date)"
               " VALUES (%s, %s, %s, %s, %s, %s, %s)",
               {p.household, p.name, p.gender, dash_years_ago(p.age), p.relation, p.life,
                std::string(p.life) == "去世" ? Json(today) : Json()});
  }

  DashboardPage* open_dashboard() {
    // Signing in comes before the main page is built, since the page loads through api().
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->resize(1280, 780);
    main_->show();
    // Waiting here keeps the start page's own opening from coming after the dashboard has been
    // shown.
    test::wait_until([&] { return main_->page("workbench") != nullptr; });  // the start page has opened
    return show_dashboard();
  }
  // Shows the dashboard and waits for its figures.
  DashboardPage* show_dashboard() {
    // Null on the first visit, because show_kind() creates the page. On later visits the page
    // exists and the signal is connected before showing it, so a load cannot finish unnoticed.
    auto* page = dynamic_cast<DashboardPage*>(main_->page("dashboard"));
    std::atomic<int> drawn = 0;
    QMetaObject::Connection c;
    if (page) c = QObject::connect(page, &DashboardPage::loaded, [&] { ++drawn; });
    main_->show_kind("dashboard");
    if (!page) {
      page = dynamic_cast<DashboardPage*>(main_->page("dashboard"));
      if (!page) return nullptr;
      c = QObject::connect(page, &DashboardPage::loaded, [&] { ++drawn; });
    }
    const bool ok = test::wait_until([&] { return drawn > 0; });
    // The lambda refers to the local drawn, so the connection must end before this function
    // returns; a later load would otherwise write to a variable that is gone.
    QObject::disconnect(c);
    // Null also stands for a load that did not finish in time, so callers assert on the pointer
    // before using it.
    return ok ? page : nullptr;
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
  // Declared after the server and the boxes, so it is destroyed before them.
  std::unique_ptr<MainPage> main_;
};

TEST_F(DashboardPageTest, DrawsTheRegistersFigures) {
  DashboardPage* page = open_dashboard();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "数据看板");
  EXPECT_EQ(page->as_of_label()->text(),
            "统计日 " + QDate::currentDate().toString("yyyy-MM-dd") + QChar(0x3000) + "点数字查看明细");
  EXPECT_EQ(page->frame("totals")->findChildren<QFrame*>("DashCard").size(), 5);
  // The six seeded residents less the deceased one.
  EXPECT_EQ(dash_value(page->frame("totals"), "在世居民"), "5");
  EXPECT_EQ(dash_value(page->frame("totals"), "累计已故"), "1");
  // The grid without a name and households is counted too.
  EXPECT_EQ(dash_value(page->frame("totals"), "网格"), "2");
  EXPECT_EQ(dash_value(page->frame("deaths"), "本月去世"), "1");
  EXPECT_EQ(dash_value(page->frame("elderly"), "90岁及以上"), "1");
  EXPECT_EQ(page->frame("month")->findChildren<QFrame*>("DashCard").size(), 6);
  EXPECT_EQ(dash_value(page->frame("month"), "巡查"), "2");
  EXPECT_EQ(dash_value(page->frame("misc"), "诉求" + QString(QChar(0x00B7)) + "处理中"), "1");
  // No bar label is cut: a list's labels widen to its longest.
  for (QLabel* l : page->content()->findChildren<QLabel*>("BarLabel"))
    EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << l->text().toStdString();

  // The coverage rows: 66.7 is cut to 66 and its bar drawn from 66; the
  // unnamed grid is "网格2", with the smallest bar.
  QFrame* coverage = nullptr;
  for (QFrame* box : page->frame("misc")->findChildren<QFrame*>("BarBox"))
    if (box->property("coverage").toBool()) coverage = box;
  ASSERT_NE(coverage, nullptr);
  EXPECT_EQ(dash_value(coverage, "东片"), "66% / 未办结0");
  EXPECT_EQ(dash_value(coverage, "网格2"), "0% / 未办结0");
  QList<QFrame*> bars = coverage->findChildren<QFrame*>("BarFill");
  ASSERT_EQ(bars.size(), 2);
  // Widths follow the order of the rows: 220 px for the 66 of 东片, and 8 px for the 0 of the
  // unnamed grid, which therefore still shows a bar that can be seen.
  EXPECT_EQ(bars[0]->width(), 220);
  EXPECT_EQ(bars[1]->width(), 8);
  EXPECT_TRUE(boxes_.seen.empty());
}

// A big village's counts: thousands of residents and a roster of 1,234
// veterans. Every figure shows whole in its cell, the compact bar lists'
// values ("1234  82.0%") among them.
TEST_F(DashboardPageTest, ThousandsShowWholeInTheirCells) {
  with_db(reg_.services().db, [](Cursor& cur) {
    std::vector<Args> residents, veterans;
    // These residents come on top of the five living ones from SetUp, which makes the 1505
    // expected below.
    for (int i = 0; i < 1500; ++i) residents.push_back({"居民" + std::to_string(i), "在世"});
    cur.executemany("INSERT INTO residents (name, life_status) VALUES (%s, %s)", residents);
    // 1234 of 1505 is 81.99 %, shown as 82.0%.
    for (int i = 0; i < 1234; ++i) veterans.push_back({"军人" + std::to_string(i)});
    cur.executemany("INSERT INTO veterans (name) VALUES (%s)", veterans);
  });
  DashboardPage* page = open_dashboard();
  ASSERT_NE(page, nullptr);
  // Lets pending layout requests take effect, so that the widths measured below are final.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(dash_value(page->frame("totals"), "在世居民"), "1505");
  // Two spaces separate the count from its percentage; matching them proves that the count ends
  // after 1234.
  EXPECT_TRUE(dash_value(page->frame("special"), "军人").startsWith("1234  ")) << dash_value(page->frame("special"), "军人").toStdString();
  // Counted so that the width checks cannot pass merely because no labels were found.
  int values = 0;
  for (const char* name : {"BarValue", "DashCardValue"})
    for (QLabel* l : page->content()->findChildren<QLabel*>(name)) {
      ++values;
      // Measured against the contents rectangle, because a label's margins take room away from its
      // text.
      EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->contentsRect().width())
          << l->text().toStdString() << " is cut at " << l->width() << " px";
    }
  EXPECT_GT(values, 20);
}

TEST_F(DashboardPageTest, EveryFigureOpensItsListWithItsFilters) {
  DashboardPage* page = open_dashboard();
  ASSERT_NE(page, nullptr);
  const std::string status_box = "status_disputes";
  // Each row names a figure by frame and caption, since captions such as "累计已故" and "本月去世" occur
  // in two frames, and then the page it must open.
  struct Jump {
    const char* frame;
    QString label;
    std::string kind;
    std::map<std::string, std::string> sent;  // what the residents list sends ("" = not sent)
  } jumps[] = {
      {"totals", "在世居民", "residents", {{"life_status", "在世"}, {"age_min", ""}}},
      {"totals", "累计已故", "residents", {{"life_status", "去世"}}},
      {"totals", "户籍户", "households", {}},
      {"totals", "房屋", "houses", {}},
      {"totals", "网格", "grids", {}},
      // The death counts open every deceased resident: no date range.
      {"deaths", "本月去世", "residents", {{"life_status", "去世"}, {"death_from", ""}, {"death_to", ""}}},
      {"deaths", "本年去世", "residents", {{"life_status", "去世"}, {"death_from", ""}}},
      {"deaths", "累计已故", "residents", {{"life_status", "去世"}, {"death_from", ""}}},
      {"elderly", "90岁及以上", "residents", {{"life_status", "在世"}, {"age_min", "90"}, {"age_max", ""}}},
      {"month", "新增居民", "residents", {{"life_status", "在世"}, {"age_min", ""}}},
      {"month", "新增户籍户", "households", {}},
      {"month", "迁入", "change_logs", {}},
      {"month", "迁出", "change_logs", {}},
      {"month", "本月去世", "residents", {{"life_status", "去世"}}},
      {"month", "巡查", "visits", {}},
      {"special", "低保户", "dibao_households", {}},
      {"special", "军人", "veterans", {}},
      {"special", "党员", "party_members", {}},
      {"age", "0-17", "residents", {{"life_status", "在世"}, {"age_min", "0"}, {"age_max", "17"}}},
      {"age", "60+", "residents", {{"age_min", "60"}, {"age_max", ""}}},
      {"age", "未知", "residents", {{"life_status", "在世"}, {"age_min", ""}, {"age_max", ""}}},
      {"elderly_bars", "80岁及以上", "residents", {{"age_min", "80"}, {"age_max", ""}}},
      {"misc", "男", "residents", {{"life_status", "在世"}, {"gender", "男"}}},
      {"misc", "诉求" + QString(QChar(0x00B7)) + "处理中", "disputes", {}},
      {"misc", "东片", "grids", {}},
  };
  for (const Jump& j : jumps) {
    SCOPED_TRACE(std::string(j.frame) + " " + j.label.toStdString());
    // A range left over from an earlier jump is the case at risk, so one is set up on purpose, and
    // the test waits until the list really holds it before going back to the dashboard.
    if (j.label == "本月去世") {
      // A dated jump first: the death cells must take its range away.
      main_->_stat_goto("residents", {{"life_status", "去世"}, {"death_from", "2000-01-01"}, {"death_to", "2000-12-31"}});
      ASSERT_TRUE(test::wait_until([&] {
        ListPage* list = main_->list_page("residents");
        return list && list->_filter_params().contains("death_from");
      }));
      page = show_dashboard();
      ASSERT_NE(page, nullptr);
    }
    // Looked up afresh for each jump, because the dashboard is loaded again between jumps and page
    // may have been reassigned.
    QLabel* target = dash_find(page->frame(j.frame), j.label);
    ASSERT_NE(target, nullptr);
    QTest::mousePress(target, Qt::LeftButton);
    // Filters are applied some time after the page changes, so the whole condition is polled.
    // Disputes must show the chosen status in its box, residents must send the listed filters, and
    // for other kinds reaching the page is enough.
    const bool arrived = test::wait_until([&] {
      if (main_->current_kind() != j.kind) return false;
      if (j.kind == "disputes") {
        auto* status = main_->page("disputes") ? main_->page("disputes")->findChild<QComboBox*>(status_box.c_str())
                                               : nullptr;
        return status && status->currentText() == "处理中";
      }
      if (j.kind != "residents") return true;
      ListPage* list = main_->list_page("residents");
      if (!list) return false;
      const Record p = list->_filter_params();
      // An empty expected value means that the key must be absent. For "60+", age_min must read
      // "60" and age_max must not be sent at all.
      for (const auto& [key, value] : j.sent)
        if ((value.empty() && p.contains(key)) || (!value.empty() && text_at(p, key) != value)) return false;
      return true;
    });
    // EXPECT rather than ASSERT, so that one wrong jump does not hide the results of the rows
    // after it.
    EXPECT_TRUE(arrived) << main_->current_kind();
    // The drill-down's apply step (a 250 ms timer; the party page's a second
    // one of 350 ms started by it) and its reload have run before the next jump.
    ASSERT_TRUE(test::wait_timers_due(300));
    ASSERT_TRUE(test::wait_timers_due(400));
    ASSERT_TRUE(test::wait_workers_done());
    page = show_dashboard();
    ASSERT_NE(page, nullptr);
  }
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST(DashboardJumps, ActionsFollowTheLabels) {
  // Joins the target kind and its filters into one string, so a comparison also fixes the order of
  // the keys and whether a value is a number or text.
  auto filters = [](const DashJump& j) { return j.kind + " " + j.filters.dump(); };
  EXPECT_EQ(filters(dash_age_jump("未知")), R"(residents {"life_status":"在世"})");
  EXPECT_EQ(filters(dash_age_jump("36-59")), R"(residents {"life_status":"在世","age_min":36,"age_max":59})");
  // Without a threshold the label's digits count, else 60.
  EXPECT_EQ(filters(dash_elderly_jump({{"label", "90岁及以上"}})), R"(residents {"life_status":"在世","age_min":90})");
  EXPECT_EQ(filters(dash_elderly_jump({{"label", "高龄"}})), R"(residents {"life_status":"在世","age_min":60})");
  // An explicit threshold wins over the label: 85 is used although the label says 80.
  EXPECT_EQ(filters(dash_elderly_jump({{"label", "80岁及以上"}, {"threshold", 85}})),
            R"(residents {"life_status":"在世","age_min":85})");
  EXPECT_EQ(filters(dash_special_jump("退役军人")), "veterans {}");
  EXPECT_EQ(filters(dash_special_jump("残疾人")), "disabled_persons {}");
  // A label without a list of its own falls back to the living residents.
  EXPECT_EQ(filters(dash_special_jump("独生子女")), R"(residents {"life_status":"在世"})");
  // A blank gender becomes the filter "未知", whereas the blank dispute status below sends no
  // filter.
  EXPECT_EQ(filters(dash_gender_jump("")), R"(residents {"life_status":"在世","gender":"未知"})");
  EXPECT_EQ(filters(dash_dispute_jump("")), "disputes {}");
  EXPECT_EQ(filters(dash_dispute_jump("已办结")), R"(disputes {"status":"已办结"})");
  // The rate is cut, not rounded: 66.7 gives 66. It may arrive as a number or as text, and a
  // missing one counts as 0.
  EXPECT_EQ(dash_rate({{"visit_rate", 66.7}}), 66);
  EXPECT_EQ(dash_rate({{"visit_rate", "12.5"}}), 12);
  EXPECT_EQ(dash_rate(Record::object()), 0);
}

// An empty reply shows the "暂无" lines and neither the misc list nor the
// coverage box; a failed load shows "错误" and keeps what was drawn.
TEST(DashboardStub, EmptySectionsAndAFailedLoad) {
  if (C.empty()) apply_theme_to(C);
  // Read by the handler on the server's thread and set by the test, hence atomic. It is declared
  // before the stub so that it outlives the handler that refers to it.
  std::atomic<bool> fail = false;
  test::StubServer stub;
  test::serve_start_page(stub.http);
  stub.http.Get("/api/dashboard", [&](const httplib::Request&, httplib::Response& res) {
    if (fail) {
      res.status = 500;
      return res.set_content(R"({"detail":"看板统计失败"})", "application/json");
    }
    res.set_content(R"({"as_of":"2026-12-16","totals":{},"elderly_stats":[],"specials":[],"age_groups":[],)"
                    R"("gender":[],"disputes":{},"grid_heat":[]})",
                    "application/json");
  });
  stub.start();
  api().set_base(stub.url());
  api().set_token("t");
  test::Boxes boxes;
  MainPage main(nullptr, Record{{"role", "staff"}});
  main.resize(1280, 780);
  main.show();
  test::wait_until([&] { return main.page("workbench") != nullptr; });  // the start page has opened
  main.show_kind("dashboard");
  auto* page = dynamic_cast<DashboardPage*>(main.page("dashboard"));
  ASSERT_NE(page, nullptr);
  // The date label is empty until a reply has been drawn, so text in it marks the end of the first
  // load.
  ASSERT_TRUE(test::wait_until([&] { return !page->as_of_label()->text().isEmpty(); }));
  // Joins the lines of a frame with "|", so a second, unexpected line would fail the comparison as
  // well.
  auto none_lines = [&](const char* frame) {
    QStringList out;
    for (QLabel* l : page->frame(frame)->findChildren<QLabel*>("DashNone")) out << l->text();
    return out.join("|");
  };
  EXPECT_EQ(none_lines("elderly"), "暂无数据");
  EXPECT_EQ(none_lines("special"), "专项占比：暂无");
  EXPECT_EQ(none_lines("age"), "年龄结构：暂无");
  EXPECT_EQ(none_lines("elderly_bars"), "高龄档位：暂无");
  EXPECT_TRUE(page->frame("misc")->findChildren<QFrame*>("BarBox").isEmpty());
  // The reply's totals object is empty, and a missing total is shown as 0.
  EXPECT_EQ(dash_value(page->frame("totals"), "在世居民"), "0");

  fail = true;
  // Remembered before the failing load, to show below that the error left the label as it was.
  const QString shown = page->as_of_label()->text();
  page->load_dashboard();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "错误");
  EXPECT_EQ(boxes.seen[0].text, "看板统计失败");
  EXPECT_EQ(page->as_of_label()->text(), shown);
  EXPECT_EQ(page->frame("totals")->findChildren<QFrame*>("DashCard").size(), 5);
}

}  // namespace
}  // namespace helin::client
