// The backup actions of the security page against the real server on a
// seeded register and a private data folder, through the page's buttons and
// dialogs: backup now with its checks and the remembered password, the
// interval check, download, upload, restore and clearing, each ending where
// it should (the page reloaded, or the login page).
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "api/security/backup_crypto.h"
#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/backup_actions.h"
#include "client/pages/login_page.h"
#include "client/pages/security_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

namespace fs = std::filesystem;

// Drives the backup features end to end: each test signs in to a register server, opens the main
// window, presses the security page's buttons or calls the backup actions directly, and then
// compares message boxes, files and database rows. For an administrator, open() sets the page
// pointer and the load counter that click(), select_row() and reload() use, so it has to run
// first. A Boxes object collects messages in order from its creation on, so wait_for(n) goes with
// seen[n - 1] and counts questions as well as results. The local API address is shared by the
// process, so the fixture puts it back after a test.
class SecurityBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme table outlives a single test, so it is filled only while it is still empty.
    if (C.empty()) apply_theme_to(C);
    // With these rows gone, the interval check can find only the time of a backup that the test
    // makes itself.
    reg_.sql("DELETE FROM app_settings WHERE k IN ('last_backup_at', 'backup_interval_hours')");
    // One resident with a known name: the restore and clear tests tell by it which state the
    // register is in.
    reg_.sql("INSERT INTO residents (id, name, life_status) VALUES (1, '王建国', '在世')");
  }
  // Dialogs close while the window still exists, then the window goes, and the address is put back
  // last. An empty old_local_ means open() never got as far as replacing it.
  void TearDown() override {
    test::close_dialogs();
    app_.reset();
    if (!old_local_.empty()) set_local_api_url(old_local_);
  }
  // The App signed in as `role`, on the security page (administrators).
  MainPage* open(const std::string& role = "admin") {
    reg_.sign_in(role);
    // The login page the window starts with (and returns to) points the
    // client at the in-process address: here, this register.
    old_local_ = LOCAL_API_URL();
    set_local_api_url(api().base());
    app_ = std::make_unique<App>();
    app_->show_main(test::RegisterServer::user(role));
    auto* main = qobject_cast<MainPage*>(app_->page());
    // For another role page_ and loads_ stay null, so such a test calls the backup actions as
    // functions and does not use click().
    if (!main || role != "admin") return main;
    if (!test::wait_opened(*main)) return nullptr;
    main->show_kind("security");
    page_ = dynamic_cast<SecurityPage*>(main->page("security"));
    if (!page_) return nullptr;
    // A loaded signal sent inside show_kind would be missed here and the wait would run out: the
    // first load has to finish later, from the event loop.
    loads_ = std::make_unique<QSignalSpy>(page_, &SecurityPage::loaded);
    return test::wait_until([&] { return loads_->count() >= 1; }) ? main : nullptr;
  }
  // The argument is the button's object name, not its caption; findChild gives null for a name
  // that the page does not have.
  void click(const char* button) { page_->findChild<QPushButton*>(button)->click(); }
  std::vector<std::string> backup_files() {
    std::vector<std::string> out;
    // The folder may not exist before the first backup; that counts as no files, where
    // directory_iterator would throw.
    if (fs::exists(reg_.config().backup_dir))
      for (const auto& e : fs::directory_iterator(reg_.config().backup_dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets a test compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Fills the backup dialog and presses "开始备份".
  void backup_now(const QString& password, const QString& confirm, bool remember) {
    click("BackupNowButton");
    QDialog* d = test::wait_dialog("backup");
    // A failed ASSERT leaves only this helper, not the test that called it; the test stops at its
    // own next ASSERT.
    ASSERT_NE(d, nullptr);
    test::type_into(d, "backup_password", password);
    test::type_into(d, "backup_confirm", confirm);
    // Set in both cases, so the outcome does not hang on how the dialog opens.
    d->findChild<QCheckBox*>("backup_remember")->setChecked(remember);
    d->findChild<QPushButton*>("backup_start")->click();
  }
  // Waits until the row is listed, then looks for it again to select it. The result of the wait is
  // not used: if the time runs out, the second search finds nothing and returns false.
  bool select_row(const std::string& name) {
    test::wait_until([&] {
      QTreeWidget* t = page_->tree_backups();
      for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->text(0).toStdString() == name) return true;
      return false;
    });
    QTreeWidget* t = page_->tree_backups();
    for (int i = 0; i < t->topLevelItemCount(); ++i)
      if (t->topLevelItem(i)->text(0).toStdString() == name) {
        // Qt keeps the current item and the selection apart; setting both chooses the row
        // whichever of the two is read.
        t->setCurrentItem(t->topLevelItem(i));
        t->topLevelItem(i)->setSelected(true);
        return true;
      }
    return false;
  }
  void reload() {
    // The counter runs on from open(), so the number before the call is kept and the wait ends
    // only at a later load.
    const int before = loads_->count();
    page_->load_security();
    test::wait_until([&] { return loads_->count() > before; });
  }
  bool at_login() const { return app_ && qobject_cast<LoginPage*>(app_->page()) != nullptr; }
  // Binary mode keeps the bytes as they are for comparison. A file that cannot be opened reads as
  // an empty string.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Members are destroyed in reverse order, so the server, declared first, outlives the window and
  // the spy.
  test::RegisterServer reg_;
  test::UserFolders folders_;
  std::unique_ptr<App> app_;
  // Looked up in the main page and not owned here; the tests leave it alone once the window has
  // gone to the login page.
  SecurityPage* page_ = nullptr;
  std::unique_ptr<QSignalSpy> loads_;
  std::string old_local_;
};

TEST_F(SecurityBackups, BackupNowTheRememberedPasswordAndTheIntervalCheck) {
  ASSERT_NE(open(), nullptr);
  test::Boxes boxes;
  // Five characters, one too few, and both entries alike, so only the length can be the reason for
  // the refusal.
  backup_now("12345", "12345", true);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "提示|备份密码至少 6 位");
  QDialog* d = test::visible_dialog("backup");
  ASSERT_NE(d, nullptr);
  // Seven characters each, so the length passes and the difference in the last one is what is
  // reported. The dialog is the one left open by the first refusal.
  test::type_into(d, "backup_password", "secret1");
  test::type_into(d, "backup_confirm", "secret2");
  d->findChild<QPushButton*>("backup_start")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "提示|两次密码不一致");
  EXPECT_TRUE(backup_files().empty());
  d->close();

  // The blanks around the first entry are cut before the comparison: it matches "secret1", and
  // "secret1" is also what is remembered below.
  backup_now("  secret1 ", "secret1", true);
  ASSERT_TRUE(boxes.wait_for(3));
  // Has to stop the test on failure, since the next line reads the first element.
  ASSERT_EQ(backup_files().size(), 1u);
  const std::string made = backup_files()[0];
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, QString::fromStdString("完成|已生成加密备份：" + made));
  EXPECT_TRUE(select_row(made)) << "the page reloads with the new file";
  EXPECT_EQ(backup_crypto::try_load_remembered_backup_password(), "secret1");

  // Within the interval: skipped, with the last backup's time, and no file.
  click("AutoBackupButton");
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title, "自动备份");
  // Only the start of the year is compared, because the rest is the time of the backup just made.
  EXPECT_TRUE(boxes.seen[3].text.startsWith("未到间隔，跳过。上次：20")) << boxes.seen[3].text.toStdString();
  EXPECT_EQ(backup_files().size(), 1u);

  // Unticked: the remembered password goes, and the interval check asks for a backup first.
  // A new second, so a new file name.
  const qint64 second = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(test::wait_until([&] { return QDateTime::currentSecsSinceEpoch() > second; }));
  backup_now("secret1", "secret1", false);
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[4].title, "完成");
  EXPECT_EQ(backup_crypto::try_load_remembered_backup_password(), std::nullopt);
  click("AutoBackupButton");
  ASSERT_TRUE(boxes.wait_for(6));
  // The last backup is only moments old, yet this is not the skip message: a missing password is
  // reported ahead of the interval.
  EXPECT_EQ(boxes.seen[5].title + "|" + boxes.seen[5].text, "提示|自动备份需要先「立即备份」并勾选「记住本机」。");
}

