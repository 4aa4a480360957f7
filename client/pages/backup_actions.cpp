/*
 * Carries out the backup work of the main page: making, downloading, uploading and restoring
 * backups, and clearing the database. Each action checks its input on the UI thread, copies the
 * values it needs, sends the blocking Api call through run_action or run_in_worker, and reports
 * over the main page. The dialogs are shown without waiting, so their click handlers run after the
 * function that built them has returned; they hold copies of everything but main, which must still
 * exist then. Restore and clear also end the session.
 */
#include "client/pages/backup_actions.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/file_error_words.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/local_server.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// These replace the default time-out of 30 in Api::post; the restore call may include a backup of
// the current data as well.
constexpr double kBackupTimeout = 180;
constexpr double kRestoreTimeout = 300;

QLabel* backup_note(const DialogShell& shell, const QString& text, const QFont& font, const char* tone) {
  QLabel* note = _note(shell.body, text, 400, font, tone);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return note;
}

QCheckBox* backup_check(const DialogShell& shell, const QString& text, const char* name) {
  shell.stack->addSpacing(10);
  QCheckBox* box = _check(shell.body, text);
  box->setObjectName(name);
  // Ticked from the start, so a user who changes nothing remembers the password, or gets the
  // backup before a restore or a clear.
  box->setChecked(true);
  return box;
}

// The entry `key` named "<prefix>_<key>"; masked when `secret`.
QLineEdit* backup_entry(const DialogShell& shell, EntryStore& store, const QString& label, const std::string& key,
                        const char* prefix, bool secret) {
  // _entry files the new field in store under key, which is why it can be fetched from there on
  // the next line and why key must be unique within one dialog.
  _entry(shell.body, label, store, key, 400);
  QLineEdit* e = store.at(key);
  e->setObjectName(QString::fromStdString(std::string(prefix) + "_" + key));
  if (secret) use_secret_look(e);
  return e;
}

QString reply_text(const Record& reply, const char* key, const char* when_empty) {
  // text_at gives "" for a missing key, a null and an empty string alike, so all three end in
  // when_empty.
  const QString t = QString::fromStdString(text_at(reply, key));
  return t.isEmpty() ? QString(when_empty) : t;
}

// After a restore or a clear: the old session ends and the window signs in anew.
void sign_out_to_login(MainPage& main) {
  // The token goes first, so requests made from the login view on no longer carry the old session.
  // If the page's window is not an App, only the token is cleared.
  api().set_token("");
  if (auto* app = qobject_cast<App*>(main.window())) app->show_login();
}

// Sends the backup through run_action on the dialog's `button`; done, the
// dialog closes and the outcome shows over the main page.
void run_backup(MainPage& main, QDialog* window, QAbstractButton* button, const std::string& password,
                bool remember) {
  // The work lambda runs off the UI thread and therefore holds its own copy of the password rather
  // than reading the dialog's field.
  run_action(
      window, button, [password] { return api().post("/api/backups", {{"password", password}}, kBackupTimeout); },
      [&main, window, password, remember](const Record& reply) {
        window->close();
        // Only a password that has just made a backup is remembered.
        if (remember) main.local_server().remember_backup_password(password);
        else main.local_server().forget_backup_password();
        show_info(&main, "完成", "已生成加密备份：" + QString::fromStdString(text_at(reply, "name")));
        main.reload("security");
      });
}

}  // namespace

QString backup_download_suffix(const QString& name) {
  // The case is ignored, so "a.EBAK" gives ".ebak"; any other name, one without an extension
  // included, gives ".zip".
  return name.endsWith(".ebak", Qt::CaseInsensitive) ? ".ebak" : ".zip";
}

void create_backup_now(MainPage& main) {
  DialogShell shell = _dialog_shell(&main, "加密备份", "480x360");
  shell.window->setProperty("dialog", "backup");
  backup_note(shell, "备份将强制加密保存（.ebak）。\n没有密码无法打开，请牢记备份密码。", _font(12), "muted");
  // Shared because the click handler needs the entries after this function has returned; its copy
  // of the pointer keeps the store alive.
  auto entries = std::make_shared<EntryStore>();
  backup_entry(shell, *entries, "备份密码（至少6位）", "password", "backup", true);
  backup_entry(shell, *entries, "确认备份密码", "confirm", "backup", true);
  QCheckBox* remember = backup_check(shell, "记住本机（自动备份可用）", "backup_remember");

  QDialog* window = shell.window;
  QPushButton* start = _primary_btn(shell.card, "开始备份", {});
  QObject::connect(start, &QPushButton::clicked, window, [&main, window, start, entries, remember] {
    // Trimmed before the checks and sent trimmed: " 12345 " counts as 5 characters and is refused,
    // and spaces round either entry do not make the two differ.
    const QString password = entries->at("password")->text().trimmed();
    const QString confirm = entries->at("confirm")->text().trimmed();
    if (password.size() < 6) return show_info(window, "提示", "备份密码至少 6 位");
    if (password != confirm) return show_info(window, "提示", "两次密码不一致");
    run_backup(main, window, start, password.toStdString(), remember->isChecked());
  });
  start->setObjectName("backup_start");
  window->show();
}

