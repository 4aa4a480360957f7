// The farm-subsidy page against the real server on a seeded farm register
// (two villages; groups 1, 2 and 10; unplanted, one-row and three-row
// plots): the lines of a load and the filter boxes, the writer-only
// controls, the row editor and the row actions, the fills, the clear, the
// overview windows, the import's refusal and the export's file.
#include "client/pages/farm_subsidy_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

// Each test gets a fresh fixture: SetUp seeds the register through the server's own database,
// open() signs in with a role and builds a main page on it, and the helpers then drive the page's
// widgets and read back either the table lines or the stored rows. The page works asynchronously,
// so a test triggers an action and then waits for a signal count, a message box or a window before
// it checks anything.
class FarmPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sign_in("admin");
    // The farm tables are made by the first farm request.
    api().get("/api/farm/filters");
    // Group 1 of 青山村 carries most tests: plot 1 is fully split (9 = 3 + 3 + 3), plot 2 is partly
    // planted (3 of 6) and plot 3 has no planting at all. Sorted into lines, these give indexes 0
    // to 2, 3 and 4, which the tests use directly; a new plot in this group would shift them and
    // change the totals.
    plot(1, "青山村", "1", "张三", "9");
    plot(2, "青山村", "1", "李四", "6");
    plot(3, "青山村", "1", "王五", "4");
    plot(4, "青山村", "2", "孙八", "2");
    plot(5, "青山村", "10", "周九", "5");
    plot(6, "白石村", "3", "吴十", "1");
    row(11, 1, "张三", "3", "3");
    row(12, 1, "赵六", "3", "0");
    row(13, 1, "钱七", "3", "0");
    row(21, 2, "周大户", "3", "0");
    row(41, 4, "周大户", "2", "2");
  }
  // Ids are given explicitly so that tests can name a row later, as in the key "p1_12" or a query
  // for id 21. The ID number is stored empty, and the one test that needs one sets it itself.
  void plot(int id, const char* village, const char* group, const char* household, const char* land) {
    reg_.sql("INSERT INTO farm_plots (id, village, group_name, household, id_card, land_area) VALUES (%s, %s, %s, %s, '', %s)",
             {id, village, group, household, land});
  }
  // Only the early rice area is seeded; the other crop columns are left to the table's defaults,
  // which the page shows as 0.
  void row(int id, int plot_id, const char* planter, const char* area, const char* early) {
    reg_.sql("INSERT INTO farm_plantings (id, plot_id, planter_name, area, early_rice) VALUES (%s, %s, %s, %s, %s)",
             {id, plot_id, planter, area, early});
  }

  // The page of a main page for `role`, after its first load.
  FarmSubsidyPage* open(const std::string& role) {
    // The role is used twice: the server session decides what requests may do, and the user handed
    // to the main page decides which controls are built. Both must agree, and the sign-in replaces
    // the admin session left by SetUp.
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("farm_subsidy");
    auto* page = dynamic_cast<FarmSubsidyPage*>(main_->page("farm_subsidy"));
    if (!page) return nullptr;
    // A spy counts only what is emitted after it is made, so both are attached straight after the
    // page is shown, before the waiting below lets its first load finish. Any step that fails
    // returns null, which callers must assert on before using the page.
    loads_ = std::make_unique<QSignalSpy>(page, &FarmSubsidyPage::loaded);
    done_ = std::make_unique<QSignalSpy>(page, &FarmSubsidyPage::action_done);
    if (!wait_loads(1)) return nullptr;
    return page;
  }
  // Here n is the total since the page was opened, not the number of further loads. The first load
  // is already counted, so a test reads the count before an action and waits for that count plus
  // one.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  // Like wait_loads, this takes a running total, and a failed action counts as well as a
  // successful one.
  bool wait_done(int n) {
    return test::wait_until([&] { return done_->count() >= n; });
  }
  // Presses 查询 and waits for its load.
  bool query(FarmSubsidyPage* page) {
    // The count is taken before the click; taken afterwards, it could already include the new load
    // and the wait would run out.
    const int n = loads_->count();
    page->findChild<QPushButton*>("farm_query")->click();
    return wait_loads(n + 1);
  }
  // Reads all 13 columns as shown. The index must exist, because topLevelItem gives null past the
  // end, so tests assert the line count first.
  static QStringList line(FarmSubsidyPage* page, int i) {
    QStringList cells;
    for (int c = 0; c < 13; ++c) cells << page->tree_farm_subsidy()->topLevelItem(i)->text(c);
    return cells;
  }
  // Clearing first leaves exactly one row selected whatever the tree's selection mode, since the
  // row actions work on the selection.
  static void select(FarmSubsidyPage* page, int i) {
    page->tree_farm_subsidy()->clearSelection();
    page->tree_farm_subsidy()->topLevelItem(i)->setSelected(true);
  }
  static QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
  // Finds a visible top-level window by its "dialog" property or by its object name. Hidden
  // windows are skipped, so a dialog that has been closed but not yet destroyed is not mistaken
  // for a new one.
  static QWidget* window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (w->property("dialog") == name || w->objectName() == name)) return w;
    return nullptr;
  }
  // Windows appear some time after the call that asks for them. The result is null if none shows
  // up before the wait runs out.
  QWidget* wait_window(const char* name) {
    QWidget* w = nullptr;
    test::wait_until([&] { return (w = window(name)) != nullptr; });
    return w;
  }
  // Names come in id order, which is the order the rows were made, so a test can compare the whole
  // list and see additions, renames and deletions at once.
  std::vector<std::string> planters(int plot_id) {
    std::vector<std::string> out;
    for (const Json& r : reg_.sql("SELECT planter_name FROM farm_plantings WHERE plot_id = %s ORDER BY id", {plot_id}))
      out.push_back(r["planter_name"].get<std::string>());
    return out;
  }
  // The table name is joined into the text because a placeholder can stand only for a value, not
  // for an identifier. Callers pass fixed names.
  std::int64_t count(const char* table) {
    return reg_.sql(std::string("SELECT COUNT(*) AS n FROM ") + table).at(0)["n"].get<std::int64_t>();
  }

  // The order of these members matters: they are destroyed in reverse, so the spies go first, then
  // the main page with its widgets, and the server last, after nothing in the page can call it any
  // more.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_, done_;
};

