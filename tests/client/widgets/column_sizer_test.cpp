#include "client/widgets/column_sizer.h"

#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

TEST(FitColumns, StretchingColumnsShareWhatIsLeftAndGiveBackWidestFirst) {
  const std::vector<ColumnFit> three = {{100, 50, true}, {500, 48, false}, {150, 60, true}, {150, 60, true}};
  struct Case {
    int available;
    std::vector<int> widths;
  } cases[] = {
      {900, {100, 500, 150, 150}},  // exactly the sum
      {960, {120, 500, 170, 170}},  // 60 over: 20 each
      {962, {120, 500, 170, 172}},  // the remainder to the last stretching column
      {800, {100, 500, 100, 100}},  // the two wide ones come down to the name's width first
      {850, {100, 500, 125, 125}},
      {799, {100, 500, 100, 99}},   // the odd pixels to the first columns above the level
      {670, {50, 500, 60, 60}},     // just the minimums
      {669, {100, 500, 150, 150}},  // not even they fit: the table scrolls, every column at its own width
  };
  for (const Case& c : cases) EXPECT_EQ(fit_columns(c.available, three), c.widths) << c.available;
  // A heading wider than the column's own width widens it; columns that do not stretch keep theirs.
  EXPECT_EQ(fit_columns(2000, {{80, 95, false}, {70, 48, false}}), (std::vector<int>{95, 70}));
  EXPECT_EQ(fit_columns(10, {{80, 95, false}}), (std::vector<int>{95}));
  EXPECT_TRUE(fit_columns(500, {}).empty());
}

// A column whose cells are cut takes what they need before the stretching
// columns share the rest, and the stretching ones give back for it down to
// their minimums; where not even the minimums fit, the table scrolls.
TEST(FitColumns, ACutColumnTakesWhatItsCellsNeedBeforeTheStretchingOnes) {
  const std::vector<ColumnFit> cut = {{100, 48, true, 0}, {137, 48, false, 180}, {150, 48, true, 0}};
  EXPECT_EQ(fit_columns(450, cut), (std::vector<int>{110, 180, 160})) << "what it does not need to the stretching ones";
  EXPECT_EQ(fit_columns(430, cut), (std::vector<int>{100, 180, 150})) << "just what it needs";
  EXPECT_EQ(fit_columns(387, cut), (std::vector<int>{100, 180, 107})) << "the address gives back first";
  EXPECT_EQ(fit_columns(260, cut), (std::vector<int>{48, 164, 48})) << "what the stretching ones give back, and no more";
  EXPECT_EQ(fit_columns(200, cut), (std::vector<int>{100, 137, 150})) << "nothing fits: the table scrolls at the own widths";
  EXPECT_EQ(fit_columns(300, {{80, 48, false, 120}}), (std::vector<int>{120})) << "no stretching column: the rest stays empty";
}

// The disabled-person list's case: the columns' own widths fill the table,
// and the empty address gives back for the certificate numbers.
TEST(ColumnSizer, ACutColumnTakesTheWidthAnEmptyAddressHad) {
  if (C.empty()) apply_theme_to(C);
  QTreeWidget tree;
  use_table_style(&tree);
  tree.setHeaderLabels({"姓名", "残疾证号", "地址"});
  new ColumnSizer(&tree, {100, 100, 150}, {true, false, true});
  tree.resize(340, 300);
  tree.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree, test::deadline_ms()));
  // A disability certificate's number: the holder's ID number and two digits.
  auto* row = new QTreeWidgetItem(QStringList{"赵淑芬", "43012119500214066542", ""});
  tree.addTopLevelItem(row);
  QHeaderView* header = tree.header();
  const int need = QFontMetrics(tree.font()).horizontalAdvance(row->text(1));
  // Laid out again once the rows are in, an event later.
  ASSERT_TRUE(test::wait_until([&] { return header->sectionSize(1) > need; }))
      << header->sectionSize(1) << " px for a number of " << need;
  EXPECT_EQ(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2), tree.viewport()->width());
}

TEST(ColumnSizer, HeadingsFitOrCarryTheirWholeTextAndADragIsKept) {
  if (C.empty()) apply_theme_to(C);
  QTreeWidget tree;
  use_table_style(&tree);
  const QString long_heading = "残疾等级(一级/二级有护理与生活补贴)";
  tree.setHeaderLabels({"编号", "与户主关系", long_heading, "地址"});
  auto* sizer = new ColumnSizer(&tree, {60, 80, 90, 150}, {false, false, false, true});
  tree.resize(900, 300);
  tree.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree, test::deadline_ms()));
  QHeaderView* header = tree.header();
  EXPECT_GE(header->sectionSize(1), header->sectionSizeHint(1)) << "widened to its heading";
  EXPECT_EQ(header->sectionSize(0), 60);
  EXPECT_EQ(header->sectionSize(2), HEADING_CAP);
  EXPECT_EQ(tree.headerItem()->toolTip(2), long_heading);  // shortened: the whole text on hover
  EXPECT_TRUE(tree.headerItem()->text(2).endsWith("…"));
  EXPECT_TRUE(long_heading.startsWith(tree.headerItem()->text(2).chopped(1)));
  EXPECT_EQ(tree.headerItem()->text(1), "与户主关系");
  EXPECT_TRUE(tree.headerItem()->toolTip(1).isEmpty());
  EXPECT_EQ(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(3),
            tree.viewport()->width());  // the address column takes the rest

  header->resizeSection(1, 140);  // the user's drag
  const int narrower = tree.viewport()->width();
  tree.resize(1000, 300);
  // The viewport has taken the new size, and the sizer has fitted to it.
  ASSERT_TRUE(test::wait_until([&] { return tree.viewport()->width() > narrower; }));
  EXPECT_EQ(header->sectionSize(1), 140);
  sizer->apply();
  EXPECT_EQ(header->sectionSize(1), 140);
  header->resizeSection(2, 400);  // dragged wide enough: the whole heading again
  EXPECT_EQ(tree.headerItem()->text(2), long_heading);
  EXPECT_TRUE(tree.headerItem()->toolTip(2).isEmpty());
  header->resizeSection(1, 50);  // dragged narrower than its heading
  EXPECT_TRUE(tree.headerItem()->text(1).endsWith("…"));
  EXPECT_EQ(tree.headerItem()->toolTip(1), "与户主关系");
}

}  // namespace
}  // namespace helin::client
