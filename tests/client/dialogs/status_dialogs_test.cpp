// The status dialogs against the real server on a seeded register: the
// residents list's death registration and batches (gap rows counted out),
// undoing a death from a dossier card, the households list's flags and land
// area (from the list, and from a dossier, which stays open), the checks
// made before any request, and the register's rows after each.
#include "client/dialogs/status_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client/app/style.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Drives the status dialogs through the buttons a user would press and compares message boxes,
// labels and stored rows with a fixed seed. SetUp seeds the register, signs in as staff and then
// builds the main page. A typical test goes through open(), select() and click() to reach a
// dialog, confirms it, and reads the result back with resident() or SQL. Boxes are checked by
// index in order of appearance, so an added or dropped message shifts the expectations after it.
// TearDown closes the dialogs before the page and the server are destroyed.
class StatusDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name, land_area, is_vacant, is_separated, actual_address) "
             "VALUES (1, 'H001', '王建国', 2.5, 1, 0, '长沙市'), (2, 'H002', '李秀英', 0, 0, 0, '')");
    // Name, relation and household id. The row's position gives the resident id, so index 3
    // becomes resident 4, 李秀英, in household 2. The tests pick people by these ids, so a new row
    // belongs at the end, and the loop bound and resident 6 below must follow.
    const char* people[][3] = {{"王建国", "户主", "1"}, {"王小明", "子", "1"}, {"王小红", "女", "1"},
                               {"李秀英", "户主", "2"}, {"张强", "夫", "2"}};
    for (int r = 0; r < 5; ++r)
      reg_.sql("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (%s, %s, %s, %s, '在世')",
               {r + 1, std::stoi(people[r][2]), people[r][0], people[r][1]});
    // Resident 6 is already deceased: no current household, but household 1 as the last one, which
    // is where the undo test expects him to return.
    reg_.sql("INSERT INTO residents (id, household_id, name, relation, life_status, death_date, last_household_id) "
             "VALUES (6, NULL, '王老汉', '父', '去世', '2023-01-02', 1)");
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->resize(1280, 780);
  }
  void TearDown() override {
    test::close_dialogs();
  }

  // Returns null when the page does not exist or no items arrive in time, so callers assert on the
  // result before using it. The wait is needed because the rows are loaded from the server after
  // the page is shown.
  ListPage* open(const char* kind) {
    main_->show_kind(kind);
    ListPage* page = main_->list_page(kind);
    if (!page || !test::wait_until([&] { return page->last_items().size() > 0; })) return nullptr;
    return page;
  }
  // Sets the state of every top-level row from pick, so a pick that returns false throughout
  // leaves nothing selected. The id is read from column 0's UserRole data; gap rows have one too,
  // starting with "__gap__".
  static void select(ListPage* page, const std::function<bool(const QString& id)>& pick) {
    QTreeWidget* tree = page->tree();
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      tree->topLevelItem(i)->setSelected(pick(tree->topLevelItem(i)->data(0, Qt::UserRole).toString()));
  }
  // isVisibleTo(w) asks whether the button would show if w were shown. That skips buttons on
  // hidden panels and still works here, where SetUp does not call show() on the main page. A
  // missing button is recorded as a failure, but the calling test continues.
  static void click(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text() == text && b->isVisibleTo(w)) return b->click();
    FAIL() << "no button " << text.toStdString();
  }
  static void confirm(QDialog* d, const QString& text) { click(d, text); }
  // at(0) requires that the id exists; the tests ask for seeded residents.
  Json resident(int id) {
    return reg_.sql("SELECT household_id, relation, life_status, last_household_id FROM residents WHERE id = %s",
                    {id})
        .at(0);
  }
  // Counts the whole table, so a test compares it with 0 or with a count taken beforehand.
  std::int64_t change_rows() { return as_int(reg_.sql("SELECT COUNT(*) AS n FROM change_logs").at(0)["n"]); }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(StatusDialogs, GapRowsAreNoResidents) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  select(page, [](const QString&) { return false; });
  click(page, "去世登记");
  // With gap rows alone selected, the single registration gives its own hint, while the two batch
  // buttons answer as if nobody were selected.
  select(page, [](const QString& id) { return id.startsWith("__gap__"); });
  // Without this check, a list with no gap rows would turn the next clicks into a repeat of the
  // empty selection.
  ASSERT_GT(page->tree()->selectedItems().size(), 0);
  click(page, "去世登记");
  click(page, "批量迁入迁出");
  click(page, "批量去世");
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[0].text, "请先选中一名居民");
  EXPECT_EQ(boxes.seen[1].title, "提示");
  EXPECT_EQ(boxes.seen[1].text, "请选中居民行（空行分隔行为分组用）");
  EXPECT_EQ(boxes.seen[2].text, "请先多选居民（Ctrl/Shift）");
  EXPECT_EQ(boxes.seen[3].text, "请先多选居民（Ctrl/Shift）");
  EXPECT_EQ(test::visible_dialog("decease_resident_dialog"), nullptr);
  EXPECT_EQ(test::visible_dialog("batch_move_dialog"), nullptr);
  EXPECT_EQ(change_rows(), 0);
}