// Shown areas are rounded to six decimals and lose trailing zeros, so 1/3 gives 0.333333 and
// "4.000000" gives 4; empty, non-numeric and vanishingly small values give 0. Typed input is
// stricter: blank counts as 0, but forms a general number parser would accept, such as 1e3, inf or
// nan, are refused.
TEST(FarmFormat, AreasAndTypedNumbers) {
  const std::pair<Record, QString> cases[] = {{2.5, "2.5"},         {1.0 / 3, "0.333333"}, {Record(), "0"},
                                              {"", "0"},            {"abc", "0"},          {1e-13, "0"},
                                              {"4.000000", "4"},    {10, "10"},            {-1.25, "-1.25"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(_farm_fmt(value), text) << value.dump();
  EXPECT_EQ(farm_typed_number(""), 0.0);
  EXPECT_EQ(farm_typed_number(" 1.5 "), 1.5);
  EXPECT_EQ(farm_typed_number(".5"), 0.5);
  for (const char* bad : {"x", "inf", "nan", "1e3", "1,5", "--1"}) EXPECT_FALSE(farm_typed_number(bad)) << bad;
}

TEST_F(FarmPage, FirstEntryListsGroupOneWithSplitAndUnplantedLines) {
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "种田补贴助手");
  EXPECT_EQ(items(page->village_box()), (QStringList{"全部村", "白石村", "青山村"}));
  EXPECT_EQ(page->village_box()->currentText(), "全部村");
  // Groups are ordered by number: as plain text, "10" would come before "2". With all villages
  // chosen the list also holds group 3, which exists only in 白石村.
  EXPECT_EQ(items(page->group_box()), (QStringList{"1", "2", "3", "10"}));
  EXPECT_EQ(page->group_box()->currentText(), "1");
  // Households and land are counted per plot, not per line: five lines are shown, but there are 3
  // plots with 9 + 6 + 4 = 19.
  EXPECT_EQ(page->summary_label()->text(),
            "1 · 3 户 · 耕地 19 亩　｜　双击编辑；+拆分耕地；表头全种按组一键填稻作");
  ASSERT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 5);
  // Column 5 is the line's own area, not the plot's total of 9, while column 6 is what the whole
  // plot has left: 9 - 9 = 0 here, 6 - 3 = 3 for plot 2 and 4 - 0 = 4 for the unplanted plot 3.
  // Later lines of a split plot carry ditto marks and a dash, so the plot's figures are not read
  // twice.
  EXPECT_EQ(line(page, 0), (QStringList{"1", "1", "张三", "", "9", "3", "0", "张三", "3", "3", "0", "0", "0"}));
  EXPECT_EQ(line(page, 1), (QStringList{"", "〃", "张三 拆", "〃", "〃", "3", "—", "赵六", "3", "0", "0", "0", "0"}));
  EXPECT_EQ(line(page, 2).at(7), "钱七");
  EXPECT_EQ(line(page, 3), (QStringList{"2", "1", "李四", "", "6", "3", "3", "周大户", "3", "0", "0", "0", "0"}));
  EXPECT_EQ(line(page, 4), (QStringList{"3", "1", "王五", "", "4", "0", "4", "", "", "0", "0", "0", "0"}));
  const auto& meta = page->_farm_row_meta();
  // A planted line is keyed by plot and planting, an unplanted one by plot alone. The missing
  // planting id is what tells the row actions that there is no stored row yet.
  ASSERT_EQ(meta.count("p1_12"), 1u);
  EXPECT_TRUE(meta.at("p1_12").multi);
  EXPECT_EQ(meta.at("p1_12").planting_id, 12);
  ASSERT_EQ(meta.count("p3"), 1u);
  EXPECT_FALSE(meta.at("p3").planting_id);
  EXPECT_EQ(meta.at("p3").land, 4);

  // Another village with the old group still shown: empty, then its own group.
  page->village_box()->setCurrentText("白石村");
  ASSERT_TRUE(query(page));
  // The query still went out with group 1, which 白石村 does not have. Its reply refills the group
  // box and moves it to 3, so only the second query finds the plot.
  EXPECT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 0);
  EXPECT_EQ(items(page->group_box()), (QStringList{"3"}));
  EXPECT_EQ(page->group_box()->currentText(), "3");
  ASSERT_TRUE(query(page));
  ASSERT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 1);
  EXPECT_EQ(line(page, 0).at(2), "吴十");

  // A search without a group reaches every group.
  page->village_box()->setCurrentText("全部村");
  page->group_box()->setCurrentIndex(-1);
  // The spaces are trimmed, and the word matches planters as well as households: 周大户 plants on the
  // plots of 李四 and 孙八, whose land adds up to 6 + 2 = 8.
  page->search_entry()->setText(" 大户 ");
  ASSERT_TRUE(query(page));
  ASSERT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 2);
  EXPECT_EQ(line(page, 0).at(2), "李四");
  EXPECT_EQ(line(page, 1).at(2), "孙八");
  EXPECT_TRUE(page->summary_label()->text().startsWith("当前 · 2 户 · 耕地 8 亩"));
}

