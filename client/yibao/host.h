// The browser host of the medical-insurance check: the role the executable
// plays when started with --yibao-webview-host. It runs only a frameless
// window holding the portal's browser and the control channel through which
// the client that started it drives it (host_channel.h). A crash of the
// browser thus ends only the host; the client keeps running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/yibao/host_channel.h"

class QObject;
class QWindow;
class QWebEngineProfile;
class QWidget;

namespace helin::client::yibao {

inline constexpr const char* HOST_SWITCH = "--yibao-webview-host";
inline constexpr int EXIT_ARGUMENT_ERROR = 2;
// The event loop failed.
inline constexpr int EXIT_LOOP_FAILED = 3;

// True when `args` holds HOST_SWITCH anywhere.
bool is_host_start(const std::vector<std::string>& args);

// The host's entry with the whole argument list; returns the process's exit
// code: 0 after /quit; EXIT_ARGUMENT_ERROR when `--port` is missing or not a
// port, `--owner-hwnd` is not a whole number, the token variable is missing
// or malformed, the window or browser cannot be built or the port cannot be
// bound; EXIT_LOOP_FAILED when the event loop fails. Makes its own
// QApplication: called before any other start step.
int run_host(const std::vector<std::string>& args);

// Appends one right-trimmed line to yibao_host.log in the data folder
// (owner-only). Never fails: a write error is ignored.
void host_log(const std::string& line);

// The host's state, shared by the UI thread and the channel's threads.
class HostState {
 public:
  static constexpr std::size_t EVENT_CAPACITY = 200;

  // Queues a page message; when EVENT_CAPACITY are queued the oldest goes.
  void push_event(nlohmann::json message);
  // Removes and returns up to `max` messages, oldest first.
  std::vector<nlohmann::json> take_events(std::size_t max);
  std::size_t queued() const;

  std::atomic<bool> auto_enabled{false};  // set by /inject_auto
  std::atomic<bool> ready{false};         // window and browser exist
  std::atomic<bool> core{false};          // the browser's page exists

 private:
  mutable std::mutex m_;
  std::deque<nlohmann::json> events_;
};

#ifdef HELIN_HAVE_WEBENGINE

class HostWindow;
class PortalView;

// The host: its window and browser, and the HostSide the channel drives.
// Built and destroyed on the UI thread; the channel's threads call its
// HostSide members, which queue the work onto the UI thread and wait
// (never call them on the UI thread). Stop the channel before destroying it.
class BrowserHost : public HostSide {
 public:
  // `owner`: an X11 window id the host window is made transient for (0:
  // none). `profile`: the browser profile (null: the default one).
  // `on_quit` ends the host's event loop (run on the UI thread). Throws
  // HostFailure when the window or the browser cannot be built.
  BrowserHost(HostState& state, unsigned long long owner, QWebEngineProfile* profile,
              std::function<void()> on_quit);
  ~BrowserHost() override;

  QWidget* window() const;
  PortalView* view() const;
  HostState& state() { return state_; }

  // How long _ui waits for the UI thread (30 s; tests shorten it). Set on
  // any thread: the channel's request threads read it.
  void set_ui_timeout(std::chrono::milliseconds timeout) { ui_timeout_.store(timeout); }

  // Wakes every request waiting for the UI thread with "窗体未就绪" and
  // refuses new ones: the event loop has ended and nothing runs there now.
  void close_ui();

  // Runs `fn` on the UI thread and waits up to 30 s for its value; its
  // error is thrown again. "窗体未就绪" without a window, "UI 操作超时" on
  // time-out (the queued work may still run later).
  nlohmann::json _ui(std::function<nlohmann::json()> fn);
  // Runs `script` in the page and waits up to `timeout_s` for its value.
  // "WebView 未就绪" without a browser, "读取页面超时" on time-out, else the
  // script's own error text.
  nlohmann::json _eval_js(const std::string& script, double timeout_s = 10);
  // Starts the page script in the current page (UI thread only).
  void _inject_auto();
  void _push_event(nlohmann::json message) { state_.push_event(std::move(message)); }

  // HostSide
  bool ready() const override { return state_.ready; }
  bool core_ready() const override { return state_.core; }
  std::vector<nlohmann::json> take_events(std::size_t max) override { return state_.take_events(max); }
  void set_auto_enabled() override { state_.auto_enabled = true; }
  void navigate(const std::string& url) override;
  void place(const WindowPlace& place) override;
  void show(bool visible, bool activate) override;
  void inject_auto() override;
  nlohmann::json eval_js(const std::string& script, double timeout_s) override { return _eval_js(script, timeout_s); }
  void quit() override;
  void log(const std::string& line) override { host_log(line); }

 private:
  void build_window(unsigned long long owner, QWebEngineProfile* profile);
  void on_core_ready();

  struct Waits;
  HostState& state_;
  HostWindow* window_ = nullptr;
  PortalView* view_ = nullptr;
  std::function<void()> on_quit_;
  std::shared_ptr<Waits> waits_;
  // Written by the UI thread, read by the channel's request threads in _ui.
  std::atomic<std::chrono::milliseconds> ui_timeout_{std::chrono::milliseconds(30000)};
  QWindow* owner_window_ = nullptr;
};

// The browser profile of the host: persistent, in an owner-only folder of
// the data folder, so the portal's sign-in outlives a host restart.
QWebEngineProfile* host_profile(QObject* parent);

#endif  // HELIN_HAVE_WEBENGINE

}  // namespace helin::client::yibao
