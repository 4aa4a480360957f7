// The detail window and the export dialog over a private capture store: the
// uncaptured answers, the window of a capture with three empty pages, the
// width rule, and the export's page and column choices read back through the
// workbook reader; then the feature switch and what answers while it is off.
#include "client/yibao/capture_detail.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QRegularExpression>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_enabled.h"
#include "common/platform/temp_files.h"
#include "common/workbook.h"
#include "tests/client/support/client_env.h"
#include "tests/client/yibao/fresh_capture_store.h"
#include "tests/client/support/register_server.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

// Each case gets its own fixture object and with it a store of its own, so a person saved in one
// is unknown in the next. The owner is declared after the store and is therefore destroyed before
// it.
class CaptureDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
  }
  // Finds a window that was opened without handing back its pointer. Only a visible dialog counts,
  // so one that was closed but not yet deleted is passed over; null if there is none.
  static QDialog* shown(const char* object_name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == object_name) return d;
    return nullptr;
  }
  test::FreshCaptureStore store_;
  QWidget owner_;
};

// Sets HELIN_WIN7 for the case's life.
class Win7Switch {
 public:
  explicit Win7Switch(const char* value) { ::setenv("HELIN_WIN7", value, 1); }
  // Unsets the variable whatever it held before, so two switches must not be nested: the end of
  // the inner one would also end the outer.
  ~Win7Switch() { ::unsetenv("HELIN_WIN7"); }
};

// The window takes 88 percent of the screen, 1760 of 2000 and 1408 of 1600, but at least 1280:
// 1400 would give 1232 and is raised. A screen narrower than that limits it, 1000 giving 960, and
// a width of 0 gets 1280.
TEST(DetailWindowWidth, FollowsTheScreen) {
  const std::vector<std::pair<int, int>> cases = {{1000, 960}, {2000, 1760}, {1400, 1280}, {1600, 1408}, {0, 1280}};
  for (const auto& [screen, width] : cases) EXPECT_EQ(detail_window_width(screen), width) << screen;
}

// None of the four questions opens a window, and each one adds a box. The boxes are read by index
// afterwards, so the order of the calls matters.
TEST_F(CaptureDetailTest, AnUncapturedPersonIsExplained) {
  test::Boxes boxes;
  EXPECT_EQ(_yibao_show_detail_by_id_card(&owner_, "430102198001011234", "张一"), nullptr);
  // A blank name is replaced by 此人 in the text.
  EXPECT_EQ(_yibao_show_detail_by_id_card(&owner_, "430102198001011234", " "), nullptr);
  // A blank number gets its own words, since there is nothing to look up.
  EXPECT_EQ(_yibao_show_detail_by_id_card(&owner_, "  ", "张一"), nullptr);
  // A masked number, as a viewer's card shows it, finds nobody.
  save_capture_bundle({"1", "张一", "430102198001011234", "", ""}, json::object());
  EXPECT_EQ(_yibao_show_detail_by_id_card(&owner_, "4301**********1234", "张一"), nullptr);
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[0].title, "医保结果");
  EXPECT_EQ(boxes.seen[0].text, "张一 尚未收录医保查询结果。\n请到「湘医保核对」加载名单后查询收录。");
  EXPECT_TRUE(boxes.seen[1].text.startsWith("此人 尚未收录"));
  EXPECT_EQ(boxes.seen[2].text, "无身份证号，无法查看医保结果");
  EXPECT_TRUE(boxes.seen[3].text.startsWith("张一 尚未收录"));
}

