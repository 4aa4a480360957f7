// The household dossier against the real server: the sections as drawn
// from the reply, the focus member first, what a viewer sees, the asked
// size, and a deleted household's refusal in the window and in a box.
#include "client/cards/household_dossier.h"

#include <QApplication>
#include <QFontMetrics>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/widgets/person_card.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Window cases open the dossier on a seeded household of three living members and read its labels,
// buttons and geometry. They call open_as first, because the dossier needs main_, and mostly go
// through filled, which waits for the content. Extra rows are written by SQL before the window
// opens, so that the reply already holds them. The plain tests give hand-made values to the
// sizing, line and ordering functions, with no window or server.
class Dossier : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // Both flags are set so that both marks show on one line, and 2.50 is stored to see it drawn
    // as 2.5.
    reg_.sql("INSERT INTO households (id, household_no, head_name, land_area, is_vacant, is_separated) "
             "VALUES (1, 'H001', '王建国', 2.50, 1, 1)");
    // Numbered names let a case read the order of the cards; only the first member is the head.
    for (int r = 1; r <= 3; ++r)
      reg_.sql("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (%s, 1, %s, %s, '在世')",
               {r, "成员" + std::to_string(r), r == 1 ? "户主" : "子"});
  }
  // The dialogs go before main_ and reg_, which are destroyed after this.
  void TearDown() override {
    test::close_dialogs();
  }
  void open_as(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
  }
  static QStringList texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
  }
  static QStringList buttons(QWidget* w) {
    QStringList out;
    for (QPushButton* b : w->findChildren<QPushButton*>()) out << b->text();
    return out;
  }
  // The seeded ids start at 1, so the default focus of 0 names no member. Null means the content
  // did not arrive in time.
  QDialog* filled(std::int64_t hid, std::int64_t focus = 0) {
    QDialog* d = open_dossier(*main_, hid, focus);
    if (!test::wait_until([&] { return d->property("filled").toBool(); })) return nullptr;
    return d;
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(Dossier, DrawsTheSectionsOfTheReply) {
  open_as("staff");
  // Member 3 is last in the server's order, so only the focus can bring that card to the front: 3,
  // 1, 2.
  QDialog* d = filled(1, 3);
  ASSERT_NE(d, nullptr);
  const QStringList t = texts(d);
  // QStringList::contains compares whole entries, so each expected line must equal a label's full
  // text, wide spaces included.
  EXPECT_TRUE(t.contains("户主耕地：2.5 亩　　村民小组：未分组　　专项：无")) << t.join("\n").toStdString();
  EXPECT_TRUE(t.contains("标记：空挂户、人户分离　　实际住址：-"));
  EXPECT_TRUE(t.contains("未关联房屋"));
  EXPECT_TRUE(t.contains("家庭成员卡片（3）"));
  EXPECT_TRUE(t.contains("暂无记录") && t.contains("暂无附件") && t.contains("暂无变更"));
  // The focus member's card comes first, the others in the server's order (head first).
  auto* grid = d->findChild<PersonCardGrid*>("member_grid");
  ASSERT_NE(grid, nullptr);
  // The dialog being filled is not taken to mean that the grid has all its cards, so this is
  // awaited separately.
  ASSERT_TRUE(test::wait_until([&] { return grid->complete(); }));
  QStringList first;
  for (QFrame* card : grid->cards()) first << texts(card).join(" ");
  ASSERT_EQ(first.size(), 3);
  EXPECT_TRUE(first[0].contains("成员3"));
  EXPECT_TRUE(first[1].contains("成员1"));
  EXPECT_TRUE(buttons(d).contains("＋ 新增成员"));
  EXPECT_TRUE(buttons(d).contains("新增成员"));
  EXPECT_TRUE(buttons(d).contains("关闭"));
}

TEST_F(Dossier, AViewerGetsOnlyClose) {
  open_as("viewer");
  // The attachment buttons come with their module; registered here as that module will.
  main_->register_window_action("preview_attachment", nullptr, [](const MainPage::WindowTarget&) {});
  main_->register_window_action("download_attachment", nullptr, [](const MainPage::WindowTarget&) {});
  // Registered too, so that a missing visit button speaks of the viewer's role and not of an
  // absent action.
  main_->register_window_action("add_visit_dialog", nullptr, [](const MainPage::WindowTarget&) {});
  // The blank category is expected to read as [其他] in the attachment's line, after its id.
  reg_.sql("INSERT INTO attachments (id, entity_type, entity_id, category, file_name) "
           "VALUES (4, 'household', 1, '', '户口本.jpg')");
  QDialog* d = filled(1);
  ASSERT_NE(d, nullptr);
  QStringList b = buttons(d);
  // With the reading buttons taken out, the rest must be exactly one 关闭; any writer's button left
  // over fails the comparison.
  b.removeAll("预览");
  b.removeAll("下载");
  b.removeAll("查看卡片");
  EXPECT_EQ(b, QStringList{"关闭"}) << b.join(",").toStdString();
  EXPECT_TRUE(texts(d).contains("#4 [其他] 户口本.jpg"));
  EXPECT_EQ(buttons(d).count("预览"), 1);
  EXPECT_EQ(buttons(d).count("下载"), 1);
}

TEST_F(Dossier, ADeletedHouseholdIsRefusedInTheWindowAndABox) {
  open_as("staff");
  // The row stays in the table; only deleted_at makes the server answer that the household does
  // not exist.
  reg_.sql("UPDATE households SET deleted_at = '2026-01-01 00:00:00' WHERE id = 1");
  test::Boxes boxes;
  QDialog* d = open_dossier(*main_, 1);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "错误|户籍户不存在");
  EXPECT_EQ(d->findChild<QLabel*>("loading_label")->text(), "户籍户不存在");
}

