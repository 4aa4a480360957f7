// The party page against the real server: how the branch selection settles
// and the titles follow, the roster and award loads, adding from the awards
// panel, conversion and editing that keep every other stored field, branch
// refusals and the drill-down; and, on a stub, an older roster reply that
// arrives after a newer one.
#include "client/pages/party_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// A member row with every field filled, so a rewrite that drops one shows.
void seed_member(test::RegisterServer& reg, int id, const std::string& name, const std::string& status, int branch,
                 const std::string& branch_name) {
  // The number is a 14-digit prefix plus 1000 + id, which makes 18 digits: member 1 gets
  // 430102199001011001. The id also serves as resident_id and ends the remark, so a test can tell
  // whose values it is looking at.
  reg.sql("INSERT INTO party_members (id, resident_id, name, id_card, phone, gender, party_status, party_branch_id,"
          " party_branch, join_date, apply_date, activist_date, probation_date, confirmation_date, duty, introducer,"
          " address, remark) VALUES (%s, %s, %s, %s, %s, '女', %s, %s, %s, '2010-07-01', '2008-03-01', '2008-09-01',"
          " '2009-07-01', '2010-07-01', '组织委员', '老李', '东街1号', '备注' || %s)",
          {id, id, name, "43010219900101" + std::to_string(1000 + id), "1380000" + std::to_string(1000 + id), status,
           branch, branch_name, id});
}

// Selects the row of `id` alone.
bool select(QTreeWidget* tree, const QString& id) {
  // Rows are found by the id kept in column 0's user data, not by the text shown. The old
  // selection is cleared only once the row is found, so an unknown id returns false and leaves the
  // selection as it was.
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) {
      tree->clearSelection();
      tree->topLevelItem(i)->setSelected(true);
      return true;
    }
  return false;
}

// Each test seeds the database first, then calls open(), which builds the main page and waits for
// its first loads. After every action a test waits for a visible result or a message box before it
// reads widgets or the database, because the replies arrive while the event loop runs.
class PartyPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sign_in("staff");
    api().get("/api/party/summary");  // the module's tables exist from here on
  }
  // Runs before the members are destroyed, so dialogs that are still open close while the page and
  // the server exist.
  void TearDown() override {
    test::close_dialogs();
  }
  void seed_two_branches() {
    reg_.sql("INSERT INTO party_branches (id, name, sort_order) VALUES (1, '一支部', 1), (2, '二支部', 2)");
    for (int i = 1; i <= 6; ++i)
      reg_.sql("INSERT INTO residents (id, name, id_card, gender) VALUES (%s, %s, %s, '女')",
               {i, "党员" + std::to_string(i), "43010219900101" + std::to_string(1000 + i)});
    // Branch 1 gets two full members, one of them stored under the short form 正式, and one
    // probationary member; branch 2 gets a single activist. The counts in the summary, the branch
    // table and the roster titles all follow from these four rows, so changing one means changing
    // the expectations of several tests.
    seed_member(reg_, 1, "党员1", "正式党员", 1, "一支部");
    seed_member(reg_, 2, "党员2", "正式", 1, "一支部");
    seed_member(reg_, 3, "党员3", "预备党员", 1, "一支部");
    seed_member(reg_, 4, "党员4", "入党积极分子", 2, "二支部");
    // Resident 7 has no member row, and the name 候选人 matches none of the others, so a search in
    // the picker finds exactly one person to add.
    reg_.sql("INSERT INTO residents (id, name, id_card, gender) VALUES (7, '候选人', '430102199001017777', '男')");
    api().post("/api/party-awards", {{"party_member_id", 1}, {"award_year", 2024}, {"award_title", "优秀共产党员"}});
    api().post("/api/party-awards", {{"party_member_id", 4}, {"award_year", 2023}});
  }
  // SetUp has already signed in staff, so only another role signs in here. That switch must come
  // after the seeding, which posts its awards under the staff sign-in. Returns null if the main
  // page has no party page.
  PartyPage* open(const std::string& role) {
    if (role != "staff") reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
    bool opened = false;
    // The flag can only be set by a running event loop, so the wait lets the main page process
    // events before show_kind() is called.
    QTimer::singleShot(1, main_.get(), [&opened] { opened = true; });
    test::wait_until([&] { return opened; });
    main_->show_kind("party_members");
    auto* page = dynamic_cast<PartyPage*>(main_->page("party_members"));
    if (!page) return nullptr;
    roster_ = std::make_unique<QSignalSpy>(page, &PartyPage::roster_loaded);
    branches_ = std::make_unique<QSignalSpy>(page, &PartyPage::branches_loaded);
    awards_ = std::make_unique<QSignalSpy>(page, &PartyPage::awards_loaded);
    // Settled: a branch load is in and the roster it asked for too.
    test::wait_until([&] { return !page->branch_items().empty() || branches_->count() > 0; });
    // The title gets its 人） ending only once a count is known. Without branches no roster is asked
    // for and the title stays a prompt, so an empty branch list ends the wait too. A timeout is
    // not reported here; the callers' own wait_roster() catches it.
    test::wait_until([&] { return page->roster_title()->text().contains("人）") || page->branch_items().empty(); });
    return page;
  }
  // Checks the rows and the title together. The row count alone could match the roster of the
  // previous branch or status, while the title names the branch, the status and the count.
  bool wait_roster(PartyPage* page, int rows, const QString& title) {
    return test::wait_until([&] {
      return page->member_table()->topLevelItemCount() == rows && page->roster_title()->text() == title;
    });
  }
  // Returns null when no button has that object name, which the viewer test uses to prove that a
  // button was never made.
  static QPushButton* button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }
  Json member_row(int id) { return reg_.sql("SELECT * FROM party_members WHERE id = %s", {id})[0]; }

  // The spies go first, then the main page, then the server, since destruction runs from the last
  // member up.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> roster_, branches_, awards_;
};