TEST_F(StatusDialogs, AResidentListedAsDeceasedIsStoppedBeforeTheDialog) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->set_filter("life_status", "全部"));
  page->load();
  // Five living residents plus the deceased one make 6. Waiting for any items would pass at once
  // on the rows that open() already loaded.
  ASSERT_TRUE(test::wait_until([&] { return page->last_items().size() == 6; }));
  select(page, [](const QString& id) { return id == "6"; });
  test::Boxes boxes;
  click(page, "去世登记");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "该居民已登记去世，可在「去世」筛选中查看");
  EXPECT_EQ(test::visible_dialog("decease_resident_dialog"), nullptr);
}

TEST_F(StatusDialogs, DeceaseAsksThenShowsTheServersMessageAndReloads) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  select(page, [](const QString& id) { return id == "1"; });
  click(page, "去世登记");
  QDialog* d = test::wait_dialog("decease_resident_dialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("decease_who")->text(), "居民：#1 王建国");
  auto* date = d->findChild<QLineEdit*>("death_date");
  EXPECT_EQ(date->text(), QDate::currentDate().toString("yyyy-MM-dd"));

  test::Boxes boxes;
  // A blank date is refused at once: box 0 is the failure, and the confirmation question first
  // appears as box 1 on the next try.
  date->clear();
  confirm(d, "确认登记");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "请填写去世日期");

  date->setText("2024-05-01");
  // The spaces around the cause are there to be trimmed; the stored value is compared without them
  // below.
  test::type_into(d, "death_cause", " 病故 ");
  // Connected before the confirm click so that the reload following the registration cannot be
  // missed.
  bool reloaded = false;
  QObject::connect(page, &ListPage::loaded, [&] { reloaded = true; });
  confirm(d, "确认登记");
  // The accepted try adds two boxes, the question at index 1 and the result at index 2. Resident 1
  // is the head of household 1, hence the reminder in the result to update the head's name.
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[1].title, "确认");
  EXPECT_EQ(boxes.seen[1].text, "确认登记 #1 王建国 去世？\n\n登记后将移出户籍户，进入已故人员库。");
  EXPECT_EQ(boxes.seen[2].title, "完成");
  EXPECT_EQ(boxes.seen[2].text, "已登记去世，并移出户籍户，进入已故人员库；该人为原户主，请及时更新户籍户户主姓名");
  EXPECT_TRUE(test::wait_until([&] { return reloaded; }));
  EXPECT_EQ(resident(1)["life_status"], "去世");
  // The former household is kept on the resident's row; the undo test relies on the same column.
  EXPECT_EQ(resident(1)["last_household_id"], 1);
  EXPECT_EQ(reg_.sql("SELECT death_cause FROM residents WHERE id = 1").at(0)["death_cause"], "病故");

  // One that became deceased since the list was loaded: the server's refusal, the dialog stays.
  QDialog* again = decease_resident_dialog(*main_, 6, "王老汉");
  // The date is preset, so the dialog's own check passes. Box 3 is the question and box 4 the
  // refusal, which is why the wait is for 5.
  confirm(again, "确认登记");
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[4].title, "失败");
  EXPECT_EQ(boxes.seen[4].text, "该居民已登记去世");
  EXPECT_TRUE(again->isVisible());
}

