/*
 * Changes the signed-in user's password and keeps the session going afterwards.
 * change_password_dialog checks the new password locally, then hands run_action two steps: one
 * posts the change and takes over the new token, the other updates the remembered sign-in, closes
 * the window and reports. The entries sit in a shared store because the click handler runs long
 * after the function has returned.
 */
#include "client/dialogs/password_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "client/app/conn_prefs.h"
#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

QLabel* secret_dialog_note(const DialogShell& shell, const QString& text, const QFont& font, const char* tone) {
  return _note(shell.body, text, 440, font, tone);
}

void mask_secret_entries(EntryStore& entries) {
  for (auto& [key, entry] : entries) {
    use_secret_look(entry);
    entry->setObjectName(QString::fromStdString(key));
  }
}

void change_password_dialog(MainPage& main) {
  DialogShell shell = _dialog_shell(&main, "修改密码", "480x420", false);
  QDialog* window = shell.window;
  window->setProperty("dialog", "change_password");
  window->setMinimumSize(460, 400);
  secret_dialog_note(shell, "请填写原密码与新密码，新密码至少 6 位。", _font(12), "muted");
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "原密码", *entries, "old_password", 400);
  _entry(shell.body, "新密码（至少6位）", *entries, "new_password", 400);
  _entry(shell.body, "确认新密码", *entries, "confirm_password", 400);
  mask_secret_entries(*entries);
  QPushButton* ok = _primary_btn(shell.card, "确定", {});
  QObject::connect(ok, &QPushButton::clicked, window, [&main, window, ok, entries] {
    const QString fresh = entries->at("new_password")->text();
    // Compared as typed, before trimming: "abcdef" and "abcdef " differ here, though both would be
    // sent as "abcdef".
    if (fresh != entries->at("confirm_password")->text()) return show_error(window, "失败", "两次新密码不一致");
    const QString trimmed = fresh.trimmed();
    // The length counts without outer blanks, so "  abcd  " has 4 and is refused.
    if (trimmed.size() < 6) return show_error(window, "失败", "新密码至少 6 位");
    // The old password goes out exactly as typed. The body is built here so that the request step
    // needs no widget.
    const Record body = {{"old_password", entries->at("old_password")->text().toStdString()},
                         {"new_password", trimmed.toStdString()}};
    run_action(
        window, ok,
        [body] {
          const Record reply = api().post("/api/me/password", body);
          // The change ends every token of the old password, this session's
          // too; the reply carries the one it goes on with.
          if (const std::string token = text_at(reply, "token"); !token.empty()) api().set_token(token);
        },
        [&main, window, trimmed] {
          // The password has already changed on the server at this point; an exception let out
          // here would skip closing the window and the message.
          try {
            update_remembered_login_if_enabled(trimmed.toStdString());
          } catch (const std::exception&) {
            // the sign-in form asks next time
          }
          window->close();
          show_info(&main, "完成", "密码已修改。若勾选了记住密码，下次登录将使用新密码。");
        });
  });
  ok->setObjectName("change_password_ok");
  window->show();
}

}  // namespace helin::client
