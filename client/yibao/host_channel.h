// The control channel of the browser host: HTTP with JSON bodies on
// 127.0.0.1, through which the client that started the host drives it
// (health, page messages, navigation, the window's place and visibility,
// the page script, query with capture, quit).
//
// Every request but GET /health carries the per-launch token in the header
// X-Helin-Token; anything else gets 403 {"ok": false, "error": "forbidden"}
// and nothing is done. GET /health?nonce=N adds "proof", the HMAC of N under
// the token, so a client can tell its own host from another listener before
// it sends the token.
//
// The channel serves on threads of its own and reaches the window and the
// page only through HostSide, whose calls queue the work on the host's UI
// thread and wait for it.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace helin::client::yibao {

// The environment variable that hands the token to the host, and the
// request header that carries it back.
inline constexpr const char* HOST_TOKEN_ENV = "HELIN_YIBAO_HOST_TOKEN";
inline constexpr const char* HOST_TOKEN_HEADER = "X-Helin-Token";

// A host action that failed; what() is the text the channel answers with
// ("UI 操作超时", "读取页面超时", "WebView 未就绪", ...).
class HostFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where /bounds puts the host window, in screen pixels.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int w = 400;
  int h = 300;
  bool visible = true;
  bool activate = false;
};

// What the channel needs of the host. The host window implements it
// (host.cpp); tests use a fake. Calls come from request threads.
class HostSide {
 public:
  virtual ~HostSide() = default;

  // Answered from the host's state at once, never waiting for the UI thread.
  virtual bool ready() const = 0;
  virtual bool core_ready() const = 0;
  // Removes and returns up to `max` page messages, oldest first.
  virtual std::vector<nlohmann::json> take_events(std::size_t max) = 0;
  // From now on a page that becomes ready gets the page script by itself.
  virtual void set_auto_enabled() = 0;

  // Done on the UI thread while the calling thread waits (up to 30 s);
  // each throws HostFailure with the reason when it cannot.
  // Starts navigating to `url`; returns once it has started.
  virtual void navigate(const std::string& url) = 0;
  // Shows and places the window (raising it only with `activate`), or hides
  // it when not `visible`.
  virtual void place(const WindowPlace& place) = 0;
  // Shows (and with `activate` raises) or hides the window where it is.
  virtual void show(bool visible, bool activate) = 0;
  // Starts the page script in the current page, without waiting for it.
  virtual void inject_auto() = 0;
  // Runs `script` in the page as one expression and answers its value
  // (null stays null); a thrown error comes back as HostFailure with the
  // error's text, no value within `timeout_s` as "读取页面超时".
  virtual nlohmann::json eval_js(const std::string& script, double timeout_s) = 0;
  // Hides the window and ends the host's event loop.
  virtual void quit() = 0;

  // One line into the host's log; never fails.
  virtual void log(const std::string& line) = 0;
};

// The hex HMAC-SHA256 of `nonce` keyed with the token text: the proof of
// GET /health?nonce=.
std::string health_proof(const std::string& token, const std::string& nonce);

// A fresh per-launch token: 32 random bytes as 64 lowercase hex characters.
std::string new_host_token();

class Handler {
 public:
  // `capture_script` is the table-capture script that GET /capture runs,
  // already filled with the wanted headings.
  Handler(HostSide& host, std::string token, std::string capture_script);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port, see port()); false when the
  // port cannot be had.
  bool bind(int port);
  int port() const { return port_; }
  // Serves the bound port on the channel's own threads until stop().
  void start();
  // Stops serving and joins the channel's threads: requests in progress
  // end first. Safe to call twice.
  void stop();

 private:
  void route();

  HostSide& host_;
  std::string token_;
  std::string capture_script_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
};

}  // namespace helin::client::yibao
