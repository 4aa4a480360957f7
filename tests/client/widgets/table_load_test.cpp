// A table's load through load_rows, its calls held at gates: a reply that a
// newer load overtook is dropped and leaves the note to the newer one; a
// failure shows its box and tells the page, a stale one shows nothing; a
// page closed mid-load is never touched.
#include "client/widgets/table_load.h"

#include <QCoreApplication>
#include <QLabel>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/shown_error.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// A page with one table and its load's number, as the office pages keep them.
struct TablePage {
  std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
  QTreeWidget* table = new QTreeWidget(page.get());
  int seq = 0;
  std::vector<std::string> applied;
  std::vector<QString> failed;

  TablePage() {
    (new QVBoxLayout(page.get()))->addWidget(table);
    page->resize(400, 300);
    page->show();
  }
  // The table's "加载中…", made by the first load.
  QLabel* note() const { return table->viewport()->findChild<QLabel*>("loading_note"); }
  // Starts a load whose work waits at `gate`, then answers `answer`.
  void load(const test::Gate& gate, std::string answer) {
    load_rows(
        page.get(), table, seq, [hold = gate.hold(), answer] { hold(); return answer; },
        [this](const std::string& rows) { applied.push_back(rows); },
        [this](const QString& text) { failed.push_back(text); });
  }
  // Starts a load whose work waits at `gate`, then fails with `words`.
  void load_failing(const test::Gate& gate, const char* words, const QString& title) {
    load_rows_titled(
        title, page.get(), table, seq,
        [hold = gate.hold(), words]() -> std::string {
          hold();
          throw ShownError(words);
        },
        [this](const std::string& rows) { applied.push_back(rows); },
        [this](const QString& text) { failed.push_back(text); });
  }
};

// Runs the event loop until only the held newer call is still on the pool
// and the replies of the others have been handed back.
bool others_handed_back() {
  QThreadPool* pool = QThreadPool::globalInstance();
  return test::wait_until([pool] {
    if (pool->activeThreadCount() > 1) return false;
    QCoreApplication::sendPostedEvents();
    return true;
  });
}

TEST(TableLoad, AnOlderReplyAfterTheNewerOneChangesNothing) {
  TablePage t;
  test::Gate older, newer;
  t.load(older, "older");
  ASSERT_TRUE(test::wait_until([&] { return older.reached(); }));
  t.load(newer, "newer");
  ASSERT_TRUE(test::wait_until([&] { return newer.reached(); }));
  newer.open();
  ASSERT_TRUE(test::wait_until([&] { return !t.applied.empty(); }));
  EXPECT_FALSE(t.note()->isVisible());
  older.open();
  ASSERT_TRUE(test::wait_workers_done());
  EXPECT_EQ(t.applied, std::vector<std::string>{"newer"});
  EXPECT_FALSE(t.note()->isVisible());
}

TEST(TableLoad, AnOlderReplyBeforeTheNewerOneLeavesTheTableLoading) {
  TablePage t;
  test::Gate older, newer;
  t.load(older, "older");
  ASSERT_TRUE(test::wait_until([&] { return older.reached(); }));
  ASSERT_NE(t.note(), nullptr);
  EXPECT_TRUE(t.note()->isVisible());
  EXPECT_EQ(t.note()->text(), "加载中…");
  t.load(newer, "newer");
  ASSERT_TRUE(test::wait_until([&] { return newer.reached(); }));
  older.open();
  ASSERT_TRUE(others_handed_back());
  EXPECT_TRUE(t.applied.empty());
  EXPECT_TRUE(t.note()->isVisible()) << "the newer rows are still on their way";
  newer.open();
  ASSERT_TRUE(test::wait_until([&] { return !t.applied.empty(); }));
  EXPECT_EQ(t.applied, std::vector<std::string>{"newer"});
  EXPECT_FALSE(t.note()->isVisible());
}

TEST(TableLoad, AFailureShowsItsBoxThenTellsThePage) {
  TablePage t;
  test::Boxes boxes;
  const struct {
    const char* title;  // empty: load_rows, titled as almost every page
    const char* shown;
  } cases[] = {{"", "错误"}, {"加载失败", "加载失败"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    boxes.seen.clear();
    t.failed.clear();
    test::Gate gate;
    gate.open();
    if (*c.title)
      t.load_failing(gate, "无法连接服务器", c.title);
    else
      load_rows(
          t.page.get(), t.table, t.seq, []() -> std::string { throw ShownError("无法连接服务器"); },
          [&](const std::string& rows) { t.applied.push_back(rows); },
          [&](const QString& text) { t.failed.push_back(text); });
    ASSERT_TRUE(test::wait_until([&] { return !t.failed.empty(); }));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, c.shown);
    EXPECT_EQ(boxes.seen[0].text, "无法连接服务器");
    EXPECT_EQ(t.failed, std::vector<QString>{"无法连接服务器"});
    EXPECT_FALSE(t.note()->isVisible());
    EXPECT_TRUE(t.applied.empty());
  }
}

TEST(TableLoad, AFailureOfALoadThePageSetAsideShowsNothing) {
  TablePage t;
  test::Boxes boxes;
  test::Gate gate;
  t.load_failing(gate, "无法连接服务器", "错误");
  ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));
  ++t.seq;  // the rows on their way no longer count (the table was emptied)
  gate.open();
  ASSERT_TRUE(test::wait_workers_done());
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(t.failed.empty());
}

TEST(TableLoad, APageClosedMidLoadIsNeverTouched) {
  TablePage t;
  test::Boxes boxes;
  test::Gate rows, failure;
  t.load(rows, "rows");
  ASSERT_TRUE(test::wait_until([&] { return rows.reached(); }));
  t.page.reset();
  rows.open();
  ASSERT_TRUE(test::wait_workers_done());
  EXPECT_TRUE(t.applied.empty());

  TablePage u;
  u.load_failing(failure, "无法连接服务器", "错误");
  ASSERT_TRUE(test::wait_until([&] { return failure.reached(); }));
  u.page.reset();
  failure.open();
  ASSERT_TRUE(test::wait_workers_done());
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(u.failed.empty());
}

}  // namespace
}  // namespace helin::client
