// The village team pages against the real server: each team's page keeps
// its own rows and selection, adding from the residents and as a typed-in
// stationed cadre, editing a grid worker whose grid is gone, leaving and
// returning to office, and deleting.
#include "client/pages/team_roster_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

#include "client/net/api.h"

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Drives a real MainPage signed in as staff, against a register that starts with two residents and
// one grid. The tests press the pages' own buttons, then check the table, the recorded message
// boxes and the committee_members rows. Lists reload asynchronously, so a spy for each page kind
// counts its `loaded` signals and the tests wait for a given total. Those totals run through the
// whole test: one more reload anywhere shifts the numbers that later steps expect. show() has to
// come first for a kind, because it creates the spy that the other load helpers read.
class TeamRosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // The ids are fixed because the tests refer to them: seed() bodies name resident 1 and grid 1,
    // and the add dialog looks for the resident whose stored id is 2.
    reg_.sql("INSERT INTO residents (id, name, id_card, phone, gender) VALUES "
             "(1, '王建国', '110101199001011001', '13800000001', '男'),"
             "(2, '李秀英', '110101199001011002', '13800000002', '女')");
    reg_.sql("INSERT INTO grids (id, name, buildings) VALUES (1, '东片', '1')");
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    // Its opening visit to the workbench (a 1 ms timer) comes first: a
    // timer started after it fires after it.
    bool opened = false;
    QTimer::singleShot(1, main_.get(), [&opened] { opened = true; });
    test::wait_until([&] { return opened; });
  }

  // Opens a page and returns it after one load more than it had before, or nullptr if the page is
  // of another class or the load does not come in time. On a first visit the spy is attached only
  // after show_kind() has returned, so this relies on `loaded` being emitted later, from the event
  // loop.
  TeamRosterPage* show(const char* kind) {
    // Read before show_kind(), so a repeat visit waits for a fresh load. The count() check keeps
    // operator[] from inserting a null spy that would then be dereferenced.
    const int before = spies_.count(kind) ? spies_[kind]->count() : 0;
    main_->show_kind(kind);
    auto* page = dynamic_cast<TeamRosterPage*>(main_->page(kind));
    if (!page) return nullptr;
    if (!spies_.count(kind)) {
      spies_[kind] = std::make_unique<QSignalSpy>(page, &TeamRosterPage::loaded);
    }
    if (!wait_loads(kind, before + 1)) return nullptr;
    return page;
  }
  // `n` is a total since the spy was made, not a number of further loads, so a load that has
  // already arrived satisfies it at once.
  bool wait_loads(const char* kind, int n) {
    return test::wait_until([&] { return spies_[kind]->count() >= n; });
  }
  int loads(const char* kind) { return spies_[kind]->count(); }
  // Adds a member straight through the route.
  void seed(const Record& body) { api().post("/api/committee_members", body); }

  // Members are destroyed in reverse order: the spies, then the window, and the server last, so
  // the pages never outlive the register they talk to.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies_;
};

TEST(TeamVocabulary, TitlesRolesAndChoicesByTeam) {
  EXPECT_EQ(_team_title("grid"), "网格员");
  EXPECT_EQ(_team_title("finance"), "理财小组成员");
  EXPECT_EQ(_team_title("other"), "成员");
  EXPECT_EQ(_team_default_role("stationed"), "驻村干部");
  EXPECT_EQ(_team_default_role("other"), "村委委员");
  EXPECT_EQ(_team_role_options("grid"), (QStringList{"网格长", "网格员", "兼职网格员", "其他"}));
  // Of the three grids, the one without an id is dropped, the padded name is trimmed, and the
  // empty name falls back to its id. With the leading "no grid" entry, whose value is null, that
  // makes three choices.
  const auto choices = grid_choices_of(Record{{"list", {{{"id", 3}, {"name", " 东片 "}}, {{"name", "无号"}},
                                                         {{"id", 4}, {"name", ""}}}}});
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].first, "（不挂网格）");
  EXPECT_TRUE(choices[0].second.is_null());
  EXPECT_EQ(choices[1].first, "东片");
  EXPECT_EQ(choices[2].first, "网格#4");
  EXPECT_EQ(team_cell(Record{{"is_current", 0}}, "is_current_label"), "卸任");
}