TEST_F(CaptureDetailTest, ACaptureWithThreeEmptyPagesGetsItsNote) {
  save_capture_bundle({"1", "张一", "430102198001011234", "一组", ""}, json::object());
  // No name is passed here, so the one in the title comes from the saved capture.
  QDialog* win = _yibao_show_detail_by_id_card(&owner_, "430102198001011234");
  ASSERT_TRUE(win);
  EXPECT_EQ(win->windowTitle(), "医保收录明细 · 张一 430102198001011234");
  EXPECT_GE(win->minimumWidth(), 1100);
  auto* tabs = win->findChild<QTabWidget*>("detail_tabs");
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "参保信息");
  EXPECT_EQ(tabs->tabText(2), "全国参保信息");
  auto* fee = win->findChild<QTreeWidget*>("detail_resident_fee");
  ASSERT_TRUE(fee);
  // The headings are there even when the page has no rows.
  EXPECT_EQ(fee->columnCount(), 13);
  EXPECT_EQ(fee->topLevelItemCount(), 0);
  ASSERT_TRUE(win->findChild<QLabel*>("detail_note"));
  EXPECT_TRUE(win->findChild<QLabel*>("detail_head")->text().contains("状态：已收录"));
  win->close();

  // With rows: no note, the rows in their order.
  save_capture_bundle({"1", "张一", "430102198001011234", "一组", ""},
                      {{"insure", json::array({{{"人员参保状态", "正常参保"}, {"参保地", "甲"}},
                                               {{"人员参保状态", "正常参保"}, {"参保地", "乙"}}})}});
  // The same person captured again: a window opened now has to show the new rows, not the empty
  // pages of the first one.
  win = _yibao_show_detail_by_id_card(&owner_, "430102198001011234", "张一");
  ASSERT_TRUE(win);
  EXPECT_FALSE(win->findChild<QLabel*>("detail_note"));
  auto* insure = win->findChild<QTreeWidget*>("detail_insure");
  ASSERT_EQ(insure->topLevelItemCount(), 2);
  // The two rows differ only in 参保地, the fourth column, so it alone tells whether their order was
  // kept.
  EXPECT_EQ(insure->topLevelItem(1)->text(3), "乙");
  win->close();
}

TEST_F(CaptureDetailTest, TheExportWritesTheChosenPagesAndColumns) {
  const long long a = save_capture_bundle({"1", "张一", "430102198001011234", "一组", ""},
                                          {{"insure", json::array({{{"险种名称", "居民医保"},
                                                                    {"人员参保状态", "正常参保"},
                                                                    {"参保地", "长沙县"}}})}})["person_id"];
  const auto path = store_path().parent_path() / "chosen.xlsx";
  std::vector<QString> proposed;
  bool cancel = true;
  // The file choice is passed in as a function, so no system dialog opens. It captures the flag by
  // reference: the first press is answered with an empty name, which means cancelled, and the
  // later one with a path, without building the dialog again.
  QDialog* dlg = capture_export_dialog(&owner_, {a}, [&](QWidget*, const QString& name) {
    proposed.push_back(name);
    return cancel ? QString() : QString::fromStdString(path.string());
  });
  ASSERT_TRUE(dlg);
  // Keep only 参保地 and 险种名称 of the first page, none of the second (so all), drop the third.
  const auto insure_cols = dlg->findChildren<QCheckBox*>(QRegularExpression("^export_col_insure_"));
  // A changed number of columns stops the case here, before the choices below are made on the
  // wrong boxes.
  ASSERT_EQ(insure_cols.size(), 8);
  for (QCheckBox* c : insure_cols) c->setChecked(c->text() == "参保地" || c->text() == "险种名称");
  // Unchecking every column is not the same as dropping the page: the page stays and is written
  // with all its columns. Only the page's own box, as used for the third page, leaves it out.
  for (QCheckBox* c : dlg->findChildren<QCheckBox*>(QRegularExpression("^export_col_resident_fee_")))
    c->setChecked(false);
  dlg->findChild<QCheckBox*>("export_page_national_insure")->setChecked(false);
  auto* go = dlg->findChild<QPushButton*>("export_go");

  // Cancelling the file choice keeps the dialog.
  go->click();
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0], "湘医保收录导出.xlsx");
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(std::filesystem::exists(path));

  test::Boxes boxes;
  cancel = false;
  go->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "已导出：\n" + QString::fromStdString(path.string()));
  const auto book = workbook::read(*platform::read_file(path));
  // The two chosen pages come after a first sheet, so they are at 1 and 2; the dropped third page
  // adds none.
  ASSERT_EQ(book.sheets.size(), 3u);
  EXPECT_EQ(book.sheets[1].name, "参保信息");
  EXPECT_EQ(book.sheets[2].name, "居民缴费信息");
  const auto& insure = book.sheets[1];
  std::vector<std::string> head, first;
  for (std::size_t c = 0; c < insure.row(0).width(); ++c) head.push_back(insure.row(0)[c].to_text());
  for (std::size_t c = 0; c < insure.row(1).width(); ++c) first.push_back(insure.row(1)[c].to_text());
  // The headings are searched for and not compared as a list, so columns written beside the chosen
  // ones do not break the check. 参保单位 was unchecked and must be missing.
  EXPECT_NE(std::find(head.begin(), head.end(), "参保地"), head.end());
  EXPECT_NE(std::find(head.begin(), head.end(), "险种名称"), head.end());
  EXPECT_EQ(std::find(head.begin(), head.end(), "参保单位"), head.end());
  EXPECT_NE(std::find(first.begin(), first.end(), "长沙县"), first.end());
  std::size_t fee_width = book.sheets[2].row(0).width();
  EXPECT_GE(fee_width, 13u);  // no column checked: every column
}

