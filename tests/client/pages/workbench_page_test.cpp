// The workbench against the real server on a seeded register: it opens
// filled after login, each card row opens its list with the row's filters,
// the card table's fallbacks, the to-do and notice previews, and the pure
// texts of the rosters and the introduction.
#include "client/pages/workbench_page.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/pages/list_page.h"
#include "client/pages/todos_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// The fixture seeds a small register through SQL, signs a role in and shows the main page, and the
// widget tests then find cards, rows and buttons by object name and shown text. Expected counts
// follow from the seeded rows, so a change to the seed changes the numbers in several tests. Ages
// and deaths are set relative to the current date, which keeps the people in their age brackets
// whenever the tests run. The last two tests need neither window nor server: they hand literal
// records and a fixed date to the functions that build the card table and the texts.
std::string years_ago(int years) { return QDate::currentDate().addYears(-years).toString("yyyy-MM-dd").toStdString(); }

class WorkbenchPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C outlives a single test, so the theme is applied only while it is still empty.
    if (C.empty()) apply_theme_to(C);
    const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    const std::string last_year = QDate::currentDate().addYears(-1).toString("yyyy-MM-dd").toStdString();
    // Houses go in before the households that refer to them. The ids are set by hand because the
    // residents below and the expected to-do text (户#2 H002) rely on them. Only household 3 is
    // marked vacant, which gives the 空挂户 row its 1.
    for (int h = 1; h <= 3; ++h) {
      reg_.sql("INSERT INTO houses (id, building) VALUES (%s, %s)", {h, std::to_string(h) + "栋"});
      reg_.sql("INSERT INTO households (id, house_id, household_no, head_name, is_vacant) VALUES (%s, %s, %s, %s, %s)",
               {h, h, "H00" + std::to_string(h), "户主" + std::to_string(h), h == 3 ? 1 : 0});
    }
    // Living: 40, 10, 75 and 65 years old; deceased: one today (household 2's
    // head, so it needs a head) and one last year.
    struct Person {
      int household;
      const char* name;
      const char* gender;
      int age;
      const char* relation;
      const char* life;
      std::string death;
    } people[] = {{1, "王建国", "男", 40, "户主", "在世", ""},   {1, "王小花", "女", 10, "子女", "在世", ""},
                  {2, "张德福", "男", 80, "户主", "去世", today}, {2, "刘桂兰", "女", 75, "配偶", "在世", ""},
                  {3, "陈长生", "男", 65, "户主", "在世", ""},   {3, "陈老太", "女", 90, "母亲", "去世", last_year}};
    // The living have an empty death date, which is stored as null and not as an empty string.
    for (const auto& p : people)
      reg_.sql("INSERT INTO residents (household_id, name, gender, birth_date, relation, life_status, death_date)"
               " VALUES (%s, %s, %s, %s, %s, %s, %s)",
               {p.household, p.name, p.gender, years_ago(p.age), p.relation, p.life,
                p.death.empty() ? Json() : Json(p.death)});
    // The second group lacks a leader and the third lacks a name, so both incomplete forms of a
    // leader line occur. Five groups are enough to fill the left column's three lines and run on
    // into the right one.
    const char* groups[][2] = {{"一组", "王一"}, {"二组", ""}, {"", "赵三"}, {"四组", "钱四"}, {"五组", "孙五"}};
    for (const auto& g : groups) reg_.sql("INSERT INTO village_groups (name, leader_name) VALUES (%s, %s)", {g[0], g[1]});
    // The first notice is pinned and has no content, for the star and the empty-text wording. The
    // second has status 0 and must stay off the card.
    reg_.sql("INSERT INTO notices (title, content, is_pinned, status) VALUES ('停水通知', '', 1, 1), ('草稿', 'x', 0, 0)");
    // Deleting first leaves exactly one village_name row, whether or not the new register already
    // had one.
    reg_.sql("DELETE FROM app_settings WHERE k = 'village_name'");
    reg_.sql("INSERT INTO app_settings (k, v) VALUES ('village_name', '青山村')");
  }

  // The main page of `role` on its workbench, once the workbench is filled.
  WorkbenchPage* open(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
    main_->show();
    WorkbenchPage* page = nullptr;
    // The page is looked up again at each poll, since it may not exist at first. Being drawn is
    // not enough: the ten group cards must be there too, because press() and row_value() search
    // them.
    const bool ok = test::wait_until([&] {
      page = dynamic_cast<WorkbenchPage*>(main_->page("workbench"));
      return page && page->all_drawn() && page->group_area()->findChildren<QFrame*>("StatGroupCard").size() == 10;
    });
    // A page that was found but not filled in time also gives null, so callers assert on the
    // result before using it.
    return ok ? page : nullptr;
  }
  // Presses the row `label` of the group card `group`.
  static bool press(WorkbenchPage* page, const QString& group, const QString& label) {
    // The card's title is matched before its rows are searched, so a label counts only within its
    // own group.
    for (QFrame* card : page->group_area()->findChildren<QFrame*>("StatGroupCard")) {
      if (card->findChild<QLabel*>("StatGroupTitle")->text() != group) continue;
      for (QLabel* l : card->findChildren<QLabel*>("StatRowLabel"))
        if (l->text() == label) {
          // Only a press is sent, without a release, so the row has to react to the press itself.
          QTest::mousePress(l, Qt::LeftButton);
          return true;
        }
    }
    return false;
  }
  // Label and value are read from the same StatRow frame, so they belong together. A row that is
  // not found gives "?", which equals no expected number and fails the comparison with a readable
  // message.
  static QString row_value(WorkbenchPage* page, const QString& group, const QString& label) {
    for (QFrame* card : page->group_area()->findChildren<QFrame*>("StatGroupCard")) {
      if (card->findChild<QLabel*>("StatGroupTitle")->text() != group) continue;
      for (QFrame* row : card->findChildren<QFrame*>("StatRow"))
        if (row->findChild<QLabel*>("StatRowLabel")->text() == label) return row->findChild<QLabel*>("StatRowValue")->text();
    }
    return "?";
  }

  // Members are destroyed in reverse order, so the main page goes first, while the server and the
  // box recorder still exist. Keep main_ last.
  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(WorkbenchPageTest, LoginOpensTheWorkbenchFilled) {
  WorkbenchPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->current_kind(), "workbench");
  EXPECT_EQ(page->as_of_label()->text(), QDate::currentDate().toString("yyyy-MM-dd") + " · 点数字进入列表");
  // Six residents are seeded: the four aged 40, 10, 75 and 65 are living, and the other two make
  // up the 已去世 count below.
  EXPECT_EQ(row_value(page, "户籍人口", "在世居民"), "4");
  EXPECT_EQ(row_value(page, "户籍户态", "空挂户"), "1");
  EXPECT_EQ(row_value(page, "死亡人口", "已去世"), "2");
  EXPECT_EQ(row_value(page, "党建", "正式党员"), "0");  // no branches: the three statuses
  // No team table yet: every team reads "暂无"; five leader lines, three on the left.
  EXPECT_EQ(page->roster_label("committee")->text(), "暂无");
  EXPECT_EQ(page->leaders_left()->text(), "一组：王一\n二组：（未填组长）\n赵三");
  EXPECT_EQ(page->leaders_right()->text(), "四组：钱四\n五组：孙五");
  EXPECT_EQ(page->intro_label()->text(), "暂无「青山村」的村情介绍。管理员可在「系统管理 → 村名设置」中填写。");
  // The household whose head died needs one: the only to-do, urgent.
  EXPECT_EQ(page->todo_card()->findChild<QLabel*>("wb_card_title")->text(), "待办（1）");
  QList<QPushButton*> todos = page->todo_card()->findChildren<QPushButton*>("WorkbenchTodo");
  ASSERT_EQ(todos.size(), 1);
  // The name in brackets is the household's own head_name (户主2), not that of the deceased resident
  // 张德福.
  EXPECT_EQ(todos[0]->text(), "· 待指定户主：户#2 H002（登记户主 户主2）");
  EXPECT_TRUE(todos[0]->property("urgent").toBool());
  // Published notices only; the reading dialog shows "（无正文）" for an empty content.
  QList<QPushButton*> notices = page->notice_card()->findChildren<QPushButton*>("WorkbenchNotice");
  ASSERT_EQ(notices.size(), 1);
  // Only the start is compared, up to the full-width space (U+3000) that follows the title.
  EXPECT_TRUE(notices[0]->text().startsWith("★ 停水通知" + QString(QChar(0x3000))));
  notices[0]->click();
  QDialog* reader = nullptr;
  // The reader is recognised by its property and by being visible, so another dialog under the
  // main page is not taken for it.
  ASSERT_TRUE(test::wait_until([&] {
    for (QDialog* d : main_->findChildren<QDialog*>())
      if (d->property("noticeReader").toBool() && d->isVisible()) reader = d;
    return reader != nullptr;
  }));
  EXPECT_EQ(reader->windowTitle(), "停水通知");
  EXPECT_EQ(reader->findChild<QPlainTextEdit*>("NoticeText")->toPlainText(), "（无正文）");
  reader->close();

  // "换一句" never shows the same slogan twice in a row.
  const std::string before = page->slogan();
  page->_refresh_wb_slogan();
  EXPECT_NE(page->slogan(), before);
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(WorkbenchPageTest, CardRowsOpenTheirListsWithTheirFilters) {
  WorkbenchPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
  // Digits in a Qt date format are copied as they stand, so 2024-06-15 gives 2024-06-01.
  const std::string month_start = QDate::currentDate().toString("yyyy-MM-01").toStdString();
  struct Jump {
    QString group, label;
    std::map<std::string, std::string> sent;  // parameters the list sends ("" = not sent)
    // The totals come from the seed: 王小花 (10) is the one minor, 刘桂兰 (75) and 陈长生 (65) are the two
    // over 60, and 张德福, who died today, is the month's only death.
    long long total;
  } jumps[] = {
      {"年龄结构", "0-17岁", {{"life_status", "在世"}, {"age_min", "0"}, {"age_max", "17"}}, 1},
      {"高龄人员", "60岁及以上", {{"life_status", "在世"}, {"age_min", "60"}, {"age_max", ""}}, 2},
      {"死亡人口", "本月去世", {{"life_status", "去世"}, {"death_from", month_start}, {"death_to", today}, {"age_min", ""}}, 1},
      {"死亡人口", "已去世", {{"life_status", "去世"}, {"death_from", ""}, {"death_to", ""}}, 2},
      {"户籍人口", "男", {{"life_status", "在世"}, {"gender", "男"}}, 2},
  };
  for (const Jump& j : jumps) {
    ASSERT_TRUE(press(page, j.group, j.label)) << j.label.toStdString();
    ListPage* list = nullptr;
    const bool arrived = test::wait_until([&] {
      list = main_->list_page("residents");
      if (!list || main_->current_kind() != "residents") return false;
      const Record p = list->_filter_params();
      // An empty expected value requires the key to be absent, which catches filters left over
      // from the jump before. After 本月去世, for example, the 已去世 row must have dropped death_from
      // and death_to.
      for (const auto& [key, value] : j.sent)
        if ((value.empty() && p.contains(key)) || (!value.empty() && text_at(p, key) != value)) return false;
      return list->list_total() == j.total;
    });
    EXPECT_TRUE(arrived) << j.label.toStdString() << " " << (list ? list->_filter_params().dump() : "");
    main_->show_kind("workbench");
    // The next press searches the cards again, so all ten must be back first.
    ASSERT_TRUE(test::wait_until([&] { return page->group_area()->findChildren<QFrame*>("StatGroupCard").size() == 10; }));
  }

  // The month's deaths stay with the list over later loads until the next jump removes them.
  ASSERT_TRUE(press(page, "死亡人口", "本月去世"));
  ListPage* list = main_->list_page("residents");
  // The filters can arrive after the page is shown, so the test waits for death_from before it
  // turns the page and reloads.
  ASSERT_TRUE(test::wait_until([&] { return text_at(list->_filter_params(), "death_from") == month_start; }));
  list->_list_page(+1);
  list->load();
  EXPECT_EQ(text_at(list->_filter_params(), "death_to"), today);
  // A gender word other than 男, 女 and 未知 chooses 全部性别.
  main_->_stat_goto("residents", {{"gender", "其他"}});
  // The disappearance of death_from shows that the new jump has taken over; reading the combo box
  // earlier could still find the previous state.
  ASSERT_TRUE(test::wait_until([&] { return !list->_filter_params().contains("death_from"); }));
  EXPECT_EQ(list->findChild<QComboBox*>("filter_gender")->currentText(), "全部性别");

  // The households' flag, and a kind without a page passes over silently.
  main_->show_kind("workbench");
  ASSERT_TRUE(press(page, "户籍户态", "空挂户"));
  ASSERT_TRUE(test::wait_until([&] {
    ListPage* hh = main_->list_page("households");
    return hh && hh->list_total() == 1 && text_at(hh->_filter_params(), "flag") == "vacant";
  }));
  main_->show_kind("workbench");
  ASSERT_TRUE(press(page, "矛盾调解", "已办结"));
  ASSERT_TRUE(test::wait_until([&] { return main_->current_kind() == "disputes"; }));
  // No box follows: the drill-down's apply step (a 250 ms timer) and its
  // reload have run.
  ASSERT_TRUE(test::wait_timers_due(300));
  ASSERT_TRUE(test::wait_workers_done());
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(WorkbenchPageTest, ThirtySevenTodosShowTheTotalAndTenButtons) {
  // These 36 open disputes and the seeded household without a living head make 37. The household's
  // to-do is the urgent one and comes first, ahead of the disputes.
  for (int i = 0; i < 36; ++i) reg_.sql("INSERT INTO disputes (title, status) VALUES ('纠纷', '处理中')");
  WorkbenchPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->todo_card()->findChild<QLabel*>("wb_card_title")->text(), "待办（37）");
  QList<QPushButton*> todos = page->todo_card()->findChildren<QPushButton*>("WorkbenchTodo");
  ASSERT_EQ(todos.size(), 10);
  EXPECT_TRUE(todos[0]->property("urgent").toBool());
  EXPECT_FALSE(todos[1]->property("urgent").toBool());
  EXPECT_EQ(todos[1]->text(), "· 调解诉求未办结：纠纷");
  // "全部" opens the to-do centre with every to-do.
  for (QPushButton* b : page->todo_card()->findChildren<QPushButton*>("WorkbenchMore")) b->click();
  ASSERT_TRUE(test::wait_until([&] {
    auto* todos_page = dynamic_cast<TodosPage*>(main_->page("todos"));
    return todos_page && todos_page->items().size() == 37;
  }));
  EXPECT_EQ(main_->current_kind(), "todos");
}

