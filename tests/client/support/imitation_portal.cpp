/*
 * Serves the imitation pages from disk through a stub server and, where Qt WebEngine is built in,
 * drives a portal view. The view's helpers turn asynchronous calls into blocking ones: each starts
 * a load or a script, then runs the event loop until a callback marks the answer as done or the
 * time is up. prepare_web_engine has to run before the first web view, since Chromium takes its
 * switches at start.
 */
#include "tests/client/support/imitation_portal.h"

#include <filesystem>
#include <memory>
#include <utility>

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "client/yibao/portal_view.h"
#include "tests/client/support/register_server.h"
#endif

namespace helin::test {

namespace {

std::filesystem::path imitation_pages_dir() { return std::filesystem::path(HELIN_IMITATION_PORTAL_DIR); }

}  // namespace

ImitationPortal::ImitationPortal() {
  stub_.http.set_mount_point("/", imitation_pages_dir().string());
  stub_.http.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");
  // One request a connection: the browser keeps idle connections open, and
  // stopping the server would wait out their keep-alive time.
  stub_.http.set_keep_alive_max_count(1);
  stub_.start();
}

QUrl ImitationPortal::url(const QString& page) const {
  return QUrl(QString::fromStdString(stub_.url()) + QStringLiteral("/") + page);
}

}  // namespace helin::test

namespace helin::test {

void prepare_web_engine() {
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kWebEngineTestFlags);
}

#ifdef HELIN_HAVE_WEBENGINE
bool load_page(client::yibao::PortalView& view, const QUrl& url, int ms) {
  bool done = false, ok = false;
  auto connection = QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool success) {
    done = true;
    ok = success;
  });
  view.load(url);
  wait_until([&] { return done; }, ms);
  // The handler holds references to this function's locals, so it is cut off before they go; a
  // load finishing after the time-out would write to them.
  QObject::disconnect(connection);
  return ok;
}

nlohmann::json run_script_sync(client::yibao::PortalView& view, const QString& script, QString* error, int ms) {
  // Shared with the callback, which may come after a time-out.
  struct Answer {
    bool done = false;
    nlohmann::json value;
    QString error;
  };
  auto answer = std::make_shared<Answer>();
  view.run_script(script, [answer](const nlohmann::json* value, const QString& e) {
    answer->done = true;
    if (value) answer->value = *value;
    answer->error = e;
  });
  // After a time-out the value stays a null json, so the error text is what tells it from a script
  // that answered null.
  if (!wait_until([&] { return answer->done; }, ms)) answer->error = QStringLiteral("(no answer)");
  if (error) *error = answer->error;
  return answer->value;
}

QString run_in_page_world(client::yibao::PortalView& view, const QString& script, int ms) {
  // Shared with the callback, which may outlive the wait; a time-out returns an empty string.
  auto answer = std::make_shared<std::pair<bool, QString>>();
  view.page()->runJavaScript(script, QWebEngineScript::MainWorld, [answer](const QVariant& v) {
    answer->first = true;
    answer->second = v.toString();
  });
  wait_until([&] { return answer->first; }, ms);
  return answer->second;
}
#endif

}  // namespace helin::test