TEST_F(FarmPage, ButtonLabelsAndHeadingsFitAtTheDefaultSize) {
  test::use_program_look();  // the sheet's padding around the headings
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  main_->show();
  // Loaded (open() waited for it), and laid out at the shown size.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QPushButton* b : page->findChildren<QPushButton*>())
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width() - 16) << b->text().toStdString();
  QHeaderView* header = page->tree_farm_subsidy()->header();
  for (int i = 0; i < header->count(); ++i) {
    const QString text = page->tree_farm_subsidy()->headerItem()->text(i);
    EXPECT_LE(QFontMetrics(header->font()).horizontalAdvance(text) + 20, header->sectionSize(i)) << text.toStdString();
  }
}

// The ID-number column as the other tables have it: an 18-character number
// shows whole at the table's font, whatever that font's digits measure (here
// a larger one than the default), not in a column of a fixed 140 px.
TEST_F(FarmPage, TheIdNumberColumnHoldsEighteenCharactersAtTheTablesFont) {
  test::use_program_look();
  // Set before the page opens, so the first load brings it. Plot 1 is the first line.
  reg_.sql("UPDATE farm_plots SET id_card = '43010219900101888X' WHERE id = 1");
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  QTreeWidget* tree = page->tree_farm_subsidy();
  QFont larger = tree->font();
  larger.setPixelSize(20);
  tree->setFont(larger);
  main_->show();
  main_->resize(1300, 800);  // a new width: the table fits its columns again
  const int column = 3;
  ASSERT_EQ(tree->headerItem()->text(column), "身份证");
  QStyleOptionViewItem opt;
  opt.initFrom(tree->viewport());
  // The delegate measures with the option's font and metrics, so both are taken from the tree
  // after its font was enlarged; otherwise the needed width could be worked out for a smaller
  // font.
  opt.font = tree->font();
  opt.fontMetrics = QFontMetrics(opt.font);
  opt.widget = tree;
  ASSERT_GT(tree->topLevelItemCount(), 0);
  QTreeWidgetItem* first = tree->topLevelItem(0);
  ASSERT_EQ(first->text(column), "43010219900101888X");
  const int need = tree->itemDelegate()->sizeHint(opt, tree->indexFromItem(first, column)).width();
  // The columns are fitted some time after the resize, hence a wait rather than a single
  // comparison.
  EXPECT_TRUE(test::wait_until([&] { return tree->header()->sectionSize(column) >= need; }))
      << tree->header()->sectionSize(column) << " px, " << need << " needed";
}

