// The browser view that shows the medical-insurance portal inside this
// program. Qt WebEngine has no chrome.webview, the channel the page script
// posts its messages on: the view's page carries a small bridge that defines
// chrome.webview.postMessage over QWebChannel, so the page script runs as it
// stands.
//
// The bridge, the page script and every script run through run_script live
// in one JavaScript world of their own (QWebEngineScript::ApplicationWorld),
// the channel set for that world only: the portal's own scripts share the
// page's document but can neither see the page script's globals nor post a
// page message of their own.
#pragma once

#ifdef HELIN_HAVE_WEBENGINE

#include <QString>
#include <QWebEngineView>

#include <functional>

#include <nlohmann/json.hpp>

class QWebEngineProfile;

namespace helin::client::yibao {

// The object the bridge script reaches over the channel; one post a call.
class PortalBridge : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  std::function<void(const QString&)> on_post;
  Q_INVOKABLE void postMessage(const QString& text) {
    if (on_post) on_post(text);
  }
};

class PortalView : public QWebEngineView {
  Q_OBJECT

 public:
  // `profile` null: the default profile. The view owns its page.
  explicit PortalView(QWebEngineProfile* profile = nullptr, QWidget* parent = nullptr);
  ~PortalView() override;

  // Called on the UI thread once the script has run: `value` is the script's
  // completion value as JSON (null when it gave undefined or a value JSON
  // cannot hold) and `error` is empty; when the script threw, `value` is
  // nullptr and `error` holds the thrown error's text. Never called after the
  // view is gone.
  using ScriptDone = std::function<void(const nlohmann::json* value, const QString& error)>;
  // Runs `script` in the page's current document, in our own world. Returns
  // at once; `done` (may be empty) follows.
  void run_script(const QString& script, ScriptDone done);
  // Clears __helinYibaoClickHook, then runs the page script (AUTO_CAPTURE_JS),
  // neither waited for: every injection installs the click listener again.
  void inject_auto();
  // Receives every page message on the UI thread, in the order posted: the
  // posted JSON, or {"type": "text", "text": ...} for a post that is not
  // JSON (see page_message). Replaces the previous handler.
  void set_message_handler(std::function<void(const nlohmann::json&)> handler);

 private:
  void deliver(const QString& posted);

  PortalBridge* bridge_ = nullptr;
  std::function<void(const nlohmann::json&)> handler_;
  quint64 run_counter_ = 0;
};

}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