TEST_F(SecurityBackups, DownloadWritesTheWholeFileOrNone) {
  // The file is laid down before open(), so the page's first load already lists it.
  fs::create_directories(reg_.config().backup_dir);
  const std::string old_zip = "helin_backup_20240101_000000.zip";
  // Not a real archive: the download passes the bytes on without looking inside. The temporary
  // stream closes at the end of the statement, so the file is complete before the server reads it.
  std::ofstream(fs::path(reg_.config().backup_dir) / old_zip, std::ios::binary) << std::string(3000, 'z');
  ASSERT_NE(open(), nullptr);
  test::Boxes boxes;
  QString proposed, suffix;
  const fs::path target = folders_.root() / "下载.zip";
  // Stands in for the file question: it notes what the page proposes and answers with a fixed
  // path.
  page_->choose_download_path = [&](const QString& p, const QString& s) {
    proposed = p;
    suffix = s;
    return QString::fromStdString(target.string());
  };
  click("DownloadBackupButton");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "提示|请先选择备份文件");
  // Still empty, so without a selected row the path question was never asked.
  EXPECT_TRUE(proposed.isEmpty());

  ASSERT_TRUE(select_row(old_zip));
  click("DownloadBackupButton");
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(proposed.toStdString(), old_zip);
  EXPECT_EQ(suffix, ".zip");
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text,
            "完成|已下载到\n" + QString::fromStdString(target.string()) + "\n（加密备份需密码才能恢复）");
  EXPECT_EQ(read_file(target), std::string(3000, 'z'));

  // Gone from the server after it was listed: "失败", and the older download is left whole.
  fs::remove(fs::path(reg_.config().backup_dir) / old_zip);
  click("DownloadBackupButton");
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|备份不存在");
  EXPECT_EQ(read_file(target), std::string(3000, 'z'));
  // The suffix comes out in lower case whatever the case in the name.
  EXPECT_EQ(backup_download_suffix("helin_backup_1.EBAK"), ".ebak");
  EXPECT_EQ(backup_download_suffix("helin_backup_1.zip"), ".zip");
}