TEST_F(FarmPage, AViewerHasNoWriteControls) {
  FarmSubsidyPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  // For a viewer these accessors return null, so the controls are absent rather than disabled,
  // while the table still loads in full.
  EXPECT_EQ(page->import_button(), nullptr);
  EXPECT_EQ(page->clear_button(), nullptr);
  EXPECT_EQ(page->action_bar(), nullptr);
  EXPECT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 5);
  FarmSubsidyPage* writer = nullptr;
  // Destroys the viewer's page before signing in as a writer; the old page pointer must not be
  // used after this.
  main_.reset();
  writer = open("staff");
  ASSERT_NE(writer, nullptr);
  EXPECT_NE(writer->import_button(), nullptr);
  EXPECT_NE(writer->clear_button(), nullptr);
  EXPECT_NE(writer->action_bar(), nullptr);
}

TEST_F(FarmPage, TheRowEditorSavesItsRowAndKeepsWhatWasTypedOnARefusal) {
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  // The second line of the split plot.
  select(page, 1);
  page->farm_edit_selected_row();
  QWidget* editor = wait_window("farm_row_editor");
  ASSERT_NE(editor, nullptr);
  // The title names the household, 张三, although the selected line's planter is 赵六.
  EXPECT_EQ(editor->windowTitle(), "编辑 · 张三");
  EXPECT_EQ(editor->findChild<QLineEdit*>("farm_planter_name")->text(), "赵六");
  bool split_label = false;
  // The area label has its own wording when the plot has several rows, because the field then
  // holds only this row's share.
  for (QLabel* l : editor->findChildren<QLabel*>()) split_label = split_label || l->text() == "本行分解面积*";
  EXPECT_TRUE(split_label);
  // A letter is refused before any request.
  editor->findChild<QLineEdit*>("farm_early_rice")->setText("3a");
  editor->findChild<QPushButton*>("farm_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "「早稻」须为数字");
  EXPECT_TRUE(editor->isVisible());
  // The server's rule answers over the dialog, which keeps the entries.
  editor->findChild<QLineEdit*>("farm_early_rice")->setText("3");
  editor->findChild<QLineEdit*>("farm_middle_rice")->setText("3");
  editor->findChild<QPushButton*>("farm_save")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "失败");
  EXPECT_EQ(boxes.seen[1].text, "种了早稻就不能再计中稻");
  ASSERT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->findChild<QLineEdit*>("farm_middle_rice")->text(), "3");
  // A blank crop field counts as 0, which removes the conflict with early rice, so the next save
  // goes through.
  editor->findChild<QLineEdit*>("farm_middle_rice")->setText("");
  editor->findChild<QLineEdit*>("farm_planter_name")->setText(" 赵小六 ");
  // Both saves in this test are counted from this one number: the first must bring one load and
  // the second another. The name is stored trimmed.
  const int loads = loads_->count();
  editor->findChild<QPushButton*>("farm_save")->click();
  ASSERT_TRUE(wait_loads(loads + 1));
  EXPECT_EQ(planters(1), (std::vector<std::string>{"张三", "赵小六", "钱七"}));
  EXPECT_EQ(reg_.sql("SELECT early_rice FROM farm_plantings WHERE id = 12").at(0)["early_rice"].get<double>(), 3);

  // On an unplanted plot: its land and household, saved as a new row.
  select(page, 4);
  page->farm_edit_selected_row();
  // The earlier editor must be gone by now, as both share one name; the planter checked below
  // shows that this is the new one.
  editor = wait_window("farm_row_editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->findChild<QLineEdit*>("farm_planter_name")->text(), "王五");
  EXPECT_EQ(editor->findChild<QLineEdit*>("farm_area")->text(), "4");
  editor->findChild<QPushButton*>("farm_save")->click();
  ASSERT_TRUE(wait_loads(loads + 2));
  EXPECT_EQ(planters(3), (std::vector<std::string>{"王五"}));
  // Still only the two refusals: a successful save closes quietly, without a message box.
  EXPECT_EQ(boxes.seen.size(), 2u);
}

