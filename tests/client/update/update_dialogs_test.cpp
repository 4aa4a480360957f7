// The update check's windows against a manifest and package server on
// loopback: loud and quiet checks, the dialog's lines and buttons, the two
// questions, the progress window, and downloads that end in a started setup,
// a refused file or a setup that cannot be started.
#include "client/update/update_dialogs.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/update/setup_download.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/update_signer.h"

namespace helin::client {
namespace {

using namespace std::chrono_literals;

// The backup dialog, when one is open.
QDialog* backup_dialog() {
  // Found by its "dialog" property; a dialog that is closed but not yet deleted is invisible and
  // does not count.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == "backup") return d;
  return nullptr;
}

// Runs a real main page and its updater, with hooks that record instead of starting a setup,
// opening a browser or quitting. A test sets the manifest with serve(), runs check(), clicks
// buttons or calls install(), then compares the boxes seen with started_, opened_ and quits_.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    site_.http.Get("/downloads/helin.version.json", [this](const httplib::Request&, httplib::Response& res) {
      // Replies run on the server's threads while the test changes the manifest on its own, so
      // both sides take mu_.
      std::lock_guard<std::mutex> lock(mu_);
      res.set_content(manifest_, "application/json");
    });
    site_.http.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The body is copied and the lock released before any waiting below; a held reply would
        // otherwise block package() and serve_manifest(). An unknown name gives an empty body.
        body = files_[name];
      }
      // A slow file answers once the test has seen what shows meanwhile.
      if (name.rfind("slow", 0) == 0) hold_until(release_slow_);
      if (name.rfind("chunked", 0) == 0) {
        // No Content-Length; a pause after the first block, until the test
        // has seen its progress.
        res.set_chunked_content_provider("application/octet-stream", [this, body](size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          if (offset > 0) hold_until(release_chunked_);
          // The first block of 300000 bytes passes 262144, so the 256 KB text is due before the
          // pause. A body of 400000 bytes then follows with its last 100000 in one block.
          const size_t n = offset == 0 ? std::min<size_t>(300000, body.size()) : body.size() - offset;
          sink.write(body.data() + offset, n);
          return true;
        });
        return;
      }
      res.set_content(body, "application/octet-stream");
    });
    site_.start();
    // Points the updater at the stub server. The address counts at the time of each check, so a
    // test can save another one later.
    save_settings({{"update_url", site_.url() + "/downloads/helin.version.json"}});

    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "admin"}});
    main_->resize(1280, 780);
    main_->show();
    ASSERT_TRUE(test::wait_opened(*main_));
    Updater& u = updater();
    u.hooks.publisher_key = signer_.public_key();
    // The path is recorded even when the start is refused, so started_ shows attempts, not
    // successes. The text in `error` ends up in the box that reports the failure.
    u.hooks.start_setup = [this](const QString& path, QString& error) {
      started_.push_back(path);
      if (start_ok_) return true;
      error = "没有可打开 .exe 的程序";
      return false;
    };
    u.hooks.open_url = [this](const QString& url, QString&) {
      opened_.push_back(url);
      return true;
    };
    // Only counted, because really quitting would end the test program.
    u.hooks.quit = [this] { ++quits_; };
  }
  void TearDown() override {
    // Dialogs are closed while the main page still exists, since the updater behind them is
    // reached through it.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    main_.reset();
    release_slow_ = release_chunked_ = true;  // no reply is held when the server stops
  }
  // In a reply of the package server: waits until `released` (or the one deadline).
  static void hold_until(const std::atomic<bool>& released) {
    const auto deadline = std::chrono::steady_clock::now() + test::deadline();
    while (!released && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  }

  Updater& updater() { return main_->updater(); }
  void serve_manifest(const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    manifest_ = body;
  }
  // A manifest of `version` with the given packages.
  // The packages come as a vector: a braced list of one record would make
  // the record itself under clang, not an array of it.
  void serve(const std::string& version, const std::vector<Record>& items = {}, const std::string& message = "") {
    Record m = {{"versionName", version}, {"updatedAt", "2026-09-10 09:30"}, {"items", Record(items)}};
    // Left out when empty, so most tests run with a manifest that has no message at all.
    if (!message.empty()) m["message"] = message;
    serve_manifest(m.dump());
  }
  // A package of `bytes` served under /files/<name>, signed by the test's publisher.
  Record package(const std::string& id, const std::string& name, const std::string& bytes) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The server matches the path without the query, so "slow_Setup_1.5.56.exe?x=1" is stored as
      // "slow_Setup_1.5.56.exe", while the record's address keeps the "?x=1".
      files_[name.substr(0, name.find('?'))] = bytes;
    }
    return signer_.package(id, site_.url() + "/files/" + name, bytes);
  }
  // Runs a check and waits until it has ended.
  bool check(bool quiet) {
    bool done = false;
    // Connected before the check starts, so an early end is not missed, and disconnected before
    // returning, because the lambda writes to a local variable.
    auto c = QObject::connect(&updater(), &Updater::check_done, [&] { done = true; });
    main_->check_for_updates(quiet);
    const bool ok = test::wait_until([&] { return done; });
    QObject::disconnect(c);
    return ok;
  }
  // A dialog of the preferred size as the dialog frame fits it to this screen.
  QSize fitted(int w, int h) {
    // The expected size comes from the frame's own functions, as the screen or the main window may
    // not leave room for the preferred one.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const DialogSize min = dialog_min_size({w, h});
    const DialogGeometry g =
        fit_dialog_geometry({screen.width(), screen.height()}, {main_->width(), main_->height()}, {w, h}, min.w, min.h);
    return {g.width, g.height};
  }
  QPushButton* button(const char* name) {
    // Null when there is no dialog or no such button, which lets tests assert that a button is
    // absent.
    return updater().dialog() ? updater().dialog()->findChild<QPushButton*>(name) : nullptr;
  }
  QString label(const char* name) {
    auto* l = updater().dialog() ? updater().dialog()->findChild<QLabel*>(name) : nullptr;
    // An absent label and an empty one look the same here; tests that need the label to be absent
    // ask findChild directly.
    return l ? l->text() : QString();
  }
  // Clicks "下载并安装", answers the question and waits for the end of the download.
  bool install(test::BoxAnswers& boxes, const QString& answer = "是") {
    bool done = false;
    auto c = QObject::connect(&updater(), &Updater::download_done, [&] { done = true; });
    // Queued before the click, because the click itself raises the question.
    boxes.answers.push_back(answer);
    button("update_install")->click();
    // Only "是" starts a download. After another answer download_done would not come, so the method
    // returns true without waiting.
    const bool ok = answer != "是" || test::wait_until([&] { return done; });
    QObject::disconnect(c);
    return ok;
  }

  test::UserFolders folders_;
  std::atomic<bool> release_slow_{false}, release_chunked_{false};  // outlive the server's threads
  test::StubServer site_;
  test::UpdateSigner signer_;
  std::mutex mu_;
  std::string manifest_;
  std::map<std::string, std::string> files_;
  test::StartPageServer start_page_;
  std::unique_ptr<MainPage> main_;
  std::vector<QString> started_, opened_;
  // Set to false to make the start_setup hook refuse.
  bool start_ok_ = true;
  int quits_ = 0;
};

