/*
 * Starts the browser process, builds its window and passes work between the UI thread, which owns
 * the widgets, and the channel's request threads. A request goes from Handler through
 * LateBrowserHost to BrowserHost, whose _ui queues a closure on the UI thread and blocks until it
 * finishes, fails or times out; a script then waits a second time for the page's answer. Page
 * messages flow the other way, into HostState's queue, until a request collects them. run_host
 * keeps the order: arguments and token, port, browser, attach, serve; on the way down it wakes the
 * waiters, stops the channel, detaches and destroys.
 */
#include "client/yibao/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/platform/folders.h"

#ifdef HELIN_HAVE_WEBENGINE
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>
#include <QWindow>

#include "client/yibao/portal_view.h"
#include "client/yibao/yibao_capture_js.h"
#endif

namespace helin::client::yibao {

namespace {

std::optional<long long> host_whole_number(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "80x" stops at the x, so ptr is not end, and " 80" or "+80"
  // fail in from_chars. A value too large for long long sets ec and is refused too.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The value after `name`, or in `name=value` form.
std::optional<std::string> host_option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A name standing last yields an empty string rather than nullopt, so a caller can tell "given
    // without a value" from "not given". host_whole_number then refuses the empty text.
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::optional(std::string());
    if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
  }
  return std::nullopt;
}

// The token the client hands over: 64 lowercase hex characters.
bool well_formed_host_token(const std::string& token) {
  // new_host_token writes 32 random bytes as two characters each, hence 64. Uppercase is refused
  // because channel_hex writes only lowercase digits.
  if (token.size() != 64) return false;
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

#ifdef HELIN_HAVE_WEBENGINE
// The host side of a channel bound before the window exists (so a port in
// use ends the host before a browser is started): forwards to the host once
// it is there.
class LateBrowserHost : public HostSide {
 public:
  void attach(BrowserHost* host) { host_ = host; }
  bool ready() const override {
    // The pointer is loaded once, so the test and the call use the same value even if attach()
    // runs in between.
    const BrowserHost* h = host_;
    return h && h->ready();
  }
  bool core_ready() const override {
    const BrowserHost* h = host_;
    return h && h->core_ready();
  }
  std::vector<nlohmann::json> take_events(std::size_t max) override {
    BrowserHost* h = host_;
    // Before a host is attached this gives an empty list, so polling /events succeeds; the calls
    // that go through there() throw instead, which the channel answers with 500 (only /quit
    // swallows it).
    return h ? h->take_events(max) : std::vector<nlohmann::json>{};
  }
  void set_auto_enabled() override { there().set_auto_enabled(); }
  void navigate(const std::string& url) override { there().navigate(url); }
  void place(const WindowPlace& p) override { there().place(p); }
  void show(bool visible, bool activate) override { there().show(visible, activate); }
  void inject_auto() override { there().inject_auto(); }
  nlohmann::json eval_js(const std::string& script, double timeout_s) override {
    return there().eval_js(script, timeout_s);
  }
  void quit() override { there().quit(); }
  void log(const std::string& line) override { host_log(line); }

 private:
  BrowserHost& there() {
    BrowserHost* h = host_;
    if (!h) throw HostFailure("窗体未就绪");
    return *h;
  }
  std::atomic<BrowserHost*> host_{nullptr};
};
#endif

}  // namespace

bool is_host_start(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == HOST_SWITCH) return true;
  return false;
}

void host_log(const std::string& line) {
  // Lines come from the UI thread and the request threads; the lock and the single write() of text
  // plus newline keep them from mixing.
  static std::mutex writing;
  try {
    std::string text = line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    text += '\n';
    const std::string path = (platform::data_dir() / "yibao_host.log").string();
    std::lock_guard lock(writing);
    // The mode 0600 takes effect only when this call creates the file; an existing one keeps its
    // permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
  } catch (...) {
    // The log is a help for the support desk, never a reason to fail.
  }
}

void HostState::push_event(nlohmann::json message) {
  std::lock_guard lock(m_);
  // Makes room before adding, so the queue never exceeds the capacity: with 200 queued, the next
  // message pushes out the oldest. A client that polls too rarely loses old messages, not new
  // ones.
  if (events_.size() >= EVENT_CAPACITY) events_.pop_front();
  events_.push_back(std::move(message));
}

