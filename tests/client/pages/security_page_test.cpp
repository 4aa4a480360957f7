// The security page against the real server: the exact status line, the
// backup table's sizes, the password dialog's checks, this PC's database
// encryption switched on, re-keyed and off, and the rotation after which
// the client's own token no longer serves.
#include "client/pages/security_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/security/db_crypto.h"
#include "api/security/passwords.h"
#include "api/store/sqlite_store.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"
#include "tests/support/api_fixture.h"

namespace helin::client {
namespace {

namespace fs = std::filesystem;

// Runs the security page against a register server and checks what it shows and what it changes:
// the status line, the backup table, the account's password, the database encryption and the token
// rotation. A fixture test prepares its data, calls open(), which signs in and waits for the
// page's first load, and then works the dialogs through object names. open() creates the load
// counter that wait_loads() reads, so it comes first. That counter and the Boxes list run on
// through a test, so the numbers waited for are totals. The size text is tested alone, without a
// server.
class SecurityAdminPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // Without a stored secret the status line reports the JWT as not customised, and without an
    // interval row it shows 24 hours.
    reg_.sql("DELETE FROM app_settings WHERE k IN ('last_backup_at', 'backup_interval_hours', 'jwt_secret')");
    // A fixed time, so the status line can be compared as a whole.
    reg_.sql("INSERT INTO app_settings (k, v) VALUES ('last_backup_at', '2024-06-01 08:00:00')");
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    main_.reset();
    // The unlocked password is kept outside the fixture, so it is dropped here or the next test
    // would start with it.
    db_crypto::forget_unlocked_password();
  }
  SecurityPage* open() {
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("security");
    auto* page = dynamic_cast<SecurityPage*>(main_->page("security"));
    if (!page) return nullptr;
    // Attached after the page exists, so the first load must finish later, from the event loop, to
    // be counted.
    loads_ = std::make_unique<QSignalSpy>(page, &SecurityPage::loaded);
    return wait_loads(1) ? page : nullptr;
  }
  // Counts loads since open(), which has used up the first: wait_loads(2) means one reload after
  // opening.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  // Looks once, without waiting, so the dialog has to be up when the click returns. Closed dialogs
  // do not match, so a null result also serves as the check that one has closed.
  static QDialog* dialog(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == name) return d;
    return nullptr;
  }
  void backup_file(const std::string& name, size_t bytes) {
    fs::create_directories(reg_.config().backup_dir);
    // The content is no real backup; the table needs only a name and a size.
    std::ofstream(fs::path(reg_.config().backup_dir) / name, std::ios::binary) << std::string(bytes, 'x');
  }

  // The register first: the schema template it may make stays in the real temporary folder.
  test::RegisterServer reg_;
  test::UserFolders folders_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST(BackupSizes, KibWithOneDecimalHalfToEven) {
  EXPECT_EQ(backup_size_text(1536), "1.5 KB");
  EXPECT_EQ(backup_size_text(0), "0.0 KB");
  EXPECT_EQ(backup_size_text(1024), "1.0 KB");
  EXPECT_EQ(backup_size_text(51), "0.0 KB");   // 0.0498
  EXPECT_EQ(backup_size_text(52), "0.1 KB");   // 0.0508
  // Exactly halfway between two tenths (0.25, 0.75, 1.25 KiB): to the even one.
  EXPECT_EQ(backup_size_text(256), "0.2 KB");
  // Rounding half up would give 0.8 here too; 256 and 1280 tell the two rules apart, as half up
  // would make them 0.3 and 1.3.
  EXPECT_EQ(backup_size_text(768), "0.8 KB");
  EXPECT_EQ(backup_size_text(1280), "1.2 KB");
}

TEST_F(SecurityAdminPage, StatusLineAndBackupTable) {
  backup_file("helin_backup_20240601_080000.ebak", 1536);
  backup_file("helin_backup_20240501_080000.zip", 0);
  // Neither .ebak nor .zip: three files lie in the folder but two rows are expected.
  backup_file("other.txt", 10);
  SecurityPage* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "安全备份");
  EXPECT_EQ(page->sec_tip()->text(),
            "弱密码提醒：否　　JWT已自定义：否（使用环境变量）　　库加密：未开启　　上次备份：2024-06-01 08:00:00"
            "　　自动间隔：24 小时");
  QTreeWidget* tree = page->tree_backups();
  // Has to stop the test on failure, since the loop reads items 0 and 1 unchecked.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QStringList sizes, encrypted;
  for (int i = 0; i < 2; ++i) {
    sizes << tree->topLevelItem(i)->text(1);
    encrypted << tree->topLevelItem(i)->text(3);
  }
  // Sorted, so the test does not depend on the order of the rows.
  sizes.sort();
  encrypted.sort();
  // 1536 / 1024 gives 1.5, and the empty .zip gives 0.0.
  EXPECT_EQ(sizes, (QStringList{"0.0 KB", "1.5 KB"}));
  EXPECT_EQ(encrypted, (QStringList{"旧", "是"}));
}

