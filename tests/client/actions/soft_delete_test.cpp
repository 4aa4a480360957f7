// The lists' "删除" against the real server: the question counts the record
// rows only, one delete per record, a record already gone reported by id
// while the others still go to the bin, and the list reloaded.
#include "client/actions/soft_delete.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Each fixture test seeds two households and five residents, signs in as staff and drives the real
// main page. A list is opened, rows are picked by record id and the delete button is clicked; the
// outcome is then read twice, from the message boxes and from the database. The work runs in the
// background, so the tests wait for boxes, replies or reloads before they look. A last test checks
// the failure text alone, without server or window.
class SoftDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // Two households: residents 1-3 in the first, 4-5 in the second.
    for (int h = 1; h <= 2; ++h)
      reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (%s, %s, %s)",
               {h, "H00" + std::to_string(h), "户主" + std::to_string(h)});
    // Residents 1 to 3 go to household 1 and 4 and 5 to household 2, with 1 and 4 as heads. The
    // card number is a fixed prefix plus 1000 + r, so resident 3 gets 110101199001011003 and no
    // two are alike.
    for (int r = 1; r <= 5; ++r)
      reg_.sql("INSERT INTO residents (id, household_id, name, id_card, relation, life_status) "
               "VALUES (%s, %s, %s, %s, %s, '在世')",
               {r, r <= 3 ? 1 : 2, "居民" + std::to_string(r), "11010119900101" + std::to_string(1000 + r),
                r == 1 || r == 4 ? "户主" : "子"});
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
  }

  // Gives null when the page is missing or no record arrives in time, so callers assert the result
  // before touching the tree. It waits for at least one record and so suits only lists that hold
  // some.
  ListPage* open(const char* kind) {
    main_->show_kind(kind);
    ListPage* page = main_->list_page(kind);
    if (!page) return nullptr;
    if (!test::wait_until([&] { return page->last_items().size() > 0; })) return nullptr;
    return page;
  }
  // Sets the state of each top-level row, so a new pick replaces the earlier selection instead of
  // adding to it.
  static void select(ListPage* page, const std::function<bool(const QString& id)>& pick) {
    QTreeWidget* tree = page->tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      tree->topLevelItem(i)->setSelected(pick(tree->topLevelItem(i)->data(0, Qt::UserRole).toString()));
  }
  // Finds the button by its caption and clicks the first match. FAIL() needs a function that
  // returns void, and it ends only this helper, not the test that called it.
  static void click_delete(ListPage* page) {
    for (QPushButton* b : page->findChildren<QPushButton*>())
      if (b->text() == "删除") return b->click();
    FAIL() << "no 删除 button";
  }
  // The table name is joined into the text because a placeholder can stand only for a value. The
  // answer is false both for a live record and for one that does not exist.
  bool in_bin(const char* table, int id) {
    return !reg_.sql(std::string("SELECT id FROM ") + table + " WHERE id = %s AND deleted_at IS NOT NULL", {id})
                .empty();
  }

  // Declared before main_, so the window is destroyed first, while the server is still there.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(SoftDelete, MovesTheSelectedResidentsToTheBinCountingNoGapRows) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  ASSERT_GT(page->tree()->topLevelItemCount(), 5) << "the two households are kept apart by a gap row";
  // Residents 1 to 4 are picked together with the gap, yet the question must say 4.
  select(page, [](const QString& id) { return id != "5"; });  // the gap rows too
  test::Boxes boxes;
  bool reloaded = false;
  // Connected before the click, or a quick reload could be missed.
  QObject::connect(page, &ListPage::loaded, [&] { reloaded = true; });
  click_delete(page);
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].title, "确认软删除");
  EXPECT_EQ(boxes.seen[0].text, "将 4 条居民移入回收站？\n可在「回收站」恢复。");
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[1].text, "已移入回收站");
  for (int r = 1; r <= 4; ++r) EXPECT_TRUE(in_bin("residents", r)) << r;
  EXPECT_FALSE(in_bin("residents", 5));
  ASSERT_TRUE(test::wait_until([&] { return reloaded; }));
  // One resident in one household is left, so there is no gap row either and the tree holds a
  // single row.
  EXPECT_EQ(page->tree()->topLevelItemCount(), 1);
}

TEST_F(SoftDelete, ARecordGoneMeanwhileIsReportedAndTheOthersStillGo) {
  ListPage* page = open("residents");
  ASSERT_NE(page, nullptr);
  select(page, [](const QString& id) { return id == "2" || id == "3" || id == "4"; });
  test::Boxes boxes;
  // Someone else deletes resident 3 between the question and the answer.
  boxes.on_question = [&](const test::Boxes::Box&) {
    reg_.sql("UPDATE residents SET deleted_at = '2024-03-01 00:00:00' WHERE id = 3");
  };
  click_delete(page);
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "部分失败");
  EXPECT_EQ(boxes.seen[1].text, "#3 居民不存在或已在回收站");
  EXPECT_TRUE(in_bin("residents", 2));
  EXPECT_TRUE(in_bin("residents", 4));
  EXPECT_TRUE(test::wait_until([&] { return page->last_items().size() == 2; }));  // 1 and 5 are left
}

TEST_F(SoftDelete, AHouseholdTakesItsResidentsAndNoMeansNothing) {
  ListPage* page = open("households");
  ASSERT_NE(page, nullptr);
  select(page, [](const QString& id) { return id == "2"; });
  {
    // Each part has its own Boxes in its own scope, so the next one starts with an empty list and
    // the default answer.
    test::Boxes boxes;
    boxes.answer = false;
    click_delete(page);
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].text, "将 1 条户籍户移入回收站？\n可在「回收站」恢复。");
    ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows, nothing is sent
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_FALSE(in_bin("households", 2));
  }
  {
    test::Boxes boxes;
    // Nothing was selected anew: household 2 is still picked after the refusal, so the same
    // question comes again.
    click_delete(page);
    ASSERT_TRUE(boxes.wait_for(2));
    EXPECT_EQ(boxes.seen[1].title, "完成");
    EXPECT_TRUE(in_bin("households", 2));
    EXPECT_TRUE(in_bin("residents", 4));
    EXPECT_TRUE(in_bin("residents", 5));
    EXPECT_FALSE(in_bin("residents", 1));
  }

  select(page, [](const QString&) { return false; });
  test::Boxes none;
  click_delete(page);
  ASSERT_TRUE(none.wait_for(1));
  EXPECT_EQ(none.seen[0].title, "提示");
  EXPECT_EQ(none.seen[0].text, "请先选中要删除的记录");
}

// Ten lines go in and eight come out, which makes seven line breaks between them.
TEST(SoftDeleteText, ShowsTheFirstEightFailures) {
  std::vector<QString> lines;
  for (int i = 1; i <= 10; ++i) lines.push_back(QString("#%1 失败").arg(i));
  const QString text = soft_delete_failure_text(lines);
  EXPECT_EQ(text.count('\n'), 7);
  EXPECT_TRUE(text.startsWith("#1 失败\n#2 失败"));
  EXPECT_TRUE(text.endsWith("#8 失败"));
}

}  // namespace
}  // namespace helin::client