std::vector<nlohmann::json> HostState::take_events(std::size_t max) {
  std::lock_guard lock(m_);
  std::vector<nlohmann::json> out;
  // The channel asks for 50 a call, so 120 queued messages leave in calls of 50, 50 and 20.
  // Messages are removed as they are handed out; a reply that gets lost is not repeated.
  while (!events_.empty() && out.size() < max) {
    out.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  return out;
}

std::size_t HostState::queued() const {
  std::lock_guard lock(m_);
  return events_.size();
}

#ifdef HELIN_HAVE_WEBENGINE

// The host window: closing it (the keyboard, the window manager) only hides
// it, so the portal's session lives on; only /quit ends the host.
class HostWindow : public QWidget {
 public:
  HostWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool) {
    // Shown and placed without taking the focus: only "activate" raises it.
    setAttribute(Qt::WA_ShowWithoutActivating);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // Qt sends a show event after each hide and show; the flag keeps the log to the first one.
    if (shown_) return;
    shown_ = true;
    host_log("form shown");
  }

 private:
  bool shown_ = false;
};

// The requests waiting for the UI thread, woken together when it ends.
struct BrowserHost::Waits {
  // Guards `closed` and also the fields of each HostUiTask, so one condition variable serves all
  // waiting requests and each checks its own task.
  std::mutex m;
  std::condition_variable cv;
  bool closed = false;
};

namespace {

// One piece of work queued onto the UI thread, or one script's result.
struct HostUiTask {
  bool done = false;
  nlohmann::json value;
  std::exception_ptr error;
};

}  // namespace

BrowserHost::BrowserHost(HostState& state, unsigned long long owner, QWebEngineProfile* profile,
                         std::function<void()> on_quit)
    : state_(state), on_quit_(std::move(on_quit)), waits_(std::make_shared<Waits>()) {
  build_window(owner, profile);
  on_core_ready();
  // Set last, once the window and view exist. It is set even when on_core_ready logged a failure,
  // in which case `core` stays false and /health shows the difference.
  state_.ready = true;
}

BrowserHost::~BrowserHost() {
  close_ui();
  // Takes view_ with it as a child widget. It goes before owner_window_, which it still names as
  // its transient parent.
  delete window_;
  delete owner_window_;
}

QWidget* BrowserHost::window() const { return window_; }
PortalView* BrowserHost::view() const { return view_; }

void BrowserHost::build_window(unsigned long long owner, QWebEngineProfile* profile) {
  window_ = new HostWindow();
  window_->setWindowTitle(QStringLiteral("湘医保（禾邻系统内嵌）"));
  window_->resize(800, 600);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new PortalView(profile, window_);
  if (!view_->page()) throw HostFailure("浏览器未能建立");
  view_->setWindowTitle(QStringLiteral("湘医保"));
  view_->page()->setBackgroundColor(Qt::white);
  layout->addWidget(view_);
  if (owner == 0) return;
  // The native window exists from here on, still unmapped: the window
  // manager learns the owner before it first sees the window.
  window_->winId();
  owner_window_ = QWindow::fromWinId(static_cast<WId>(owner));
  if (!owner_window_ || !window_->windowHandle()) {
    // A missing owner is only logged: the host goes on as an independent window instead of failing
    // its start.
    host_log("set owner err: 无法取得所有者窗口 " + std::to_string(owner));
    return;
  }
  window_->windowHandle()->setTransientParent(owner_window_);
}

void BrowserHost::on_core_ready() {
  try {
    // The default context menu stays; the inspector is not offered.
    if (QAction* inspect = view_->pageAction(QWebEnginePage::InspectElement)) inspect->setVisible(false);
    view_->set_message_handler([this](const nlohmann::json& message) {
      if (!message.is_null()) _push_event(message);
    });
    // Calls the underscore version directly: this runs on the UI thread, where inject_auto() would
    // wait for a closure that cannot run until the wait ends.
    if (state_.auto_enabled) _inject_auto();
    state_.core = true;
    host_log("core ready");
  } catch (const std::exception& e) {
    host_log(std::string("core ready err: ") + e.what());
  }
}

void BrowserHost::close_ui() {
  {
    // The flag changes under the lock so that a waiter between testing its condition and going to
    // sleep cannot miss the wake-up. Calling this again, as the destructor does after run_host,
    // changes nothing.
    std::lock_guard lock(waits_->m);
    waits_->closed = true;
  }
  waits_->cv.notify_all();
}