TEST_F(FarmPage, RowActionsAnswerWithoutARequestOrShowTheServersMessage) {
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  select(page, 1);
  page->farm_same_household();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "该户已拆分多行，请双击各行分别填写种植人");
  select(page, 4);
  page->farm_split_del();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "请选择要删除的种植行");
  page->tree_farm_subsidy()->clearSelection();
  page->farm_split_add();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].text, "请先选择一行");
  EXPECT_EQ(count("farm_plantings"), 5);

  // The fully split plot cannot take another row.
  select(page, 0);
  // Plot 1 has 9 - 3 - 3 - 3 = 0 left. This answer has the title of a failed request, and the
  // selection itself is valid.
  page->farm_split_add();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title, "失败");
  EXPECT_EQ(boxes.seen[3].text, "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）");

  // 同户主 on the unplanted plot makes its one row.
  select(page, 4);
  int loads = loads_->count();
  page->farm_same_household();
  ASSERT_TRUE(wait_loads(loads + 1));
  EXPECT_EQ(planters(3), (std::vector<std::string>{"王五"}));
  // The new row takes the plot's whole land, 4, and the reloaded table shows it in the area
  // column.
  EXPECT_EQ(line(page, 4).at(8), "4");

  // 删行− asks, then deletes the row.
  select(page, 2);
  loads = loads_->count();
  page->farm_split_del();
  ASSERT_TRUE(wait_loads(loads + 1));
  // The confirmation is recorded like any other box and answered with consent, which is why the
  // row of 钱七 is gone below.
  EXPECT_EQ(boxes.seen[4].title, "确认");
  EXPECT_EQ(boxes.seen[4].text, "删除本行种植记录？");
  EXPECT_EQ(planters(1), (std::vector<std::string>{"张三", "赵六"}));
}