// Uses the password stored on this computer and opens no dialog; without one, no request is sent.
// The server decides whether a backup is due, and its reply says which of the two messages to
// show.
void auto_backup_check(MainPage& main, QAbstractButton* button) {
  // Checked before anything else, so a click during a running call does not even bring up the hint
  // about the password.
  if (action_busy(button)) return;
  const std::optional<std::string> password = main.local_server().remembered_backup_password();
  if (!password) return show_info(&main, "提示", "自动备份需要先「立即备份」并勾选「记住本机」。");
  run_action(
      &main, button, [pw = *password] { return api().post("/api/backups/auto", {{"password", pw}}, kBackupTimeout); },
      [&main](const Record& reply) {
        // A reply without "skipped" yields null, which truthy reads as false, so it is reported as
        // a finished backup.
        if (truthy(reply.value("skipped", Record())))
          show_info(&main, "自动备份", "未到间隔，跳过。上次：" + QString::fromStdString(text_at(reply, "last_backup_at")));
        else
          show_info(&main, "自动备份", "已自动加密备份：" + QString::fromStdString(text_at(reply, "name")));
        main.reload("security");
      });
}

void download_selected_backup(MainPage& main, const QString& name, const SavePathChooser& choose) {
  if (name.isEmpty()) return show_info(&main, "提示", "请先选择备份文件");
  // The path is asked for here, on the UI thread, before the worker starts; an empty path means
  // the user cancelled, and nothing is fetched.
  const QString path = choose(name, backup_download_suffix(name));
  if (path.isEmpty()) return;
  run_in_worker(
      &main,
      [name = name.toStdString(), path] {
        // The whole reply first; the file appears only complete.
        const std::string bytes = api().get_bytes("/api/backups/" + name);
        // QSaveFile writes to a temporary file and puts it in place at commit(). If a throw leaves
        // this block earlier, an existing file at path keeps its old content.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw ShownError("无法写入文件：" + path.toStdString());
        // A short write counts as a failure too, and commit() is only tried after a full one. Both
        // cases throw ShownError, whose text failure_words passes to the user unchanged.
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
            !file.commit())
          throw ShownError("写入文件失败：" + file_error_words(file).toStdString());
        return path;
      },
      [&main](const QString& saved) { show_info(&main, "完成", "已下载到\n" + saved + "\n（加密备份需密码才能恢复）"); },
      [&main](const QString& error) { show_error(&main, "失败", error); });
}

void upload_backup_file(MainPage& main, const OpenPathChooser& choose) {
  if (!main.is_admin) return;
  // The file is chosen before the dialog exists, so cancelling the choice leaves nothing to close.
  const QString path = choose();
  if (path.isEmpty()) return;
  DialogShell shell = _dialog_shell(&main, "上传备份", "460x280");
  QDialog* window = shell.window;
  window->setProperty("dialog", "upload_backup");
  backup_note(shell, "加密备份请填写密码以校验；旧版明文 zip 可填任意≥6位占位。", _font(12), "muted");
  auto entries = std::make_shared<EntryStore>();
  backup_entry(shell, *entries, "备份密码", "password", "upload", true);
  QPushButton* send = _primary_btn(shell.card, "上传", {});
  QObject::connect(send, &QPushButton::clicked, window, [&main, window, send, entries, path] {
    const QString password = entries->at("password")->text().trimmed();
    // The length rule holds for old plain zip files as well, which is why the note above asks for
    // a placeholder of at least 6 characters.
    if (password.size() < 6) return show_info(window, "提示", "密码至少 6 位");
    run_action(
        window, send,
        [pw = password.toStdString(), file = path.toStdString()] {
          // The password travels as a form field beside the file part, which takes the default
          // name "file".
          return api().post_multipart("/api/backups/upload", {{"password", pw}}, file);
        },
        [&main, window](const Record& reply) {
          window->close();
          show_info(&main, "完成",
                    "已上传：" + QString::fromStdString(text_at(reply, "name")) + "\n导出时间：" +
                        reply_text(reply, "exported_at", "-") + "\n表数量：" +
                        QString::fromStdString(text_at(reply, "table_count")));
          main.reload("security");
        });
  });
  send->setObjectName("upload_send");
  window->show();
}