TEST_F(UpdateFlow, LoudChecksReportEveryFailureAndQuietOnesNone) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/v.json";
  // Each body goes with the start of the expected box, written as title|text. The empty body marks
  // the unreachable address and has to stay last, because update_url is not set back afterwards.
  const std::pair<std::string, QString> cases[] = {
      {"<html>502</html>", "检查更新失败|版本信息无法解析（不是 JSON）"},
      {R"(["1.5.56"])", "检查更新失败|版本信息格式无效"},
      {R"({"message": "无版本"})", "检查更新失败|远程未提供版本号"},
      {"", "检查更新失败|无法连接更新服务器，请检查网络"},
  };
  for (const auto& [body, box] : cases) {
    if (body.empty()) save_settings({{"update_url", unreachable}});
    serve_manifest(body);
    {
      // In a block of its own, so these recorded answers are gone before the loud check sets up
      // its own.
      test::BoxAnswers quiet_boxes;
      ASSERT_TRUE(check(true));
      EXPECT_TRUE(quiet_boxes.seen.isEmpty()) << quiet_boxes.seen.join("\n").toStdString();
      EXPECT_EQ(updater().dialog(), nullptr);
    }

    test::BoxAnswers boxes;
    ASSERT_TRUE(check(false));
    ASSERT_EQ(boxes.seen.size(), 1) << body;
    // Only the start is compared, which leaves room for further detail after the message.
    EXPECT_TRUE(boxes.seen[0].startsWith(box)) << boxes.seen[0].toStdString();
    EXPECT_EQ(updater().dialog(), nullptr);
  }
}

