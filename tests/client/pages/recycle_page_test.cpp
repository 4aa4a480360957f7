// The recycle-bin page against the real server: its rows and titles, the
// type filter, a mixed restore (residents first, one line per request), the
// purge by role, a viewer's refusal, and a second request that fails after
// the first took effect.
#include "client/pages/recycle_page.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

class RecycleBinPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // In the bin: household 2 (with its resident 4) deleted last, residents 2
    // and 3 before it; household 1 and resident 1 live.
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    reg_.sql("INSERT INTO households (id, household_no, head_name, deleted_at) "
             "VALUES (2, 'H002', '张德福', '2024-03-01 10:00:00')");
    const char* residents[][5] = {{"1", "1", "王建国", "110101199001011001", ""},
                                  {"2", "1", "李秀英", "110101199001011002", "2024-03-01 09:00:00"},
                                  {"3", "1", "王小明", "", "2024-03-01 08:00:00"},
                                  {"4", "2", "张德福", "110101199001011004", "2024-03-01 10:00:00"}};
    for (const auto& r : residents)
      reg_.sql("INSERT INTO residents (id, household_id, name, id_card, deleted_at) VALUES (%s, %s, %s, %s, %s)",
               {std::stoi(r[0]), std::stoi(r[1]), r[2], r[3], *r[4] ? Json(r[4]) : Json()});
  }

  // The bin page of a main page for `role`, loaded.
  RecyclePage* open(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    // Its opening visit to the workbench comes first.
    if (!test::wait_until([&] { return main_->page("workbench") != nullptr; })) return nullptr;
    main_->show_kind("recycle");
    auto* page = dynamic_cast<RecyclePage*>(main_->page("recycle"));
    if (!page) return nullptr;
    loads_ = std::make_unique<QSignalSpy>(page, &RecyclePage::loaded);
    if (role != "viewer" && !wait_loads(1)) return nullptr;
    return page;
  }
  // Waits until the page has finished `n` loads since it was opened.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  static QStringList row(RecyclePage* page, int i) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) cells << page->tree_recycle()->topLevelItem(i)->text(c);
    return cells;
  }
  static void select(RecyclePage* page, std::initializer_list<int> rows) {
    for (int i : rows) page->tree_recycle()->topLevelItem(i)->setSelected(true);
  }
  bool in_bin(const char* table, int id) {
    return !reg_.sql(std::string("SELECT id FROM ") + table + " WHERE id = %s AND deleted_at IS NOT NULL", {id})
                .empty();
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const Json& r : reg_.sql("SELECT action, target_type, target_id FROM op_logs "
                                  "WHERE action IN ('restore', 'purge') ORDER BY id"))
      out.push_back(r["action"].get<std::string>() + " " + r["target_type"].get<std::string>() + "#" +
                    std::to_string(r["target_id"].get<long long>()));
    return out;
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST_F(RecycleBinPage, ListsTheBinLatestFirstWithItsTitlesAndFilters) {
  RecyclePage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "回收站");
  EXPECT_EQ(main_->hint_label()->text(), "软删除的居民/户籍户可恢复；彻底删除仅管理员");
  QTreeWidget* tree = page->tree_recycle();
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  // Resident 4 went with household 2 in the same second: residents first.
  EXPECT_EQ(row(page, 0), (QStringList{"居民", "4", "张德福　110101199001011004", "2024-03-01 10:00:00"}));
  EXPECT_EQ(row(page, 1), (QStringList{"户籍户", "2", "H002　张德福", "2024-03-01 10:00:00"}));
  EXPECT_EQ(row(page, 2), (QStringList{"居民", "2", "李秀英　110101199001011002", "2024-03-01 09:00:00"}));
  EXPECT_EQ(row(page, 3), (QStringList{"居民", "3", "王小明　", "2024-03-01 08:00:00"}));
  EXPECT_EQ(tree->topLevelItem(1)->data(0, Qt::UserRole).toString(), "household-2-1");
  EXPECT_EQ(page->_recycle_items().size(), 4u);

  // The type filter reloads at once.
  page->recycle_type()->setCurrentText("户籍户");
  ASSERT_TRUE(wait_loads(2));
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(), "household-2-0");

  // A writer who is no administrator has no purge, and its action does nothing.
  EXPECT_NE(page->restore_button(), nullptr);
  EXPECT_EQ(page->purge_button(), nullptr);
  select(page, {0});
  test::Boxes boxes;
  page->purge_recycle_selected();
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box, nothing purged
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(in_bin("households", 2));
}