TEST(PartyTexts, SummaryTitleAndStatuses) {
  // Neither the probationary nor the award count is passed in, and both must show as 0 instead of
  // being left out.
  EXPECT_EQ(party_summary_text({{"branches", 2}, {"members_total", 5}, {"full_members", 3}, {"activists", 1}}),
            "支部 2 · 名册 5人（正式 3 / 预备 0 / 积极分子 1） · 本年优秀评选 0");
  // A missing branch wins over a known count: the 3 must not appear. Below, an absent count drops
  // the brackets while a count of 0 keeps them, which is how open() tells a loading roster from an
  // empty one.
  EXPECT_EQ(party_roster_title("", "正式党员", 3), "请先在左侧选择党支部");
  EXPECT_EQ(party_roster_title("一支部", "预备党员", std::nullopt), "一支部 · 预备党员");
  EXPECT_EQ(party_roster_title("一支部", "预备党员", 0), "一支部 · 预备党员（0人）");
  // The short form is widened to the full status, surrounding blanks are dropped, and a text that
  // is no known status gives no choice at all.
  EXPECT_EQ(party_status_choice("预备"), "预备党员");
  EXPECT_EQ(party_status_choice(" 入党积极分子 "), "入党积极分子");
  EXPECT_EQ(party_status_choice("其他"), std::nullopt);
}

