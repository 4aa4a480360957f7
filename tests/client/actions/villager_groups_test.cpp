// The villager-group actions against the real server: the group form's
// cases, a delete refused with the live count only, a group of 250
// households, and setting a household's group (preset, clear, a save before
// the options arrive and after their load failed).
#include "client/actions/villager_groups.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "client/app/style.h"
#include "client/cards/household_dossier.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Each test starts from two groups and four households, opens the main page as staff and works the
// dialogs through their object names, then compares boxes, lists and database rows. Group 1 starts
// empty, group 2 has a single live household, and household 4 belongs to no group; the delete and
// preset tests build on that. Options, saves and reloads arrive later than the call that starts
// them, so each is waited for before it is read. Two tests point the client's API at another
// address for a while: one at HeldOptions, which stands between client and server, the other at an
// unused port. Both put the real address back.
class VillagerGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO village_groups (id, name, code, sort_order) VALUES (1, '一组', 'G1', 0), (2, '二组', 'G2', 5)");
    // Group 2: one live household and two in the recycle bin.
    reg_.sql("INSERT INTO households (id, household_no, head_name, group_id, deleted_at) VALUES "
             "(1, 'H001', '王建国', 2, NULL), (2, 'H002', '李四', 2, '2026-01-01 00:00:00'),"
             "(3, 'H003', '赵六', 2, '2026-01-02 00:00:00'), (4, 'H004', '孙七', NULL, NULL)");
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->resize(1280, 780);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can count on an
    // opened window.
    ASSERT_TRUE(test::wait_opened(*main_));
  }
  // Runs before the members are destroyed, so the main page and the server still exist while
  // leftover dialogs are closed.
  void TearDown() override {
    test::close_dialogs();
  }
  // The list page of `kind`, shown and loaded.
  ListPage* shown(const char* kind) {
    main_->show_kind(kind);
    ListPage* page = main_->list_page(kind);
    if (!page) return nullptr;
    // Waits for the total and not for rows, so an empty list counts as loaded too. The result is
    // dropped: after a timeout the page is returned all the same, and the caller's own checks have
    // to notice.
    test::wait_until([&] { return page->list_total().has_value(); });
    return page;
  }
  // Makes one record the only selection. Ids are compared as text, the way the row stores them.
  // False means that no row has the id, for instance because the list has not reloaded yet, so
  // callers assert it.
  bool select_row(ListPage* page, const QString& id) {
    QTreeWidget* tree = page->tree();
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) {
        tree->topLevelItem(i)->setSelected(true);
        return true;
      }
    return false;
  }
  // Reads the database directly and not through the client. A null group becomes an empty string,
  // so "" means no group and "2" means group 2. The household must exist, as the first row is
  // taken unchecked.
  std::string group_of(int hid) {
    const Json v = reg_.sql("SELECT group_id FROM households WHERE id = %s", {hid})[0]["group_id"];
    return v.is_null() ? std::string() : std::to_string(as_int(v));
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST(GroupChoices, LabelsAndTheirIds) {
  EXPECT_EQ(group_choice_label({{"id", 3}, {"name", "三组"}}), "3 · 三组");
  // Maps each offered label to its id; the choice for no group is there too, with an empty
  // optional.
  const std::map<QString, std::optional<std::int64_t>> ids = {{"未分组", std::nullopt}, {"3 · 三组", 3}};
  EXPECT_EQ(group_id_of_choice("3 · 三组", ids), 3);
  EXPECT_EQ(group_id_of_choice("未分组", ids), std::nullopt);
  EXPECT_EQ(group_id_of_choice("7 · 旧名", ids), 7);  // not offered: the number before the dot
  // The part before the dot is no number here, so an unknown label ends as no group and not as an
  // error. The empty text does the same.
  EXPECT_EQ(group_id_of_choice("七 · 旧名", ids), std::nullopt);
  EXPECT_EQ(group_id_of_choice("", ids), std::nullopt);
  EXPECT_EQ(group_household_line({{"id", 9}, {"household_no", "H9"}, {"head_name", "王"}, {"house_address", "1号"}}),
            "#9  H9  王  1号");
}

TEST_F(VillagerGroupsTest, GroupFormRefusesBadInputAndSavesSortOrders) {
  ListPage* groups = shown("groups");
  ASSERT_NE(groups, nullptr);
  // Both lists are opened before the save, because the test later checks that each takes up the
  // new group: one as a row, the other as a filter choice.
  ListPage* households = shown("households");
  ASSERT_NE(households, nullptr);
  test::Boxes boxes;

  QDialog* form = _group_form(*main_);
  EXPECT_EQ(form->windowTitle(), "新增村民小组");
  auto* save = form->findChild<QPushButton*>("group_save");
  save->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "请填写小组名称");
  // The blanks around the name must be trimmed, as the row is read back without them.
  test::type_into(form, "group_name", " 三组 ");
  test::type_into(form, "group_sort_order", "1.5");
  save->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "排序须为整数");
  // Still the two seeded groups: neither refused save wrote anything, and the same form stays open
  // for the next try.
  EXPECT_EQ(reg_.sql("SELECT id FROM village_groups").size(), 2u);
  // A blank sort order saves 0; the lists reload and the filters take the new group, with no box.
  test::type_into(form, "group_sort_order", "");
  save->click();
  ASSERT_TRUE(test::wait_until([&] { return !test::visible_dialog("group_form"); }));
  // The seed took ids 1 and 2, so the new group is looked up as 3.
  const auto row = reg_.sql("SELECT name, sort_order FROM village_groups WHERE id = 3")[0];
  EXPECT_EQ(row["name"], "三组");
  EXPECT_EQ(as_int(row["sort_order"]), 0);
  auto* filter = households->findChild<QComboBox*>("filter_group");
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(test::wait_until([&] { return filter->findText("3 · 三组") >= 0; }));
  EXPECT_TRUE(test::wait_until([&] { return groups->last_items().size() == 3; }));
  // The two boxes are the refusals from before; the successful save adds none.
  EXPECT_EQ(boxes.seen.size(), 2u);

  // Editing a group whose sort order is 0 shows "0" and saves it again.
  ASSERT_TRUE(select_row(groups, "1"));
  main_->run_list_action("edit_group_selected", *groups);
  QDialog* edit = test::wait_dialog("group_form");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->windowTitle(), "编辑村民小组");
  EXPECT_EQ(edit->findChild<QLineEdit*>("group_sort_order")->text(), "0");
  EXPECT_EQ(edit->findChild<QLineEdit*>("group_code")->text(), "G1");
  test::type_into(edit, "group_leader_name", "张组长");
  edit->findChild<QPushButton*>("group_save")->click();
  ASSERT_TRUE(test::wait_until([&] { return !test::visible_dialog("group_form"); }));
  const auto one = reg_.sql("SELECT leader_name, sort_order FROM village_groups WHERE id = 1")[0];
  EXPECT_EQ(one["leader_name"], "张组长");
  EXPECT_EQ(as_int(one["sort_order"]), 0);
}