TEST(WorkbenchCardTable, FallbacksBranchesAndVeterans) {
  // The households entry is a decoy: with empty statistics only the four listed rows may take a
  // fallback, so 99 must not appear anywhere.
  const Record fallback = {{"vacant_households", 3}, {"separated_households", 4}, {"visits_month", 5},
                           {"disputes_open", 6},     {"households", 99}};
  std::map<std::string, long long> shown;
  int groups = 0;
  // The fixed date makes the month and year limits in the filters predictable.
  for (const WorkbenchCardGroup& g : workbench_card_table(Record::object(), fallback, QDate(2024, 6, 15))) {
    ++groups;
    for (const WorkbenchCardRow& r : g.rows) shown[(g.title + "/" + r.label).toStdString()] = r.value;
  }
  EXPECT_EQ(groups, 10);
  for (auto& [row, value] : shown) {
    static const std::map<std::string, long long> fallbacks = {
        {"户籍户态/空挂户", 3}, {"户籍户态/人户分离", 4}, {"巡查记录/本月巡查", 5}, {"矛盾调解/未办结", 6}};
    const auto it = fallbacks.find(row);
    EXPECT_EQ(value, it == fallbacks.end() ? 0 : it->second) << row;
  }
  // Branches replace the three statuses; veterans_retired wins over veterans.
  const Record stats = Record::parse(R"({"party_branches":[{"id":7,"name":"","member_count":12},
      {"id":8,"name":"第二支部","member_count":"3"}],"veterans":9,"veterans_retired":2,"deceased_month":1})");
  for (const WorkbenchCardGroup& g : workbench_card_table(stats, fallback, QDate(2024, 6, 15))) {
    if (g.title == "党建") {
      // Two branches give two rows. The one with an empty name is labelled 支部, and the second
      // count arrives as a string, which the table has to accept.
      ASSERT_EQ(g.rows.size(), 2u);
      EXPECT_EQ(g.rows[0].label, "支部");
      EXPECT_EQ(g.rows[0].value, 12);
      EXPECT_EQ(g.rows[1].filters, Record({{"party_branch_id", 8}}));
    }
    if (g.title == "优抚残疾") {
      EXPECT_EQ(g.rows[0].value, 2);
    }
    if (g.title == "死亡人口") {
      // The month's row runs from the first of the month to the given day, and the row before it
      // starts on 1 January.
      EXPECT_EQ(g.rows[2].filters,
                Record({{"life_status", "去世"}, {"death_from", "2024-06-01"}, {"death_to", "2024-06-15"}}));
      EXPECT_EQ(g.rows[1].filters["death_from"], "2024-01-01");
    }
  }
  // Groups and rows are addressed by position here, so reordering the table breaks this check. The
  // lower limit 0 must stay in the filter and not be dropped as empty.
  EXPECT_EQ(workbench_card_table(Record::object(), fallback, QDate(2024, 6, 15))[1].rows[0].filters,
            Record({{"life_status", "在世"}, {"age_min", 0}, {"age_max", 17}}));
}

