/*
 * Checks the application's look by rendering real widgets and sampling their pixels, and by
 * searching the generated style sheet. The drawing tests first load a named theme into the shared
 * palette C and then call style_treeview on the application, in that order, because the expected
 * colours are those of that theme. They wait until the window is exposed before they measure or
 * grab it. The remaining tests check the font factories, the images the sheet refers to, and that
 * widgets rely on the application sheet alone.
 */
#include "client/app/style.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "client/pages/assistant_home.h"
#include "client/pages/list_page.h"
#include "client/pages/login_page.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/start/in_process_server.h"
#include "client/widgets/person_card.h"
#include "tests/support/deadline.h"

namespace helin::client {
namespace {

TEST(TableStyle, RowsAre36HighHeadingsBoldSelectionWhiteOnAccent) {
  apply_theme_to(C, "haiyan");
  style_treeview(*qApp);
  QStandardItemModel model(3, 2);
  model.setHorizontalHeaderLabels({"姓名", "身份证号"});
  // Only column 0 gets items; column 1 stays empty so that its cells show plain background.
  for (int r = 0; r < 3; ++r) model.setItem(r, 0, new QStandardItem("张三"));
  QTreeView view;
  view.setModel(&model);
  use_table_style(&view);
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::deadline_ms()));
  EXPECT_EQ(view.visualRect(model.index(1, 0)).height(), 36);
  EXPECT_TRUE(view.header()->font().bold());
  view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QImage shot = view.viewport()->grab().toImage();
  // The centre of the empty cell in the selected row has no text over it, so the sampled pixel is
  // the pure selection colour. visualRect is in viewport coordinates, which is why the viewport
  // and not the view is grabbed.
  const QRect row = view.visualRect(model.index(1, 1));
  EXPECT_EQ(shot.pixelColor(row.center()).name().toUpper(), QString("#1B6BDB"));  // accent of haiyan
  EXPECT_TRUE(app_style_sheet().contains("#F5F8FC"));  // heading background: topbar
  EXPECT_EQ(color("panel"), QColor("#FFFFFF"));
  // An unknown role gives black instead of failing.
  EXPECT_EQ(css("nope"), "#000000");
}

TEST(TableStyle, HeadingBandRunsToTheTableEdge) {
  apply_theme_to(C, "yinxin");
  style_treeview(*qApp);
  QStandardItemModel model(2, 2);
  model.setHorizontalHeaderLabels({"姓名", "身份证号"});
  QTreeView view;
  view.setModel(&model);
  use_table_style(&view);
  // With stretching off the sections cover 80 + 120 = 200 pixels of a 500 pixel wide view, which
  // leaves an empty stretch of header for the sample near its right edge.
  view.header()->setStretchLastSection(false);
  view.header()->resizeSection(0, 80);
  view.header()->resizeSection(1, 120);
  view.resize(500, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::deadline_ms()));
  // Past the last column the band keeps the headings' colour.
  const QImage band = view.header()->grab().toImage();
  EXPECT_EQ(band.pixelColor(band.width() - 5, band.height() / 2).name().toUpper(), QString("#FFF8F6"));  // topbar
}

