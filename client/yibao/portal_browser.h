// The browser that shows the medical-insurance portal to the check page, seen
// from the page: either the browser host process driven over its loopback
// control channel (YibaoEmbedClient) or the in-process frame (WebViewEmbed).
// The check page drives both through this one interface and never learns
// which it has.
//
// Every call is made on the UI thread. Operations that fail throw
// PortalError carrying the system's own text ("内嵌宿主未运行",
// "内嵌浏览器未就绪", ...), which the page shows as it stands; the text of a
// library or of the portal's page beneath the failure goes to client.log.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/shown_error.h"

class QString;
class QWidget;

namespace helin::client::yibao {

// Its what() is in the system's words.
class PortalError : public ShownError {
 public:
  using ShownError::ShownError;
};

// The browser has not loaded its first page yet ("页面尚未加载完成，请稍候再试").
class PortalNotLoaded : public PortalError {
 public:
  using PortalError::PortalError;
};

// A page message as the portal's page script posted it: an object of type
// yibao_auto_status, yibao_capture_bundle or yibao_capture_ready, or
// {"type": "text", "text": ...} for a post that was not JSON.
using PageMessageHandler = std::function<void(const nlohmann::json& message)>;

class PortalBrowser {
 public:
  virtual ~PortalBrowser() = default;

  // Starts the browser (or shows it again) over `anchor`, a widget of the
  // page whose screen rectangle the portal covers. `owner` is the native
  // window the browser's window belongs to (0: none). Blocks until the
  // browser answers; throws PortalError when it cannot.
  virtual void start(QWidget* anchor, unsigned long long owner = 0) = 0;
  // Whether a started browser is still there.
  virtual bool alive() const = 0;
  // Lays the browser over the anchor again, even when it seems unmoved.
  virtual void sync_bounds() = 0;
  // Shows or hides the browser over the anchor.
  virtual void set_visible(bool visible) = 0;
  virtual void load_url(const QString& address) = 0;
  // Injects the page script when `enabled` and the browser is there;
  // failures are ignored.
  virtual void enable_auto_capture(bool enabled = true) = 0;
  // Receives each page message on the UI thread, in the order posted.
  virtual void set_web_message_handler(PageMessageHandler handler) = 0;
  // Fills `id_card` into the portal's query form, clicks query and sweeps
  // the result pages; answers the browser's reply ({"ok": true, "result":
  // "ok" | "busy" | "no_id" | "no_input" ...}). The capture bundle itself
  // arrives later as a page message. PortalNotLoaded before the browser's
  // first page has loaded, where it cannot tell yet.
  virtual nlohmann::json query_and_capture(const QString& id_card) = 0;
  // Ends the browser; nothing when none runs.
  virtual void shutdown() = 0;
};

}  // namespace helin::client::yibao