TEST_F(RecycleBinPage, ShowsTheTwoHundredLatest) {
  std::string text = "INSERT INTO residents (name, deleted_at) VALUES ";
  Args args;
  for (int i = 0; i < 210; ++i) {
    text += i ? ", (%s, %s)" : "(%s, %s)";
    args.push_back("批量" + std::to_string(i));
    args.push_back("2024-03-02 00:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50));
  }
  reg_.sql(text, args);
  RecyclePage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->tree_recycle()->topLevelItemCount(), 200);
  EXPECT_EQ(page->tree_recycle()->topLevelItem(0)->text(3), "2024-03-02 00:13:59");
}

TEST_F(RecycleBinPage, AMixedRestoreSendsResidentsFirstAndReloads) {
  RecyclePage* page = open("staff");
  ASSERT_NE(page, nullptr);
  select(page, {3, 1, 2});  // resident 3, household 2, resident 2
  const RecycleSelection groups = page->_recycle_selection_groups();
  EXPECT_EQ(groups.resident, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(groups.household, (std::vector<std::int64_t>{2}));
  test::Boxes boxes;
  page->restore_recycle_selected();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "居民 恢复 2\n户籍户 恢复 1");
  EXPECT_EQ(logs(), (std::vector<std::string>{"restore resident#2", "restore resident#3", "restore household#2"}));
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(page->tree_recycle()->topLevelItemCount(), 0);  // resident 4 came back with its household
  EXPECT_FALSE(in_bin("residents", 4));
  // Resident 2, deleted alone from the live household 1, is back in it.
  EXPECT_EQ(reg_.sql("SELECT household_id FROM residents WHERE id = 2").at(0)["household_id"], 1);

  page->restore_recycle_selected();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "提示");
  EXPECT_EQ(boxes.seen[1].text, "请先选择要恢复的记录");
}

TEST_F(RecycleBinPage, AnAdministratorPurgesAfterTheQuestion) {
  RecyclePage* page = open("admin");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->purge_button(), nullptr);
  EXPECT_EQ(page->purge_button()->text(), "彻底删除");
  EXPECT_EQ(page->purge_button()->property("helinKind").toString(), "danger");
  select(page, {2});  // resident 2
  {
    test::Boxes boxes;
    boxes.answer = false;
    page->purge_button()->click();
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].title, "危险操作");
    EXPECT_EQ(boxes.seen[0].text, "彻底删除后不可恢复，确认？");
    ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows, nothing is sent
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  test::Boxes boxes;
  page->purge_button()->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[1].text, "居民 清除 1");
  EXPECT_TRUE(reg_.sql("SELECT id FROM residents WHERE id = 2").empty());
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(page->tree_recycle()->topLevelItemCount(), 3);
}

TEST_F(RecycleBinPage, AViewerSeesTheRoleMessageAndNoActions) {
  test::Boxes boxes;
  RecyclePage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "错误");
  EXPECT_EQ(boxes.seen[0].text, "只读账号无写权限");
  EXPECT_EQ(page->restore_button(), nullptr);
  EXPECT_EQ(page->purge_button(), nullptr);
  EXPECT_EQ(page->tree_recycle()->topLevelItemCount(), 0);
}

// The households' request fails after the residents' was done: the box says
// what was done before the failure, and the reload drops the restored rows.
TEST_F(RecycleBinPage, AFailingSecondRequestShowsWhatWasDoneAndReloads) {
  RecyclePage* page = open("staff");
  ASSERT_NE(page, nullptr);
  reg_.sql("CREATE TRIGGER refuse_household BEFORE UPDATE ON households "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  select(page, {1, 2});  // household 2, resident 2
  test::Boxes boxes;
  page->restore_button()->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  const QStringList lines = boxes.seen[0].text.split('\n');
  ASSERT_EQ(lines.size(), 2) << boxes.seen[0].text.toStdString();
  EXPECT_EQ(lines[0], "居民 恢复 1");
  EXPECT_FALSE(lines[1].isEmpty());
  EXPECT_FALSE(in_bin("residents", 2));
  EXPECT_TRUE(in_bin("households", 2));
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(page->tree_recycle()->topLevelItemCount(), 3);  // resident 2 is no longer listed
  EXPECT_TRUE(page->restore_button()->isEnabled());
}

}  // namespace
}  // namespace helin::client