TEST_F(VillagerGroupsTest, DeleteIsRefusedWithTheLiveCountOnly) {
  ListPage* groups = shown("groups");
  ASSERT_NE(groups, nullptr);
  test::Boxes boxes;
  main_->run_list_action("delete_group_selected", *groups);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请先选择村民小组");
  ASSERT_TRUE(select_row(groups, "2"));
  main_->run_list_action("delete_group_selected", *groups);
  // Boxes add up over the whole test: the first is the hint about the missing selection, the
  // second the question and the third the refusal, hence the wait for 3.
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[1].title, "确认");
  EXPECT_EQ(boxes.seen[1].text, "删除村民小组「二组」？\n（仍有户籍户挂靠时不可删）");
  EXPECT_EQ(boxes.seen[2].title, "失败");
  // Three households point at group 2, but two of them are in the bin, so the message must say 1.
  EXPECT_EQ(boxes.seen[2].text, "仍有 1 户归属该组别，请先改挂其他组别或清空后再删");
  EXPECT_EQ(reg_.sql("SELECT id FROM village_groups").size(), 2u);
  // Group 1 has none: it goes, without a box.
  ASSERT_TRUE(select_row(groups, "1"));
  main_->run_list_action("delete_group_selected", *groups);
  // The fourth box is the question for group 1. The count staying at 4 after the row has gone
  // shows that success is silent.
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_TRUE(test::wait_until([&] { return groups->last_items().size() == 1; }));
  EXPECT_EQ(boxes.seen.size(), 4u);
  EXPECT_EQ(reg_.sql("SELECT id FROM village_groups").size(), 1u);
}

