// Every password and PIN entry of the client shows "*" for each typed
// character, in the program's look, against the real server: the login
// page, the user page's dialogs, the security page's own-password and
// database-encryption dialogs, the backup, upload, restore and clear
// dialogs, the second-PIN dialogs, and the unlock window at start-up, which
// comes before the style sheet.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include <gtest/gtest.h>

#include "client/dialogs/password_dialog.h"
#include "client/start/db_unlock_window.h"
#include "client/start/in_process_server.h"
#include "client/app/style.h"
#include "client/pages/backup_actions.h"
#include "client/pages/login_page.h"
#include "client/pages/security_page.h"
#include "client/pages/users_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// "*" once per typed character, and the entry hides what it holds.
void expect_starred(QLineEdit* entry, const std::string& where) {
  ASSERT_NE(entry, nullptr) << where;
  entry->setText("ab12");
  EXPECT_EQ(entry->echoMode(), QLineEdit::Password) << where;
  EXPECT_EQ(entry->displayText(), "****") << where << ": shows " << entry->displayText().toStdString();
}

class SecretEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_program_look();
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    main_->resize(1280, 780);
    main_->show();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    QCoreApplication::processEvents();
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(SecretEntries, EveryPasswordAndPinEntryOfADialogShowsStars) {
  MainPage& main = *main_;
  main.show_kind("users");
  auto* users = dynamic_cast<UsersPage*>(main.page("users"));
  ASSERT_NE(users, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return users->tree_users()->topLevelItemCount() > 0; }));
  users->tree_users()->topLevelItem(0)->setSelected(true);
  main.show_kind("security");
  auto* security = dynamic_cast<SecurityPage*>(main.page("security"));
  ASSERT_NE(security, nullptr);
  const struct {
    const char* dialog;
    std::function<void()> open;
    std::vector<const char*> secrets;  // the entries' object names
  } cases[] = {
      {"新建账号", [&] { users->add_user_dialog(); }, {"password", "portal_pin"}},
      {"重置密码", [&] { users->reset_user_password(); }, {"password"}},
      {"报账权限", [&] { users->edit_user_portal_finance(); }, {"portal_pin"}},
      {"修改密码", [&] { change_password_dialog(main); }, {"old_password", "new_password", "confirm_password"}},
      {"数据库加密", [&] { security->db_crypto_dialog(); }, {"db_password", "db_confirm"}},
      {"加密备份", [&] { create_backup_now(main); }, {"backup_password", "backup_confirm"}},
      {"上传备份", [&] { upload_backup_file(main, [] { return QString("chosen.ebak"); }); }, {"upload_password"}},
      {"恢复备份", [&] { restore_selected_backup(main, "helin_backup_20260101_080000.ebak"); }, {"restore_password"}},
      {"清空数据库", [&] { clear_database_dialog(main); }, {"clear_password"}},
  };
  for (const auto& c : cases) {
    c.open();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (dialog = test::shown_frame_dialog()) != nullptr; })) << c.dialog;
    for (const char* name : c.secrets)
      expect_starred(dialog->findChild<QLineEdit*>(name), std::string(c.dialog) + " " + name);
    dialog->close();
    ASSERT_TRUE(test::wait_until([] { return test::shown_frame_dialog() == nullptr; })) << c.dialog;
  }
}

TEST_F(SecretEntries, TheLoginPagesPasswordShowsStars) {
  LoginPage login(nullptr, in_process_server(), [](Record, EarlyReplies) {});
  login.show();
  expect_starred(login.findChild<QLineEdit*>("password"), "登录");
}

// The unlock window comes before the program's style sheet: the stars do
// not depend on it.
TEST_F(SecretEntries, TheUnlockWindowShowsStarsWithoutTheStyleSheet) {
  const QString sheet = qApp->styleSheet();
  qApp->setStyleSheet("");
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<QDialog*>(w);
      if (!window || window->objectName() != "DbUnlockWindow" || !window->isVisible()) continue;
      expect_starred(window->findChild<QLineEdit*>("db_password"), "解锁数据库");
      seen = true;
      window->reject();
    }
  });
  poll.start(10);
  EXPECT_FALSE(_prompt_db_unlock());
  qApp->setStyleSheet(sheet);
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace helin::client