// Follows one selection through its whole life: taken by default, changed by a click, kept over a
// reload, dropped when a search hides it, and taken by default again. Each step starts from the
// state the one before it left, so the steps cannot be reordered.
TEST_F(PartyPageTest, TheSelectionSettlesAndTheTitlesFollow) {
  seed_two_branches();
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  // No branch chosen and rows: the first is taken; 正式 counts as 正式党员.
  ASSERT_TRUE(wait_roster(page, 2, "一支部 · 正式党员（2人）"));
  EXPECT_EQ(page->selected_branch_id(), 1);
  EXPECT_TRUE(test::wait_until([&] {
    // Only the start of the text is compared, because the award count that ends it is for the
    // current year and would change with the clock.
    return page->summary_label()->text().startsWith("支部 2 · 名册 4人（正式 2 / 预备 1 / 积极分子 1）");
  }));
  QTreeWidget* branches = page->branch_table();
  ASSERT_EQ(branches->topLevelItemCount(), 2);
  EXPECT_EQ(branches->topLevelItem(0)->text(1), "2");
  EXPECT_EQ(branches->topLevelItem(0)->text(2), "1");
  EXPECT_EQ(branches->topLevelItem(1)->text(3), "1");
  // The roster asked plain values: a clerk sees the whole ID number.
  EXPECT_EQ(page->member_table()->topLevelItem(0)->text(2).size(), 18);

  // A click on the second branch loads its roster; the switch changes the status.
  ASSERT_TRUE(select(branches, "2"));
  ASSERT_TRUE(wait_roster(page, 0, "二支部 · 正式党员（0人）"));
  button(page, "party_seg_入党积极分子")->click();
  ASSERT_TRUE(wait_roster(page, 1, "二支部 · 入党积极分子（1人）"));
  EXPECT_EQ(page->add_button()->text(), "加入入党积极分子");
  // The selected branch survives a reload while it is listed.
  const int before = branches_->count();
  button(page, "party_branch_query")->click();
  // The roster looks the same before and after this reload, so wait_roster() alone would pass on
  // the old state. Counting one more branch load proves that the reload has happened.
  ASSERT_TRUE(test::wait_until([&] { return branches_->count() > before; }));
  EXPECT_EQ(page->selected_branch_id(), 2);
  ASSERT_TRUE(wait_roster(page, 1, "二支部 · 入党积极分子（1人）"));
  // A search that leaves it out clears the selection and empties the roster.
  page->branch_search()->setText("一");
  button(page, "party_branch_query")->click();
  ASSERT_TRUE(wait_roster(page, 0, "请先在左侧选择党支部"));
  EXPECT_EQ(page->selected_branch_id(), std::nullopt);
  EXPECT_TRUE(branches->selectedItems().isEmpty());
  // With nothing chosen the next load takes the first row again.
  button(page, "party_branch_query")->click();
  // The search text 一 is still in place and so is the activist status. Branch 1 has no activists,
  // hence a chosen branch with 0 rows, unlike the prompt above.
  ASSERT_TRUE(wait_roster(page, 0, "一支部 · 入党积极分子（0人）"));
  EXPECT_EQ(page->selected_branch_id(), 1);
}

// Nothing is seeded, so the page has no branch to settle on. The same message-box recorder runs
// through the whole test and its list only grows: the first refusal is entry 0, the missing name
// entry 1.
TEST_F(PartyPageTest, WithoutBranchesTheAddButtonRefuses) {
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_roster(page, 0, "请先在左侧选择党支部"));
  test::Boxes boxes;
  page->add_button()->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "请先在左侧选择党支部，再添加人员");
  // A branch without a name is refused before any request.
  page->party_branch_form();
  QDialog* form = test::wait_dialog("party_branch_form");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "新增党支部");
  button(form, "party_branch_save")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "请填写支部名称");
  test::type_into(form, "party_branch_name", " 新一支部 ");
  button(form, "party_branch_save")->click();
  // The name was typed with blanks around it and must come back without them, in the title and in
  // the table. As nothing was selected, the reload after saving takes the new branch, so no click
  // is needed.
  ASSERT_TRUE(wait_roster(page, 0, "新一支部 · 正式党员（0人）"));
  EXPECT_EQ(reg_.sql("SELECT name FROM party_branches")[0]["name"], "新一支部");
}

