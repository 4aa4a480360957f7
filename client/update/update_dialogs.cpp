/*
 * Turns the result of an update check into dialogs, and a chosen package into either a browser
 * download or a setup that is downloaded, started and followed by the program's exit. Workers do
 * the network calls and hand results back to callbacks of Updater, which open the windows and emit
 * the signals. Three pieces of state tie the steps together: a generation number that drops
 * outdated check results, a flag that allows one setup download at a time, and a list of running
 * transfers to cancel on destruction. The flag must be set before the progress window can open and
 * cleared once it is closed.
 */
#include "client/update/update_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "client/app/platform_util.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/app/update_log.h"
#include "client/net/worker.h"
#include "client/pages/backup_actions.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/update/setup_download.h"

namespace helin::client {

namespace {

QString update_text(const std::string& s) { return QString::fromStdString(s); }

// A full-width button appended to a dialog body.
QPushButton* body_button(QWidget* body, const QString& text, const char* kind, int height, const char* name) {
  auto* button = bar_button(body, text, BarSize::fit_text(0, height).kind_corners().bold_text(13), kind, name);
  auto* row = new QHBoxLayout();
  // The same margins as body_label uses, so buttons and texts line up in the dialog.
  row->setContentsMargins(kCaptionMargins);
  row->addWidget(button);
  stack_layout(body)->addLayout(row);
  return button;
}

QLabel* body_label(QWidget* body, const QString& text, const QFont& font, const char* tone, int wrap,
                   const char* name) {
  auto* label = plain_label(body, text, font, tone);
  label->setObjectName(name);
  label->setContentsMargins(kCaptionMargins);
  wrap_label_to_layout(label, wrap + 20);
  stack_layout(body)->addWidget(label);
  return label;
}

// The package's button text: its name, else its file name, else `fallback`.
QString package_label(const Record& package, const QString& fallback) {
  if (const std::string name = text_at(package, "name"); !name.empty()) return update_text(name);
  if (const std::string file = text_at(package, "file"); !file.empty()) return update_text(file);
  return fallback;
}

// The status lines of the update dialog.
QString status_text(const Record& info, bool newer) {
  const std::string remote = text_at(info, "remote");
  // Each entry becomes one line and an empty entry a blank one. With local "1.2" and no remote
  // version the text starts "当前版本：v1.2", then "门户最新：v-".
  QStringList lines = {"当前版本：v" + update_text(text_at(info, "local")), "门户最新：v" + (remote.empty() ? "-" : update_text(remote))};
  if (const std::string at = text_at(info, "updatedAt"); !at.empty()) lines << "发布时间：" + update_text(at);
  if (newer)
    lines << "" << "请点「下载并安装」：会先下载安装包，然后关闭本程序再覆盖安装。"
          << "若程序未关闭，旧文件无法替换，装完仍会提示更新。" << "更新前建议先做一次加密备份。";
  else
    lines << "" << "无需更新。若仍反复提示，请确认是从桌面快捷方式打开的已安装版本。";
  if (const std::string message = text_at(info, "message"); !message.empty()) lines << "" << "说明：" + update_text(message);
  return lines.join("\n");
}

// The progress window: the user cannot close it; the download's end does.
class ProgressWindow : public QDialog {
 public:
  using QDialog::QDialog;
  // The flag has to be set before close(), because close() delivers closeEvent at once and that
  // handler refuses while the flag is false.
  void finish() {
    finished_ = true;
    close();
  }

 protected:
  // Escape reaches a QDialog through reject(), not closeEvent, so both paths need the same guard.
  void reject() override {
    if (finished_) QDialog::reject();
  }
  // A close event arrives already accepted, so leaving it untouched lets the window close.
  void closeEvent(QCloseEvent* event) override {
    if (!finished_) event->ignore();
  }

