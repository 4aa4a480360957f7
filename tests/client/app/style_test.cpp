#include "client/app/style.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "client/pages/assistant_home.h"
#include "client/pages/list_page.h"
#include "client/pages/login_page.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/widgets/person_card.h"

namespace helin::client {
namespace {

TEST(TableStyle, RowsAre36HighHeadingsBoldSelectionWhiteOnAccent) {
  apply_theme_to(C, "haiyan");
  style_treeview(*qApp);
  QStandardItemModel model(3, 2);
  model.setHorizontalHeaderLabels({"姓名", "身份证号"});
  for (int r = 0; r < 3; ++r) model.setItem(r, 0, new QStandardItem("张三"));
  QTreeView view;
  view.setModel(&model);
  use_table_style(&view);
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.visualRect(model.index(1, 0)).height(), 36);
  EXPECT_TRUE(view.header()->font().bold());
  view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QImage shot = view.viewport()->grab().toImage();
  const QRect row = view.visualRect(model.index(1, 1));
  EXPECT_EQ(shot.pixelColor(row.center()).name().toUpper(), QString("#1B6BDB"));  // accent of haiyan
  EXPECT_TRUE(app_style_sheet().contains("#F5F8FC"));  // heading background: topbar
  EXPECT_EQ(color("panel"), QColor("#FFFFFF"));
  EXPECT_EQ(css("nope"), "#000000");
}

TEST(Fonts, FactoriesGiveTheNamedSizesAndWeights) {
  const QFont ui = _font();
  EXPECT_EQ(ui.family(), FONT_UI);
  EXPECT_EQ(ui.pointSize(), 13);
  EXPECT_FALSE(ui.bold());
  EXPECT_TRUE(_font(10, "bold").bold());
  const QFont display = _display();
  EXPECT_EQ(display.pointSize(), 28);
  EXPECT_TRUE(display.bold());
  EXPECT_FALSE(_display(36, "normal").bold());
}

// The look comes from the one application sheet: no widget of any page,
// card or dialog carries a sheet of its own, and the rules they select on are
// in it.
TEST(OneSheet, NoWidgetCarriesASheetOfItsOwn) {
  apply_theme_to(C, "yinxin");
  QWidget host;
  MainPage main(&host, Record{{"role", "admin"}, {"is_reimburse_clerk", 1}});
  for (const KindDef& def : TAB_DEFS()) new ListPage(main, &host, def);
  new AssistantHome(main, &host);
  new LoginPage(&host, [](Record, EarlyReplies) {});
  PersonCardArgs card;
  card.m = Record::parse(R"({"id":1,"name":"张三","relation":"户主","life_status":"去世"})");
  card.focus = true;
  CardActions actions;
  actions.can_write = true;
  actions.revive = [](std::int64_t, std::int64_t, QAbstractButton*) {};
  _make_person_card(&host, card, actions);
  _copy_to_clipboard("张三", "姓名", &host);
  DialogShell shell = _dialog_shell(&main, "新增居民", "520x680");
  EntryStore entries;
  _entry(shell.body, "姓名*", entries, "name");
  _primary_btn(shell.card, "保存", [] {});

  QList<QWidget*> all = host.findChildren<QWidget*>();
  all.push_back(shell.window);
  for (QWidget* w : shell.window->findChildren<QWidget*>()) all.push_back(w);
  int looked = 0;
  for (QWidget* w : all) {
    EXPECT_TRUE(w->styleSheet().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    if (w->property("tone").isValid() || w->property("helinKind").isValid()) ++looked;
  }
  EXPECT_GT(looked, 50);
  const QString sheet = app_style_sheet();
  for (const char* selector : {"QLabel[tone=\"muted\"]", "QLabel[tone=\"brand\"]", "QPushButton[helinKind=\"danger\"]",
                               "QFrame#PersonCard[look=\"deceased\"]", "QFrame#FeatureCard[card=\"ledger\"]",
                               "QFrame[panel=\"20\"]", "QComboBox[filter=\"true\"]"})
    EXPECT_TRUE(sheet.contains(selector)) << selector;
  for (const char* role : ROLES) EXPECT_FALSE(sheet.contains(QString("{%1}").arg(role))) << role << " left unfilled";
  delete shell.window;
}

}  // namespace
}  // namespace helin::client
