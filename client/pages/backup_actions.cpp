#include "client/pages/backup_actions.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "api/security/backup_crypto.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

constexpr double kBackupTimeout = 180;

// Sends the backup and tells the outcome over the main page.
void run_backup(MainPage& main, const std::string& password, bool remember) {
  run_in_worker(
      &main, [password] { return api().post("/api/backups", {{"password", password}}, kBackupTimeout); },
      [&main, password, remember](const Record& reply) {
        // Only a password that has just made a backup is remembered.
        if (remember) backup_crypto::save_remembered_backup_password(password);
        else backup_crypto::clear_remembered_backup_password();
        show_info(&main, "完成", "已生成加密备份：" + QString::fromStdString(text_at(reply, "name")));
        main.reload("security");
      },
      [&main](const QString& error) { show_error(&main, "失败", error); });
}

}  // namespace

void create_backup_now(MainPage& main) {
  DialogShell shell = _dialog_shell(&main, "加密备份", "480x360");
  shell.window->setProperty("dialog", "backup");
  auto* stack = qobject_cast<QVBoxLayout*>(shell.body->layout());
  auto* note = plain_label(shell.body, "备份将强制加密保存（.ebak）。\n没有密码无法打开，请牢记备份密码。", _font(12), "muted");
  note->setContentsMargins(10, 4, 10, 4);
  stack->addWidget(note);
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "备份密码（至少6位）", *entries, "password");
  _entry(shell.body, "确认备份密码", *entries, "confirm");
  for (auto& [key, entry] : *entries) {
    entry->setEchoMode(QLineEdit::Password);
    entry->setObjectName(QString::fromStdString("backup_" + key));
  }
  auto* remember = new QCheckBox("记住本机（自动备份可用）", shell.body);
  remember->setObjectName("backup_remember");
  remember->setChecked(true);
  remember->setContentsMargins(10, 10, 10, 0);
  stack->addSpacing(10);
  stack->addWidget(remember);

  QDialog* window = shell.window;
  QPushButton* start = _primary_btn(shell.card, "开始备份", [&main, window, entries, remember] {
    const QString password = entries->at("password")->text().trimmed();
    const QString confirm = entries->at("confirm")->text().trimmed();
    if (password.size() < 6) return show_info(window, "提示", "备份密码至少 6 位");
    if (password != confirm) return show_info(window, "提示", "两次密码不一致");
    const bool keep = remember->isChecked();
    window->close();
    run_backup(main, password.toStdString(), keep);
  });
  start->setObjectName("backup_start");
  window->show();
}

}  // namespace helin::client