// Replaces all current data, so three barriers stand before the request: a password of at least 6
// characters, the typed phrase and a final yes or no. Any of them can stop the click with the
// dialog still open, so the user can correct the entry and try again.
void restore_selected_backup(MainPage& main, const QString& name) {
  if (!main.is_admin) return show_info(&main, "提示", "仅管理员可恢复备份");
  if (name.isEmpty()) return show_info(&main, "提示", "请先选择要恢复的备份文件");
  DialogShell shell = _dialog_shell(&main, "恢复备份", "520x440");
  QDialog* window = shell.window;
  window->setProperty("dialog", "restore_backup");
  QLabel* warning = backup_note(shell,
                                "将用备份覆盖当前全部数据：\n" + name +
                                    "\n\n加密备份必须输入正确密码。\n当前数据会被替换；默认会先再备份一份当前库。\n"
                                    "恢复后需重新登录。",
                                _font(13), "warning");
  warning->setObjectName("restore_warning");
  QCheckBox* first = backup_check(shell, "恢复前先加密备份当前数据（强烈建议）", "restore_backup_first");
  auto entries = std::make_shared<EntryStore>();
  backup_entry(shell, *entries, "备份密码*", "password", "restore", true);
  // Not masked, so the user can see the phrase while typing it; it has to match exactly apart from
  // spaces at the ends.
  backup_entry(shell, *entries, "输入「恢复备份」确认*", "confirm", "restore", false);
  QPushButton* ok = _primary_btn(shell.card, "确认恢复", {});
  QObject::connect(ok, &QPushButton::clicked, window, [&main, window, ok, entries, first, name] {
    const QString password = entries->at("password")->text().trimmed();
    if (password.size() < 6) return show_info(window, "提示", "请填写备份密码（至少 6 位）");
    if (entries->at("confirm")->text().trimmed() != "恢复备份")
      return show_info(window, "提示", "请输入「恢复备份」四字确认");
    if (!ask_yes_no(window, "再次确认", "确定用所选备份覆盖当前数据库？")) return;
    // The box is read here because the work lambda runs on a worker thread, where widgets must not
    // be touched.
    const bool backup_first = first->isChecked();
    run_action(
        window, ok,
        [file = name.toStdString(), pw = password.toStdString(), backup_first] {
          // confirm_text is the fixed phrase, which the check above has already found equal to
          // what was typed.
          return api().post("/api/backups/" + file + "/restore",
                            {{"confirm_text", "恢复备份"}, {"backup_first", backup_first}, {"password", pw}},
                            kRestoreTimeout);
        },
        [&main, window](const Record& reply) {
          window->close();
          // The server's word on the signing secret when it did not take the backup's.
          const QString secret_note = QString::fromStdString(text_at(reply, "secret_note"));
          // Missing fields fall back to fixed words, such as "无" when the reply names no safety
          // backup; the line about the secret appears only when the reply has one.
          show_info(&main, "完成",
                    reply_text(reply, "msg", "已恢复") + "\n来源：" +
                        QString::fromStdString(text_at(reply, "restored_from")) + "\n安全备份：" +
                        reply_text(reply, "safety_backup", "无") +
                        (secret_note.isEmpty() ? QString() : "\n" + secret_note));
          // Reached only when the restore succeeded; a failed one never gets to this handler and
          // leaves the token in place.
          sign_out_to_login(main);
        });
  });
  ok->setObjectName("restore_ok");
  window->show();
}

// Follows the same steps as the restore dialog, except that the password matters only when a
// backup is wanted first. The phrase is checked before the password, so a wrong phrase is reported
// first when both are wrong.
void clear_database_dialog(MainPage& main) {
  if (!main.is_admin) return show_info(&main, "提示", "仅管理员可清空数据库");
  DialogShell shell = _dialog_shell(&main, "清空数据库", "500x420");
  QDialog* window = shell.window;
  window->setProperty("dialog", "clear_database");
  QLabel* warning = backup_note(shell,
                                "将删除户籍、专项、种田、一卡通、日志等全部业务数据。\n保留：当前管理员账号、JWT 密钥。\n"
                                "此操作不可撤销，建议勾选「先备份」。",
                                _font(13), "warning");
  warning->setObjectName("clear_warning");
  QCheckBox* first = backup_check(shell, "清空前先加密备份（强烈建议）", "clear_backup_first");
  auto entries = std::make_shared<EntryStore>();
  backup_entry(shell, *entries, "备份密码（勾选备份时必填）", "password", "clear", true);
  backup_entry(shell, *entries, "输入「清空数据库」确认*", "confirm", "clear", false);
  QPushButton* ok = _primary_btn(shell.card, "确认清空", {});
  QObject::connect(ok, &QPushButton::clicked, window, [&main, window, ok, entries, first] {
    if (entries->at("confirm")->text().trimmed() != "清空数据库")
      return show_info(window, "提示", "请输入「清空数据库」四字确认");
    const QString password = entries->at("password")->text().trimmed();
    const bool backup_first = first->isChecked();
    // With the box unticked an empty or short password passes and is sent as it is, next to
    // backup_first false.
    if (backup_first && password.size() < 6) return show_info(window, "提示", "勾选备份时请填写至少 6 位备份密码");
    if (!ask_yes_no(window, "再次确认", "确定清空全部业务数据？清空后无法恢复（除非有备份）。")) return;
    run_action(
        window, ok,
        [pw = password.toStdString(), backup_first] {
          return api().post("/api/security/clear-database",
                            {{"confirm_text", "清空数据库"}, {"backup_first", backup_first}, {"password", pw}});
        },
        [&main, window](const Record& reply) {
          window->close();
          // Without a backup the reply has no backup_name to show, and the line reads "无".
          show_info(&main, "完成",
                    reply_text(reply, "msg", "已清空") + "\n备份文件：" + reply_text(reply, "backup_name", "无"));
          sign_out_to_login(main);
        });
  });
  ok->setObjectName("clear_ok");
  window->show();
}

}  // namespace helin::client