// A backup copied into the folder by hand, its name with a blank, "#" and
// "?": the page downloads it and restores from it.
TEST_F(SecurityBackups, ABackupNamedByHandDownloadsAndRestores) {
  ASSERT_NE(open(), nullptr);
  const std::string made = text_at(api().post("/api/backups", {{"password", "secret1"}}, 180), "name");
  const std::string hand = "helin_backup_手工 副本#1?.ebak";
  const fs::path folder = reg_.config().backup_dir;
  // The copy holds the same bytes as the backup the server made, so the password "secret1" opens
  // it too.
  fs::copy_file(folder / made, folder / hand);
  // Emptied after the backup, so the resident found at the end can only have come from the
  // restore.
  reg_.sql("DELETE FROM residents");
  reload();
  ASSERT_TRUE(select_row(hand));
  test::Boxes boxes;
  const fs::path target = folders_.root() / "副本.ebak";
  page_->choose_download_path = [&](const QString&, const QString&) { return QString::fromStdString(target.string()); };
  click("DownloadBackupButton");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成") << boxes.seen[0].text.toStdString();
  EXPECT_EQ(read_file(target), read_file(folder / hand));

  click("RestoreBackupButton");
  QDialog* d = test::wait_dialog("restore_backup");
  ASSERT_NE(d, nullptr);
  d->findChild<QCheckBox*>("restore_backup_first")->setChecked(false);
  test::type_into(d, "restore_password", "secret1");
  test::type_into(d, "restore_confirm", "恢复备份");
  d->findChild<QPushButton*>("restore_ok")->click();
  // Box 1 was the download, box 2 is the second question and box 3 the result.
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title, "完成") << boxes.seen[2].text.toStdString();
  EXPECT_TRUE(boxes.seen[2].text.contains(QString::fromStdString("来源：" + hand))) << boxes.seen[2].text.toStdString();
  ASSERT_TRUE(test::wait_until([&] { return at_login(); }));
  EXPECT_EQ(reg_.sql("SELECT name FROM residents").at(0)["name"], "王建国");
}

