/*
 * Shows the backup status and files, and starts the work on backups, on the signing key and on the
 * local database's encryption. load_security() collects two server replies and the local
 * encryption state on a worker, and apply() then redraws the status line and the table together.
 * Each load takes a number from load_seq_, and only the newest may touch the page. Key rotation
 * and the encryption dialog call load_security() after a success, so the page shows the new state.
 * Each table row carries its file name as data, which selected_backup() reads for the download and
 * restore buttons.
 */
#include "client/pages/security_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "client/net/failure_words.h"
#include "client/pages/page_bar.h"
#include "client/app/conn_prefs.h"
#include "client/app/style.h"
#include "client/dialogs/password_dialog.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/local_server.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// Two ideographic spaces, put between the parts of the status line.
const QString kGap = QString(2, QChar(0x3000));

// What one load brings from the worker to the UI thread, so that apply() gets all three results at
// once.
struct SecurityLoad {
  Record status, backups;
  bool encryption_on = false;
};

}  // namespace

QString backup_size_text(std::int64_t bytes) {
  // A negative size counts as zero and shows as "0.0 KB".
  if (bytes < 0) bytes = 0;
  // Tenths of a KiB, the remainder rounded half to even.
  const std::int64_t scaled = bytes * 10;
  // Integer arithmetic avoids floating-point error. 1536 bytes give 15360, which is 15 tenths with
  // no remainder, so "1.5 KB".
  std::int64_t tenths = scaled / 1024;
  const std::int64_t rest = scaled % 1024;
  // A remainder of exactly 512 is a tie and goes to the even tenth: 256 bytes give 2 tenths and
  // stay at "0.2 KB", while 768 bytes give 7 tenths and become "0.8 KB".
  if (rest * 2 > 1024 || (rest * 2 == 1024 && tenths % 2 == 1)) ++tenths;
  return QString("%1.%2 KB").arg(tenths / 10).arg(tenths % 10);
}

QString security_status_line(const Record& status, bool encryption_on) {
  // A status that is not an object answers false for each flag, and a missing key is tested as a
  // null value.
  auto flag = [&](const char* key) { return status.is_object() && truthy(status.value(key, Record())); };
  QString last = QString::fromStdString(text_at(status, "last_backup_at"));
  // Without a recorded backup the line says "无" instead of leaving the place blank.
  if (last.isEmpty()) last = "无";
  return QStringList{"弱密码提醒：" + QString(flag("must_change_password") ? "是（请立即修改）" : "否"),
                     "JWT已自定义：" + QString(flag("jwt_customized") ? "是" : "否（使用环境变量）"),
                     "库加密：" + QString(encryption_on ? "已开启" : "未开启"), "上次备份：" + last,
                     "自动间隔：" + QString::fromStdString(text_at(status, "backup_interval_hours")) + " 小时"}
      .join(kGap);
}

SecurityPage::SecurityPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("SecurityPage");
  // Both choosers are members that the buttons read at the moment of the click, so replacing one
  // after construction takes effect at once.
  choose_download_path = [this](const QString& proposed, const QString& suffix) {
    QFileDialog dialog(this, "保存备份", proposed, "加密备份 (*.ebak);;ZIP (*.zip);;所有文件 (*.*)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt wants the suffix without its dot, so ".ebak" is passed as "ebak"; it is added when the
    // user types a name without one.
    dialog.setDefaultSuffix(suffix.mid(1));
    if (suffix == ".zip") dialog.selectNameFilter("ZIP (*.zip)");
    // A cancelled dialog answers a null string, which is also empty.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                  : QString();
  };
  choose_upload_path = [this] {
    return QFileDialog::getOpenFileName(this, "选择备份文件", QString(),
                                        "加密备份 (*.ebak);;备份 ZIP (*.zip);;所有文件 (*.*)");
  };
  _build_security_tab();
  // Registers the same load that the refresh button runs, under this page's name.
  main_.register_reloader("security", this, [this] { load_security(); });
}

