// Screenshots of the documents page from the real program on a seeded
// SQLite register: its four panels, the resident picker, the template form,
// the style dialog, the workbook dialog and the print window. Run under a
// display with HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/docs_page.h"
#include "client/pages/docs_print.h"
#include "client/shell/main_page.h"
#include "client/widgets/window_parts.h"
#include "common/workbook.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

// The print window, once it shows.
QWidget* docs_print_window() {
  QWidget* found = nullptr;
  // The windows are searched again on each try until one matches. If none shows in time, found
  // stays null and the caller's assertion reports it.
  test::wait_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == "PrintWindow") found = w;
    return found != nullptr;
  });
  return found;
}

void seed_docs_register(Cursor& cur) {
  // An UPDATE changes nothing if the row is absent, so this relies on the schema setup having
  // already created the village_name setting.
  cur.execute("UPDATE app_settings SET v = '青山村' WHERE k = 'village_name'");
  cur.execute("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, '3', '2', '101', '青山村一组18号')");
  cur.execute("INSERT INTO households (id, household_no, head_name, house_id) VALUES (1, 'HN001', '王建国', 1)");
  const char* people[][4] = {{"王建国", "430102198001011234", "男", "户主"},
                             {"李秀英", "430102198203021245", "女", "配偶"},
                             {"王小明", "430102200501011236", "男", "子"}};
  // The ids are i + 1, so 王建国 becomes resident 1, the one the issued document refers to.
  for (int i = 0; i < 3; ++i)
    cur.execute("INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status)"
                " VALUES (%s, 1, %s, %s, %s, %s, '在世')",
                {i + 1, people[i][0], people[i][1], people[i][2], people[i][3]});
}