TEST_F(SecurityAdminPage, PasswordDialogChecksAndChanges) {
  SecurityPage* page = open();
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  page->findChild<QPushButton*>("ChangePasswordButton")->click();
  QDialog* d = dialog("change_password");
  ASSERT_NE(d, nullptr);
  test::expect_opened_whole(d, QSize(480, 420));
  auto set = [&](const char* key, const QString& text) { d->findChild<QLineEdit*>(key)->setText(text); };
  set("old_password", test::kFixturePassword);
  set("new_password", "      a");
  set("confirm_password", "      b");
  // Both new entries come to one character without their blanks, yet the mismatch is what is
  // reported: it is checked before the length.
  d->findChild<QPushButton*>("change_password_ok")->click();
  set("confirm_password", "      a");
  // The entries now agree. Seven characters were typed, but only "a" is left once the blanks are
  // cut, so the password is too short.
  d->findChild<QPushButton*>("change_password_ok")->click();
  set("old_password", "wrong-old");
  set("new_password", " fresh-pass ");
  set("confirm_password", " fresh-pass ");
  // The new password passes both checks, so this press gets as far as the old password, which is
  // wrong.
  d->findChild<QPushButton*>("change_password_ok")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|两次新密码不一致");
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|新密码至少 6 位");
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|原密码不正确");
  // The same dialog is still open after three refusals, so only the old password has to be typed
  // again.
  ASSERT_EQ(dialog("change_password"), d);
  set("old_password", test::kFixturePassword);
  d->findChild<QPushButton*>("change_password_ok")->click();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title + "|" + boxes.seen[3].text, "完成|密码已修改。若勾选了记住密码，下次登录将使用新密码。");
  EXPECT_EQ(dialog("change_password"), nullptr);
  const Json row = reg_.sql("SELECT password_hash FROM users WHERE username = 'admin'").at(0);
  // The entries held " fresh-pass " with blanks; the stored hash is that of the trimmed text.
  EXPECT_TRUE(verify_password("fresh-pass", as_text(row["password_hash"])));
  // The change ended the old password's tokens; the session goes on under the reply's.
  EXPECT_NO_THROW(api().get("/api/security/status"));
}

TEST_F(SecurityAdminPage, EncryptionOnNewPasswordOff) {
  const fs::path plain = db_crypto::plain_db_path();
  fs::create_directories(plain.parent_path());
  {
    // Gives the encryption a real database file to work on. The inner block lets go of the
    // connection before the page touches that file.
    auto conn = sqlite_connect(plain.string());
    conn->cursor().execute("CREATE TABLE kept (v TEXT)");
    conn->cursor().execute("INSERT INTO kept (v) VALUES ('村里的数据')");
    conn->commit();
  }
  SecurityPage* page = open();
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  auto open_dialog = [&] {
    page->findChild<QPushButton*>("DbCryptoButton")->click();
    return dialog("db_crypto");
  };
  QDialog* d = open_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("db_crypto_state")->text(), "当前状态：未开启");
  // While encryption is off there is no old password to ask for, so the entry is not built at all.
  EXPECT_EQ(d->findChild<QLineEdit*>("db_old"), nullptr);
  d->findChild<QLineEdit*>("db_password")->setText("secret-1");
  d->findChild<QLineEdit*>("db_confirm")->setText("secret-2");
  d->findChild<QPushButton*>("db_enable")->click();
  d->findChild<QLineEdit*>("db_confirm")->setText("secret-1");
  // Only the confirmation was corrected; the first press left the dialog and its other entry in
  // place.
  d->findChild<QPushButton*>("db_enable")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|两次密码不一致");
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text,
            "完成|数据库加密已开启。\n下次若未勾选「记住本机」，启动时需输入库密码。");
  EXPECT_TRUE(db_crypto::status().value("enabled", false));
  // The second load since open(): switching encryption on reloads the page, and the status line is
  // read only after that.
  ASSERT_TRUE(wait_loads(2));
  EXPECT_NE(page->sec_tip()->text().indexOf("库加密：已开启"), -1);

  d = open_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("db_crypto_state")->text(), "当前状态：已开启");
  d->findChild<QLineEdit*>("db_old")->setText("secret-1");
  d->findChild<QLineEdit*>("db_password")->setText("secret-3");
  d->findChild<QLineEdit*>("db_confirm")->setText("secret-3");
  d->findChild<QPushButton*>("db_change")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "完成|库密码已修改");
  EXPECT_TRUE(db_crypto::status().value("enabled", false));
  // Decrypting with the new password into a scratch file shows that the file itself was re-keyed,
  // not just the setting changed.
  EXPECT_NO_THROW(db_crypto::decrypt_file(db_crypto::enc_db_path(), folders_.root() / "check.db", "secret-3"));

  d = open_dialog();
  ASSERT_NE(d, nullptr);
  d->findChild<QLineEdit*>("db_password")->setText("not-this-one");
  d->findChild<QLineEdit*>("db_old")->setText("secret-3");  // the old-password entry wins
  d->findChild<QPushButton*>("db_disable")->click();
  // One press adds two boxes, the question and the result, which takes the total from three to
  // five.
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[3].title + "|" + boxes.seen[3].text, "确认|关闭后库文件将以明文存放，确定？");
  EXPECT_EQ(boxes.seen[4].title + "|" + boxes.seen[4].text, "完成|已关闭数据库加密");
  EXPECT_FALSE(db_crypto::status().value("enabled", false));
  // The encrypted file itself is gone, beyond the status saying off.
  EXPECT_FALSE(fs::exists(db_crypto::enc_db_path()));
}

TEST_F(SecurityAdminPage, AfterARotationTheReloadIsRefused) {
  SecurityPage* page = open();
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  // The spy is in place before the click, so the signal is caught however early it comes.
  QSignalSpy rotated(page, &SecurityPage::rotated);
  page->findChild<QPushButton*>("RotateJwtButton")->click();
  ASSERT_TRUE(test::wait_until([&] { return rotated.count() == 1; }));
  // One press leads to three boxes: the question, the result, and the error from the reload, which
  // still carries the token from before the rotation. The last comes with a server reply, so it
  // needs a wait of its own after the signal.
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "确认|轮换 JWT 后，所有人需要重新登录。继续？");
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "错误|登录已失效");
}

}  // namespace
}  // namespace helin::client