 private:
  bool finished_ = false;
};

}  // namespace

UpdateHooks default_update_hooks() {
  UpdateHooks h;
  h.publisher_key = setup_download::PUBLISHER_KEY;
  // True means only that the desktop took the file over; the setup then runs on its own. The error
  // text is written only on failure.
  h.start_setup = [](const QString& path, QString& error) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
    error = "系统没有可打开此文件的程序";
    return false;
  };
  h.open_url = [](const QString& url, QString& error) {
    if (QDesktopServices::openUrl(QUrl(url))) return true;
    error = "无法打开浏览器：" + url;
    return false;
  };
  h.quit = [] {
    // Closing every window ends the event loop; the start-up then stops the
    // server and seals the register as after any ordinary close.
    QApplication::closeAllWindows();
    // Reached whether or not every window agreed to close, so a window that refuses cannot keep
    // the event loop running.
    QCoreApplication::exit(0);
  };
  return h;
}

// An address of only spaces and tabs counts as unset. Any other text is returned as it stands,
// without trimming.
std::string manifest_url() {
  const auto settings = load_settings();
  if (const auto it = settings.find("update_url"); it != settings.end() && it->is_string()) {
    const std::string url = it->get<std::string>();
    if (url.find_first_not_of(" \t") != std::string::npos) return url;
  }
  return check_update::VERSION_URL;
}

// The main page is also the QObject parent, so it deletes this updater and main_ stays a plain
// reference.
Updater::Updater(MainPage& main) : QObject(&main), main_(main) {}

// lock() gives null for transfers that nobody holds any more, so cancel() reaches just those still
// in use.
Updater::~Updater() {
  for (const auto& weak : transfers_)
    if (const auto transfer = weak.lock()) transfer->cancel();
}

// The list holds weak pointers; the worker's closure is the owner that keeps a transfer alive.
// Expired entries are dropped here first, so the list does not grow with every check.
std::shared_ptr<check_update::Transfer> Updater::new_transfer() {
  std::erase_if(transfers_, [](const auto& weak) { return weak.expired(); });
  auto transfer = std::make_shared<check_update::Transfer>();
  transfers_.push_back(transfer);
  return transfer;
}

void Updater::check_for_updates(bool quiet) {
  // Both callbacks compare their number with the current one. If a second check starts while the
  // first runs, the first holds 1 and the field says 2: its result is dropped without a dialog, a
  // box or check_done.
  const int generation = ++check_generation_;
  // The address and the platform flag are read before the worker starts and captured by value, so
  // the worker's function never touches this object.
  const std::string url = manifest_url();
  const bool win7 = is_win7_client();
  auto transfer = new_transfer();
  run_in_worker(
      this, [url, win7, transfer] { return check_update::check_update(APP_VERSION, win7, url, transfer.get()); },
      [this, quiet, generation](const Record& info) {
        if (generation != check_generation_) return;
        // A download in progress keeps its dialog; a later result waits for the next check.
        if (!downloading_ && (!quiet || truthy(info.value("newer", Record())))) _show_update_dialog(info);
        emit check_done();
      },
      [this, quiet, generation](const QString& error) {
        if (generation != check_generation_) return;
        if (!quiet) show_error(&main_, "检查更新失败", error);
        emit check_done();
      });
}