TEST_F(TeamRosterTest, EachTeamPageKeepsItsRowsAndActsOnItsOwnSelection) {
  // The same resident sits in both teams, so the name cannot tell the rows apart; the role and the
  // grid columns have to.
  seed({{"resident_id", 1}, {"team_type", "committee"}, {"role_title", "村委会主任"}});
  seed({{"resident_id", 1}, {"team_type", "grid"}, {"grid_id", 1}});
  TeamRosterPage* committee = show("committee_members");
  ASSERT_NE(committee, nullptr);
  EXPECT_EQ(main_->_load_team_type, "committee");
  ASSERT_EQ(committee->table()->topLevelItemCount(), 1);
  EXPECT_EQ(committee->table()->topLevelItem(0)->text(4), "村委会主任");
  TeamRosterPage* grid = show("grid_workers");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(main_->_load_team_type, "grid");
  ASSERT_EQ(grid->table()->topLevelItemCount(), 1);
  EXPECT_EQ(grid->table()->headerItem()->text(6), "负责网格");
  EXPECT_EQ(grid->table()->topLevelItem(0)->text(6), "东片");
  // This selection is left behind on purpose: the committee's button must not act on it later.
  grid->table()->topLevelItem(0)->setSelected(true);
  ASSERT_EQ(show("committee_members"), committee);
  ASSERT_EQ(committee->table()->topLevelItemCount(), 1);
  EXPECT_EQ(committee->table()->topLevelItem(0)->text(4), "村委会主任");
  committee->table()->topLevelItem(0)->setSelected(true);

  // The committee's 卸任 acts on the committee row; the grid row stays in office.
  test::Boxes boxes;
  committee->findChild<QPushButton*>("TeamToggle")->click();
  // Two loads came from the two show() calls; the third follows the change of office.
  ASSERT_TRUE(wait_loads("committee_members", 3));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "确认");
  EXPECT_EQ(boxes.seen[0].text, "确定将「王建国」设为卸任？");
  // The row leaves the list because only members in office are shown by default; the query below
  // finds it still stored.
  EXPECT_EQ(committee->table()->topLevelItemCount(), 0);
  const auto rows = reg_.sql("SELECT team_type, is_current, role_title FROM committee_members ORDER BY id");
  EXPECT_EQ(rows[0]["is_current"], 0);
  EXPECT_EQ(rows[0]["role_title"], "村委会主任");
  EXPECT_EQ(rows[1]["is_current"], 1);
  // Without a selection the page names its member.
  grid = show("grid_workers");
  // The reload in show() has dropped the row selected on the earlier visit, so the edit button
  // finds nothing chosen.
  grid->findChild<QPushButton*>("TeamEdit")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "请先选择网格员");
}

TEST_F(TeamRosterTest, AddingFromTheResidentsRefusesASecondCurrentEntry) {
  TeamRosterPage* page = show("finance_team");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  // `expected_boxes` is the running total after the refused empty confirm; the real attempt adds
  // one more. The calls with 1 and 3 therefore fill boxes 0 to 3.
  auto add_first_resident = [&](int expected_boxes) {
    page->add_button()->click();
    QDialog* dialog = test::wait_dialog("add_team_member");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "添加理财小组成员");
    test::expect_opened_whole(dialog, QSize(580, 700));
    auto* picks = dialog->findChild<QTreeWidget*>("team_residents");
    // The dialog's first search runs on a worker.
    ASSERT_TRUE(test::wait_until([&] { return picks->topLevelItemCount() == 2; }));
    EXPECT_EQ(picks->topLevelItem(0)->text(0).startsWith("#"), true);
    EXPECT_EQ(dialog->findChild<QComboBox*>("team_role")->currentText(), "理财小组成员");
    auto* confirm = dialog->findChild<QPushButton*>("team_add_confirm");
    confirm->click();
    ASSERT_TRUE(boxes.wait_for(expected_boxes));
    EXPECT_EQ(boxes.seen.back().text, "请先选择居民");
    // Picks by the id stored on the row, so the order of the search results does not matter.
    for (int i = 0; i < picks->topLevelItemCount(); ++i)
      if (picks->topLevelItem(i)->data(0, Qt::UserRole).toString() == "2") picks->topLevelItem(i)->setSelected(true);
    confirm->click();
    ASSERT_TRUE(boxes.wait_for(expected_boxes + 1));
  };
  add_first_resident(1);
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[1].text, "已添加：李秀英");
  ASSERT_TRUE(wait_loads("finance_team", 2));
  ASSERT_EQ(page->table()->topLevelItemCount(), 1);
  EXPECT_EQ(page->table()->topLevelItem(0)->text(2), "110101199001011002");  // plain values asked for
  add_first_resident(3);
  EXPECT_EQ(boxes.seen[3].title, "失败");
  EXPECT_EQ(boxes.seen[3].text, "该居民已是在任成员，请勿重复添加");
  // A refused add leaves its dialog open, so the test has to close it.
  QDialog* dialog = test::visible_dialog("add_team_member");
  ASSERT_NE(dialog, nullptr);
  dialog->close();
}