nlohmann::json BrowserHost::_ui(std::function<nlohmann::json()> fn) {
  const auto waits = waits_;
  {
    std::lock_guard lock(waits->m);
    if (waits->closed || !window_) throw HostFailure("窗体未就绪");
  }
  // Shared with the queued closure: after a time-out the caller has left, and a late run still
  // writes its result into live memory.
  auto task = std::make_shared<HostUiTask>();
  QMetaObject::invokeMethod(
      window_,
      [waits, task, fn = std::move(fn)] {
        nlohmann::json value;
        std::exception_ptr error;
        try {
          // Runs without the lock, since fn may take the same mutex: the script callback of
          // _eval_js does, and would deadlock here if the page answered at once.
          value = fn();
        } catch (...) {
          error = std::current_exception();
        }
        {
          std::lock_guard lock(waits->m);
          task->value = std::move(value);
          task->error = error;
          task->done = true;
        }
        waits->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(waits->m);
  if (!waits->cv.wait_for(lock, ui_timeout_.load(), [&] { return task->done || waits->closed; }))
    throw HostFailure("UI 操作超时");
  // Woken by close_ui before the work ran. Work that did finish still returns its value, even when
  // the host closed meanwhile.
  if (!task->done) throw HostFailure("窗体未就绪");
  if (task->error) std::rethrow_exception(task->error);
  return std::move(task->value);
}

nlohmann::json BrowserHost::_eval_js(const std::string& script, double timeout_s) {
  const auto waits = waits_;
  auto result = std::make_shared<HostUiTask>();
  // Only the start is queued: the UI thread goes on with its events while
  // the page works, and this (request) thread waits for the answer.
  _ui([this, waits, result, text = QString::fromStdString(script)] {
    if (!view_) throw HostFailure("WebView 未就绪");
    // The callback holds only shared state, not `this`, so an answer that arrives after the caller
    // gave up fills a result nobody reads.
    view_->run_script(text, [waits, result](const nlohmann::json* value, const QString& error) {
      {
        std::lock_guard lock(waits->m);
        if (!value && !error.isEmpty())
          result->error = std::make_exception_ptr(HostFailure(error.toStdString()));
        else if (value)
          result->value = *value;
        result->done = true;
      }
      waits->cv.notify_all();
    });
    return nlohmann::json();
  });
  std::unique_lock lock(waits->m);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout_s));
  // This limit starts only after _ui has returned, so the two waits add up: a 12 s script may take
  // up to 30 + 12 = 42 s by default. The second test catches a wake-up by close_ui without an
  // answer.
  if (!waits->cv.wait_for(lock, limit, [&] { return result->done || waits->closed; }) || !result->done)
    throw HostFailure("读取页面超时");
  if (result->error) std::rethrow_exception(result->error);
  return std::move(result->value);
}

void BrowserHost::_inject_auto() {
  if (!view_) return;
  try {
    view_->inject_auto();
  } catch (const std::exception& e) {
    // Logged and not passed on, so inject_auto() reports success to the channel even then. The
    // scripts sent afterwards answer "no" or "no_fn" when the page function is missing.
    host_log(std::string("inject err: ") + e.what());
  }
}

void BrowserHost::navigate(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  // Checked on the request thread, before anything is queued. Text without a scheme counts as
  // relative and is refused. Success means that loading was started, not that the page has
  // arrived.
  if (!address.isValid() || address.isRelative()) throw HostFailure("网址无效：" + url);
  _ui([this, address] {
    if (!view_) throw HostFailure("WebView 未就绪");
    view_->load(address);
    return nlohmann::json();
  });
}

void BrowserHost::place(const WindowPlace& p) {
  _ui([this, p] {
    if (!p.visible) {
      window_->hide();
      return nlohmann::json();
    }
    // Placed before it is mapped, so the window manager maps it there.
    window_->setGeometry(p.x, p.y, p.w, p.h);
    if (window_->isHidden()) window_->show();
    if (p.activate) {
      window_->raise();
      window_->activateWindow();
    }
    return nlohmann::json();
  });
}

void BrowserHost::show(bool visible, bool activate) {
  _ui([this, visible, activate] {
    if (!visible) {
      window_->hide();
      return nlohmann::json();
    }
    // Unlike place(), this leaves the geometry alone, so the window returns where it last stood.
    window_->show();
    if (activate) {
      window_->raise();
      window_->activateWindow();
    }
    return nlohmann::json();
  });
}

void BrowserHost::inject_auto() {
  _ui([this] {
    _inject_auto();
    return nlohmann::json();
  });
}

void BrowserHost::quit() {
  _ui([this] {
    // Hidden before the quit because HostWindow ignores close events: where Qt's quit first asks
    // visible windows to close, one that refuses would stop it.
    window_->hide();
    if (on_quit_) on_quit_();
    return nlohmann::json();
  });
}