// A workbook that cannot be written (its folder is a file) is told in the
// system's words, the file system's own in client.log; the dialog stays
// for another choice.
TEST_F(CaptureDetailTest, AnExportThatCannotBeWrittenIsToldInTheSystemsWords) {
  const long long a = save_capture_bundle({"1", "张一", "430102198001011234", "", ""}, json::object())["person_id"];
  const auto not_a_folder = store_path().parent_path() / "export_not_a_folder";
  std::ofstream(not_a_folder) << "x";
  // The parent of this path is an ordinary file, so no workbook can be created under it.
  const auto path = not_a_folder / "湘医保收录导出.xlsx";
  QDialog* dlg = capture_export_dialog(&owner_, {a}, [&](QWidget*, const QString&) {
    return QString::fromStdString(path.string());
  });
  ASSERT_TRUE(dlg);
  test::Boxes boxes;
  dlg->findChild<QPushButton*>("export_go")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "导出失败");
  EXPECT_EQ(boxes.seen[0].text, "操作未能完成（详情已记入日志）");
  // The box keeps the path to itself, and the log must have it, or nobody could find out what
  // failed.
  EXPECT_NE(test::client_log_text().find("export_not_a_folder"), std::string::npos);
  EXPECT_TRUE(dlg->isVisible());
  dlg->close();
  std::filesystem::remove(not_a_folder);
}

// The pages are checked before the file is asked for, so the file choice is never called and the
// dialog stays open to be corrected.
TEST_F(CaptureDetailTest, WithNoPageCheckedTheDialogSaysSo) {
  const long long a = save_capture_bundle({"1", "张一", "430102198001011234", "", ""}, json::object())["person_id"];
  int asked = 0;
  QDialog* dlg = capture_export_dialog(&owner_, {a}, [&](QWidget*, const QString&) {
    ++asked;
    return QString();
  });
  for (QCheckBox* c : dlg->findChildren<QCheckBox*>(QRegularExpression("^export_page_"))) c->setChecked(false);
  test::Boxes boxes;
  dlg->findChild<QPushButton*>("export_go")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请至少选择一个页签");
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(dlg->isVisible());
  dlg->close();
}

// The setting is compared without regard to case or surrounding blanks, as " YES " and "Win7"
// show, while another value such as "2" leaves the check on. It is read again at each question,
// not remembered, so a switch works in the middle of a run. The first line needs the variable
// unset when the case starts.
TEST_F(CaptureDetailTest, TheSwitchReadsTheWindows7Settings) {
  EXPECT_TRUE(yibao_enabled());
  for (const char* off : {"1", "true", " YES ", "Win7"}) {
    Win7Switch sw(off);
    EXPECT_FALSE(yibao_enabled()) << off;
  }
  {
    Win7Switch sw("2");
    EXPECT_TRUE(yibao_enabled());
  }
}