TEST_F(UpdateFlow, QuietCheckOpensTheDialogOnlyForANewerVersion) {
  // The client itself is 1.5.55, so this manifest offers nothing new: the quiet check stays silent
  // and the loud one says so in a dialog.
  serve("1.5.55");
  ASSERT_TRUE(check(true));
  EXPECT_EQ(updater().dialog(), nullptr);
  ASSERT_TRUE(check(false));
  ASSERT_NE(updater().dialog(), nullptr);
  EXPECT_EQ(updater().dialog()->windowTitle(), "已是最新版本");
  updater().dialog()->close();

  // The capital V must not disturb the comparison of versions.
  serve("V1.5.56");
  ASSERT_TRUE(check(true));
  ASSERT_NE(updater().dialog(), nullptr);
  EXPECT_EQ(updater().dialog()->windowTitle(), "发现新版本");

  // The main page runs the quiet check 20 s after it opens.
  auto* timer = main_->findChild<QTimer*>("quiet_update_timer");
  ASSERT_NE(timer, nullptr);
  // The timer's settings are checked instead of waiting 20 s. Being single-shot, it fires once for
  // a page and does not repeat.
  EXPECT_EQ(timer->interval(), 20000);
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_TRUE(timer->isActive());
}

TEST_F(UpdateFlow, NewerDialogShowsEveryLineAndButton) {
  Record setup = package("setup", "Setup_1.5.56.exe", test::fake_setup(2000));
  setup["name"] = "安装版";
  Record green = package("green", "green.zip", test::fake_setup(2000));
  // With an empty name the button falls back to the "file" field, here helin-green.zip.
  green["name"] = "";
  green["file"] = "helin-green.zip";
  // The third item has no address, so it must not get a button: one other download is expected
  // below, not two.
  serve("1.5.56", {setup, green, {{"id", "notes"}, {"name", "说明"}}}, "修复若干问题");
  ASSERT_TRUE(check(false));
  QDialog* d = updater().dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "发现新版本");
  test::expect_opened_whole(d, fitted(540, 560));
  // The release time and the last line come from the manifest's updatedAt and message.
  EXPECT_EQ(label("update_status"),
            "当前版本：v1.5.55\n门户最新：v1.5.56\n发布时间：2026-09-10 09:30\n\n"
            "请点「下载并安装」：会先下载安装包，然后关闭本程序再覆盖安装。\n"
            "若程序未关闭，旧文件无法替换，装完仍会提示更新。\n更新前建议先做一次加密备份。\n\n说明：修复若干问题");
  EXPECT_EQ(label("update_warning"), "⚠ 更新前请先备份：系统管理 → 安全备份 → 立即备份");
  EXPECT_EQ(button("update_backup")->text(), "先去备份");
  EXPECT_EQ(button("update_install")->text(), "下载并安装（会关闭本程序）");
  EXPECT_EQ(button("update_download_only")->text(), "仅下载：安装版");
  EXPECT_EQ(button("update_portal")->property("helinKind"), "light");
  EXPECT_EQ(button("update_redownload"), nullptr);
  EXPECT_EQ(label("update_others"), "其他下载：");
  const auto others = d->findChildren<QPushButton*>("update_other");
  ASSERT_EQ(others.size(), 1);
  EXPECT_EQ(others[0]->text(), "helin-green.zip");
  others[0]->click();
  // Other packages go to the browser through the open_url hook; the client does not download them
  // itself.
  EXPECT_EQ(opened_, std::vector<QString>{QString::fromStdString(text_at(green, "url"))});
  EXPECT_EQ(button("update_close")->text(), "稍后");

  // The portal: the manifest names none, so the built-in page.
  button("update_portal")->click();
  EXPECT_EQ(opened_.back(), check_update::PORTAL_PAGE);

  // "先去备份" opens the backup dialog and leaves this one open.
  button("update_backup")->click();
  // Waited for, since the dialog need not be open yet when click() returns.
  EXPECT_TRUE(test::wait_until([] { return backup_dialog() != nullptr; }));
  EXPECT_TRUE(d->isVisible());
  backup_dialog()->close();
  button("update_close")->click();
  EXPECT_TRUE(test::wait_until([this] { return updater().dialog() == nullptr; }));
}