void Updater::_show_update_dialog(const Record& info) {
  if (dialog_) dialog_->close();  // one result at a time
  const bool newer = truthy(info.value("newer", Record()));
  DialogShell shell = _dialog_shell(&main_, newer ? "发现新版本" : "已是最新版本", newer ? "540x560" : "520x420");
  // A QPointer, so it turns null by itself once the window is destroyed.
  dialog_ = shell.window;
  QWidget* body = shell.body;
  QDialog* window = shell.window;
  body_label(body, status_text(info, newer), _font(13), "ink2", 480, "update_status");

  if (newer) {
    body_label(body, "⚠ 更新前请先备份：系统管理 → 安全备份 → 立即备份", _font(12, "bold"), "warning", 460,
               "update_warning");
    QPushButton* backup = body_button(body, "先去备份", "danger", 36, "update_backup");
    connect(backup, &QPushButton::clicked, this, [this] { create_backup_now(main_); });
  }

  const Record preferred = info.value("preferred", Record());
  const std::string preferred_url = text_at(preferred, "url");
  if (!preferred_url.empty()) {
    const QString name = package_label(preferred, "推荐下载包");
    if (newer) {
      // The package is captured as a copy because `info` is only a reference to the caller's
      // result, while the click comes later.
      QPushButton* install = _primary_btn(shell.card, "下载并安装（会关闭本程序）",
                                          [this, preferred, window] { _download_and_run_setup(preferred, window); });
      install->setObjectName("update_install");
      QPushButton* only = body_button(body, "仅下载：" + name, "light", 36, "update_download_only");
      connect(only, &QPushButton::clicked, this,
              [this, preferred, window] { _confirm_update_download(preferred, window); });
    } else {
      // With no newer version the browser just opens the address again; no backup question is
      // asked and the program stays open.
      QPushButton* again = _primary_btn(shell.card, "重新下载：" + name,
                                        [this, preferred_url, window] { _open_address(preferred_url, window); });
      again->setObjectName("update_redownload");
    }
  } else {
    shell.card->footer()->hide();  // nothing to download: no empty footer band
  }

  const std::string portal = text_at(info, "portal");
  QPushButton* open_portal = body_button(body, "打开门户资料页", newer ? "light" : "accent", 40, "update_portal");
  connect(open_portal, &QPushButton::clicked, this, [this, portal, window] { _open_address(portal, window); });

  std::vector<Record> with_url;
  if (const auto it = info.find("items"); it != info.end() && it->is_array())
    for (const Record& item : *it)
      if (item.is_object() && !text_at(item, "url").empty()) with_url.push_back(item);
  // The list appears only from two addresses up. With items a, b and c and b preferred, buttons
  // follow for a and c, since b already has its own above.
  if (with_url.size() > 1) {
    body_label(body, "其他下载：", _font(12), "muted", 480, "update_others");
    const bool has_preferred = preferred.is_object();
    for (const Record& item : with_url) {
      if (has_preferred && text_at(item, "id") == text_at(preferred, "id")) continue;
      QPushButton* other = body_button(body, package_label(item, "下载"), "outline", 32, "update_other");
      const std::string url = text_at(item, "url");
      connect(other, &QPushButton::clicked, this, [this, url, window] { _open_address(url, window); });
    }
  }

  QPushButton* close = body_button(body, newer ? "稍后" : "关闭", "light", 36, "update_close");
  // The window is the receiver here, not the updater, so the connection ends with the dialog.
  connect(close, &QPushButton::clicked, window, &QDialog::close);
  // The stretch takes the spare height and keeps the rows together at the top.
  stack_layout(body)->addStretch(1);
  // show() does not wait for an answer, so check_for_updates goes on to emit check_done while the
  // dialog is open.
  window->show();
}

void Updater::_open_address(const std::string& url, QWidget* parent) {
  // A blank address, such as a result without a portal, is dropped without a box.
  if (url.find_first_not_of(" \t") == std::string::npos) return;
  // The manifest comes from outside: only web addresses reach the browser,
  // never a file, a script or another program's scheme.
  if (!check_update::split_web_address(url)) {
    show_error(parent, "打开失败", "仅支持 http / https 地址：" + update_text(url));
    return;
  }
  QString error;
  if (!hooks.open_url(update_text(url), error)) show_error(parent, "打开失败", error);
}

void Updater::_confirm_update_download(const Record& package, QWidget* parent) {
  const Answer a = ask_yes_no_cancel(parent, "更新前请备份",
                                     "下载后请先关闭本程序，再运行安装包覆盖安装。\n"
                                     "若不关闭，文件被占用会导致装完仍提示更新。\n\n"
                                     "「是」= 已完成备份，继续下载\n"
                                     "「否」= 现在去备份\n"
                                     "「取消」= 暂不更新");
  // The browser does this download, so the progress window, the publisher key and the exit play no
  // part. Cancel matches neither branch and changes nothing.
  if (a == Answer::yes) _open_address(text_at(package, "url"), parent);
  else if (a == Answer::no) create_backup_now(main_);
}