TEST_F(PartyPageTest, TwoHundredRowsOfOneBranchAndTheAwardYear) {
  reg_.sql("INSERT INTO party_branches (id, name) VALUES (1, '大支部')");
  std::string values;
  // Builds one INSERT for all 205 rows. The std::string around the bracket is needed, since two
  // plain literals cannot be joined with +.
  for (int i = 1; i <= 205; ++i)
    values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ", " + std::to_string(i) + ", '成员" +
              std::to_string(i) + "', '正式党员', 1, '大支部')";
  reg_.sql("INSERT INTO party_members (id, resident_id, name, party_status, party_branch_id, party_branch) VALUES " +
           values);
  // These awards carry only a name and a year, with no member behind them, and must still be
  // listed.
  api().post("/api/party-awards", {{"name", "甲"}, {"award_year", 2024}});
  api().post("/api/party-awards", {{"name", "乙"}, {"award_year", 2022}});
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  // The title counts the rows received, 200, not the 205 that are stored.
  ASSERT_TRUE(wait_roster(page, 200, "大支部 · 正式党员（200人）"));
  EXPECT_EQ(page->member_table()->topLevelItem(0)->text(0), "205");  // newest first

  button(page, "party_seg_优秀评选")->click();
  // isVisibleTo() asks whether the panel would show if the page did, so the result does not depend
  // on a window being on screen.
  EXPECT_TRUE(page->award_panel()->isVisibleTo(page));
  EXPECT_FALSE(page->roster_panel()->isVisibleTo(page));
  EXPECT_EQ(page->add_button()->text(), "加入名单");
  ASSERT_TRUE(test::wait_until([&] { return page->award_table()->topLevelItemCount() == 2; }));
  EXPECT_EQ(page->award_table()->topLevelItem(0)->text(1), "2024");
  // The expected rows go from 2 to 1 and back to 2, so each wait needs a real change and cannot
  // pass on the previous table.
  page->award_year()->setText("2022");
  button(page, "party_award_query")->click();
  ASSERT_TRUE(test::wait_until([&] { return page->award_table()->topLevelItemCount() == 1; }));
  // Anything besides digits sends no year: every year's awards.
  page->award_year()->setText("2022年");
  button(page, "party_award_query")->click();
  ASSERT_TRUE(test::wait_until([&] { return page->award_table()->topLevelItemCount() == 2; }));
}

// Adding while the awards panel is open has to switch to the full-member segment first, because
// the new person's status comes from the segment and the branch from the selection. Both are then
// checked in the stored row, where the dialog offered no field for them.
TEST_F(PartyPageTest, AddingFromTheAwardsPanelAddsFullMembers) {
  seed_two_branches();
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_roster(page, 2, "一支部 · 正式党员（2人）"));
  button(page, "party_seg_优秀评选")->click();
  page->add_button()->click();
  EXPECT_EQ(page->segment(), "正式党员");
  QDialog* picker = test::wait_dialog("party_pick");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "加入正式党员 → 党建");
  // The picker asks the five fields left; branch and status are the page's.
  EXPECT_EQ(picker->findChild<QLineEdit*>("party_branch"), nullptr);
  EXPECT_EQ(picker->findChild<QLineEdit*>("party_status"), nullptr);
  ASSERT_NE(picker->findChild<QLineEdit*>("introducer"), nullptr);
  auto* search = picker->findChild<QLineEdit*>("pick_search");
  search->setText("候选人");
  button(picker, "pick_query")->click();
  auto* table = picker->findChild<QTreeWidget*>("pick_table");
  ASSERT_TRUE(test::wait_until([&] { return table->topLevelItemCount() == 1; }));
  table->setCurrentItem(table->topLevelItem(0));
  test::type_into(picker, "join_date", "2020-07-01");
  test::type_into(picker, "introducer", "老王");
  button(picker, "confirm_button")->click();
  // Two full members plus the new one. The count also shows that the roster reloads by itself
  // after the dialog is confirmed.
  ASSERT_TRUE(wait_roster(page, 3, "一支部 · 正式党员（3人）"));
  const Json row = reg_.sql("SELECT * FROM party_members WHERE resident_id = 7")[0];
  EXPECT_EQ(row["party_status"], "正式党员");
  EXPECT_EQ(as_int(row["party_branch_id"]), 1);
  EXPECT_EQ(row["party_branch"], "一支部");
  EXPECT_EQ(row["introducer"], "老王");
}