// Every choice box, a dialog's as a filter bar's, draws the accent block with
// a white arrow in it.
TEST(ChoiceBoxStyle, EveryChoiceBoxShowsItsArrow) {
  apply_theme_to(C, "yinxin");
  style_treeview(*qApp);
  QWidget host;
  auto* plain = new QComboBox(&host);
  auto* filter = new QComboBox(&host);
  // Set before the box is shown: Qt does not re-evaluate property selectors by itself once a
  // widget has been polished.
  filter->setProperty("filter", true);
  auto* editable = new QComboBox(&host);
  editable->setEditable(true);
  int y = 0;
  for (QComboBox* box : {plain, filter, editable}) {
    box->addItems({"全部", "男"});
    box->setGeometry(0, y, 200, 34);
    // The boxes are 34 high and 40 apart, at 0, 40 and 80, so y ends at 120, the height the host
    // needs.
    y += 40;
  }
  host.resize(220, y);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, test::deadline_ms()));
  for (QComboBox* box : {plain, filter, editable}) {
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    // initFrom fills in only the general widget state, so the combo box fields are set by hand
    // before the style is asked for the arrow's place.
    opt.editable = box->isEditable();
    opt.subControls = QStyle::SC_All;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, box);
    ASSERT_FALSE(arrow.isEmpty());
    const QImage shot = box->grab().toImage();
    // Inside the block: its rounded corners show the box's white behind them.
    const QRect inner = arrow.adjusted(3, 3, -3, -3);
    int accent = 0, white = 0;
    // QRect's right and bottom are the last pixels inside the rectangle, hence the inclusive
    // loops.
    for (int x = inner.left(); x <= inner.right(); ++x)
      for (int yy = inner.top(); yy <= inner.bottom(); ++yy) {
        const QColor c = shot.pixelColor(x, yy);
        if (c.name().toUpper() == "#C8102E") ++accent;
        // The accent is matched exactly, but white is given some room, since smoothed arrow edges
        // may not be pure white.
        if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++white;
      }
    // The block must fill more than half of the inner area, which leaves the rest for the arrow
    // and its blended edges.
    EXPECT_GT(accent, inner.width() * inner.height() / 2) << "no accent block";
    EXPECT_GE(white, 6) << "no arrow in the block";
  }
}

// Every image the sheet names is there to load.
TEST(ChoiceBoxStyle, TheSheetsGlyphsLoad) {
  style_treeview(*qApp);
  const QRegularExpression url(R"(url\(([^)]+)\))");
  int glyphs = 0;
  for (auto it = url.globalMatch(app_style_sheet()); it.hasNext();) {
    const QString path = it.next().captured(1);
    EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    ++glyphs;
  }
  // Without a minimum count, a sheet that named no images at all would pass the loop unnoticed.
  EXPECT_GE(glyphs, 3);
}

TEST(Fonts, FactoriesGiveTheNamedSizesAndWeights) {
  // Called without arguments, the two factories differ in weight as well as size: this one gives
  // 13 and normal, _display gives 28 and bold.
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
  // Declared after host so that it is destroyed first; a parent that went first would delete this
  // stack object as its child.
  MainPage main(&host, Record{{"role", "admin"}, {"is_reimburse_clerk", 1}});
  for (const KindDef& def : TAB_DEFS()) new ListPage(main, &host, def);
  new AssistantHome(main, &host);
  new LoginPage(&host, in_process_server(), [](Record, EarlyReplies) {});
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
  // Added by hand so that the dialog is covered whether or not it descends from host; a widget
  // listed twice is merely checked twice.
  all.push_back(shell.window);
  for (QWidget* w : shell.window->findChildren<QWidget*>()) all.push_back(w);
  int looked = 0;
  for (QWidget* w : all) {
    EXPECT_TRUE(w->styleSheet().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    if (w->property("tone").isValid() || w->property("helinKind").isValid()) ++looked;
  }
  // Guards the sweep itself: with few styled widgets built, the empty-sheet checks would prove
  // little.
  EXPECT_GT(looked, 50);
  const QString sheet = app_style_sheet();
  for (const char* selector : {"QLabel[tone=\"muted\"]", "QLabel[tone=\"brand\"]", "QPushButton[helinKind=\"danger\"]",
                               "QFrame#PersonCard[look=\"deceased\"]", "QFrame#FeatureCard[card=\"ledger\"]",
                               "QFrame[panel=\"20\"]", "QComboBox::down-arrow"})
    EXPECT_TRUE(sheet.contains(selector)) << selector;
  // A role name still in braces, such as "{accent}", would be a placeholder that never received
  // its colour.
  for (const char* role : ROLES) EXPECT_FALSE(sheet.contains(QString("{%1}").arg(role))) << role << " left unfilled";
  // The dialog is deleted by hand while main, which it was opened on, still exists.
  delete shell.window;
}

}  // namespace
}  // namespace helin::client
