// The in-process browser frame of the medical-insurance check: a widget
// holding a PortalView (the portal page with the page-message bridge and our
// own script world) inside the client's own process, with the operations of
// the host control client. The check page gets it from its default factory
// on a native Wayland session (WAYLAND_DISPLAY set, no DISPLAY), where no
// window of another process can be laid at screen positions
// (portal_browser_kind, yibao_check_page.h): start() lays the frame into the
// anchor widget itself, and it follows the anchor's size from then on.
//
// Everything runs on the UI thread. evaluate_js() waits for its script's
// result by running the UI thread's pending events (user input excluded, so
// no click reaches a page while it waits); every other call is quick.
#pragma once

#ifdef HELIN_HAVE_WEBENGINE

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

#include "client/yibao/portal_browser.h"

namespace helin::client::yibao {

class PortalView;

// The page capture's text as the check page reads it: every line trimmed
// with inner whitespace runs made one space, empty lines and the portal's
// navigation words dropped, joined with "\n", cut to `max_chars`.
QString clean_capture_text(const QString& text, int max_chars);

class WebViewEmbed : public QWidget, public PortalBrowser {
 public:
  // There is no apartment to enter with Qt WebEngine: always true.
  static bool ensure_sta();
  // Whether Qt WebEngine's helper process QtWebEngineProcess is installed;
  // false on any error.
  static bool have_runtime();

  explicit WebViewEmbed(QWidget* parent = nullptr, int width = 800, int height = 600, const QString& address = "");
  ~WebViewEmbed() override;

  // PortalBrowser. start() builds the browser again after a shutdown and lays
  // the frame over the whole anchor (as its child); `owner` is not needed.
  void start(QWidget* anchor, unsigned long long owner = 0) override;
  bool alive() const override;
  void sync_bounds() override;
  void set_visible(bool visible) override;
  void load_url(const QString& address) override;
  // Remembers the flag; when enabled, injects the page script 600 ms later.
  void enable_auto_capture(bool enabled = true) override;
  void set_web_message_handler(PageMessageHandler handler) override;
  // Injects the page script and calls its query entry with the trimmed
  // number: {"ok": true, "result": "ok" | "busy" | "no_id" | "no_input" |
  // "no_fn" | the error's text}. A blank number throws "缺少身份证号".
  nlohmann::json query_and_capture(const QString& id_card) override;
  // Ends the browser: the page and its sign-in are gone until start().
  void shutdown() override;

  // Starts one capture sweep of the current page ("manual"); failures ignored.
  void trigger_full_auto_record();
  // {"text", "tab", "url"} of the current page (below); max at least 1000.
  nlohmann::json get_page_capture(int max_chars = 30000);
  // The longest body text of the page and its readable frames, cut to
  // `max_chars` (at least 1000).
  QString get_page_text(int max_chars = 20000);
  // Receives the address of each page's request for a new window; without
  // one such requests are dropped.
  void event_new_window(std::function<void(const QString& url)> callback);
  void reload();
  QString get_url() const;
  // Runs `script` in our script world and answers its result as JSON.
  // Throws "内嵌浏览器未就绪" without the browser, "页面尚未加载完成，请稍候再试"
  // before the first page has loaded, "读取页面超时" when no result comes in
  // `timeout`, and "页面脚本出错（详情已记入日志）" when it throws (its own
  // error text in client.log).
  nlohmann::json evaluate_js(const QString& script, std::chrono::milliseconds timeout = std::chrono::seconds(8));

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_view();
  void on_core_ready();
  void inject();
  void fit_to_anchor();

  PortalView* view_ = nullptr;
  QPointer<QWidget> anchor_;
  PageMessageHandler handler_;
  std::function<void(const QString&)> new_window_;
  bool auto_ = false;
  bool core_ready_ = false;
};

}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