void SecurityPage::_build_security_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  auto* refresh = bar_button(this, "刷新", 78, "light", "RefreshButton");
  connect(refresh, &QPushButton::clicked, this, &SecurityPage::load_security);
  auto* password = bar_button(this, "修改密码", 100, "accent", "ChangePasswordButton");
  connect(password, &QPushButton::clicked, this, [this] { change_password_dialog(main_); });
  auto* rotate = bar_button(this, "轮换JWT密钥", 120, "ink", "RotateJwtButton");
  connect(rotate, &QPushButton::clicked, this, [this, rotate] { rotate_jwt(rotate); });
  auto* crypto = bar_button(this, "数据库加密", 110, "light", "DbCryptoButton");
  connect(crypto, &QPushButton::clicked, this, &SecurityPage::db_crypto_dialog);
  auto* backup = bar_button(this, "立即备份", 100, "accent", "BackupNowButton");
  connect(backup, &QPushButton::clicked, this, [this] { create_backup_now(main_); });
  auto* interval = bar_button(this, "自动备份检查", 120, "light", "AutoBackupButton");
  connect(interval, &QPushButton::clicked, this, [this, interval] { auto_backup_check(main_, interval); });
  auto* clear = bar_button(this, "清空数据库", 110, "danger", "ClearDatabaseButton");
  connect(clear, &QPushButton::clicked, this, [this] { clear_database_dialog(main_); });
  for (QPushButton* b : {refresh, password, rotate, crypto}) bar->addWidget(b);
  bar->addStretch(1);
  place_from_right(bar, {backup, interval, clear});
  box->addLayout(bar);
  box->addSpacing(10);

  sec_tip_ = plain_label(this, "", _font(12), "muted");
  sec_tip_->setObjectName("sec_tip");
  sec_tip_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  box->addWidget(sec_tip_);
  box->addSpacing(10);

  tree_backups_ = new QTreeWidget(this);
  tree_backups_->setObjectName("tree_backups");
  use_table_style(tree_backups_);
  tree_backups_->setColumnCount(4);
  tree_backups_->setHeaderLabels({"备份文件", "大小", "时间", "加密"});
  tree_backups_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_backups_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The four widths and the four flags follow the order of the header labels, so a new column
  // needs an entry in each list as well as a new column count.
  new ColumnSizer(tree_backups_, {200, 120, 160, 70}, {true, false, false, false});
  box->addWidget(tree_backups_, 1);

  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(8);
  auto* upload = bar_button(this, "上传备份文件", 120, "light", "UploadBackupButton");
  connect(upload, &QPushButton::clicked, this, [this] { upload_backup_file(main_, choose_upload_path); });
  auto* download = bar_button(this, "下载所选备份", 120, "accent", "DownloadBackupButton");
  connect(download, &QPushButton::clicked, this,
          [this] { download_selected_backup(main_, selected_backup(), choose_download_path); });
  auto* restore = bar_button(this, "恢复所选备份", 120, "danger", "RestoreBackupButton");
  connect(restore, &QPushButton::clicked, this, [this] { restore_selected_backup(main_, selected_backup()); });
  bottom->addWidget(upload);
  bottom->addStretch(1);
  place_from_right(bottom, {restore, download});
  box->addSpacing(10);
  box->addLayout(bottom);
}

QString SecurityPage::selected_backup() const {
  // The first selected row in table order.
  for (int i = 0; i < tree_backups_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = tree_backups_->topLevelItem(i);
    // The name comes from the row's data and not from its shown text, so a change to how the first
    // column is displayed leaves the backup actions alone.
    if (row->isSelected()) return row->data(0, Qt::UserRole).toString();
  }
  return {};
}