TEST(WorkbenchTexts, RostersLeadersAndIntroduction) {
  // Names and duties are trimmed, and the third member is left out because the name is blank. 李四
  // has no role: the committee text shows the bare name, while the grid text adds 网格员.
  const Record members = Record::parse(R"([{"name":" 张三 ","role_title":"主任","duty_desc":" 全面 "},
      {"name":"李四","role_title":"","duty_desc":""},{"name":"  ","role_title":"x"}])");
  EXPECT_EQ(wb_team_text(members, "committee"), "张三（主任） · 全面\n李四");
  EXPECT_EQ(wb_team_text(members, "grid"), "张三（主任） · 全面\n李四（网格员）");
  EXPECT_EQ(wb_team_text(Record::array(), "finance"), "暂无");
  EXPECT_EQ(wb_leader_columns(Record::array()).first, "暂无（请在「户籍信息 → 村民小组」填写组长）");
  // A group with neither name nor leader gives the plain 暂无, while an empty list also tells the
  // reader where to fill in leaders.
  EXPECT_EQ(wb_leader_columns(Record::parse(R"([{"group":" ","leader":""}])")), std::make_pair(QString("暂无"), QString()));
  // With a blank village name the trimmed display title takes its place; an introduction, when
  // there is one, is shown instead of the hint.
  EXPECT_EQ(wb_intro_text({{"village_name", ""}, {"display_title", " 青山村委 "}, {"village_intro", ""}}),
            "暂无「青山村委」的村情介绍。管理员可在「系统管理 → 村名设置」中填写。");
  EXPECT_EQ(wb_intro_text({{"village_intro", " 山清水秀 "}}), "山清水秀");
  EXPECT_EQ(wb_intro_text(Record::object()),
            "暂无村情介绍。管理员可在「系统管理 → 村名设置」中填写本村概况、特色产业、人口规模等。");
}

}  // namespace
}  // namespace helin::client
