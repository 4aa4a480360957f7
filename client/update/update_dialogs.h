// The update check's windows: the loud and quiet checks, the update dialog
// with its download buttons, the two questions before a download, the
// progress window, and the end of the program once a checked setup has
// started. The network part is check_update and setup_download; everything
// here runs on the UI thread and hands the network to workers.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/update/check_update.h"

class QLabel;
class QWidget;

namespace helin::client {

class MainPage;

// What the update flow asks of the system, replaceable by tests.
struct UpdateHooks {
  // Base64 of the Ed25519 key whose signatures a setup must carry.
  std::string publisher_key;
  // Starts the checked setup with the system's default handler for it;
  // false with the reason when nothing opens it.
  std::function<bool(const QString& path, QString& error)> start_setup;
  // Opens an http(s) address in the default web browser; false with the reason.
  std::function<bool(const QString& url, QString& error)> open_url;
  // Ends the program through its ordinary shutdown (the server stopped and
  // the register sealed) with exit code 0.
  std::function<void()> quit;
};
// The hooks of the real program: the built-in publisher key, the desktop's
// default handlers, and closing every window before leaving the event loop.
UpdateHooks default_update_hooks();

// The manifest address: `update_url` of client_settings.json when it is a
// non-empty text, else check_update::VERSION_URL.
std::string manifest_url();

class Updater : public QObject {
  Q_OBJECT

 public:
  explicit Updater(MainPage& main);
  // Cancels every check and download still running.
  ~Updater() override;

  UpdateHooks hooks = default_update_hooks();

  // Runs a check on a worker with APP_VERSION and is_win7_client(). A loud
  // check reports failures in "检查更新失败" and always opens the dialog; a
  // quiet one says nothing unless a newer version exists. The newest check wins.
  void check_for_updates(bool quiet);
  // The dialog for a check result ("发现新版本" or "已是最新版本").
  void _show_update_dialog(const Record& info);
  // "仅下载": asks "更新前请备份", then lets the browser download `package`.
  void _confirm_update_download(const Record& package, QWidget* parent);
  // "下载并安装": asks "下载并安装", downloads and checks `package` with the
  // progress window, starts it and ends the program.
  void _download_and_run_setup(const Record& package, QWidget* parent);

  // The open update dialog and progress window; null when none is open.
  QDialog* dialog() const { return dialog_; }
  QDialog* progress_window() const { return progress_; }

 signals:
  // A check has ended: its dialog is open, or it failed or stayed quiet.
  void check_done();
  // A download has ended, whatever its outcome (after its boxes).
  void download_done();

 private:
  std::shared_ptr<check_update::Transfer> new_transfer();
  void _open_address(const std::string& url, QWidget* parent);
  void _set_progress(const QString& text, QWidget* parent);
  void _close_progress();
  void _finish_download(const QString& path, QWidget* parent);

  MainPage& main_;
  std::vector<std::weak_ptr<check_update::Transfer>> transfers_;
  int check_generation_ = 0;
  bool downloading_ = false;
  QPointer<QDialog> dialog_;
  QPointer<QDialog> progress_;
  QPointer<QLabel> progress_label_;
};

}  // namespace helin::client