void SecurityPage::load_security() {
  // Taken on the UI thread before the worker starts. If the button is pressed twice, the first
  // load holds 1 and the second 2; whichever way the replies arrive, the one holding 1 finds
  // load_seq_ at 2 and is dropped.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_backups_);
  note->loading();
  run_in_worker(
      this,
      [&server = main_.local_server()] {
        SecurityLoad out;
        out.status = api().get("/api/security/status");
        out.backups = api().get("/api/backups");
        // The local state has its own catch, so trouble reading it does not cost the page the two
        // server replies. An exception from either request leaves the lambda and ends in the
        // failure step.
        try {
          out.encryption_on = server.db_encryption_status().value("enabled", false);
        } catch (const std::exception&) {
          out.encryption_on = false;  // an unreadable state counts as off
        }
        return out;
      },
      [this, seq, note](SecurityLoad load) {
        // An outdated reply returns before note->done(), since the newer load is still running or
        // has already ended the note itself.
        if (seq != load_seq_) return;
        note->done();
        apply(load.status, load.backups, load.encryption_on);
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
        // Emitted on failure too, so whoever waits for the end of a load is not left waiting.
        emit loaded();
      });
}

void SecurityPage::apply(const Record& status, const Record& backups, bool encryption_on) {
  sec_tip_->setText(security_status_line(status, encryption_on));
  // The old rows go only now, when new data is at hand; a failed load never gets here and leaves
  // the table standing.
  tree_backups_->clear();
  QList<QTreeWidgetItem*> rows;
  // Without an "items" array the table stays empty, and loaded() is still emitted below.
  if (backups.is_object() && backups.contains("items") && backups["items"].is_array()) {
    for (const Record& b : backups["items"]) {
      // A size that is missing or not a number is taken as 0.
      const Record size = b.value("size", Record());
      auto* row = new QTreeWidgetItem(
          QStringList{QString::fromStdString(text_at(b, "name")),
                      backup_size_text(size.is_number() ? size.get<std::int64_t>() : 0),
                      QString::fromStdString(text_at(b, "mtime")), truthy(b.value("encrypted", Record())) ? "是" : "旧"});
      row->setData(0, Qt::UserRole, QString::fromStdString(text_at(b, "name")));
      rows << row;
    }
  }
  tree_backups_->addTopLevelItems(rows);
  emit loaded();
}

