// The security page (`security`, "安全备份"): the status line (weak
// password, custom signing secret, this PC's database encryption, last
// backup, backup interval), the table of backup files, the actions
// "修改密码", "轮换JWT密钥" and "数据库加密", and the backup actions
// (backup_actions.h) in the action bar and the bottom bar. Administrators
// only; the password dialog (client/dialogs/password_dialog.h) is every user's.
#pragma once

#include <QString>

#include <cstdint>

#include "client/net/json_util.h"
#include "client/pages/backup_actions.h"
#include "client/shell/page.h"

class QAbstractButton;
class QLabel;
class QTreeWidget;

namespace helin::client {

class MainPage;

// Bytes as KiB with one decimal, half to even, and " KB": 1536 -> "1.5 KB".
QString backup_size_text(std::int64_t bytes);
// The status line from GET /api/security/status and the local encryption state.
QString security_status_line(const Record& status, bool encryption_on);

class SecurityPage : public Page {
  Q_OBJECT

 public:
  SecurityPage(MainPage& main, QWidget* parent);

  QLabel* sec_tip() const { return sec_tip_; }
  QTreeWidget* tree_backups() const { return tree_backups_; }

  void load() override { load_security(); }
  // The status, the backups and this PC's encryption state on a worker; a
  // failure of either request shows "错误" and leaves the page as it was.
  void load_security();
  // The dialog "数据库加密" (property "dialog" = "db_crypto") on this PC's
  // database files; its actions run on the UI thread.
  void db_crypto_dialog();
  // After "确认": POST /api/security/jwt/rotate through run_action on
  // `button`, "完成", reload.
  void rotate_jwt(QAbstractButton* button = nullptr);
  // The file name of the first selected backup row; "" when none.
  QString selected_backup() const;

  // The file questions of the download and the upload (QFileDialog;
  // tests answer them).
  SavePathChooser choose_download_path;
  OpenPathChooser choose_upload_path;

 signals:
  // A load has reached the page (or failed).
  void loaded();
  // A rotation has shown its outcome.
  void rotated();

 private:
  void _build_security_tab();
  void apply(const Record& status, const Record& backups, bool encryption_on);

  MainPage& main_;
  QLabel* sec_tip_ = nullptr;
  QTreeWidget* tree_backups_ = nullptr;
  int load_seq_ = 0;
};

}  // namespace helin::client
