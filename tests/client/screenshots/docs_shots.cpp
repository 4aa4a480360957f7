// The documents page: its four panels, the resident picker, the template
// form, the style dialog, the workbook dialog and the print window.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <fstream>
#include <functional>

#include "client/net/api.h"
#include "client/pages/docs_page.h"
#include "client/pages/docs_print.h"
#include "client/widgets/window_parts.h"
#include "common/workbook.h"
#include "tests/client/screenshots/shots.h"
#include "tests/client/support/print_window_watch.h"
#include "tests/support/test_env.h"

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

namespace helin::client {
namespace {

using DocsShots = test::Shots;

// A round red seal of the village committee, as a PNG file.
void write_docs_seal(const std::string& path) {
  QImage img(140, 140, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so it is cleared first; whatever the ring and the text do
  // not cover stays transparent in the PNG.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(200, 20, 20), 6));
  // The circle spans 8 to 132 on both axes. The 6-pixel pen reaches 3 pixels further out, to 5 and
  // 135, so the ring is not cut off at the 140-pixel edge.
  p.drawEllipse(8, 8, 124, 124);
  p.setFont(QFont("Noto Sans CJK SC", 18, QFont::Bold));
  p.setPen(QColor(200, 20, 20));
  p.drawText(QRect(0, 0, 140, 140), Qt::AlignCenter, "青山村\n村民委员会");
  p.end();
  img.save(QString::fromStdString(path));
}

// The seal, an issued certificate and a draft are posted before the page is shown, so its first
// loads can already find them. The panels are then taken in turn, each picture waiting on a page
// signal where its content is loaded.
TEST_F(DocsShots, PanelsDialogsAndThePrintWindow) {
  test::TempDir dir;
  const std::string seal = dir.file("seal.png");
  write_docs_seal(seal);
  api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, seal);
  // The id is kept for the print window at the end of the case.
  const long long did = record_id(api().post(
      "/api/portal/docs/issue",
      {{"template_key", "reside"},
       {"fields", {{"name", "王建国"}, {"id_card", test::village_id_card("王建国")}, {"address", "青山村一组18号"},
                   {"purpose", "孙子入学"}}},
       {"status", "issued"},
       {"use_seal", true},
       {"resident_id", test::village_resident_id("王建国")}}));
  api().post("/api/portal/docs", {{"kind", "draft"}, {"title", "关于村道修缮的说明"}, {"body_text", "经村民代表会议讨论……"},
                                  {"status", "draft"}});

  auto* page = show<DocsPage>("docs");
  ASSERT_NE(page, nullptr);
  // A spy counts only what is emitted after it is made, so these stand right behind show(), before
  // anything waits on the page's loads.
  QSignalSpy tpl(page, &DocsPage::templates_loaded);
  QSignalSpy list(page, &DocsPage::list_loaded);
  QSignalSpy seal_state(page, &DocsPage::seal_loaded);
  shoot_main("docs-issue.png", [&] { return tpl.count() >= 1 && seal_state.count() >= 1; });

  // Made before the picker opens, so that its first search is counted.
  QSignalSpy found(page, &DocsPage::residents_found);
  page->_docs_pick_resident("issue");
  shoot_window("docs_resident_picker", "docs-resident-picker.png", [&](QWidget*) { return found.count() >= 1; });

  page->seg_button("起草存稿")->click();
  shoot_main("docs-compose.png");

  page->seg_button("已开文书")->click();
  // Any list load since the spy was made satisfies this, not only one that follows the click.
  shoot_main("docs-list.png", [&] { return list.count() >= 1; });

  // The templates were already loaded for the first panel, so waiting for a count of 1 would pass
  // at once. With n at 1, the picture waits for the second load.
  const int n = tpl.count();
  page->seg_button("模板管理")->click();
  shoot_main("docs-templates.png", [&] { return tpl.count() > n; });

  page->_docs_tpl_form(nullptr);
  shoot_window("docs_tpl_form", "docs-template-form.png");
  page->tree_docs_tpl()->setCurrentItem(page->tree_docs_tpl()->topLevelItem(0));
  page->_docs_tpl_style_selected();
  shoot_window("docs_tpl_style", "docs-style-dialog.png");
  const std::string book = dir.file("低保证明.xlsx");
  {
    // The block ends the stream's life: the file is flushed and closed before import_tpl_file
    // reads it.
    workbook::WorkbookOut wb;
    workbook::SheetOut sheet;
    sheet.name = "Sheet1";
    sheet.rows.emplace_back();
    for (const char* label : {"姓名", "身份证号", "住址"}) sheet.rows.back().push_back(workbook::Cell::text(label));
    wb.sheets.push_back(std::move(sheet));
    std::ofstream f(book, std::ios::binary);
    f << workbook::write(wb);
  }
  page->import_tpl_file(QString::fromStdString(book));
  shoot_window("docs_tpl_excel", "docs-excel-dialog.png");

  // The seal upload: the file dialog, opened in the folder that holds the
  // seal, then the upload of that file and the box that confirms it. The
  // dialog is cancelled: answered with the file, it was seen to stay open on
  // a busy machine.
  const QString was = QDir::currentPath();
  // The working folder belongs to the whole process, so it is put back once the dialog has been
  // answered.
  QDir::setCurrent(QString::fromStdString(dir.path().string()));
  expect_modal("选择公章图片", "docs-seal-upload.png");
  page->seal_upload_button()->click();
  EXPECT_TRUE(modals_answered());
  QDir::setCurrent(was);
  expect_modal("完成", "docs-seal-uploaded.png");
  page->upload_seal_file(QString::fromStdString(seal));
  EXPECT_TRUE(modals_answered());

#ifdef HELIN_HAVE_WEBENGINE
  // The hook is static and outlives this window, so it is cleared again after the close. While
  // set, it answers every printer choice with false.
  PrintWindow::printer_choice() = [](QPrinter&) { return false; };
  // The watch must exist before the window opens, or it could miss the window's load signal.
  test::PrintWindowWatch watch;
  page->_docs_print_id(did);
  auto* print = qobject_cast<PrintWindow*>(window("PrintWindow"));
  ASSERT_NE(print, nullptr);
  // Otherwise the load count below could belong to another window.
  ASSERT_EQ(watch.last().window.data(), print);
  const QSignalSpy& loaded = *watch.last().loaded;
  // A loaded page may not be drawn yet, so the picture also waits until the web view has painted.
  shoot(print, "docs-print-window.png",
        [&] { return loaded.count() >= 1 && painted(print->findChild<QWebEngineView*>()); });
  print->close();
  PrintWindow::printer_choice() = nullptr;
#endif
}

}  // namespace
}  // namespace helin::client