TEST_F(VillagerGroupsTest, AGroupOf250ShowsTheCountAndThe200Newest) {
  std::string values;
  // Builds one INSERT with 250 rows: ids 100 to 349, numbers N0 to N249, all in group 1. A comma
  // goes before each row but the first. The bracket is wrapped in std::string because two
  // character pointers cannot be added.
  for (int i = 0; i < 250; ++i)
    values += (i ? "," : "") + std::string("(") + std::to_string(100 + i) + ", 'N" + std::to_string(i) + "', '户主" +
              std::to_string(i) + "', 1)";
  reg_.sql("INSERT INTO households (id, household_no, head_name, group_id) VALUES " + values);
  ListPage* groups = shown("groups");
  ASSERT_NE(groups, nullptr);
  ASSERT_TRUE(select_row(groups, "1"));
  main_->run_list_action("open_group_households", *groups);
  QDialog* list = test::wait_dialog("group_households");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->windowTitle(), "一组 · 户籍户（250）");
  const auto lines = list->findChildren<QLabel*>("group_household_line");
  // The title gives the full 250 while only 200 lines are drawn. This check is fatal because
  // first() below needs a list that is not empty.
  ASSERT_EQ(lines.size(), 200);
  // Newest first means the highest id, 349, which carries number N249. No address was inserted, so
  // the line ends in the two separating blanks.
  EXPECT_EQ(lines.first()->text(), "#349  N249  户主249  ");
  // "一户一档" closes the list, then opens the dossier.
  list->findChildren<QPushButton*>("group_household_dossier").first()->click();
  EXPECT_TRUE(test::wait_until([&] { return !test::visible_dialog("group_households"); }));
  bool dossier = false;
  EXPECT_TRUE(test::wait_until([&] {
    // The button hands back no pointer, so the dossier is looked for by its title among the
    // visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      dossier = dossier || (w->isVisible() && w->windowTitle() == "一户一档");
    return dossier;
  }));

  // A group without households says so.
  ASSERT_TRUE(select_row(groups, "2"));
  // Household 1 was the group's only live one. The two in the bin still point at group 2 and must
  // not be counted, hence the 0 in the title.
  reg_.sql("UPDATE households SET group_id = NULL WHERE id = 1");
  main_->run_list_action("open_group_households", *groups);
  QDialog* empty = test::wait_dialog("group_households");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->windowTitle(), "二组 · 户籍户（0）");
  bool said = false;
  for (QLabel* l : empty->findChildren<QLabel*>()) said = said || l->text() == "暂无户籍户归属该村民小组";
  EXPECT_TRUE(said);
}

TEST_F(VillagerGroupsTest, SettingAGroupPresetsTheOptionsAndClears) {
  ListPage* households = shown("households");
  ASSERT_NE(households, nullptr);
  test::Boxes boxes;
  // Set up before the dialog so that no reload goes uncounted.
  QSignalSpy reloads(households, &ListPage::loaded);
  QDialog* dlg = set_household_group_dialog(*main_, 1, {{"head_name", "王建国"}, {"group_id", 2}});
  auto* save = dlg->findChild<QPushButton*>("household_group_save");
  auto* combo = dlg->findChild<QComboBox*>("household_group_choice");
  EXPECT_FALSE(combo->isEditable());
  // Three entries are the choice for no group plus the two seeded groups. Until the options arrive
  // there is only the first.
  ASSERT_TRUE(test::wait_until([&] { return combo->count() == 3; }));
  EXPECT_EQ(combo->currentText(), "2 · 二组");
  // On a combo box that is not editable, setCurrentText only picks an existing entry and does
  // nothing when none matches, so the options must be in first.
  combo->setCurrentText("未分组");
  save->click();
  ASSERT_TRUE(test::wait_until([&] { return !test::visible_dialog("set_household_group"); }));
  EXPECT_EQ(group_of(1), "");
  // The list's "设小组" on household 4 (no group) opens on "未分组"; choose group 1.
  ASSERT_TRUE(test::wait_until([&] { return reloads.count() >= 1; }));
  // Selected only after the reload above, which could otherwise replace the rows and drop the
  // selection.
  ASSERT_TRUE(select_row(households, "4"));
  main_->run_list_action("set_household_group_selected", *households);
  QDialog* second = test::wait_dialog("set_household_group");
  ASSERT_NE(second, nullptr);
  auto* save2 = second->findChild<QPushButton*>("household_group_save");
  auto* combo2 = second->findChild<QComboBox*>("household_group_choice");
  ASSERT_TRUE(test::wait_until([&] { return combo2->count() == 3; }));
  EXPECT_EQ(combo2->currentText(), "未分组");
  combo2->setCurrentText("1 · 一组");
  save2->click();
  ASSERT_TRUE(test::wait_until([&] { return !test::visible_dialog("set_household_group"); }));
  EXPECT_EQ(group_of(4), "1");
  EXPECT_TRUE(boxes.seen.empty());

  // A household whose group is gone opens on "未分组".
  QDialog* gone = set_household_group_dialog(*main_, 4, {{"group_id", 99}});
  auto* combo3 = gone->findChild<QComboBox*>("household_group_choice");
  ASSERT_TRUE(test::wait_until([&] { return combo3->count() == 3; }));
  // By now the database has household 4 in group 1, yet the dialog follows the record it was
  // handed, whose group 99 is not among the options.
  EXPECT_EQ(combo3->currentText(), "未分组");
  gone->close();
}

