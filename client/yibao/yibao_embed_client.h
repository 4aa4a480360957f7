// The client side of the browser host: starts this program again as the
// host (HOST_SWITCH) on a free loopback port, waits until its control
// channel answers and proves it knows the launch's token, keeps the host's
// window laid over an anchor widget of the check page while the page moves,
// resizes, shows and hides, fetches the page messages of the portal script
// and hands them to the UI thread, and wraps the channel's commands.
//
// Threads: every public call is made on the UI thread. One background thread
// per running host ("yibao-embed-ipc") sends the pending rectangle and polls
// /events every 0.25 s; it never waits for the UI thread. A UI timer drains
// the fetched messages to the handler every 300 ms and re-reads the anchor
// when the worker has been idle for ten cycles. One lock guards the pending
// rectangle, its force flag, the last rectangle sent and the fetched
// messages.
//
// The host child has null stdio, a process group of its own and dies with
// the thread that started it (PR_SET_PDEATHSIG): start() runs on the UI
// thread, so the host ends when the client does, however the client ends.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "client/yibao/host_channel.h"
#include "client/yibao/portal_browser.h"

class QWidget;

namespace helin::client::yibao {

// Equal texts, compared in constant time for equal lengths; empty texts
// never match.
bool same_secret(std::string_view a, std::string_view b);

// A rectangle of the anchor in screen coordinates with the wanted
// visibility; sent to the host as /bounds.
struct HostRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool visible = true;
  bool operator==(const HostRect&) const = default;
};

// The smallest anchor side that is laid out; a smaller anchor is never sent
// and the host window keeps its last place.
inline constexpr int MIN_ANCHOR_SIDE = 80;

class YibaoEmbedClient : public QObject, public PortalBrowser {
 public:
  explicit YibaoEmbedClient(QObject* parent = nullptr);
  ~YibaoEmbedClient() override;  // shuts the host down

  // PortalBrowser. start() blocks for the health wait (20 s at most); it
  // throws "内嵌宿主进程已退出（code=N）" when the host ends during the wait and
  // "内嵌宿主未就绪：<reason>" when it does not answer or cannot prove the
  // token (the host is then shut down). Commands without a live host throw
  // "内嵌宿主未运行".
  void start(QWidget* anchor, unsigned long long owner = 0) override;
  bool alive() const override;
  void sync_bounds() override;
  void set_visible(bool visible) override;
  void load_url(const QString& address) override;
  void enable_auto_capture(bool enabled = true) override;
  void set_web_message_handler(PageMessageHandler handler) override;
  nlohmann::json query_and_capture(const QString& id_card) override;
  void shutdown() override;

  // Starts one capture sweep of the current page; answers the host's reply.
  nlohmann::json trigger_full_auto_record();
  // {"text", "tab" (trimmed), "url"} of the current page, text cut by the host
  // to `max_chars` (1000..60000). A reply with ok false throws its error.
  nlohmann::json get_page_capture(int max_chars = 30000);
  QString get_page_text(int max_chars = 30000);
  // New-window requests stay with the host; the callback is accepted and
  // never called.
  void event_new_window(std::function<void(const QString& url)> callback);

  // The channel port of the running host; 0 when none.
  int port() const;
  // The last rectangle the host took; none before the first.
  std::optional<HostRect> last_bounds() const;

  // The program started as the host; this program by default.
  void set_host_program(const QString& path) { program_ = path; }
  // How long start() waits for the channel (20 s by default).
  void set_ready_wait(std::chrono::milliseconds wait) { ready_wait_ = wait; }

  struct Shared;
  struct Launch;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<HostRect> anchor_rect() const;
  void queue_rect(bool forced);
  void attach_handlers();
  void ensure_worker();
  void drain();
  std::shared_ptr<Launch> live_launch() const;

  QPointer<QWidget> anchor_;
  QPointer<QWidget> watched_anchor_, watched_window_;
  PageMessageHandler handler_;
  bool visible_ = true;
  bool auto_ = false;
  bool draining_ = false;
  QString program_;
  std::chrono::milliseconds ready_wait_{20000};
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Launch> launch_;
  std::thread worker_;
};

}  // namespace helin::client::yibao