TEST_F(FarmPage, FillsAndTheClear) {
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  page->group_box()->setCurrentIndex(-1);
  page->farm_fill_crops_group("early_rice");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请先选择组别");
  page->group_box()->setCurrentText("1");
  int loads = loads_->count();
  page->farm_fill_crops_group("late_rice");
  ASSERT_TRUE(wait_loads(loads + 1));
  // By the time the table has reloaded, both the question and the result must have been shown,
  // after the refusal counted above.
  ASSERT_GE(boxes.seen.size(), 3u);
  EXPECT_EQ(boxes.seen[1].text, "将本组所有行「晚稻」设为各行面积？");
  EXPECT_EQ(boxes.seen[2].title, "完成");
  // Every row of group 1, and a new one for its unplanted plot.
  EXPECT_EQ(boxes.seen[2].text, "本组「晚稻」全种：已更新 5 条");
  // The fill uses the row's planted area, 3, not the 6 of land in its plot.
  EXPECT_EQ(reg_.sql("SELECT late_rice FROM farm_plantings WHERE id = 21").at(0)["late_rice"].get<double>(), 3);
  EXPECT_EQ(planters(3), (std::vector<std::string>{"王五"}));

  // The big planter needs a name, and the dialog stays for it.
  page->farm_fill_big_planter();
  QWidget* big = wait_window("farm_big_planter");
  ASSERT_NE(big, nullptr);
  big->findChild<QLineEdit*>("farm_big_name")->setText("  ");
  big->findChild<QPushButton*>("farm_big_ok")->click();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].text, "请填写大户姓名");
  EXPECT_TRUE(big->isVisible());
  big->findChild<QLineEdit*>("farm_big_name")->setText("刘大户");
  loads = loads_->count();
  big->findChild<QPushButton*>("farm_big_ok")->click();
  ASSERT_TRUE(wait_loads(loads + 1));
  // Plot 3 has a single row by now, made by the fill above, and it takes the new name. The
  // three-row plot keeps its planters, so names entered for a split are not overwritten.
  EXPECT_EQ(planters(3), (std::vector<std::string>{"刘大户"}));
  EXPECT_EQ(planters(1), (std::vector<std::string>{"张三", "赵六", "钱七"}));

  // The clear: the word with spaces around, everything.
  page->farm_clear_data();
  QWidget* clear = wait_window("farm_clear");
  ASSERT_NE(clear, nullptr);
  clear->findChild<QLineEdit*>("farm_clear_word")->setText("清");
  // The boxes are counted afresh here, so the check does not depend on how many the big planter
  // fill has shown.
  const size_t seen = boxes.seen.size();
  clear->findChild<QPushButton*>("farm_clear_ok")->click();
  ASSERT_TRUE(boxes.wait_for(seen + 1));
  EXPECT_EQ(boxes.seen.back().text, "请输入「清空」二字确认");
  clear->findChild<QComboBox*>("farm_clear_mode")->setCurrentText("全部清空（户+种植）");
  clear->findChild<QLineEdit*>("farm_clear_word")->setText(" 清空 ");
  loads = loads_->count();
  clear->findChild<QPushButton*>("farm_clear_ok")->click();
  ASSERT_TRUE(wait_loads(loads + 1));
  // The result box comes before the reload ends, so the last box seen is the one about the clear.
  EXPECT_TRUE(boxes.seen.back().text.startsWith("已清空全部数据")) << boxes.seen.back().text.toStdString();
  EXPECT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 0);
  EXPECT_EQ(count("farm_plots"), 0);
}

TEST_F(FarmPage, TheWindowsShowTheRepliesTotals) {
  FarmSubsidyPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  page->farm_show_dashboard();
  QWidget* d = wait_window("farm_dashboard");
  ASSERT_NE(d, nullptr);
  QStringList lines;
  for (QLabel* l : d->findChildren<QLabel*>("farm_dashboard_line")) lines << l->text();
  // The figures cover the whole register, not just group 1 shown in the table: land is 9 + 6 + 4 +
  // 2 + 5 + 1 = 27, planted area 3 × 4 + 2 = 14, the rest 13. Early rice is 3 + 2 = 5, and 周大户
  // counts once among the planters despite having two rows.
  EXPECT_EQ(lines, (QStringList{"户数：6", "耕地：27 亩", "已分解：14 亩", "未分解：13 亩", "种植人数：4",
                                "早稻：5　中稻：0", "晚稻：0　再生稻：0"}));
  d->close();
  page->farm_show_village_summary();
  QWidget* v = wait_window("farm_village_summary");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->windowTitle(), "村组汇总");
  EXPECT_EQ(v->findChild<QLabel*>("farm_village_summary_total")->text(), "合计：4 组 · 6 户 · 耕地 27 亩");
  // One line per village and group: 1, 2 and 10 of 青山村 and 3 of 白石村.
  EXPECT_EQ(v->findChild<QTreeWidget*>("farm_village_summary_tree")->topLevelItemCount(), 4);
  v->close();
  page->farm_show_planter_summary();
  QWidget* p = wait_window("farm_planter_summary");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->findChild<QLabel*>("farm_planter_summary_total")->text(), "合计：4 人 · 面积 14 亩");
  QTreeWidget* tree = p->findChild<QTreeWidget*>("farm_planter_summary_tree");
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  // With 3 + 2 = 5, 周大户 stands ahead of the three planters who have 3 each, and the line lists
  // both groups.
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "周大户");
  EXPECT_EQ(tree->topLevelItem(0)->text(3), "1、2");
  p->close();
}