// Both dialogs change a few fields of a row that holds many more. Each half takes a copy of the
// stored row before saving and compares the untouched fields afterwards, so a save that sends only
// what its dialog shows would be caught here.
TEST_F(PartyPageTest, ConversionAndEditKeepEveryOtherStoredField) {
  seed_two_branches();
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_roster(page, 2, "一支部 · 正式党员（2人）"));
  test::Boxes boxes;
  const Json before = member_row(1);
  ASSERT_TRUE(select(page->member_table(), "1"));
  button(page, "party_promote")->click();
  QDialog* promote = test::wait_dialog("party_promote");
  ASSERT_NE(promote, nullptr);
  EXPECT_EQ(promote->windowTitle(), "转换状态 · 党员1");
  test::expect_opened_whole(promote, QSize(420, 280));
  auto* status = promote->findChild<QComboBox*>("party_promote_status");
  EXPECT_EQ(status->currentText(), "正式党员");
  status->setCurrentText("预备党员");
  button(promote, "party_promote_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "已转为「预备党员」");
  Json after = member_row(1);
  EXPECT_EQ(after["party_status"], "预备党员");
  // Only the status may change. The confirmation date, for one, stays 2010-07-01 even though the
  // member is turned back into a probationary one.
  for (const char* key : {"resident_id", "name", "id_card", "phone", "gender", "party_branch_id", "party_branch",
                          "join_date", "apply_date", "activist_date", "probation_date", "confirmation_date", "duty",
                          "introducer", "address", "remark"})
    EXPECT_EQ(after[key], before[key]) << key;
  // Member 1 no longer has the status on show, so the reloaded roster falls from 2 rows to 1 and
  // leaves member 2 for the next half.
  ASSERT_TRUE(wait_roster(page, 1, "一支部 · 正式党员（1人）"));

  // Edit: 预备 is stored as 预备党员, and a typed new branch is made and listed.
  ASSERT_TRUE(select(page->member_table(), "2"));
  const Json two = member_row(2);
  button(page, "party_member_edit")->click();
  QDialog* edit = test::wait_dialog("party_member_edit");
  ASSERT_NE(edit, nullptr);
  auto* branch = edit->findChild<QComboBox*>("party_edit_branch");
  EXPECT_EQ(branch->currentText(), "一支部");
  EXPECT_EQ(edit->findChild<QLineEdit*>("party_edit_introducer")->text(), "老李");
  branch->setCurrentText("三支部");
  test::type_into(edit, "party_edit_party_status", "预备");
  button(edit, "party_edit_save")->click();
  // A successful edit shows no box, so the third branch row is the sign that the save went
  // through. The stored row may be read only after it.
  ASSERT_TRUE(test::wait_until([&] { return page->branch_table()->topLevelItemCount() == 3; }));
  after = member_row(2);
  EXPECT_EQ(after["party_status"], "预备党员");
  EXPECT_EQ(after["party_branch"], "三支部");
  // The new branch's id is not fixed, so the test only demands that the member no longer points to
  // branch 1 while carrying the new name.
  EXPECT_NE(as_int(after["party_branch_id"]), 1);
  for (const char* key : {"resident_id", "name", "id_card", "phone", "gender", "join_date", "apply_date",
                          "activist_date", "probation_date", "confirmation_date", "duty", "introducer", "address",
                          "remark"})
    EXPECT_EQ(after[key], two[key]) << key;
  // The one box is from the conversion; an error or a notice from the edit would have made it two.
  EXPECT_EQ(boxes.seen.size(), 1u);
}

