// The grids page against the real server on a seeded register: the mine box
// by role, the rows with their staff and figures, a grid's households, the
// new-grid and staff dialogs with their refusals.
#include "client/pages/grids_page.h"

#include <QLabel>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Each test gets its own server, main page and signal spies. The members are destroyed in reverse
// order of declaration: the spies first, then the main page with its pages, and the server last,
// so the page never outlives the server it talks to.
class GridsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // Grid 1 over buildings 1 and 2 (three households), grid 2 over 9 (none).
    reg_.sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES "
             "(1, '1', '1', '101', '青山路1号'), (2, '2', '1', '201', '青山路2号'), (3, '3', '1', '301', '')");
    // H004 lives in building 3, which neither grid covers, so grid 1 must come to 3 households
    // (one in building 1, two in building 2) and not to 4.
    reg_.sql("INSERT INTO households (id, household_no, head_name, house_id) VALUES "
             "(1, 'H001', '王建国', 1), (2, 'H002', '李秀英', 2), (3, 'H003', '张德福', 2), (4, 'H004', '赵六', 3)");
    reg_.sql("INSERT INTO grids (id, name, buildings) VALUES (1, '东片', '1,2'), (2, '西片', '9')");
    // The buildings are seeded twice, as the text in grids.buildings and as one row per building
    // here, so a change to a grid has to be made in both places.
    reg_.sql("INSERT INTO grid_buildings (grid_id, building) VALUES (1, '1'), (1, '2'), (2, '9')");
  }

  // The user must already be in the table: at(0) throws on an empty result.
  long long user_id(const std::string& name) {
    return reg_.sql("SELECT id FROM users WHERE username = %s", {name}).at(0)["id"].get<long long>();
  }

  // Signs `role` in, opens the grids page and waits for its first load. The spies are attached
  // after show_kind, which wait_grids(1) relies on being in time for the answer; they count from
  // zero, so a test's first own reload is wait_grids(2). Null means that the page was missing or
  // that the first load did not arrive.
  GridsPage* open(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    // Its opening visit to the workbench (a 1 ms timer) comes first: a
    // timer started after it fires after it.
    bool opened = false;
    QTimer::singleShot(1, main_.get(), [&opened] { opened = true; });
    test::wait_until([&] { return opened; });
    main_->show_kind("grids");
    auto* page = dynamic_cast<GridsPage*>(main_->page("grids"));
    if (!page) return nullptr;
    grids_ = std::make_unique<QSignalSpy>(page, &GridsPage::grids_loaded);
    hh_ = std::make_unique<QSignalSpy>(page, &GridsPage::households_loaded);
    if (!wait_grids(1)) return nullptr;
    return page;
  }
  // `n` is the total since the page opened, not the number of further loads.
  bool wait_grids(int n) {
    return test::wait_until([&] { return grids_->count() >= n; });
  }
  // Reads as many columns as the tree has, so a column added to the page fails the comparison with
  // a full list.
  static QStringList cells(QTreeWidget* tree, int row) {
    QStringList out;
    for (int c = 0; c < tree->columnCount(); ++c) out << tree->topLevelItem(row)->text(c);
    return out;
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> grids_, hh_;
};

TEST_F(GridsPageTest, AnAdministratorSeesEveryGridWithItsStaffAndHouseholds) {
  reg_.sign_in("staff");
  GridsPage* page = open("admin");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "网格管理");
  EXPECT_FALSE(page->grid_mine()->isChecked());
  reg_.sql("UPDATE users SET display_name = '' WHERE username = 'staff'");
  // The leader is inserted second, so the expected "admin*、staff" can't come from insertion order.
  reg_.sql("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (1, %s, 0), (1, %s, 1)",
           {user_id("staff"), user_id("admin")});
  page->load_grids();
  ASSERT_TRUE(wait_grids(2));
  QTreeWidget* grids = page->tree_grids();
  ASSERT_EQ(grids->topLevelItemCount(), 2);
  // The leader first; a member without a display name by user name.
  EXPECT_EQ(cells(grids, 0), (QStringList{"东片", "1、2", "3", "0.0", "0", "0", "admin*、staff"}));
  EXPECT_EQ(cells(grids, 1), (QStringList{"西片", "9", "0", "0.0", "0", "0", ""}));

  grids->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(test::wait_until([&] { return hh_->count() >= 1; }));
  QTreeWidget* hh = page->tree_grid_hh();
  ASSERT_EQ(hh->topLevelItemCount(), 3);
  EXPECT_EQ(cells(hh, 0), (QStringList{"1", "H001", "王建国", "1", "1", "101", "青山路1号"}));
  // Clicking the other grid while the first answer may still run shows its own (no) households.
  grids->topLevelItem(0)->setSelected(false);
  // Grid 2 covers building 9, which has no house, so the answer is an empty list and still raises
  // the signal.
  grids->topLevelItem(1)->setSelected(true);
  ASSERT_TRUE(test::wait_until([&] { return hh_->count() >= 2; }));
  EXPECT_EQ(hh->topLevelItemCount(), 0);
  grids->topLevelItem(1)->setSelected(false);
  grids->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(test::wait_until([&] { return hh_->count() >= 3; }));
  EXPECT_EQ(hh->topLevelItemCount(), 3);
  // A double-click opens the selected household's dossier.
  long long opened = 0;
  main_->register_dossier(page, [&opened](long long hid) { opened = hid; });
  hh->topLevelItem(1)->setSelected(true);
  emit hh->itemDoubleClicked(hh->topLevelItem(1), 0);
  EXPECT_EQ(opened, 2);
  // A reload empties the households.
  page->load_grids();
  ASSERT_TRUE(wait_grids(3));
  EXPECT_EQ(hh->topLevelItemCount(), 0);
}