TEST_F(SecurityBackups, UploadChecksThePasswordAndShowsTheServersRefusal) {
  ASSERT_NE(open(), nullptr);
  const fs::path text = folders_.root() / "notes.txt";
  std::ofstream(text) << "not a backup";
  page_->choose_upload_path = [&] { return QString::fromStdString(text.string()); };
  test::Boxes boxes;
  click("UploadBackupButton");
  QDialog* d = test::wait_dialog("upload_backup");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "上传备份");
  test::expect_opened_whole(d, QSize(460, 360));
  // Seven characters typed but five once the blanks are cut, so this is still too short.
  test::type_into(d, "upload_password", " 12345 ");
  d->findChild<QPushButton*>("upload_send")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "提示|密码至少 6 位");
  test::type_into(d, "upload_password", "secret1");
  // Now the password passes and the file is sent; its kind is refused by the server, not by the
  // dialog.
  d->findChild<QPushButton*>("upload_send")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|请上传 .ebak 加密备份（或旧版 .zip）");
  EXPECT_TRUE(backup_files().empty());
  // The refusal leaves the dialog open with what was typed.
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->findChild<QLineEdit*>("upload_password")->text(), "secret1");
  d->close();

  // Cancelling the file question opens nothing.
  page_->choose_upload_path = [] { return QString(); };
  click("UploadBackupButton");
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no dialog follows
  EXPECT_EQ(test::visible_dialog("upload_backup"), nullptr);
}