TEST_F(PartyPageTest, BranchesWithMembersStayAndAwardsComeFromTheRoster) {
  seed_two_branches();
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_roster(page, 2, "一支部 · 正式党员（2人）"));
  test::Boxes boxes;
  button(page, "party_branch_delete")->click();
  // Two boxes come from one click: the question, which the recorder accepts unless told otherwise,
  // and then the refusal. Branch 1 still has three members, so both branches must remain in the
  // table.
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].text, "删除党支部「一支部」？");
  EXPECT_EQ(boxes.seen[1].title, "失败");
  EXPECT_EQ(boxes.seen[1].text, "支部下仍有党员/积极分子，请先调整后再删除");
  EXPECT_EQ(reg_.sql("SELECT id FROM party_branches").size(), 2u);

  // No roster row is selected yet, so this click only brings the third box. The same button opens
  // the form once a member is selected.
  button(page, "party_award_from_member")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].text, "请先在名册中选择人员");
  ASSERT_TRUE(select(page->member_table(), "1"));
  button(page, "party_award_from_member")->click();
  QDialog* award = test::wait_dialog("party_award_form");
  ASSERT_NE(award, nullptr);
  // The form starts with the member's name, branch and remark, and with a default title that the
  // member row does not hold.
  EXPECT_EQ(award->findChild<QLineEdit*>("party_award_name")->text(), "党员1");
  EXPECT_EQ(award->findChild<QLineEdit*>("party_award_party_branch")->text(), "一支部");
  EXPECT_EQ(award->findChild<QLineEdit*>("party_award_remark")->text(), "备注1");
  EXPECT_EQ(award->findChild<QLineEdit*>("party_award_award_title")->text(), "优秀党员");
  test::type_into(award, "party_award_award_year", "二〇二五");
  button(award, "party_award_save")->click();
  ASSERT_TRUE(boxes.wait_for(4));
  // The refusal leaves the form open with its other values, so the same dialog is corrected and
  // saved again.
  EXPECT_EQ(boxes.seen[3].text, "年度须为整数");
  test::type_into(award, "party_award_award_year", "2025");
  button(award, "party_award_save")->click();
  // The form closes when the save is done, so the row is looked up only after that. The seeded
  // awards are from 2024 and 2023, which makes 2025 pick out the new one.
  ASSERT_TRUE(test::wait_until([&] { return !test::visible_dialog("party_award_form"); }));
  const Json row = reg_.sql("SELECT * FROM party_excellent_awards WHERE award_year = 2025")[0];
  EXPECT_EQ(as_int(row["party_member_id"]), 1);
  EXPECT_EQ(as_int(row["resident_id"]), 1);
  // The form was opened from the roster, and the stored number must be the member's whole one, not
  // a masked copy.
  EXPECT_EQ(row["id_card"], "430102199001011001");
}

TEST_F(PartyPageTest, TheDrillDownOpensABranchAndAStatus) {
  seed_two_branches();
  PartyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_roster(page, 2, "一支部 · 正式党员（2人）"));
  // The page has already settled on branch 1 and full members, so both the branch and the status
  // have to change. Either filter alone would give an empty roster: branch 2 has no full members
  // and branch 1 no activists.
  ASSERT_TRUE(main_->apply_filters("party_members", {{"party_branch_id", 2}, {"party_status", "入党积极分子"}}));
  ASSERT_TRUE(wait_roster(page, 1, "二支部 · 入党积极分子（1人）"));
  EXPECT_EQ(page->segment(), "入党积极分子");
  ASSERT_EQ(page->branch_table()->selectedItems().size(), 1);
  EXPECT_EQ(page->branch_table()->selectedItems()[0]->text(0), "二支部");
}