TEST_F(FarmPage, AFailedImportLeavesTheTableAndTheExportIsTheServersBytes) {
  FarmSubsidyPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::TempDir dir;
  const QString bad = QString::fromStdString(dir.file("耕地.csv"));
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The header has no household column, so the file is refused as a whole, although its one data
    // row is well formed for the columns it has.
    f.write("村,组,耕地数量\n青山村,1,3\n");
  }
  test::Boxes boxes;
  // This hook stands in for the file chooser, as choose_export_path does below, so no system
  // dialog blocks the test.
  page->choose_import_path = [bad] { return bad; };
  const QStringList before = line(page, 4);
  page->farm_import_plots();
  ASSERT_TRUE(wait_done(1));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "表头需包含：村、组、户、耕地数量（当前缺少「户」）；身份证可选");
  EXPECT_EQ(page->tree_farm_subsidy()->topLevelItemCount(), 5);
  EXPECT_EQ(line(page, 4), before);
  EXPECT_EQ(count("farm_plots"), 6);

  // The export of the real register: a workbook at the chosen path.
  const QString target = QString::fromStdString(dir.file("明细.xlsx"));
  page->choose_export_path = [target] { return target; };
  page->export_farm_subsidies(true);
  ASSERT_TRUE(wait_done(2));
  EXPECT_EQ(boxes.seen.back().text, "已导出：\n" + target);
  {
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // An xlsx workbook is a zip archive, and those start with the letters PK.
    EXPECT_TRUE(out.readAll().startsWith("PK"));
  }

  // The server's bytes as they came, then a download cut off midway, which
  // leaves the earlier file whole.
  std::string bytes(300000, '\0');
  // The pattern takes every value from 0 to 250, including zero bytes and line ends, so any text
  // conversion would show. It repeats every 251 bytes, which fits no usual buffer size, so a lost
  // or doubled block would show too.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  // Atomic because the test sets it while the stub's handler reads it on a server thread. The flag
  // and the bytes are captured by reference and declared before the stub, so they outlive it.
  std::atomic<bool> cut = false;
  test::StubServer stub;
  stub.http.Get("/api/farm/export", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("scope"), "all");
    if (!cut) return res.set_content(bytes, "application/octet-stream");
    // The reply announces all 300000 bytes but sends 4096; the next call comes with a non-zero
    // offset and gives up, so the client sees a body shorter than promised.
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection drops after the first part
                               sink.write(bytes.data(), 4096);
                               return true;
                             });
  });
  stub.start();
  // Kept so that the client can be pointed back at the real server once the stub's two exports are
  // done.
  const std::string base = api().base();
  api().set_base(stub.url());
  page->export_farm_subsidies(true);
  ASSERT_TRUE(wait_done(3));
  EXPECT_EQ(boxes.seen.back().title, "完成");
  // A file that cannot be opened reads as empty, which never equals the expected bytes, so a
  // missing file fails the comparison as well.
  auto saved = [&] {
    QFile f(target);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  };
  // The target already held the workbook from the first export, so this also shows that a complete
  // download replaces an existing file.
  EXPECT_EQ(saved(), bytes);
  cut = true;
  page->export_farm_subsidies(true);
  ASSERT_TRUE(wait_done(4));
  api().set_base(base);
  EXPECT_EQ(boxes.seen.back().title, "失败");
  EXPECT_EQ(saved(), bytes);
}

}  // namespace
}  // namespace helin::client
