#include "client/start/startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QThreadPool>
#include <QTranslator>

#include <atomic>
#include <chrono>
#include <thread>
#include <variant>

#include "api/app/local_api.h"
#include "client/net/api.h"
#include "client/net/client_log.h"
#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/conn_prefs.h"
#include "client/start/db_unlock_window.h"
#include "client/start/start_window.h"
#include "client/shell/message_box.h"
#include "client/app/style.h"
#include "client/yibao/host.h"
#include "common/platform/exit_signals.h"
#include "common/platform/instance_lock.h"

namespace helin::client {

namespace {

// After a theme change the old instance still holds the data folder for a
// moment while it stops its server and seals the register; the fresh one
// waits for it instead of reporting a second instance. It waits as long as
// the old process runs (HELIN_WAIT_FOR_INSTANCE holds its id): sealing a
// large register on a slow or busy machine outlasted a fixed 15 s, and the
// fresh instance then gave up with the old one almost done, so no client
// came back. Once the old process has ended a lock still held is another
// instance's, reported as usual; a hung old process is waited for at most
// kPreviousInstanceWait.
constexpr auto kPreviousInstanceWait = std::chrono::minutes(5);

void wait_for_previous_instance() {
  const QString previous = qEnvironmentVariable("HELIN_WAIT_FOR_INSTANCE");
  if (previous.isEmpty()) return;
  qunsetenv("HELIN_WAIT_FOR_INSTANCE");
  const std::int64_t pid = previous.toLongLong();
  const auto deadline = std::chrono::steady_clock::now() + kPreviousInstanceWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::InstanceLock::try_acquire(helin::data_dir() / "helin.lock")) return;  // released at once
    if (!platform::process_running(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Set by SIGTERM/SIGINT: the program is to end as closing its window ends it.
std::atomic<bool> exit_signalled{false};

// One try of the in-process start, with the start-up window.
std::string start_once() {
  return run_start_with_window([](const StartStage& on_stage) { return helin::start_local_api(20.0, on_stage); });
}

// The start of the in-process server, with the unlock window between two
// tries when the register is locked. Returns the server's address, or the
// exit code when the start is given up (0 when an exit signal came while
// it ran).
std::variant<std::string, int> start_server() {
  try {
    try {
      std::string url = start_once();
      if (exit_signalled) return 0;
      return url;
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "DB_LOCKED") throw;
    }
    if (!_prompt_db_unlock()) return 1;
    std::string url = start_once();
    if (exit_signalled) return 0;
    return url;
  } catch (const StartFailure& e) {
    client_log(std::string("start failed: ") + e.what());
    show_error(nullptr, "启动失败", "本机服务未能启动：\n" + QString::fromUtf8(e.what()));
    return 1;
  } catch (const std::exception& e) {
    // Not the start's own words: the clerk reads ours, the log the library's.
    client_log(std::string("start failed: ") + e.what());
    show_error(nullptr, "启动失败", "本机服务未能启动：\n本地服务启动失败：详情已记入日志");
    return 1;
  }
}

void install_zh_translation(QApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(translator);
}

// Cancel the calls in flight, let the workers finish, stop and join the
// server and seal the register. Runs once, after the event loop has ended.
void shut_down() {
  api().cancel_all();
  QThreadPool::globalInstance()->waitForDone();
  helin::stop_local_api();
}

}  // namespace

int client_main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (yibao::is_host_start(args)) return yibao::run_host(args);

  // Before this, SIGPIPE came to be ignored only as a side effect of the
  // in-process server's start on its own thread, racing the window's
  // first writes.
  platform::keep_running_on_broken_pipe();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(true);
  install_zh_translation(app);
  install_font_fallbacks();
  apply_theme_to(C, get_theme_id());

  // SIGTERM/SIGINT end the program like closing its window: the event loop
  // (or a box's) ends and the ordinary shutdown below runs.
  platform::on_exit_signal([](int) {
    exit_signalled = true;
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });

  wait_for_previous_instance();
  auto started = start_server();
  if (const int* code = std::get_if<int>(&started)) {
    shut_down();
    return *code;
  }
  std::string url = std::get<std::string>(started);
  if (url.empty()) url = helin::local_api_url();
  set_local_api_url(url);
  api().set_base(url);
  if (const ConnPrefs prefs = load_prefs(); prefs.mode == "remote" && !prefs.remote_url.empty())
    api().set_base(prefs.remote_url);

  style_treeview(app);
  int code = 0;
  {
    App window;
    window.show();
    code = app.exec();
  }
  shut_down();
  return code;
}

}  // namespace helin::client