// For a viewer the writing buttons are not built at all, rather than disabled, so looking them up
// gives null. The query button stays, and the ID number that a clerk sees whole arrives with
// asterisks.
TEST_F(PartyPageTest, AViewerSeesTablesAndSearchesOnly) {
  seed_two_branches();
  PartyPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_roster(page, 2, "一支部 · 正式党员（2人）"));
  EXPECT_EQ(page->add_button(), nullptr);
  for (const char* name : {"party_branch_add", "party_branch_edit", "party_branch_delete", "party_promote",
                           "party_award_from_member", "party_member_delete", "party_member_edit",
                           "party_award_delete", "party_award_add"})
    EXPECT_EQ(button(page, name), nullptr) << name;
  EXPECT_NE(button(page, "party_member_query"), nullptr);
  EXPECT_TRUE(page->member_table()->topLevelItem(0)->text(2).contains("*"));  // masked
}

// On a stub: the roster of branch 1 answers only after that of branch 2 was
// shown, that of branch 2 at once.
TEST(PartyPageOrder, AnOlderRosterReplyDoesNotReplaceANewerOne) {
  if (C.empty()) apply_theme_to(C);
  std::atomic<bool> slow_answered{false};  // outlives the server's threads
  test::StubServer stub;
  test::serve_start_page(stub.http);
  test::Gate slow;  // after the server: open before it stops
  stub.http.Get("/api/party/summary", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"branches":2})", "application/json");
  });
  stub.http.Get("/api/party-branches", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[{"id":1,"name":"慢支部"},{"id":2,"name":"快支部"}]})", "application/json");
  });
  // Runs on the server's threads, so it shares only the atomic flag and the gate with the test.
  // The two replies differ in length and name, 2 rows of 旧 against 1 of 新, so either one is
  // recognised in the table.
  stub.http.Get("/api/party/members", [&, hold = slow.hold()](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("page_size"), "200");
    EXPECT_EQ(req.get_param_value("online"), "true");
    EXPECT_EQ(req.get_param_value("status"), "正式党员");
    if (req.get_param_value("branch_id") == "1") {
      hold();
      res.set_content(R"({"items":[{"id":11,"name":"旧"},{"id":12,"name":"旧"}]})", "application/json");
      // Set before the reply has left the handler, so the flag alone does not mean that the page
      // has received it; the test therefore also waits for the workers.
      slow_answered = true;
    } else {
      res.set_content(R"({"items":[{"id":21,"name":"新"}]})", "application/json");
    }
  });
  stub.start();
  api().set_base(stub.url());
  api().set_token("t");
  MainPage main(nullptr, test::RegisterServer::user("viewer"));
  main.show_kind("party_members");
  auto* page = dynamic_cast<PartyPage*>(main.page("party_members"));
  ASSERT_NE(page, nullptr);
  // Once the branches are in, the page takes branch 1 by itself and asks for its roster, which the
  // gate holds. Selecting branch 2 next puts the second request on its way while the first is
  // unanswered.
  ASSERT_TRUE(test::wait_until([&] { return page->branch_table()->topLevelItemCount() == 2; }));
  ASSERT_TRUE(select(page->branch_table(), "2"));
  ASSERT_TRUE(test::wait_until([&] { return page->roster_title()->text() == "快支部 · 正式党员（1人）"; }));
  ASSERT_TRUE(test::wait_until([&] { return slow.reached(); }));  // branch 1's roster, asked for first, is held
  slow.open();
  ASSERT_TRUE(test::wait_until([&] { return slow_answered.load(); }));
  ASSERT_TRUE(test::wait_workers_done());  // its late answer is in
  // All three checks would fail if the late reply had been applied: 2 rows, the name 旧 and a title
  // with another count or branch.
  EXPECT_EQ(page->member_table()->topLevelItemCount(), 1);
  EXPECT_EQ(page->member_table()->topLevelItem(0)->text(1), "新");
  EXPECT_EQ(page->roster_title()->text(), "快支部 · 正式党员（1人）");
}

}  // namespace
}  // namespace helin::client