TEST_F(VillagerGroupsTest, TheDossiersButtonSavesAndOpensANewDossier) {
  // Counts the visible dossier windows. The first one stays open after the save, so the count has
  // to go from 1 to 2.
  auto dossiers = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "一户一档") ++n;
    return n;
  };
  QDialog* dossier = open_dossier(*main_, 1);
  // The dossier fills itself after it opens, so its buttons are searched only once the "filled"
  // property is set.
  ASSERT_TRUE(test::wait_until([&] { return dossier->property("filled").toBool(); }));
  QPushButton* set = nullptr;
  for (QPushButton* b : dossier->findChildren<QPushButton*>())
    if (b->text() == "设小组") set = b;
  ASSERT_NE(set, nullptr);
  set->click();
  QDialog* dlg = test::wait_dialog("set_household_group");
  ASSERT_NE(dlg, nullptr);
  auto* save = dlg->findChild<QPushButton*>("household_group_save");
  ASSERT_TRUE(test::wait_until([&] { return dlg->findChild<QComboBox*>("household_group_choice")->count() == 3; }));
  EXPECT_EQ(dlg->findChild<QComboBox*>("household_group_choice")->currentText(), "2 · 二组");
  dlg->findChild<QComboBox*>("household_group_choice")->setCurrentText("1 · 一组");
  save->click();
  EXPECT_TRUE(test::wait_until([&] { return dossiers() == 2; }));
  EXPECT_EQ(group_of(1), "1");
}

// Holds GET /api/groups/options back until released; forwards the rest.
class HeldOptions {
 private:
  // Declared before the server, so they outlive its handler threads.
  std::string upstream_;
  // Guards asked_ and released_, which the test thread shares with the server's handler threads.
  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false, released_ = false;

 public:
  // Takes the real server's address. The handlers keep a pointer to this object, which cannot be
  // moved because of its mutex, and they are registered before the stub starts.
  explicit HeldOptions(std::string upstream) : upstream_(std::move(upstream)) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/api/groups/options") {
        std::unique_lock<std::mutex> lock(mu_);
        asked_ = true;
        // Waiting gives up the mutex, so asked() and release() can get in meanwhile. The condition
        // also covers a stray wake-up and a release that came before the request.
        cv_.wait(lock, [this] { return released_; });
      }
      test::forward_request(upstream_, req, res);
    };
    stub.http.Get(".*", forward);
    stub.http.Put(".*", forward);
    stub.start();
  }
  // Lets a handler that is still waiting finish before the members are destroyed, also when a test
  // ends early.
  ~HeldOptions() { release(); }
  bool asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  void release() {
    {
      // The flag changes under the mutex, so a handler that has just checked it and is about to
      // sleep cannot miss the notification.
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  test::StubServer stub;
};

TEST_F(VillagerGroupsTest, ASaveBeforeTheOptionsArriveSavesNoGroup) {
  const std::string real = api().base();
  HeldOptions held(real);
  // The address belongs to the client's shared API object, so it is kept in `real` and put back at
  // the end.
  api().set_base(held.stub.url());
  test::Boxes boxes;
  QDialog* dlg = set_household_group_dialog(*main_, 1, {{"head_name", "王建国"}, {"group_id", 2}});
  // Only when the request has reached the stub is it certain that the options were asked for and
  // not yet answered.
  ASSERT_TRUE(test::wait_until([&] { return held.asked(); }));
  auto* combo = dlg->findChild<QComboBox*>("household_group_choice");
  EXPECT_EQ(combo->count(), 1);
  EXPECT_EQ(combo->currentText(), "未分组");
  // The save gets through while the options request still hangs. Household 1 came in with group 2,
  // but the only entry is the one for no group, so the save clears it.
  dlg->findChild<QPushButton*>("household_group_save")->click();
  EXPECT_TRUE(test::wait_until([&] { return !test::visible_dialog("set_household_group"); }));
  EXPECT_EQ(group_of(1), "");
  held.release();
  api().set_base(real);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(VillagerGroupsTest, AFailedOptionsLoadLeavesNoGroupToSave) {
  test::Boxes boxes;
  const std::string real = api().base();
  // Nothing is expected to listen on a port just found free, so the options request fails.
  api().set_base("http://127.0.0.1:" + std::to_string(test::free_port()));
  QDialog* dlg = set_household_group_dialog(*main_, 1, {{"group_id", 2}});
  ASSERT_TRUE(boxes.wait_for(1));
  // Put back before the save, so that only the loading of the options fails.
  api().set_base(real);
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(dlg->findChild<QComboBox*>("household_group_choice")->count(), 1);
  // The failed load by itself changes nothing: the household is still in group 2 until the save
  // below.
  EXPECT_EQ(group_of(1), "2");
  // 保存 still works, with the one choice there is.
  auto* save = dlg->findChild<QPushButton*>("household_group_save");
  EXPECT_TRUE(save->isEnabled());
  save->click();
  EXPECT_TRUE(test::wait_until([&] { return !test::visible_dialog("set_household_group"); }));
  EXPECT_EQ(group_of(1), "");
}

}  // namespace
}  // namespace helin::client
