// Screenshots of the compare-and-replace import's three boxes (the question,
// the preview, the result) and of a print page rendered by Qt WebEngine,
// from the real program on a seeded SQLite register. Run under a display with
// HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

#include <functional>

#include <gtest/gtest.h>

#include "client/actions/list_transfer.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "common/workbook.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// Runs the event loop instead of sleeping, so timers, replies and repaints go on during the wait.
void transfer_shot_wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents();
}

// Waits for a condition while events run and answers whether it holds. The condition is asked once
// more after the loop, so one that comes true in the last round before the time-out still counts.
bool transfer_shot_until(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents();
  return done();
}

// Grabs each message box that opens into the next file (when one is left)
// and answers it with the next text.
struct TransferShotBoxes {
  QStringList files, answers;
  // Boxes handled so far; the test waits on it to know that all three have been answered.
  int seen = 0;
  QTimer timer;
  // Polls for the active modal box every 20 ms. A timer also fires inside the nested event loop of
  // a modal box, where the code that opened the box cannot go on to answer it.
  TransferShotBoxes() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || box->property("shot").toBool()) return;
      // Marked before the wait below, which runs events and so lets this timer fire again on the
      // same box; without the mark the box would use up several files and answers.
      box->setProperty("shot", true);
      transfer_shot_wait(200);
      if (!files.isEmpty()) box->grab().save(files.takeFirst());
      const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
      // Counted before the click, since a matching button leaves the function right there.
      ++seen;
      // Buttons are matched by their exact text. When none matches, or the answers have run out,
      // the box is closed with 0 so that the program does not hang on it.
      for (QAbstractButton* b : box->buttons())
        if (b->text() == answer) return b->click();
      box->done(0);
    });
    timer.start(20);
  }
};

// The workbook to import: a heading row and four people. Against the seeded register, 王建国 is
// unchanged, 李秀英 has another word for her relation (配偶 for 妻子), 张德福 is new, and the last row lacks
// its name.
std::string transfer_shot_book() {
  workbook::WorkbookOut out;
  workbook::SheetOut s;
  s.name = "对比导入";
  // An empty string becomes an empty cell, not a text cell of length zero.
  auto t = [](const char* x) { return *x ? workbook::Cell::text(x) : workbook::Cell(); };
  s.rows = {{t("村民小组"), t("户号"), t("姓名"), t("与户主关系"), t("身份证号"), t("性别")},
            {t("一组"), t("HN001"), t("王建国"), t("户主"), t("430102197001011000"), t("男")},
            {t("一组"), t("HN001"), t("李秀英"), t("配偶"), t("430102197201021001"), t("女")},
            {t("二组"), t("HN002"), t("张德福"), t("户主"), t("430102196803031002"), t("男")},
            {t("二组"), t("HN002"), t(""), t("子女"), t("430102199504041003"), t("男")}};
  out.sheets.push_back(std::move(s));
  return workbook::write(out);
}

// Seeds four residents, imports the workbook through the real list action while the timer answers
// the boxes, then prints the list and renders the printed file.
TEST(TransferScreenshots, ImportBoxesAndPrintPage) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  const QString dir_out = QString(out) + "/";
  test::use_program_look();
  test::TempDir dir;
  const Config config = test::fresh_config(StoreKind::sqlite, dir);
  test::create_schema(config);
  test::TestServer server(config);
  with_db(server.services().db, [](Cursor& cur) {
    cur.execute("INSERT INTO households (id, household_no, head_name) VALUES (1, 'HN001', '王建国'), (2, 'HN003', '刘桂兰')");
    cur.execute("INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status) VALUES "
                "(1, 1, '王建国', '430102197001011000', '男', '户主', '在世'), "
                "(2, 1, '李秀英', '430102197201021001', '女', '妻子', '在世'), "
                "(3, 2, '刘桂兰', '430102196505051004', '女', '户主', '在世'), "
                "(4, 2, '陈长生', '430102196006061005', '男', '丈夫', '在世')");
  });
  // Address and token are set before the window exists, so that the list it loads comes from this
  // test's server.
  api().set_base(server.url());
  api().set_token(server.services().create_token({{"id", 1}, {"username", "admin"}, {"role", "admin"}}));

  MainPage main(nullptr, Record{{"role", "admin"}, {"display_name", "管理员"}, {"_org", {{"village_name", "青山村"}}}});
  main.resize(1280, 780);
  main.show();
  main.show_kind("residents");
  ListPage* page = main.list_page("residents");
  ASSERT_NE(page, nullptr);
  // Waits for the four seeded residents first; the later wait for three then shows that the import
  // changed the list.
  ASSERT_TRUE(transfer_shot_until([&] { return page->last_items().size() == 4; }));

  const QString file = QString::fromStdString(dir.file("居民.xlsx"));
  {
    // The file closes at the end of this block, which puts the bytes on disk before the import
    // reads them.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = transfer_shot_book();
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  // A copy of the hooks, put back after printing. Until then the file choice answers with the
  // workbook, and opening a file merely notes its path.
  const TransferDesktop saved = transfer_desktop();
  transfer_desktop().open_path = [file](QWidget*) { return file; };
  QString printed;
  transfer_desktop().open_file = [&printed](const QString& f) { printed = f; };

  TransferShotBoxes boxes;
  boxes.files = {dir_out + "compare-import-question.png", dir_out + "compare-import-preview.png",
                 dir_out + "compare-import-result.png"};
  // Paired with the files by position: 否 to the question, 是 to the preview, 确定 to the result. 否
  // does not end the import, as the preview still follows it.
  boxes.answers = {"否", "是", "确定"};
  main.run_list_action("compare_import_kind", *page);
  ASSERT_TRUE(transfer_shot_until([&] { return boxes.seen >= 3; }, 20000));
  // The row without a name was refused; the list reloads with the other three.
  ASSERT_TRUE(transfer_shot_until([&] { return page->last_items().size() == 3; }));
  transfer_shot_wait(300);

  main.run_list_action("print_kind", *page);
  // Put back before the assertion, which may leave the test, because the open_file hook holds a
  // reference to the local variable printed. The path is checked without waiting, so the print
  // action must have handed it over by the time it returns.
  transfer_desktop() = saved;
  ASSERT_FALSE(printed.isEmpty());
#ifdef HELIN_HAVE_WEBENGINE
  // The test runs as whoever runs it, often without a GPU.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Set before the view is made, since the engine reads its flags when it starts.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  QWebEngineView view;
  view.resize(1100, 560);
  bool done = false;
  // Set when the load ends, whether or not it succeeded, so a failed load does not use up the 30
  // seconds.
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { done = true; });
  view.load(QUrl::fromLocalFile(printed));
  view.show();
  ASSERT_TRUE(transfer_shot_until([&] { return done; }, 30000));
  transfer_shot_wait(1500);  // the page's first paint
  EXPECT_TRUE(view.grab().save(dir_out + "print-page.png"));
#endif
}

}  // namespace
}  // namespace helin::client