TEST_F(UpdateFlow, SameVersionDialogOffersTheDownloadAgainInTheBrowser) {
  Record setup = package("setup", "Setup_1.5.55.exe", test::fake_setup(2000));
  // The unusable portal address does not keep the dialog from opening; it is refused only when the
  // button is clicked. Without updatedAt the status text has no line for the release time.
  Record m = {{"versionName", "1.5.55"}, {"portalUrl", "file:///etc/passwd"}, {"items", {setup}}};
  serve_manifest(m.dump());
  ASSERT_TRUE(check(false));
  QDialog* d = updater().dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "已是最新版本");
  test::expect_opened_whole(d, fitted(520, 420));
  EXPECT_EQ(label("update_status"),
            "当前版本：v1.5.55\n门户最新：v1.5.55\n\n无需更新。若仍反复提示，请确认是从桌面快捷方式打开的已安装版本。");
  EXPECT_EQ(d->findChild<QLabel*>("update_warning"), nullptr);
  EXPECT_EQ(button("update_backup"), nullptr);
  EXPECT_EQ(button("update_install"), nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("update_others"), nullptr);
  EXPECT_EQ(button("update_redownload")->text(), "重新下载：安装包 setup");
  // The portal button is accented here but light in the dialog for a newer version, which has the
  // install button.
  EXPECT_EQ(button("update_portal")->property("helinKind"), "accent");
  EXPECT_EQ(button("update_close")->text(), "关闭");
  button("update_redownload")->click();
  EXPECT_EQ(opened_, std::vector<QString>{QString::fromStdString(text_at(setup, "url"))});

  // An address that is not a web address never reaches the browser.
  test::BoxAnswers boxes;
  button("update_portal")->click();
  EXPECT_EQ(boxes.seen, QStringList{"打开失败|仅支持 http / https 地址：file:///etc/passwd"});
  EXPECT_EQ(boxes.parents.value(0), d);
  // Still the one address from the redownload click above.
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(UpdateFlow, WithoutAPackageForThisClientNoDownloadButtons) {
  // The newer version alone opens the dialog, even on a quiet check. The only item has an empty
  // address and is no setup, so just the portal and backup buttons remain.
  serve("1.5.56", {{{"id", "standalone-zip"}, {"url", ""}}});
  ASSERT_TRUE(check(true));
  ASSERT_NE(updater().dialog(), nullptr);
  EXPECT_EQ(button("update_install"), nullptr);
  EXPECT_EQ(button("update_download_only"), nullptr);
  EXPECT_NE(button("update_portal"), nullptr);
  EXPECT_NE(button("update_backup"), nullptr);
}