TEST_F(StatusDialogs, UndoFromADossierCardOpensTheDossierAnew) {
  // Taken as a baseline so that the +2 at the end counts just the rows written by the undo.
  const std::int64_t before = change_rows();
  QDialog* dossier = nullptr;
  ASSERT_TRUE(main_->open_dossier(1));
  // The window can be visible before its content is there, so the search also requires the
  // "filled" property before it takes the pointer.
  ASSERT_TRUE(test::wait_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->property("dossier_hid").toLongLong() == 1 && w->property("filled").toBool())
        dossier = qobject_cast<QDialog*>(w);
    return dossier != nullptr;
  }));
  QWidget* grid = dossier->findChild<QWidget*>("deceased_grid");
  ASSERT_NE(grid, nullptr);
  // The cards are waited for separately, since the grid may exist before the button is in it.
  ASSERT_TRUE(test::wait_until([&] {
    for (QPushButton* b : grid->findChildren<QPushButton*>())
      if (b->text() == "撤销去世") return true;
    return false;
  }));
  test::Boxes boxes;
  click(grid, "撤销去世");
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].text, "确认撤销居民 #6 的去世登记？\n将恢复在世，并尽量迁回原户籍户。");
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[1].text, "撤销去世登记；已恢复至户籍户#1");
  // Looks for exactly one visible dossier of household 1 besides the first. The first is left out
  // by comparing pointers, and whether it stays open is not checked here.
  EXPECT_TRUE(test::wait_until([&] {
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != dossier && w->property("dossier_hid").toLongLong() == 1) ++open;
    return open == 1;
  }));
  // Household 1 comes from the seeded last_household_id of resident 6.
  EXPECT_EQ(resident(6)["household_id"], 1);
  EXPECT_EQ(resident(6)["life_status"], "在世");
  EXPECT_EQ(change_rows(), before + 2);
}

TEST_F(StatusDialogs, FlagsArePresetFromTheListAndSaved) {
  ListPage* page = open("households");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  select(page, [](const QString&) { return false; });
  click(page, "空挂/分离");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请先选中户籍户");

  select(page, [](const QString& id) { return id == "1"; });
  click(page, "空挂/分离");
  QDialog* d = test::wait_dialog("edit_household_flags_dialog");
  ASSERT_NE(d, nullptr);
  auto* vacant = d->findChild<QCheckBox*>("is_vacant");
  auto* separated = d->findChild<QCheckBox*>("is_separated");
  // The seed has is_vacant 1 and is_separated 0. Both are flipped below, so a save that lost or
  // swapped either flag would show in the row.
  EXPECT_TRUE(vacant->isChecked());
  EXPECT_FALSE(separated->isChecked());
  EXPECT_EQ(d->findChild<QLineEdit*>("actual_address")->text(), "长沙市");
  vacant->setChecked(false);
  separated->setChecked(true);
  test::type_into(d, "actual_address", " 广州市天河区 ");
  confirm(d, "保存");
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[1].text, "已保存标记");
  Json row = reg_.sql("SELECT is_vacant, is_separated, actual_address FROM households WHERE id = 1").at(0);
  EXPECT_EQ(as_int(row["is_vacant"]), 0);
  EXPECT_EQ(as_int(row["is_separated"]), 1);
  EXPECT_EQ(row["actual_address"], "广州市天河区");
}

TEST_F(StatusDialogs, LandIsPresetInShortFormAndCheckedBeforeAnyRequest) {
  ListPage* page = open("households");
  ASSERT_NE(page, nullptr);
  select(page, [](const QString& id) { return id == "1"; });
  click(page, "户主耕地");
  QDialog* d = test::wait_dialog("edit_household_land_dialog");
  ASSERT_NE(d, nullptr);
  auto* land = d->findChild<QLineEdit*>("land_area");
  EXPECT_EQ(land->text(), "2.5");
  EXPECT_EQ(d->findChild<QLabel*>("land_owner")->text(), "户主：王建国　户号：H001");

  test::Boxes boxes;
  // The three bad entries must leave this count unchanged.
  const std::int64_t before = change_rows();
  land->setText("-1");
  confirm(d, "保存");
  land->setText("abc");
  confirm(d, "保存");
  // Common number parsers accept "nan", and it is not less than zero either, so a check for
  // negatives alone would let it through. It must get the same message as "abc".
  land->setText("nan");
  confirm(d, "保存");
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[0].text, "面积不能为负");
  EXPECT_EQ(boxes.seen[1].text, "户主耕地面积须为数字");
  EXPECT_EQ(boxes.seen[2].text, "户主耕地面积须为数字");
  EXPECT_EQ(change_rows(), before);
  EXPECT_TRUE(d->isVisible());

  // Blank text is a valid entry and is saved as 0, replacing the seeded 2.5.
  land->setText("  ");
  confirm(d, "保存");
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title, "完成");
  EXPECT_EQ(boxes.seen[3].text, "已保存户主耕地面积");
  EXPECT_DOUBLE_EQ(as_double(reg_.sql("SELECT land_area FROM households WHERE id = 1").at(0)["land_area"]), 0.0);
}

