// The Excel export and import file dialogs, the compare-and-replace
// import's three boxes (the question, the preview, the result) and a print
// page rendered by Qt WebEngine.
#include <QDir>
#include <QFile>
#include <QUrl>

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

#include "api/store/store.h"
#include "client/actions/list_transfer.h"
#include "client/pages/list_page.h"
#include "common/workbook.h"
#include "tests/client/screenshots/shots.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

std::string transfer_shot_book() {
  workbook::WorkbookOut out;
  workbook::SheetOut s;
  s.name = "对比导入";
  auto t = [](const char* x) { return *x ? workbook::Cell::text(x) : workbook::Cell(); };
  s.rows = {{t("村民小组"), t("户号"), t("姓名"), t("与户主关系"), t("身份证号"), t("性别")},
            {t("一组"), t("HN001"), t("王建国"), t("户主"), t("430102197001011000"), t("男")},
            {t("一组"), t("HN001"), t("李秀英"), t("配偶"), t("430102197201021001"), t("女")},
            {t("二组"), t("HN002"), t("张德福"), t("户主"), t("430102196803031002"), t("男")},
            {t("二组"), t("HN002"), t(""), t("子女"), t("430102199504041003"), t("男")}};
  out.sheets.push_back(std::move(s));
  return workbook::write(out);
}

using TransferShots = test::Shots;

TEST_F(TransferShots, ImportBoxesExcelDialogsAndPrintPage) {
  seed([](Cursor& cur) {
    cur.execute("INSERT INTO households (id, household_no, head_name) VALUES (1, 'HN001', '王建国'), (2, 'HN003', '刘桂兰')");
    cur.execute("INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status) VALUES "
                "(1, 1, '王建国', '430102197001011000', '男', '户主', '在世'), "
                "(2, 1, '李秀英', '430102197201021001', '女', '妻子', '在世'), "
                "(3, 2, '刘桂兰', '430102196505051004', '女', '户主', '在世'), "
                "(4, 2, '陈长生', '430102196006061005', '男', '丈夫', '在世')");
  });
  test::TempDir dir;
  const QString file = QString::fromStdString(dir.file("居民.xlsx"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = transfer_shot_book();
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  QFile::copy(file, QString::fromStdString(dir.file("户籍户.xlsx")));
  auto* page = show<ListPage>("residents");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(until([&] { return page->last_items().size() == 4; }));

  // The file dialogs as the desktop shows them, opened in the folder of the workbooks.
  const QString was = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(dir.path().string()));
  expect_modal("保存", "excel-export-dialog.png", QString::fromStdString(dir.file("居民导出.xlsx")));
  expect_modal("完成");
  main().run_list_action("export_kind", *page);
  EXPECT_TRUE(modals_answered());
  expect_modal("对比导入", "", "否");
  expect_modal("选择 Excel", "excel-import-dialog.png", "");
  main().run_list_action("compare_import_kind", *page);
  EXPECT_TRUE(modals_answered());
  QDir::setCurrent(was);

  const TransferDesktop saved = transfer_desktop();
  transfer_desktop().open_path = [file](QWidget*) { return file; };
  QString printed;
  transfer_desktop().open_file = [&printed](const QString& f) { printed = f; };
  expect_modal("对比导入", "compare-import-question.png", "否");
  expect_modal("", "compare-import-preview.png", "是");
  expect_modal("", "compare-import-result.png", "确定");
  main().run_list_action("compare_import_kind", *page);
  EXPECT_TRUE(modals_answered());
  // The row without a name was refused; the list reloads with the other three.
  ASSERT_TRUE(until([&] { return page->last_items().size() == 3; }));

  main().run_list_action("print_kind", *page);
  transfer_desktop() = saved;
  ASSERT_FALSE(printed.isEmpty());
#ifdef HELIN_HAVE_WEBENGINE
  QWebEngineView view;
  view.resize(1100, 560);
  bool done = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { done = true; });
  view.load(QUrl::fromLocalFile(printed));
  view.show();
  shoot(&view, "print-page.png", [&] { return done && painted(&view); });
#endif
}

}  // namespace
}  // namespace helin::client