TEST_F(UpdateFlow, DownloadOnlyAsksFirstAndLeavesTheDownloadToTheBrowser) {
  Record setup = package("setup", "Setup_1.5.56.exe", test::fake_setup(2000));
  serve("1.5.56", {setup});
  ASSERT_TRUE(check(false));
  test::BoxAnswers boxes;
  // One answer for each of the three clicks, in this order: the first does nothing, the second
  // opens the backup dialog, the third hands the address to the browser.
  boxes.answers = {"取消", "否", "是"};
  button("update_download_only")->click();
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(backup_dialog(), nullptr);
  button("update_download_only")->click();
  EXPECT_TRUE(test::wait_until([] { return backup_dialog() != nullptr; }));
  backup_dialog()->close();
  EXPECT_TRUE(opened_.empty());
  button("update_download_only")->click();
  EXPECT_EQ(opened_, std::vector<QString>{QString::fromStdString(text_at(setup, "url"))});
  ASSERT_EQ(boxes.seen.size(), 3);
  EXPECT_EQ(boxes.seen[0],
            "更新前请备份|下载后请先关闭本程序，再运行安装包覆盖安装。\n若不关闭，文件被占用会导致装完仍提示更新。\n\n"
            "「是」= 已完成备份，继续下载\n「否」= 现在去备份\n「取消」= 暂不更新");
  // On this path the client starts no setup itself, even after "是".
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateFlow, InstallDownloadsChecksAndStartsThatSameFileThenEnds) {
  const std::string bytes = test::fake_setup(700000);
  // The "slow" prefix holds the reply back until the probe below has seen the progress window.
  serve("1.5.56", {package("setup", "slow_Setup_1.5.56.exe?x=1", bytes)});
  ASSERT_TRUE(check(false));
  test::BoxAnswers boxes;
  bool saw_progress = false;
  QTimer probe;
  // Runs in the event loop while install() waits. The reply is released only after the title, size
  // and connecting text were seen together; released earlier, the first progress text could
  // replace the last of these. If they are never seen, the server gives up at the deadline and
  // saw_progress stays false.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    QDialog* p = updater().progress_window();
    if (!p || !p->isVisible()) return;
    auto* text = p->findChild<QLabel*>("update_progress_text");
    saw_progress = saw_progress || (p->windowTitle() == "正在下载更新" && p->size() == QSize(420, 140) &&
                                    text && text->text() == "正在连接下载…");
    if (saw_progress) release_slow_ = true;
  });
  probe.start(20);
  ASSERT_TRUE(install(boxes));
  EXPECT_TRUE(saw_progress);
  EXPECT_EQ(updater().progress_window(), nullptr);

  // The query is not part of the saved name, and the path given to the start hook must be exactly
  // this file.
  const auto expected = platform::private_temp_dir() / "slow_Setup_1.5.56.exe";
  ASSERT_EQ(started_, std::vector<QString>{QString::fromStdString(expected.string())});
  EXPECT_EQ(platform::read_file(expected), bytes);
  // The question first, then the notice that the client is about to close.
  ASSERT_EQ(boxes.seen.size(), 2);
  EXPECT_EQ(boxes.seen[0],
            "下载并安装|将下载安装包，然后关闭本程序并启动安装。\n安装程序会自动关闭仍在运行的禾邻系统，再覆盖更新。\n\n"
            "「是」= 已备份，继续\n「否」= 现在去备份\n「取消」= 暂不更新");
  EXPECT_EQ(boxes.seen[1], "即将关闭|安装包已启动。本程序将关闭，请在安装窗口点「开始安装 / 更新」。");
  EXPECT_EQ(quits_, 1);
}