void Updater::_download_and_run_setup(const Record& package, QWidget* parent) {
  if (downloading_) return;
  const Answer a = ask_yes_no_cancel(parent, "下载并安装",
                                     "将下载安装包，然后关闭本程序并启动安装。\n"
                                     "安装程序会自动关闭仍在运行的禾邻系统，再覆盖更新。\n\n"
                                     "「是」= 已备份，继续\n"
                                     "「否」= 现在去备份\n"
                                     "「取消」= 暂不更新");
  // Choosing the backup ends this attempt at the next line; the user presses the install button
  // again afterwards.
  if (a == Answer::no) create_backup_now(main_);
  if (a != Answer::yes) return;

  // Must come before the first _set_progress call, which refuses to create a window while the flag
  // is false.
  downloading_ = true;
  // The update dialog may be gone when the download ends; the result boxes then open over the main
  // page.
  QPointer<QWidget> over(parent);
  _set_progress("正在连接下载…", parent);
  // The worker can outlive this updater, so its texts are queued on the application object and the
  // pointer is tested only when the queued call runs.
  QPointer<Updater> self(this);
  // Progress texts come from the worker; each is shown on the UI thread
  // while this updater lives.
  setup_download::Progress progress = [self](const std::string& text) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, t = QString::fromStdString(text)] {
          if (self) self->_set_progress(t, nullptr);
        },
        Qt::QueuedConnection);
  };
  auto transfer = new_transfer();
  const std::string key = hooks.publisher_key;
  run_in_worker(
      this,
      [package, progress, transfer, key] {
        return QString::fromStdString(setup_download::download_setup(package, progress, transfer.get(), key).string());
      },
      [this, over](const QString& path) { _finish_download(path, over ? over.data() : &main_); },
      [this, over](const QString& error) {
        // The window goes and the flag is cleared before the error box opens. Were the flag still
        // set, a progress text delivered while the box is up would open a new progress window.
        _close_progress();
        downloading_ = false;
        show_error(over ? over.data() : &main_, "下载失败", error);
        emit download_done();
      });
}

void Updater::_finish_download(const QString& path, QWidget* parent) {
  _close_progress();
  downloading_ = false;
  QString error;
  // When the setup cannot be started the program keeps running, and the box names the saved file
  // so the user can open it by hand.
  if (!hooks.start_setup(path, error)) {
    show_error(parent, "无法启动安装包", error + "\n\n文件已保存到：\n" + path);
    emit download_done();
    return;
  }
  show_info(parent, "即将关闭", "安装包已启动。本程序将关闭，请在安装窗口点「开始安装 / 更新」。");
  emit download_done();
  // Last on purpose: listeners of download_done are told before the shutdown begins.
  hooks.quit();
}

// `parent` matters only for the call that creates the window; later texts pass null and just
// replace the label's text.
void Updater::_set_progress(const QString& text, QWidget* parent) {
  if (!progress_) {
    if (!downloading_) return;  // a late text after the end
    progress_ = new ProgressWindow(parent ? parent : &main_);
    progress_->setObjectName("UpdateProgress");
    progress_->setWindowTitle("正在下载更新");
    // Closing also deletes the window and its label, and both QPointers then turn null.
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->setWindowModality(Qt::ApplicationModal);
    progress_->setFixedSize(420, 140);
    // The hint allows single title bar buttons to be switched off. The flags are set before show()
    // because changing them hides a visible window.
    progress_->setWindowFlags((progress_->windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
    auto* box = new QVBoxLayout(progress_);
    // 420 pixels less 20 on each side leaves 380, the wrap width given to the label below.
    box->setContentsMargins(20, 20, 20, 20);
    progress_label_ = plain_label(progress_, "", _font(13), "ink2");
    progress_label_->setObjectName("update_progress_text");
    progress_label_->setAlignment(Qt::AlignCenter);
    wrap_label_to_layout(progress_label_, 380);
    box->addWidget(progress_label_);  // the window's width, so the text wraps only past 380 pixels
    progress_->show();
  }
  if (progress_label_) progress_label_->setText(text);
}

void Updater::_close_progress() {
  // The cast holds because _set_progress is the one place that fills progress_, with a
  // ProgressWindow. A plain close() would be ignored, so finish() is needed.
  if (progress_) static_cast<ProgressWindow*>(progress_.data())->finish();
  // Deletion on close is deferred, so the pointer is cleared by hand; the next download then
  // builds a new window instead of writing into the closed one.
  progress_ = nullptr;
}

}  // namespace helin::client