// The footer's buttons at the dossier's opening size, with the program's
// look, for the main page at its default size and at the least the window
// allows: each lies whole inside the footer, beside the next without
// overlapping it, wide enough for its text.
TEST_F(Dossier, EveryFooterButtonShowsWholeAtTheOpeningSize) {
  // Fonts and style decide how wide the buttons and their texts are, so both are set before any
  // window is built.
  install_font_fallbacks();
  style_treeview(*qApp);
  open_as("admin");
  for (const QSize main_size : {QSize(1280, 780), QSize(1100, 680)}) {
    // The dossier takes its opening size from the main page, so the resize has to come before it
    // is opened.
    main_->resize(main_size);
    QDialog* d = filled(1);
    ASSERT_NE(d, nullptr);
    const std::string at = std::to_string(main_size.width()) + "x" + std::to_string(main_size.height());
    QWidget* footer = d->findChild<QWidget*>("DialogFooter");
    ASSERT_NE(footer, nullptr);
    // The row the fill put in, once laid out: 关闭 stands at its right end.
    auto* close = footer->findChild<QPushButton*>("close_button");
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return close->x() > 0; })) << at;
    QList<QPushButton*> row = footer->findChildren<QPushButton*>();
    // findChildren does not answer in screen order; sorted by x, entries i and i + 1 are
    // neighbours.
    std::sort(row.begin(), row.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    EXPECT_EQ(row.size(), 9) << at;
    for (int i = 0; i < row.size(); ++i) {
      QPushButton* b = row[i];
      const std::string name = at + ": " + b->text().toStdString();
      // Mapped to the dialog's coordinates, because geometry() is relative to the button's parent
      // and would not show a cut at the window's edge.
      const QRect on_window(b->mapTo(d, QPoint(0, 0)), b->size());
      EXPECT_TRUE(b->isVisibleTo(d) && footer->rect().contains(b->geometry()) && d->rect().contains(on_window))
          << name << " is cut at " << on_window.x() << "+" << on_window.width() << " of " << d->width();
      // QRect::right() is x + width - 1: a button at 10 that is 80 wide ends at 89, and a
      // neighbour starting at 90 passes.
      if (i + 1 < row.size()) EXPECT_LE(b->geometry().right(), row[i + 1]->x()) << name << " lies under the next";
      // Asks for 16 pixels beyond the text, so a 60 pixel label needs a button of at least 76.
      EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 16, b->width()) << name << "'s text is cut";
    }
    d->close();
    test::close_dialogs();
  }
}