QWebEngineProfile* host_profile(QObject* parent) {
  namespace fs = std::filesystem;
  const fs::path folder = platform::data_dir() / "yibao_profile";
  fs::create_directories(folder);
  // Applied on every start, so a folder that already existed with wider permissions is narrowed as
  // well. A failure here throws, and run_host ends with EXIT_ARGUMENT_ERROR.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  // The storage name makes the profile disk-based; one built without a name is off the record and
  // would keep no cookies.
  auto* profile = new QWebEngineProfile(QStringLiteral("yibao_host"), parent);
  profile->setPersistentStoragePath(QString::fromStdString(folder.string()));
  profile->setCachePath(QString::fromStdString((folder / "cache").string()));
  // The portal keeps its sign-in in session cookies: kept too, so a new
  // host (after a crash or the next start) is still signed in.
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  return profile;
}

#endif  // HELIN_HAVE_WEBENGINE

int run_host(const std::vector<std::string>& args) {
  const auto port_text = host_option(args, "--port");
  const auto port = port_text ? host_whole_number(*port_text) : std::nullopt;
  // Port 0 is refused here because Handler::bind reads it as "any free port", which would not be
  // the one the client named.
  if (!port || *port < 1 || *port > 65535) {
    std::fputs("浏览器宿主：缺少或无效的 --port\n", stderr);
    return EXIT_ARGUMENT_ERROR;
  }
  const auto owner_text = host_option(args, "--owner-hwnd");
  // Leaving the option out means no owner (0), while a value that is present but malformed or
  // empty ends the start.
  const auto owner = owner_text ? host_whole_number(*owner_text) : std::optional<long long>(0);
  if (!owner || *owner < 0) {
    std::fputs("浏览器宿主：无效的 --owner-hwnd\n", stderr);
    return EXIT_ARGUMENT_ERROR;
  }
  // The token is read and removed at once: neither the browser's processes
  // nor anything else this host starts inherits it.
  const char* given = std::getenv(HOST_TOKEN_ENV);
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  const std::string token = given ? given : "";
  ::unsetenv(HOST_TOKEN_ENV);
  host_log("start host port=" + std::to_string(*port) + " owner=" + std::to_string(*owner));
  if (!well_formed_host_token(token)) {
    host_log("start refused: no token");
    std::fputs("浏览器宿主：缺少启动令牌\n", stderr);
    return EXIT_ARGUMENT_ERROR;
  }
#ifndef HELIN_HAVE_WEBENGINE
  host_log("build form failed: 本版本未带浏览器组件");
  return EXIT_ARGUMENT_ERROR;
#else
  // No inspector port for the portal's pages.
  ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  // Qt WebEngine needs this attribute, and it has to be set before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // QApplication keeps references to argc and argv and may remove arguments it recognises, so it
  // gets a writable copy that outlives it. argc is taken before the closing null pointer is added
  // and does not count it.
  std::vector<std::string> kept(args);
  std::vector<char*> argv;
  for (auto& a : kept) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  QApplication app(argc, argv.data());
  app.setQuitOnLastWindowClosed(false);

  // Declared before the channel, which keeps a reference to it, and so destroyed after it.
  LateBrowserHost late;
  Handler channel(late, token, page_capture_js().toStdString());
  if (!channel.bind(static_cast<int>(*port))) {
    host_log("http bind failed " + std::to_string(*port));
    return EXIT_ARGUMENT_ERROR;
  }
  HostState state;
  std::unique_ptr<BrowserHost> host;
  try {
    host = std::make_unique<BrowserHost>(state, static_cast<unsigned long long>(*owner), host_profile(&app),
                                         [] { QCoreApplication::quit(); });
  } catch (const std::exception& e) {
    host_log(std::string("build form failed: ") + e.what());
    return EXIT_ARGUMENT_ERROR;
  }
  // Attached before the channel starts serving, so the first request already finds the host.
  late.attach(host.get());
  channel.start();
  host_log("http listening " + std::to_string(*port));

  int code = 0;
  try {
    code = app.exec() == 0 ? 0 : EXIT_LOOP_FAILED;
  } catch (const std::exception& e) {
    host_log(std::string("event loop err: ") + e.what());
    code = EXIT_LOOP_FAILED;
  }
  // The event loop has ended, so queued closures no longer run. Waking the waiters first lets
  // stop() finish; otherwise it would wait for requests that sit out their time-outs. Only with no
  // request thread left is the host detached and destroyed, while the application and the profile
  // it owns still exist.
  host->close_ui();
  channel.stop();
  late.attach(nullptr);
  host.reset();
  host_log("host exit");
  return code;
#endif
}

}  // namespace helin::client::yibao