TEST_F(GridsPageTest, AClerkSeesOnlyTheirGridsAndNoAdministratorButtons) {
  GridsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->grid_mine()->isChecked());
  EXPECT_EQ(page->tree_grids()->topLevelItemCount(), 0);  // nobody's staff yet
  // The accessors give null for a clerk, so code that uses these buttons has to check first.
  EXPECT_EQ(page->add_grid_button(), nullptr);
  EXPECT_EQ(page->add_staff_button(), nullptr);
  // Membership in grid 2, so that a page that just showed the first grid would fail on the name.
  reg_.sql("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (2, %s, 0)", {user_id("staff")});
  page->load_grids();
  ASSERT_TRUE(wait_grids(2));
  ASSERT_EQ(page->tree_grids()->topLevelItemCount(), 1);
  EXPECT_EQ(page->tree_grids()->topLevelItem(0)->text(0), "西片");
  // Clearing the box reloads with every grid.
  page->grid_mine()->setChecked(false);
  ASSERT_TRUE(wait_grids(3));
  EXPECT_EQ(page->tree_grids()->topLevelItemCount(), 2);
}

TEST_F(GridsPageTest, ANewGridSplitsItsBuildingsAndRefusesABlankName) {
  GridsPage* page = open("admin");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  page->add_grid_button()->click();
  QDialog* dialog = test::wait_dialog("add_grid");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "新建网格");
  auto* create = dialog->findChild<QPushButton*>("grid_create");
  ASSERT_NE(create, nullptr);
  // A full-width comma, a plain comma and a blank in one text: both commas split and the blank is
  // dropped, which gives 1, 2 and 3 below.
  test::type_into(dialog, "grid_buildings", "1，2, 3");
  create->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "请填写网格名称");
  EXPECT_TRUE(dialog->isVisible());
  test::type_into(dialog, "grid_name", " 南片 ");
  create->click();
  // Success shows as a reload of the grids, which the test does not ask for itself.
  ASSERT_TRUE(wait_grids(2));
  EXPECT_EQ(test::visible_dialog("add_grid"), nullptr);
  EXPECT_EQ(boxes.seen.size(), 1u);  // no message on success
  // The exact name in the condition shows that the blanks typed around it were cut before storing;
  // the join gives one row per building.
  const auto rows = reg_.sql("SELECT g.name, b.building FROM grids g JOIN grid_buildings b ON b.grid_id = g.id "
                             "WHERE g.name = '南片' ORDER BY b.building");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["building"], "1");
  EXPECT_EQ(rows[2]["building"], "3");
  ASSERT_EQ(page->tree_grids()->topLevelItemCount(), 3);
  EXPECT_EQ(page->tree_grids()->topLevelItem(2)->text(1), "1、2、3");
}

TEST_F(GridsPageTest, AssigningStaffReadsTheLeaderMarkAndTheUserId) {
  reg_.sign_in("staff");
  GridsPage* page = open("admin");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  page->add_staff_button()->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "请先选择网格");

  page->tree_grids()->topLevelItem(0)->setSelected(true);
  page->add_staff_button()->click();
  QDialog* dialog = test::wait_dialog("add_grid_staff");
  ASSERT_NE(dialog, nullptr);
  auto* add = dialog->findChild<QPushButton*>("staff_add");
  // Not a number, so refused for its form; 99999 below is well formed and fails because no such
  // user exists. The dialog stays open through both, so the same fields are filled again.
  test::type_into(dialog, "staff_user_id", "三号");
  add->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "失败");
  EXPECT_EQ(boxes.seen[1].text, "用户ID须为整数");
  test::type_into(dialog, "staff_user_id", "99999");
  add->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].text, "用户不存在");
  EXPECT_TRUE(dialog->isVisible());
  // 是 is not "1": ordinary staff.
  test::type_into(dialog, "staff_user_id", QString::number(user_id("staff")));
  test::type_into(dialog, "staff_is_leader", "是");
  add->click();
  ASSERT_TRUE(wait_grids(2));
  EXPECT_EQ(reg_.sql("SELECT is_leader FROM grid_staff WHERE grid_id = 1").at(0)["is_leader"], 0);
  EXPECT_EQ(page->tree_grids()->topLevelItem(0)->text(6), "staff");
}

}  // namespace
}  // namespace helin::client
