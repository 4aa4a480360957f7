// The update dialogs, the download's progress window, the backup dialog,
// and the theme, start-at-sign-in and changelog pages, against a loopback
// update site.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <mutex>
#include <thread>

#include "client/app/themes.h"
#include "client/pages/backup_actions.h"
#include "client/update/setup_download.h"
#include "client/update/update_dialogs.h"
#include "tests/client/screenshots/shots.h"
#include "tests/client/support/update_signer.h"

namespace helin::client {
namespace {

using UpdateShots = test::Shots;

TEST_F(UpdateShots, UpdateDialogsAndClientPages) {
  test::UpdateSigner publisher;
  std::mutex mu;
  std::string manifest;
  test::StubServer site;
  site.http.Get("/helin.version.json", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    res.set_content(manifest, "application/json");
  });
  site.http.Get("/files/(.*)", [&](const httplib::Request&, httplib::Response& res) {
    // Slow enough for the progress window to show a count, then a file that
    // is not the package. Each part is more than the 256 KiB the download
    // tells its progress by, so a count shows for the whole pause before the
    // last part (with parts under it the only count came with the last one,
    // and the failure at once after it, so the shot saw none on a busy run).
    res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
      constexpr size_t part = setup_download::BLOCK + 40000;
      if (offset >= 2 * part) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(offset == 0 ? 200 : 1500));
      const std::string block(part, 'x');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  site.start();
  save_settings({{"update_url", site.url() + "/helin.version.json"}});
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

  MainPage& page = main();
  Updater& updater = page.updater();
  updater.hooks.publisher_key = publisher.public_key();
  auto check = [&] {
    QSignalSpy done(&updater, &Updater::check_done);
    page.check_for_updates(false);
    EXPECT_TRUE(until([&] { return done.count() >= 1; }));
  };

  serve("1.5.56");
  check();
  shoot(updater.dialog(), "update-newer.png");

  // The progress window, while the download runs; the file that comes is no package.
  {
    QSignalSpy done(&updater, &Updater::download_done);
    expect_modal("下载并安装", "", "是");
    expect_modal("下载失败");
    updater.dialog()->findChild<QPushButton*>("update_install")->click();
    ASSERT_TRUE(until([&] { return updater.progress_window() != nullptr; }));
    shoot(updater.progress_window(), "update-progress.png", [&] {
      auto* text = updater.progress_window() ? updater.progress_window()->findChild<QLabel*>("update_progress_text") : nullptr;
      return text && !text->text().isEmpty() && text->text() != "正在连接下载…";
    });
    EXPECT_TRUE(until([&] { return done.count() >= 1; }));
    EXPECT_TRUE(modals_answered());
  }
  updater.dialog()->close();

  serve("1.5.55");
  check();
  shoot(updater.dialog(), "update-latest.png");
  updater.dialog()->close();

  create_backup_now(page);
  shoot_window("backup", "backup-dialog.png");

  const std::pair<const char*, const char*> pages[] = {
      {"theme", "theme-page.png"}, {"autostart", "autostart-page.png"}, {"update_log", "update-log-page.png"}};
  for (const auto& [kind, file] : pages) {
    page.show_kind(kind);
    shoot_main(file, [&, kind = kind] { return page.page(kind) != nullptr && page.current_kind() == kind; });
  }
}

}  // namespace
}  // namespace helin::client