TEST_F(CaptureDetailTest, WithTheCheckOffNothingOfItShowsAndTheStoreNamesStandIn) {
  // Saved before the switch is set, so the empty answers below come from the switch and not from
  // an empty store.
  save_capture_bundle({"1", "张一", "430102198001011234", "", ""}, json::object());
  Win7Switch sw("1");
  // The store names: reads answer nothing, writes fail with the system's words.
  EXPECT_EQ(YIBAO_DEFAULT_URL(), "");
  EXPECT_TRUE(YIBAO_PAGE_SPECS().empty());
  EXPECT_TRUE(yibao_list_persons().empty());
  EXPECT_TRUE(yibao_get_by_id_card("430102198001011234").empty());
  EXPECT_EQ(yibao_page_preview({{"status", "已收录"}}), "");
  EXPECT_EQ(load_yibao_prefs().query_url, "");
  // Preparing the store and saving the settings pass silently, unlike the writes below, which
  // throw.
  EXPECT_NO_THROW(yibao_ensure_schema());
  EXPECT_NO_THROW(save_yibao_prefs("https://x.example/", 5));
  EXPECT_EQ(load_prefs().auto_batch, 1);  // nothing written
  // Each write runs by itself, so one that goes through is reported and the others are still
  // tried. An exception of another type is not caught here and fails the case.
  for (const auto& write : std::vector<std::function<void()>>{
           [] { yibao_save_capture({"1", "", "430102198001011234", "", ""}, json::object()); },
           [] { yibao_upsert_person({"1", "", "430102198001011234", "", ""}); },
           [&] { yibao_export_selected({1}, std::nullopt, json::object(), store_path().parent_path() / "x.xlsx"); }}) {
    try {
      write();
      ADD_FAILURE() << "a write went through with the check off";
    } catch (const CaptureError& e) {
      EXPECT_STREQ(e.what(), "Win7 版不含湘医保核对");
    }
  }

  // The client: no item, no page, no card button; the detail window refuses.
  test::StartPageServer server;
  // The user is an admin, so a missing entry is due to the switch and not to a lack of rights.
  MainPage main(nullptr, test::RegisterServer::user("admin"), yibao_enabled());
  for (const NavMenu& m : main.menus()) {
    for (const auto& item : m.items) EXPECT_NE(item.first, "yibao_check");
    for (const auto& card : m.feature_cards) EXPECT_NE(card.kind, "yibao_check");
  }
  EXPECT_FALSE(main.card_actions().yibao_detail);
  test::Boxes boxes;
  // Asked for by name, past the menus that no longer list it, the page is still refused: a box is
  // shown and no page is made. The detail window below refuses in the same words, which makes the
  // second box.
  main.show_kind("yibao_check");
  EXPECT_EQ(main.page("yibao_check"), nullptr);
  EXPECT_EQ(_yibao_show_detail_by_id_card(&main, "430102198001011234", "张一"), nullptr);
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].text, "Win7 版不含湘医保核对");
  EXPECT_EQ(boxes.seen[1].text, "Win7 版不含湘医保核对");
}

// The counterpart of the case above: with the check on, a staff user's cards carry the action, and
// calling it opens the window for the saved person.
TEST_F(CaptureDetailTest, WithTheCheckOnTheCardsOpenTheDetailWindow) {
  save_capture_bundle({"1", "张一", "430102198001011234", "", ""}, json::object());
  // Declared before the main page, so it outlives the page at the end of the case.
  test::StartPageServer server;
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  ASSERT_TRUE(main.card_actions().yibao_detail);
  EXPECT_TRUE(main.card_actions().yibao_enabled);
  main.card_actions().yibao_detail("430102198001011234", "张一");
  // The window is looked up by name among the visible ones, to show that the action really opened
  // it.
  QDialog* win = shown("YibaoDetailWindow");
  ASSERT_TRUE(win);
  win->close();
}

}  // namespace
}  // namespace helin::client::yibao