TEST(DossierSize, AgainstTheMainPage) {
  // The results fit 92% of the width and 90% of the height, cut to whole pixels: 1280 gives
  // 1177.6, so 1177, and 740 gives 666. For 900 x 600 the same shares would be 828 x 540, but the
  // size is held up at 1012 x 630. A page of 0 x 0 is sized as if it were 1280 x 780.
  EXPECT_EQ(dossier_size(1280, 740), (DialogSize{1177, 666}));
  EXPECT_EQ(dossier_size(900, 600), (DialogSize{1012, 630}));
  EXPECT_EQ(dossier_size(0, 0), (DialogSize{1177, 702}));
}

TEST(DossierLines, HouseAndCuts) {
  EXPECT_EQ(dossier_house_lines({{"house_address", ""}}, Record()), std::vector<std::string>{"未关联房屋"});
  EXPECT_EQ(dossier_house_lines({{"house_address", "一组"}}, {{"building", "3"}, {"unit", "2"}, {"room_no", "101"}}),
            (std::vector<std::string>{"3栋 2单元 101", "地址：一组"}));
  // Blank land reads as 0, a null member count falls back to the second argument, and absent
  // fields show a dash.
  const auto lines = dossier_household_lines({{"land_area", ""}, {"member_count", nullptr}}, 4);
  EXPECT_EQ(lines[0], "户号：-　　户主：-　　人口数：4");
  // rfind from position 0 tests only the start of the line.
  EXPECT_EQ(lines[1].rfind("户主耕地：0 亩", 0), 0u);
  // A focus who is no living member changes nothing in the order.
  const Record members = Record::array({{{"id", 1}}, {{"id", 2}}});
  EXPECT_EQ(focus_first(members, 9), members);
  EXPECT_EQ(focus_first(members, 2)[0]["id"], 2);
}

TEST_F(Dossier, DrawsTheFirst15VisitsAnd20Changes) {
  open_as("staff");
  // Two rows more than the panel draws; starting at 10 keeps the days two digits long, from 10 to
  // 26.
  for (int i = 0; i < 17; ++i)
    reg_.sql("INSERT INTO visit_records (household_id, visit_date, visit_type, reason, result) "
             "VALUES (1, %s, '巡查', '走访', '正常')",
             {"2026-01-" + std::to_string(10 + i)});
  // Again two over the limit, with seconds from 10 to 31 giving each change its own time.
  for (int i = 0; i < 22; ++i)
    reg_.sql("INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail, created_at) "
             "VALUES ('household', 1, 'update', 'remark', 'a', 'b', '', %s)",
             {"2026-02-01 10:00:" + std::to_string(10 + i)});
  QDialog* d = filled(1);
  ASSERT_NE(d, nullptr);
  // Counts the labels holding an arrow, which leaves out headings and other labels without one.
  auto count_lines = [&](const char* panel, const char* mark) {
    int n = 0;
    for (QLabel* l : d->findChild<QFrame*>(panel)->findChildren<QLabel*>())
      if (l->text().contains(mark)) ++n;
    return n;
  };
  const QStringList t = texts(d);
  // The headings give the full totals, 17 and 22, although fewer lines are drawn below them.
  EXPECT_TRUE(t.contains("巡查记录（17）"));
  EXPECT_TRUE(t.contains("变更历史（22）"));
  EXPECT_EQ(count_lines("visits_panel", " → "), 15);
  EXPECT_EQ(count_lines("changes_panel", "→"), 20);
}

}  // namespace
}  // namespace helin::client