TEST_F(TeamRosterTest, AnOutsideCadreIsTypedInAndKeepsItselfThroughLeavingAndReturning) {
  TeamRosterPage* page = show("stationed_cadres");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  auto add_cadre = [&](size_t expected_boxes) {
    page->add_button()->click();
    QDialog* dialog = test::wait_dialog("add_stationed_cadre");
    ASSERT_NE(dialog, nullptr);
    test::expect_opened_whole(dialog, QSize(520, 520));
    // Everything but the name is filled in first, so the refusal can only be about the name, and
    // the values must survive it to be saved by the second confirm.
    dialog->findChild<QComboBox*>("team_gender")->setCurrentText("女");
    test::type_into(dialog, "team_phone", "13700000009");
    dialog->findChild<QComboBox*>("team_role")->setCurrentText("第一书记");
    auto* confirm = dialog->findChild<QPushButton*>("team_add_confirm");
    confirm->click();
    ASSERT_TRUE(boxes.wait_for(expected_boxes));
    EXPECT_EQ(boxes.seen.back().text, "请填写姓名");
    test::type_into(dialog, "team_name", "陈书记");
    confirm->click();
    ASSERT_TRUE(boxes.wait_for(expected_boxes + 1));
  };
  add_cadre(1);
  EXPECT_EQ(boxes.seen[1].text, "已添加驻村干部：陈书记");
  EXPECT_EQ(main_->_load_team_type, "stationed");
  add_cadre(3);
  EXPECT_EQ(boxes.seen[3].title, "失败");
  EXPECT_EQ(boxes.seen[3].text, "该驻村干部已在任，请勿重复添加");
  test::visible_dialog("add_stationed_cadre")->close();

  ASSERT_TRUE(wait_loads("stationed_cadres", 2));
  // With the filter on, the cadre would vanish after leaving office and the second round would
  // have no row to select.
  page->current_only()->setChecked(false);
  for (int round = 0; round < 2; ++round) {
    const int before = loads("stationed_cadres");
    ASSERT_EQ(page->table()->topLevelItemCount(), 1);
    page->table()->topLevelItem(0)->setSelected(true);
    page->findChild<QPushButton*>("TeamToggle")->click();
    ASSERT_TRUE(wait_loads("stationed_cadres", before + 1));
  }
  // The two add_cadre() calls used boxes 0 to 3, so the confirmations of the two rounds are 4 and
  // 5.
  EXPECT_EQ(boxes.seen[4].text, "确定将「陈书记」设为卸任？");
  EXPECT_EQ(boxes.seen[5].text, "确定将「陈书记」设为复任？");
  const Json row = reg_.sql("SELECT * FROM committee_members").at(0);
  EXPECT_EQ(row["name"], "陈书记");
  EXPECT_EQ(row["phone"], "13700000009");
  EXPECT_EQ(row["gender"], "女");
  EXPECT_EQ(row["role_title"], "第一书记");
  EXPECT_EQ(row["is_current"], 1);
}

TEST_F(TeamRosterTest, AGridWorkerWhoseGridIsGoneOpensWithoutAGridAndKeepsATypedRole) {
  // This role is not among the grid team's options, so the edit dialog must show it as typed text.
  seed({{"resident_id", 1}, {"team_type", "grid"}, {"grid_id", 1}, {"role_title", "楼长"}});
  // Removed straight in the database, after the member was attached to it.
  reg_.sql("DELETE FROM grids WHERE id = 1");
  TeamRosterPage* page = show("grid_workers");
  ASSERT_NE(page, nullptr);
  page->table()->topLevelItem(0)->setSelected(true);
  page->findChild<QPushButton*>("TeamEdit")->click();
  QDialog* dialog = test::wait_dialog("edit_team_member");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "编辑网格员 · 王建国");
  test::expect_opened_whole(dialog, QSize(500, 560));
  EXPECT_EQ(dialog->findChild<QComboBox*>("team_grid")->currentText(), "（不挂网格）");
  EXPECT_EQ(dialog->findChild<QComboBox*>("team_role")->currentText(), "楼长");
  test::type_into(dialog, "team_duty_desc", "巡查");
  // Created only now, so the box count starts with the save.
  test::Boxes boxes;
  dialog->findChild<QPushButton*>("team_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "已保存");
  const Json row = reg_.sql("SELECT role_title, duty_desc, grid_id FROM committee_members").at(0);
  EXPECT_EQ(row["role_title"], "楼长");
  EXPECT_EQ(row["duty_desc"], "巡查");
  // The "no grid" choice carries a null value, and saving writes that to the row.
  EXPECT_TRUE(row["grid_id"].is_null());

  ASSERT_TRUE(wait_loads("grid_workers", 2));
  // Selected again because saving reloaded the list: load 1 was the opening, 2 the save, and 3
  // will be the deletion.
  page->table()->topLevelItem(0)->setSelected(true);
  page->findChild<QPushButton*>("TeamDelete")->click();
  ASSERT_TRUE(wait_loads("grid_workers", 3));
  EXPECT_EQ(boxes.seen[1].title, "确认删除");
  EXPECT_EQ(boxes.seen[1].text, "确定删除网格员「王建国」？");
  EXPECT_TRUE(reg_.sql("SELECT id FROM committee_members").empty());
}

}  // namespace
}  // namespace helin::client
