// The right-hand groups of the pages' bars read "from the right edge
// inward" in the order the pages name them (the first is the rightmost of
// its row, each next one left of the one before), in the look each button
// is given; measured on the laid-out pages of writers against the real
// server.
#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/docs_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/finance_desk.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Checks the order and look of button groups by measuring where the buttons really sit. Each test
// signs in, opens a main page at a fixed size, shows a page and hands the expected group to
// expect_from_the_right(). That helper finds each button by its text, collects the row around the
// first one, sorts the row from the right edge and compares its leading texts. Buttons are
// compared in the coordinates of the page, so nesting in different bars or containers does not
// matter.
struct BarButton {
  QString text;
  const char* kind;  // the sheet's helinKind
};

// The visible push buttons of `page` in the row of `b` (their middles level).
std::vector<QPushButton*> bar_row_of(QWidget* page, QPushButton* b) {
  // The row is found by geometry, not by parent: buttons whose vertical middles lie within 4 px of
  // b's count, which allows for small height differences. A visible b is itself in the result.
  std::vector<QPushButton*> row;
  const int middle = b->mapTo(page, b->rect().center()).y();
  for (QPushButton* other : page->findChildren<QPushButton*>()) {
    if (!other->isVisibleTo(page)) continue;
    if (std::abs(other->mapTo(page, other->rect().center()).y() - middle) <= 4) row.push_back(other);
  }
  return row;
}

// Returns the first visible match. Texts such as "编辑" occur on several panels of one page, so the
// visibility test is what picks the button of the panel being shown.
QPushButton* bar_button_of(QWidget* page, const QString& text) {
  for (QPushButton* b : page->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisibleTo(page)) return b;
  return nullptr;
}

// `group` is the rightmost run of its row in the given order, right to left.
void expect_from_the_right(QWidget* page, const std::vector<BarButton>& group, const std::string& where) {
  // Delivers pending layout requests first; otherwise positions could be measured before the
  // buttons have been placed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  std::vector<QPushButton*> found;
  for (const BarButton& g : group) {
    QPushButton* b = bar_button_of(page, g.text);
    ASSERT_NE(b, nullptr) << where << ": " << g.text.toStdString();
    EXPECT_EQ(b->property("helinKind").toString().toStdString(), g.kind) << where << ": the look of " << g.text.toStdString();
    found.push_back(b);
  }
  // The group must not be empty, since its first button decides which row is measured.
  std::vector<QPushButton*> row = bar_row_of(page, found.front());
  // Sorts by left edge, largest x first, so index 0 is the rightmost button.
  std::sort(row.begin(), row.end(), [page](QPushButton* a, QPushButton* b) {
    return a->mapTo(page, QPoint(0, 0)).x() > b->mapTo(page, QPoint(0, 0)).x();
  });
  std::vector<std::string> right_to_left, expected;
  // Cut to the size of the group, so further buttons to the left are ignored. A row shorter than
  // the group gives a shorter list and fails the comparison.
  for (std::size_t i = 0; i < row.size() && i < group.size(); ++i) right_to_left.push_back(row[i]->text().toStdString());
  for (const BarButton& g : group) expected.push_back(g.text.toStdString());
  EXPECT_EQ(right_to_left, expected) << where << ": the row's buttons from the right edge inward";
}

class BarOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // api() is shared by the tests in this process, so the unlock value is emptied both before and
    // after each one.
    api().set_portal_unlock("");
  }
  void TearDown() override { api().set_portal_unlock(""); }
  Page* shown(MainPage& main, const char* kind) {
    main.show_kind(kind);
    return main.page(kind);
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
};

TEST_F(BarOrder, FinancePagesWritersButtons) {
  MainPage main(nullptr, test::sign_in_clerk(reg_, "staff", "2468"));
  main.resize(1280, 780);
  main.show();
  test::GateScript script(main);
  // The typed answer is the same "2468" the clerk was signed in with, and it is queued before the
  // first finance page is shown.
  script.steps.push_back(test::GateScript::type({"2468"}));
  Page* ledger = shown(main, "ledger");
  ASSERT_NE(ledger, nullptr);
  expect_from_the_right(ledger, {{"记收入", "ink"}, {"记支出", "danger"}, {"编辑", "light"}, {"删除", "danger"}}, "ledger");
  Page* reimburse = shown(main, "reimburse");
  ASSERT_NE(reimburse, nullptr);
  expect_from_the_right(reimburse,
                        {{"登待报账", "ink"}, {"费用项", "light"}, {"组合开票", "accent"}, {"下一步", "outline"},
                         {"退回", "outline"}, {"编辑", "light"}, {"删除", "danger"}},
                        "reimburse");
}

TEST_F(BarOrder, OfficeAndAssistantPagesWritersButtons) {
  reg_.sign_in("admin");
  MainPage main(nullptr, test::RegisterServer::user("admin"));
  main.resize(1280, 780);
  main.show();
  auto* docs = dynamic_cast<DocsPage*>(shown(main, "docs"));
  ASSERT_NE(docs, nullptr);
  // Both panels belong to the same page and have their own "编辑" and "删除", so each panel is shown
  // before its group is measured.
  docs->_docs_show_panel("list");
  expect_from_the_right(docs, {{"打印", "light"}, {"编辑", "light"}, {"删除", "danger"}}, "documents list");
  docs->_docs_show_panel("templates");
  expect_from_the_right(docs,
                        {{"Excel建模板", "accent"}, {"新建模板", "ink"}, {"预览样式", "accent"}, {"修改样式", "light"},
                         {"编辑", "light"}, {"删除", "danger"}},
                        "document templates");
  Page* party = shown(main, "party_members");
  ASSERT_NE(party, nullptr);
  expect_from_the_right(party, {{"对比导入", "light"}, {"加入正式党员", "ink"}}, "party top bar");
  Page* security = shown(main, "security");
  ASSERT_NE(security, nullptr);
  expect_from_the_right(security, {{"立即备份", "accent"}, {"自动备份检查", "light"}, {"清空数据库", "danger"}},
                        "security action bar");
  // The page has two button rows; the first name in the group selects which of them is checked.
  expect_from_the_right(security, {{"恢复所选备份", "danger"}, {"下载所选备份", "accent"}}, "security bottom bar");
  // "上传备份文件" alone at the left of the bottom bar, in the soft look.
  QPushButton* upload = bar_button_of(security, "上传备份文件");
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->property("helinKind").toString(), "light");
  // The row includes the upload button itself, so the comparison allows equality.
  for (QPushButton* b : bar_row_of(security, upload))
    EXPECT_LE(upload->mapTo(security, QPoint(0, 0)).x(), b->mapTo(security, QPoint(0, 0)).x()) << b->text().toStdString();
  Page* cards = shown(main, "head_card");
  ASSERT_NE(cards, nullptr);
  expect_from_the_right(cards, {{"从居民同步", "accent"}, {"从居民新增", "ink"}, {"编辑", "light"}, {"删除", "danger"}},
                        "one-card");
  Page* farm = shown(main, "farm_subsidy");
  ASSERT_NE(farm, nullptr);
  expect_from_the_right(farm, {{"编辑行", "light"}, {"同户主", "light"}, {"加行+", "light"}, {"删行−", "danger"}},
                        "farm action bar");
}

}  // namespace
}  // namespace helin::client