TEST_F(UpdateFlow, ProgressWithoutALengthCountsKilobytes) {
  serve("1.5.56", {package("setup", "chunked-setup.exe", test::fake_setup(400000))});
  ASSERT_TRUE(check(false));
  test::BoxAnswers boxes;
  QStringList texts;
  QTimer probe;
  // Notes a text only when it differs from the last one. The server pauses after its first block
  // until the 256 KB text was seen, so the polling cannot miss it.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (QDialog* p = updater().progress_window())
      if (auto* l = p->findChild<QLabel*>("update_progress_text"); l && (texts.isEmpty() || texts.back() != l->text()))
        texts << l->text();
    if (texts.contains("正在下载… 256 KB")) release_chunked_ = true;
  });
  probe.start(5);
  ASSERT_TRUE(install(boxes));
  EXPECT_TRUE(texts.contains("正在下载… 256 KB")) << texts.join(" / ").toStdString();
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(UpdateFlow, RefusedDownloadsStartNothing) {
  const std::string bytes = test::fake_setup(3000);
  Record forged = package("setup", "forged.exe", bytes);
  // The right digest signed by a fresh signer, whose key is not the one in the publisher_key hook.
  forged["sig"] = test::UpdateSigner().sign(test::sha256_raw(bytes));
  Record wrong_digest = package("setup", "wrong.exe", bytes);
  // The opposite case: the signature fits the bytes, but the digest is that of a longer content.
  wrong_digest["sha256"] = test::sha256_hex(bytes + "!");
  const std::pair<Record, QString> cases[] = {
      {package("setup", "error-page.exe", std::string(500, '<')), "下载失败|下载文件无效，请改用浏览器下载"},
      {forged, "下载失败|安装包校验失败，请改用浏览器下载"},
      {wrong_digest, "下载失败|安装包校验失败，请改用浏览器下载"},
  };
  for (const auto& [p, box] : cases) {
    serve("1.5.56", {p});
    ASSERT_TRUE(check(false));
    test::BoxAnswers boxes;
    ASSERT_TRUE(install(boxes));
    // The question and one failure box; a third would mean that the client had also announced its
    // closing.
    ASSERT_EQ(boxes.seen.size(), 2) << text_at(p, "url");
    EXPECT_EQ(boxes.seen[1], box);
    EXPECT_EQ(boxes.parents[1], updater().dialog());  // over the update dialog
    EXPECT_EQ(updater().progress_window(), nullptr);
    // A refused file must not stay under its final name, where it could be started by hand.
    EXPECT_FALSE(std::filesystem::exists(platform::private_temp_dir() /
                                         setup_download::setup_file_name(text_at(p, "url"))));
  }
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(quits_, 0);
}

TEST_F(UpdateFlow, ASetupThatCannotStartIsKeptAndTheClientRuns) {
  // The download and its checks succeed; only the start hook refuses.
  start_ok_ = false;
  serve("1.5.56", {package("setup", "helin-1.5.56.exe", test::fake_setup(5000))});
  ASSERT_TRUE(check(false));
  test::BoxAnswers boxes;
  ASSERT_TRUE(install(boxes));
  const QString path = QString::fromStdString((platform::private_temp_dir() / "helin-1.5.56.exe").string());
  ASSERT_EQ(boxes.seen.size(), 2);
  EXPECT_EQ(boxes.seen[1], "无法启动安装包|没有可打开 .exe 的程序\n\n文件已保存到：\n" + path);
  EXPECT_EQ(started_, std::vector<QString>{path});
  // The file has passed its checks, so it is kept for the user to run from the path named in the
  // box, and the client neither quits nor closes the update dialog.
  EXPECT_TRUE(std::filesystem::exists(path.toStdString()));
  EXPECT_EQ(quits_, 0);
  EXPECT_NE(updater().dialog(), nullptr);
}

TEST_F(UpdateFlow, InstallQuestionCanSendTheUserToTheBackupFirst) {
  serve("1.5.56", {package("setup", "helin.exe", test::fake_setup(5000))});
  ASSERT_TRUE(check(false));
  test::BoxAnswers boxes;
  // The result is not needed: for answers other than "是" install() returns true at once.
  install(boxes, "取消");
  EXPECT_EQ(backup_dialog(), nullptr);
  install(boxes, "否");
  EXPECT_TRUE(test::wait_until([] { return backup_dialog() != nullptr; }));
  EXPECT_EQ(updater().progress_window(), nullptr);
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateFlow, TheMenuItemRunsALoudCheck) {
  // The same version as the client's, so a quiet check would open nothing; the dialog below shows
  // that the menu item ran a loud one.
  serve("1.5.55");
  bool done = false;
  QObject::connect(&updater(), &Updater::check_done, [&] { done = true; });
  main_->_top_tab_click("_check_update");
  ASSERT_TRUE(test::wait_until([&] { return done; }));
  ASSERT_NE(updater().dialog(), nullptr);
  EXPECT_EQ(updater().dialog()->windowTitle(), "已是最新版本");
}

}  // namespace
}  // namespace helin::client