TEST(DocsScreenshots, PanelsDialogsAndThePrintWindow) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  const QString dir_out = QString(out) + "/";
  // WebEngine takes these from the environment when it starts, so they are set before any page or
  // window is built.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  test::use_program_look();
  test::TempDir dir;
  const Config config = test::fresh_config(StoreKind::sqlite, dir);
  // The schema has to exist before the server starts on the same config and before the seed is
  // written through its database.
  test::create_schema(config);
  test::TestServer server(config);
  with_db(server.services().db, [](Cursor& cur) { seed_docs_register(cur); });
  api().set_base(server.url());
  // The token is made directly by the server's services, so no login takes place. Its admin role
  // matches the record given to MainPage below.
  api().set_token(server.services().create_token({{"id", 1}, {"username", "admin"}, {"role", "admin"}}));
  const std::string seal = dir.file("seal.png");
  {
    // Draws a seal to upload. The circle spans 8 to 132 of the 140 pixels, and the pen of width 6
    // reaches 3 further out, which leaves 5 clear on each side.
    QImage img(140, 140, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 20, 20), 6));
    p.drawEllipse(8, 8, 124, 124);
    p.setFont(QFont("Noto Sans CJK SC", 18, QFont::Bold));
    p.setPen(QColor(200, 20, 20));
    p.drawText(QRect(0, 0, 140, 140), Qt::AlignCenter, "青山村\n村民委员会");
    // Painting is ended before the image is saved, so that the file gets the finished drawing.
    p.end();
    img.save(QString::fromStdString(seal));
  }
  // Uploaded before the next request, which issues a document with use_seal set.
  api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, seal);
  const long long did = record_id(api().post(
      "/api/portal/docs/issue",
      {{"template_key", "reside"},
       {"fields", {{"name", "王建国"}, {"id_card", "430102198001011234"}, {"address", "青山村一组18号"}, {"purpose", "子女入学"}}},
       {"status", "issued"},
       {"use_seal", true},
       {"resident_id", 1}}));
  // A draft beside the issued document gives the list panel two kinds of entry to show.
  api().post("/api/portal/docs", {{"kind", "draft"}, {"title", "关于村道修缮的说明"}, {"body_text", "经村民代表会议讨论……"},
                                  {"status", "draft"}});

  MainPage main(nullptr, Record{{"role", "admin"}, {"display_name", "管理员"}, {"_org", {{"village_name", "青山村"}}}});
  main.resize(1280, 780);
  main.show();
  test::settle(50);
  main.show_kind("docs");
  auto* page = dynamic_cast<DocsPage*>(main.page("docs"));
  ASSERT_NE(page, nullptr);
  // The spies count signals from here on, so the first template load must finish after this point,
  // while wait_until is running.
  QSignalSpy tpl(page, &DocsPage::templates_loaded);
  QSignalSpy list(page, &DocsPage::list_loaded);
  ASSERT_TRUE(test::wait_until([&] { return tpl.count() >= 1; }));
  test::settle(400);
  EXPECT_TRUE(main.grab().save(dir_out + "docs-issue.png"));

  page->_docs_pick_resident("issue");
  // Attached once the picker is open; the search result is expected to arrive during the wait that
  // follows.
  QSignalSpy found(page, &DocsPage::residents_found);
  ASSERT_TRUE(test::wait_until([&] { return found.count() >= 1; }));
  test::grab_dialog("docs_resident_picker", dir_out + "docs-resident-picker.png");

  page->seg_button("起草存稿")->click();
  test::settle(300);
  EXPECT_TRUE(main.grab().save(dir_out + "docs-compose.png"));

  page->seg_button("已开文书")->click();
  ASSERT_TRUE(test::wait_until([&] { return list.count() >= 1; }));
  test::settle(300);
  EXPECT_TRUE(main.grab().save(dir_out + "docs-list.png"));

  // The templates have loaded at least once by now, so the wait is for a count above the one
  // before the click, for example from 1 to 2.
  const int n = tpl.count();
  page->seg_button("模板管理")->click();
  ASSERT_TRUE(test::wait_until([&] { return tpl.count() > n; }));
  test::settle(300);
  EXPECT_TRUE(main.grab().save(dir_out + "docs-templates.png"));

  page->_docs_tpl_form(nullptr);
  test::grab_dialog("docs_tpl_form", dir_out + "docs-template-form.png");
  // The next call is given no template, so a row is made current first.
  page->tree_docs_tpl()->setCurrentItem(page->tree_docs_tpl()->topLevelItem(0));
  page->_docs_tpl_style_selected();
  test::grab_dialog("docs_tpl_style", dir_out + "docs-style-dialog.png");
  // A workbook with a single row of three labels, used as the import source.
  const std::string book = dir.file("低保证明.xlsx");
  {
    workbook::WorkbookOut wb;
    workbook::SheetOut sheet;
    sheet.name = "Sheet1";
    sheet.rows.emplace_back();
    for (const char* label : {"姓名", "身份证号", "住址"}) sheet.rows.back().push_back(workbook::Cell::text(label));
    wb.sheets.push_back(std::move(sheet));
    // Binary mode keeps the bytes unchanged on every platform. The stream closes at the end of
    // this block, so the file is complete before the import reads it.
    std::ofstream f(book, std::ios::binary);
    f << workbook::write(wb);
  }
  page->import_tpl_file(QString::fromStdString(book));
  test::grab_dialog("docs_tpl_excel", dir_out + "docs-excel-dialog.png");

#ifdef HELIN_HAVE_WEBENGINE
  // Answers the printer choice with false, so the test does not wait for a person. The hook is
  // shared, so it is reset at the end.
  PrintWindow::printer_choice() = [](QPrinter&) { return false; };
  page->_docs_print_id(did);
  QWidget* window = docs_print_window();
  ASSERT_NE(window, nullptr);
  auto* print = qobject_cast<PrintWindow*>(window);
  bool loaded = false;
  QObject::connect(print, &PrintWindow::loaded, [&](bool) { loaded = true; });
  test::wait_until([&] { return loaded; }, 30000);
  // The page can report that it has loaded before it is painted, so the grab waits a little
  // longer.
  test::settle(1500);
  EXPECT_TRUE(window->grab().save(dir_out + "docs-print-window.png"));
  window->close();
  PrintWindow::printer_choice() = nullptr;
#endif
}

}  // namespace
}  // namespace helin::client
