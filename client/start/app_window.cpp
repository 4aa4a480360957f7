#include "client/app/app_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVBoxLayout>

#include "client/net/api.h"
#include "client/net/client_log.h"
#include "client/net/worker.h"
#include "client/pages/login_page.h"
#include "client/pages/workbench_page.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/start/in_process_server.h"
#include "client/app/style.h"
#include "client/yibao/yibao_enabled.h"

namespace helin::client {

App::App() {
  setObjectName("HelinWindow");
  setWindowTitle("禾邻系统");
  resize(1280, 780);
  setMinimumSize(1100, 680);
  container_ = new QWidget(this);
  container_->setObjectName("HelinContainer");
  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(container_);
  defer_guarded(this, 0, [this] { _maximize_on_start(); });
  show_login();
}

void App::_maximize_on_start() { setWindowState(windowState() | Qt::WindowMaximized); }

void App::clear() {
  // deleteLater: the page being replaced may be the caller (the login page's
  // success hand-back runs inside it).
  if (page_) {
    page_->hide();
    container_->layout()->removeWidget(page_);
    page_->deleteLater();
    page_ = nullptr;
  }
}

void App::show_login() {
  clear();
  // Signed out: a later user's requests never carry this clerk's unlock.
  api().set_portal_unlock("");
  // The main page opens on the workbench: its requests go out with the
  // token, while the main page is built.
  page_ = new LoginPage(
      container_, in_process_server(),
      [this](Record user, EarlyReplies early) { show_main(std::move(user), std::move(early)); },
      [](const Record&) { return send_early(WorkbenchPage::load_paths()); });
  container_->layout()->addWidget(page_);
  page_->show();
}

void App::show_main(Record user, EarlyReplies early) {
  clear();
  defer_guarded(this, 0, [this] { _maximize_on_start(); });
  page_ = new MainPage(container_, std::move(user), yibao::yibao_enabled(), std::move(early));
  container_->layout()->addWidget(page_);
  page_->show();
}

void App::restart_app(const QString& program_asked) {
  const QString program = program_asked.isEmpty() ? QCoreApplication::applicationFilePath() : program_asked;
  // The new instance waits until this one has let go of the data folder
  // (or has ended): it is told this process's id.
  QProcess process;
  process.setProgram(program);
  process.setWorkingDirectory(QFileInfo(program).absolutePath());
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("HELIN_WAIT_FOR_INSTANCE", QString::number(QCoreApplication::applicationPid()));
  process.setProcessEnvironment(env);
  if (!process.startDetached()) {
    client_log("重启失败 " + program.toStdString() + "：" + process.errorString().toStdString());
    show_error(this, "重启失败", "风格已保存，请手动重启。");
    return;
  }
  defer_guarded(this, 200, [this] { close(); });
}

}  // namespace helin::client