TEST_F(SecurityBackups, RestoreRefusesThenEndsAtTheLoginPageWithTheBackupsRegister) {
  ASSERT_NE(open(), nullptr);
  const Record made = api().post("/api/backups", {{"password", "secret1"}}, 180);
  const std::string name = text_at(made, "name");
  reg_.sql("DELETE FROM residents");
  // The register now differs from the backup: "王建国" stands for the backup's state, "后来人" for the
  // current one.
  reg_.sql("INSERT INTO residents (id, name, life_status) VALUES (2, '后来人', '在世')");
  // The backup was made through the API, behind the page's back, so the list has to be fetched
  // again.
  reload();
  ASSERT_TRUE(select_row(name));
  test::Boxes boxes;

  auto restore_dialog = [&] {
    click("RestoreBackupButton");
    return test::wait_dialog("restore_backup");
  };
  QDialog* d = restore_dialog();
  ASSERT_NE(d, nullptr);
  test::type_into(d, "restore_password", "secret1");
  // A blank inside the phrase is not forgiven: only the four characters in a row count.
  test::type_into(d, "restore_confirm", "恢复 备份");
  d->findChild<QPushButton*>("restore_ok")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "提示|请输入「恢复备份」四字确认");

  // "否" to the second question: the dialog stays and nothing is sent.
  test::type_into(d, "restore_confirm", "恢复备份");
  boxes.answer = false;
  d->findChild<QPushButton*>("restore_ok")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "再次确认|确定用所选备份覆盖当前数据库？");
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: nothing was sent
  EXPECT_TRUE(d->isVisible());
  // The list still holds just the first backup, so the safety backup too waits for the second
  // question's answer.
  EXPECT_EQ(backup_files(), std::vector<std::string>{name});
  EXPECT_EQ(reg_.sql("SELECT name FROM residents")[0]["name"], "后来人");

  // A wrong password: the server's message, still signed in.
  boxes.answer = true;
  test::type_into(d, "restore_password", "wrong-pass");
  d->findChild<QPushButton*>("restore_ok")->click();
  // One press adds two boxes: the question again as the third, the server's refusal as the fourth.
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title + "|" + boxes.seen[3].text, "失败|备份密码错误或文件已损坏");
  EXPECT_FALSE(at_login());
  EXPECT_FALSE(api().token().empty());

  d = restore_dialog();
  ASSERT_NE(d, nullptr);
  // Blanks around the password are cut here as well, or the backup would not open.
  test::type_into(d, "restore_password", " secret1 ");
  test::type_into(d, "restore_confirm", "恢复备份");
  d->findChild<QPushButton*>("restore_ok")->click();
  ASSERT_TRUE(boxes.wait_for(6));
  EXPECT_EQ(boxes.seen[5].title, "完成");
  EXPECT_TRUE(boxes.seen[5].text.contains(QString::fromStdString("来源：" + name))) << boxes.seen[5].text.toStdString();
  EXPECT_TRUE(boxes.seen[5].text.contains("安全备份：helin_backup_")) << "the current data was backed up first";
  ASSERT_TRUE(test::wait_until([&] { return at_login(); }));
  EXPECT_TRUE(api().token().empty());
  auto names = reg_.sql("SELECT name FROM residents ORDER BY id");
  // Exactly one row: the restore replaces the register and does not merge "后来人" into it.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0]["name"], "王建国");
}

TEST_F(SecurityBackups, ClearWithoutBackupTakesAnEmptyPassword) {
  ASSERT_NE(open(), nullptr);
  test::Boxes boxes;
  click("ClearDatabaseButton");
  QDialog* d = test::wait_dialog("clear_database");
  ASSERT_NE(d, nullptr);
  test::type_into(d, "clear_confirm", "清空数据库");
  d->findChild<QPushButton*>("clear_ok")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  // The test has not touched the box yet, so the dialog opens with the backup ticked, and then an
  // empty password is refused.
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "提示|勾选备份时请填写至少 6 位备份密码");
  d->findChild<QCheckBox*>("clear_backup_first")->setChecked(false);
  d->findChild<QPushButton*>("clear_ok")->click();
  // The same empty password now passes; the press adds the question and the result, boxes 2 and 3.
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[1].title, "再次确认");
  EXPECT_EQ(boxes.seen[2].title, "完成");
  EXPECT_TRUE(boxes.seen[2].text.endsWith("备份文件：无")) << boxes.seen[2].text.toStdString();
  ASSERT_TRUE(test::wait_until([&] { return at_login(); }));
  EXPECT_TRUE(reg_.sql("SELECT id FROM residents").empty());
  EXPECT_TRUE(backup_files().empty());
}

TEST_F(SecurityBackups, OthersThanAdministratorsAreTurnedAway) {
  MainPage* main = open("staff");
  ASSERT_NE(main, nullptr);
  test::Boxes boxes;
  // No such file was made: the role is checked before the name matters.
  restore_selected_backup(*main, "helin_backup_20240101_000000.ebak");
  clear_database_dialog(*main);
  bool asked = false;
  upload_backup_file(*main, [&] {
    asked = true;
    return QString();
  });
  // The upload adds no box of its own: the third one below belongs to the interval check.
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "提示|仅管理员可恢复备份");
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "提示|仅管理员可清空数据库");
  EXPECT_FALSE(asked);
  // The server refuses the rest.
  backup_crypto::save_remembered_backup_password("secret1");
  auto_backup_check(*main);
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|需要管理员权限");
}

}  // namespace
}  // namespace helin::client
