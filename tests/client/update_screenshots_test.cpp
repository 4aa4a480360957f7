// Screenshots of the update dialogs, the download's progress window, the
// backup dialog, and the theme, start-at-sign-in and changelog pages, taken
// from the real widgets against a loopback update site. Run under a display
// with HELIN_SCREENSHOT_DIR set (e.g. xvfb-run); skipped otherwise.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/pages/backup_actions.h"
#include "client/shell/main_page.h"
#include "client/update/update_dialogs.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/update_signer.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// One long run in a fixed order: newer version, progress window, same version, backup dialog, then
// three pages. Each step closes its dialog before the next picture where one is open, and a failed
// save ends the test.
TEST(Screenshots, UpdateDialogsAndClientPages) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  const QString dir(out);
  test::UserFolders folders;
  apply_theme_to(C, DEFAULT_THEME_ID);
  install_font_fallbacks();
  style_treeview(*qApp);

  test::UpdateSigner publisher;
  std::mutex mu;
  std::string manifest;
  test::StubServer site;
  site.http.Get("/helin.version.json", [&](const httplib::Request&, httplib::Response& res) {
    // The reply runs on a server thread while serve() below changes the text on the test's thread.
    std::lock_guard<std::mutex> lock(mu);
    res.set_content(manifest, "application/json");
  });
  site.http.Get("/files/(.*)", [&](const httplib::Request&, httplib::Response& res) {
    // Slow enough for the progress window to be seen, then an error page.
    res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
      // Two blocks of 150000 bytes are sent, the first after 200 ms and the second 1500 ms later,
      // so the download lasts about 1.7 s.
      if (offset >= 300000) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(offset == 0 ? 200 : 1500));
      const std::string block(150000, 'x');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  site.start();
  save_settings({{"update_url", site.url() + "/helin.version.json"}});
  // Digest and signature are made from "x", not from what /files/ serves, so the download ends in
  // a failure box. The hooks for starting a setup and quitting can therefore keep their defaults.
  const Record setup = {{"id", "setup"}, {"name", "禾邻系统 1.5.56 安装版"}, {"url", site.url() + "/files/Setup_1.5.56.exe"},
                        {"sha256", test::sha256_hex("x")}, {"sig", publisher.sign("x")}};
  const Record green = {{"id", "green"}, {"name", "免安装绿色版"}, {"url", site.url() + "/files/helin-green.zip"}};
  auto serve = [&](const std::string& version) {
    std::lock_guard<std::mutex> lock(mu);
    manifest = Record{{"versionName", version},
                      {"updatedAt", "2026-09-10 09:30"},
                      {"message", "修复下载进度显示；优化备份速度。"},
                      {"items", {setup, green}}}
                   .dump();
  };

  test::StartPageServer start_page;
  MainPage main(nullptr, Record{{"role", "admin"}, {"_org", {{"village_name", "青山村"}}}});
  main.resize(1280, 780);
  main.show();
  test::settle(100);
  Updater& updater = main.updater();
  updater.hooks.publisher_key = publisher.public_key();
  // Waits for the loud check to end, then lets the event loop run 300 ms more so that the new
  // dialog is laid out and painted before it is grabbed.
  auto check = [&] {
    bool done = false;
    auto c = QObject::connect(&updater, &Updater::check_done, [&] { done = true; });
    main.check_for_updates(false);
    test::wait_until([&] { return done; });
    QObject::disconnect(c);
    test::settle(300);
  };

  serve("1.5.56");
  check();
  ASSERT_NE(updater.dialog(), nullptr);
  ASSERT_TRUE(updater.dialog()->grab().save(dir + "/update-newer.png"));

  // The progress window, while the download runs.
  {
    test::BoxAnswers boxes;
    boxes.answers = {"是"};
    bool done = false;
    auto c = QObject::connect(&updater, &Updater::download_done, [&] { done = true; });
    updater.dialog()->findChild<QPushButton*>("update_install")->click();
    ASSERT_TRUE(test::wait_until([&] { return updater.progress_window() != nullptr; }));
    // Falls between the two blocks, at about 200 ms and 1700 ms, so the picture shows a download
    // under way.
    test::settle(700);
    ASSERT_TRUE(updater.progress_window()->grab().save(dir + "/update-progress.png"));
    // The failure box appears at the end of the download, so `boxes` and `done` must live until
    // then. The limit of 15 s is far above the 1.7 s needed.
    test::wait_until([&] { return done; }, 15000);
    QObject::disconnect(c);
  }
  updater.dialog()->close();

  // The client's own version, which gives the dialog without an install button.
  serve("1.5.55");
  check();
  ASSERT_NE(updater.dialog(), nullptr);
  ASSERT_TRUE(updater.dialog()->grab().save(dir + "/update-latest.png"));
  updater.dialog()->close();
  test::settle(100);

  create_backup_now(main);
  test::settle(300);
  // The backup dialog is not returned by the call above, so it is found among the visible windows
  // by its property.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->property("dialog") == "backup") {
      ASSERT_TRUE(w->grab().save(dir + "/backup-dialog.png"));
      w->close();
    }

  const std::pair<const char*, const char*> pages[] = {
      {"theme", "theme-page.png"}, {"autostart", "autostart-page.png"}, {"update_log", "update-log-page.png"}};
  // `kind` selects the page to show, and `file` names its picture in the output folder.
  for (const auto& [kind, file] : pages) {
    main.show_kind(kind);
    test::settle(300);
    ASSERT_TRUE(main.grab().save(dir + "/" + file)) << kind;
  }
}

}  // namespace
}  // namespace helin::client
