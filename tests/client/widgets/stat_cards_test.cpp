// The statistic cards and bar lists: bar widths of each family member, the
// value read from an item, the grid of group cards, and actions on press.
#include "client/widgets/stat_cards.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// A bar is its share of the style's full width, with a smallest width per style: 50 of 100 gives
// 110 of 220 pixels, while 1 of 100 would give about 2 and is raised to 8. A maximum of 0 gives
// the smallest bar, 6 on the screen style, instead of a division by zero.
TEST(StatCards, BarWidthsOfTheFamily) {
  struct Case {
    BarStyle style;
    long long value, maximum;
    int width;
  } cases[] = {
      {BAR_NORMAL, 50, 100, 110},  {BAR_NORMAL, 100, 100, 220}, {BAR_NORMAL, 1, 100, 8},  // the smallest bar
      {BAR_COMPACT, 1, 3, 40},     {BAR_SCREEN, 0, 0, 6},       {BAR_SCREEN, 7, 7, 240},
      {BAR_GRID_COVERAGE, 2, 3, 146},
  };
  for (const auto& c : cases) EXPECT_EQ(bar_width(c.style, c.value, c.maximum), c.width) << c.value << "/" << c.maximum;
  EXPECT_EQ(bar_value({{"count", 12}}, "count"), 12);
  EXPECT_EQ(bar_value({{"count", "7"}}, "count"), 7);
  // Empty text, null and a missing key all count as 0.
  EXPECT_EQ(bar_value({{"count", ""}}, "count"), 0);
  EXPECT_EQ(bar_value({{"count", nullptr}}, "count"), 0);
  EXPECT_EQ(bar_value(Record::object(), "count"), 0);
}

TEST(StatCards, GroupCardsFiveToARowActOnPress) {
  if (C.empty()) apply_theme_to(C);
  QWidget area;
  int pressed = 0;
  std::vector<StatGroup> groups;
  for (int i = 0; i < 7; ++i)
    groups.push_back({QString("组%1").arg(i), {{"行", i, [&pressed] { ++pressed; }}, {"无动作", 3, nullptr}}});
  _wb_render_group_cards(&area, groups, 5);
  auto* grid = qobject_cast<QGridLayout*>(area.layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->columnCount(), 5);
  EXPECT_EQ(area.findChildren<QFrame*>("StatGroupCard").size(), 7);
  // Rebuilding replaces the cards.
  groups.resize(3);
  // The cards are counted with no event loop run in between, so the old ones must leave the area
  // at once and not wait for a later deletion.
  _wb_render_group_cards(&area, groups, 0);  // at least one column
  EXPECT_EQ(area.findChildren<QFrame*>("StatGroupCard").size(), 3);
  // The layout is asked for again because the rebuild may have replaced it; a QGridLayout does not
  // lower its column count when items are taken out.
  EXPECT_EQ(qobject_cast<QGridLayout*>(area.layout())->columnCount(), 1);

  area.show();
  QList<QLabel*> values = area.findChildren<QLabel*>("StatRowValue");
  // Three groups of two rows each give six values, two per group: index 2 is the acting row of the
  // second group, and index 1 the row without an action in the first.
  ASSERT_EQ(values.size(), 6);
  EXPECT_EQ(values[2]->text(), "1");
  QTest::mousePress(values[2], Qt::LeftButton);
  QTest::mousePress(values[1], Qt::LeftButton);  // the row without an action
  // This row has an action, so a right press that acted would raise the count to 2.
  QTest::mousePress(values[0], Qt::RightButton);
  EXPECT_TRUE(test::wait_until([&] { return pressed == 1; }));
  // Every action the three presses queued has run: no second one.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(values[2]->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_NE(values[1]->cursor().shape(), Qt::PointingHandCursor);
}

// The bars are measured against the largest count of the list, 30: the full 220 pixels for 30, 110
// for the text "15", and the smallest bar of 8 for 0. The ratio is added after the value only
// where the item has one; missing or null leaves the value alone.
TEST(StatCards, BarListValuesExtrasAndActions) {
  if (C.empty()) apply_theme_to(C);
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  std::string opened;
  BarListArgs args;
  args.extra_key = "ratio";
  args.command_for = [&opened](const Record& item) -> StatAction {
    const std::string label = text_at(item, "label");
    // A null action leaves the row plain, with no pointing hand.
    if (label == "无") return nullptr;
    // The label is copied into the action, which runs at a later press, after this call and its
    // reference to the item are over.
    return [&opened, label] { opened = label; };
  };
  const Record items = Record::parse(R"([{"label":"低保","count":30,"ratio":1.5},{"label":"特困","count":"15"},
                                         {"label":"无","count":0,"ratio":null}])");
  QFrame* box = _dash_bars(&host, column, "专项人群", items, args);
  QList<QFrame*> bars = box->findChildren<QFrame*>("BarFill");
  ASSERT_EQ(bars.size(), 3);
  EXPECT_EQ(bars[0]->width(), 220);
  EXPECT_EQ(bars[1]->width(), 110);
  EXPECT_EQ(bars[2]->width(), 8);
  QList<QLabel*> values = box->findChildren<QLabel*>("BarValue");
  EXPECT_EQ(values[0]->text(), "30  1.5%");
  EXPECT_EQ(values[1]->text(), "15");
  EXPECT_EQ(values[2]->text(), "0");
  host.show();
  QTest::mousePress(bars[1], Qt::LeftButton);
  EXPECT_TRUE(test::wait_until([&] { return opened == "特困"; }));
  EXPECT_NE(values[2]->cursor().shape(), Qt::PointingHandCursor);

  // A card cell with an action is framed as acting; one without is not.
  auto* row = new QHBoxLayout();
  column->addLayout(row);
  QFrame* acting = _dash_card(&host, row, "居民", "12", [&opened] { opened = "居民"; });
  QFrame* still = _dash_card(&host, row, "网格", "3", nullptr);
  EXPECT_TRUE(acting->property("acting").toBool());
  EXPECT_FALSE(still->property("acting").toBool());
  QTest::mousePress(acting, Qt::LeftButton);
  EXPECT_TRUE(test::wait_until([&] { return opened == "居民"; }));
  _dash_clear(&host);
  // QLabel is a QFrame too, so this also proves that no label is left behind.
  EXPECT_TRUE(host.findChildren<QFrame*>().isEmpty());
}

}  // namespace
}  // namespace helin::client
