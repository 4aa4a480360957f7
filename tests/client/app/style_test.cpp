#include "client/app/style.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace helin::client