// From the dossier, both household dialogs save, open a fresh dossier that
// shows the change, and leave the dossier they came from open.
TEST_F(StatusDialogs, TheDossiersFlagsAndLandSavesKeepItOpenAndOpenAFreshOne) {
  // One round of the loop: the button to press in the dossier, the dialog it opens and the change
  // to make there.
  struct Case {
    const char* button;
    const char* dialog;
    std::function<void(QDialog*)> fill;
    const char* shown;  // a line of the fresh dossier that holds the saved value
  };
  // 7.5 differs from the seeded 2.5, so finding it in the fresh dossier proves that the saved
  // value was loaded.
  const std::vector<Case> cases = {
      {"空挂/分离", "edit_household_flags_dialog",
       [](QDialog* d) { d->findChild<QCheckBox*>("is_separated")->setChecked(true); }, "人户分离"},
      {"户主耕地", "edit_household_land_dialog", [](QDialog* d) { test::type_into(d, "land_area", "7.5"); },
       "户主耕地：7.5 亩"},
  };
  // Rebuilt at each call from the visible, filled dossiers of household 1, so its size tells how
  // many are open at that moment.
  auto dossiers = [] {
    std::vector<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w);
          d && d->isVisible() && d->property("dossier_hid").toLongLong() == 1 && d->property("filled").toBool())
        out.push_back(d);
    return out;
  };
  auto shows = [](QDialog* d, const char* text) {
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->text().contains(QString::fromUtf8(text))) return true;
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(main_->open_dossier(1));
    // Exactly one is expected because the previous round closed its dossiers; that makes element 0
    // the origin.
    ASSERT_TRUE(test::wait_until([&] { return dossiers().size() == 1; }));
    QDialog* origin = dossiers()[0];
    QPushButton* button = nullptr;
    for (QPushButton* b : origin->findChildren<QPushButton*>())
      if (b->text() == c.button) button = b;
    ASSERT_NE(button, nullptr);
    // Created anew in each round, so the indexes start again at 0.
    test::Boxes boxes;
    button->click();
    QDialog* d = test::wait_dialog(c.dialog);
    ASSERT_NE(d, nullptr);
    c.fill(d);
    confirm(d, "保存");
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].title, "完成");
    // Two means the origin plus the fresh one. Had the save closed the origin, the count would
    // stay at 1 and the wait would fail.
    ASSERT_TRUE(test::wait_until([&] { return dossiers().size() == 2; }));
    EXPECT_TRUE(origin->isVisible());
    for (QDialog* fresh : dossiers())
      if (fresh != origin) EXPECT_TRUE(shows(fresh, c.shown));
    for (QDialog* open : dossiers()) open->close();
  }
}

TEST_F(StatusDialogs, BatchMoveWithABlankTargetMovesOutKeepingRelations) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  // Residents 2 and 3 belong to household 1 and resident 5 to household 2. The gap rows are
  // selected on purpose and must be left out of the count, giving 3.
  select(page, [](const QString& id) { return id == "2" || id == "3" || id == "5" || id.startsWith("__gap__"); });
  click(page, "批量迁入迁出");
  QDialog* d = test::wait_dialog("batch_move_dialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("batch_count")->text(), "已选 3 人");
  auto* relation = d->findChild<QComboBox*>("relation");
  // A blank relation means that each person keeps their own, as the checks on 子 and 夫 at the end
  // confirm.
  EXPECT_EQ(relation->currentText(), "");
  EXPECT_EQ(relation->count(), 55);

  test::Boxes boxes;
  test::type_into(d, "household_id", "abc");
  confirm(d, "确认");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "户籍户ID须为整数");
  EXPECT_EQ(change_rows(), 0);

  // A blank target turns the batch into a move out: the question says 迁出 and the three household
  // ids become null.
  test::type_into(d, "household_id", "");
  confirm(d, "确认");
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[1].text, "确认批量迁出 3 人？");
  EXPECT_EQ(boxes.seen[2].title, "完成");
  EXPECT_EQ(boxes.seen[2].text, "成功 3，失败 0");
  for (int id : {2, 3, 5}) EXPECT_TRUE(resident(id)["household_id"].is_null()) << id;
  EXPECT_EQ(resident(2)["relation"], "子");
  EXPECT_EQ(resident(5)["relation"], "夫");
  // Resident 1 shares household 1 with two of the movers but was not selected, so he must stay.
  EXPECT_EQ(resident(1)["household_id"], 1);
}