// The encryption state is read once, before the dialog is built, and decides which fields and
// buttons exist. The window is shown without blocking, so this function returns while the dialog
// is open, and everything the buttons need must live on in their lambdas.
void SecurityPage::db_crypto_dialog() {
  LocalServer& server = main_.local_server();
  Record state;
  try {
    state = server.db_encryption_status();
  } catch (const std::exception& e) {
    show_error(this, "不可用", "加密模块加载失败：\n" + failure_words(e));
    return;
  }
  const bool on = state.value("enabled", false);
  DialogShell shell = _dialog_shell(&main_, "数据库加密", "520x460");
  QDialog* window = shell.window;
  window->setProperty("dialog", "db_crypto");
  secret_dialog_note(shell,
              "开启后，库文件会加密存放。别人拷走打不开。\n运行中会临时解密；退出程序时自动封存。\n"
              "请务必牢记库密码，忘记将无法打开数据。",
              _font(12), "muted");
  auto* state_line = secret_dialog_note(shell, QString("当前状态：") + (on ? "已开启" : "未开启"), _font(13, "bold"), "ink");
  state_line->setObjectName("db_crypto_state");
  // Shared, because the button lambdas outlive this function; their copies keep the map of entries
  // alive for as long as the connections exist.
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "库密码（至少6位）", *entries, "db_password");
  _entry(shell.body, "确认库密码 / 新密码", *entries, "db_confirm");
  if (on) _entry(shell.body, "原库密码（改密/关闭时填）", *entries, "db_old");
  // Comes after the last _entry() call, because a field added to the store later would not be
  // among those passed for masking.
  mask_secret_entries(*entries);
  shell.stack->addSpacing(10);
  QCheckBox* remember = _check(shell.body, "记住本机（用 Windows 保护，仅本电脑免输）");
  remember->setObjectName("db_remember");
  remember->setChecked(state.value("remembered", false));

  // The action row sits in the card's footer, so it shows without scrolling.
  QWidget* row = shell.card->footer();
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(kButtonRowMargins);
  buttons->setSpacing(10);
  // The common end of the three actions, reached only when the server call has not thrown. The
  // dialog closes first, so the message takes the main page as its parent, and then the page
  // reloads.
  auto finish = [this, window](const QString& text) {
    window->close();
    show_info(&main_, "完成", text);
    load_security();
  };
  // Looks the field up by key and answers an empty string if the dialog has no such field.
  auto password = [entries](const char* key) {
    const auto it = entries->find(key);
    return it == entries->end() ? std::string() : it->second->text().toStdString();
  };
  if (on) {
    auto* change = bar_button(row, "修改库密码", 120, "accent", "db_change");
    connect(change, &QPushButton::clicked, window, [&server, window, entries, remember, finish, password] {
      if (!entries->count("db_old")) return show_error(window, "失败", "当前未开启加密");
      // Only the equality of the two new passwords is checked here. Whatever the server call
      // throws is shown over the dialog, which stays open with its entries so that the user can
      // correct them.
      if (password("db_password") != password("db_confirm")) return show_error(window, "失败", "两次新密码不一致");
      try {
        server.change_db_encryption_password(password("db_old"), password("db_password"), remember->isChecked());
      } catch (const std::exception& e) {
        return show_error(window, "失败", failure_words(e));
      }
      finish("库密码已修改");
    });
    auto* off = bar_button(row, "关闭加密", 100, "danger", "db_disable");
    // The window is the context object of this connection, as with the other two buttons, so the
    // connection ends together with the dialog.
    connect(off, &QPushButton::clicked, window, [&server, window, entries, finish, password] {
      const std::string pw = entries->count("db_old") ? password("db_old") : password("db_password");
      // The password is read before the question, and a "no" returns before anything is changed,
      // with the dialog still open.
      if (!ask_yes_no(window, "确认", "关闭后库文件将以明文存放，确定？")) return;
      try {
        server.disable_db_encryption(pw);
      } catch (const std::exception& e) {
        return show_error(window, "失败", failure_words(e));
      }
      finish("已关闭数据库加密");
    });
    buttons->addWidget(change);
    buttons->addWidget(off);
  } else {
    auto* enable = bar_button(row, "开启加密", 120, "accent", "db_enable");
    connect(enable, &QPushButton::clicked, window, [&server, window, remember, finish, password] {
      // The state was off when the dialog was built, so there is no old password field and only
      // the new password and its repetition count.
      if (password("db_password") != password("db_confirm")) return show_error(window, "失败", "两次密码不一致");
      try {
        server.enable_db_encryption(password("db_password"), remember->isChecked());
      } catch (const std::exception& e) {
        return show_error(window, "失败", failure_words(e));
      }
      finish("数据库加密已开启。\n下次若未勾选「记住本机」，启动时需输入库密码。");
    });
    buttons->addWidget(enable);
  }
  buttons->addStretch(1);
  window->show();
}

void SecurityPage::rotate_jwt(QAbstractButton* button) {
  // A "no" ends here: nothing is sent, and rotated() is not emitted.
  if (!ask_yes_no(this, "确认", "轮换 JWT 后，所有人需要重新登录。继续？")) return;
  run_action(
      this, button, [] { return api().post("/api/security/jwt/rotate", Record::object()); },
      [this](const Record&) {
        show_info(this, "完成", "新的 JWT 密钥已生效，所有客户端需要重新登录。");
        // rotated() comes after the message and before the reload, so a slot connected to it runs
        // while the page still shows the state before the rotation.
        emit rotated();
        load_security();
      },
      [this](const QString&) { emit rotated(); });
}

}  // namespace helin::client