TEST_F(StatusDialogs, BatchDeceaseNamesTheFormerHeads) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  // Residents 1 and 4 are heads and resident 5 is not, so three registrations lead to two names in
  // the summary.
  select(page, [](const QString& id) { return id == "1" || id == "4" || id == "5"; });
  click(page, "批量去世");
  QDialog* d = test::wait_dialog("batch_decease_dialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("batch_count")->text(), "已选 3 人\n登记后将移出户籍户，进入已故库");
  test::Boxes boxes;
  confirm(d, "确认登记");
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].text, "确认批量登记 3 人去世？");
  EXPECT_EQ(boxes.seen[1].text, "成功 3，失败 0\n原户主：王建国(户#1)、李秀英(户#2)\n请及时做户主变更");
  for (int id : {1, 4, 5}) EXPECT_EQ(resident(id)["life_status"], "去世") << id;
  // The registration leaves the household's head_name as it was, so the summary asks for the
  // change to be made by hand.
  EXPECT_EQ(reg_.sql("SELECT head_name FROM households WHERE id = 2").at(0)["head_name"], "李秀英");
}

TEST(BatchSummary, ListsTheFirstEightErrorsAndHeads) {
  Record errors = Record::array(), heads = Record::array();
  // Ten of each, two over the limit of eight. Errors get ids 101 to 110, heads the names 户主1 to
  // 户主10.
  for (int i = 1; i <= 10; ++i) {
    errors.push_back({{"id", 100 + i}, {"error", "不存在"}});
    heads.push_back({{"id", i}, {"name", "户主" + std::to_string(i)}, {"household_id", i}});
  }
  const QString text = batch_summary_text({{"success", 10}, {"failed", 10}, {"errors", errors}, {"warn_heads", heads}}, true);
  const QStringList lines = text.split('\n');
  // One line of totals, one of heads, one reminder and eight errors make 11.
  ASSERT_EQ(lines.size(), 11);
  EXPECT_EQ(lines[0], "成功 10，失败 10");
  // Seven separators stand between eight names, so the ninth and tenth heads are dropped.
  EXPECT_EQ(lines[1].count("、"), 7);
  EXPECT_TRUE(lines[1].endsWith("户主8(户#8)"));
  EXPECT_EQ(lines[2], "请及时做户主变更");
  EXPECT_EQ(lines[3], "#101 不存在");
  EXPECT_EQ(lines[10], "#108 不存在");
  // Missing counts read as 0, and without errors or heads just the totals line is left.
  EXPECT_EQ(batch_summary_text(Record::object(), false), "成功 0，失败 0");
}

TEST(LandEntry, ShortestFormOrTheTextAsItCame) {
  EXPECT_EQ(land_entry_text(2.5), "2.5");
  EXPECT_EQ(land_entry_text(3.0), "3");
  EXPECT_EQ(land_entry_text(0.75), "0.75");
  // Six significant digits are kept, so the ninth-digit detail is rounded away: 1.23456789 becomes
  // 1.23457.
  EXPECT_EQ(land_entry_text(1.23456789), "1.23457");
  // Text that reads as a number is shortened like one, other text comes back unchanged, and null
  // gives an empty entry.
  EXPECT_EQ(land_entry_text("2.50"), "2.5");
  EXPECT_EQ(land_entry_text("约三亩"), "约三亩");
  EXPECT_EQ(land_entry_text(Record()), "");
}

}  // namespace
}  // namespace helin::client
