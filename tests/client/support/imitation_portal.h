// The imitation portal of the medical-insurance check tests: the pages of
// tests/client/yibao/imitation/ served on 127.0.0.1 and a free port for the
// object's life. The real portal is not reachable from the test machines;
// these pages imitate what the page script relies on (an el- style query
// form, a "查 询" button, three result tabs whose tables fill after a delay).
#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "tests/client/support/client_env.h"

#ifdef HELIN_HAVE_WEBENGINE
namespace helin::client::yibao {
class PortalView;
}
#endif

namespace helin::test {

class ImitationPortal {
 public:
  ImitationPortal();
  // The address of `page` (a file name under imitation/, with any query).
  QUrl url(const QString& page) const;

 private:
  StubServer stub_;
};

// The Chromium switches of the tests' Qt WebEngine: no sandbox and no GPU
// (they run as root, offscreen), and the pages rendered inside the test
// process. A child process of Chromium's that starts on a starved core
// sometimes fails its first handshake with the browser (its log says
// "Zygote could not fork" or "Invalid node channel message"); the browser
// is not told, and every later page of that kind in the process waits for
// good. Beside a CPU hog a third of the runs of the print and page-script
// tests met it; in a single process none did.
inline constexpr const char* kWebEngineTestFlags = "--no-sandbox --disable-gpu --single-process";

// Sets what Qt WebEngine needs in the tests (kWebEngineTestFlags, unless
// QTWEBENGINE_CHROMIUM_FLAGS is set already). Each test program's main
// calls it before anything runs.
void prepare_web_engine();

#ifdef HELIN_HAVE_WEBENGINE
// Loads `url` into the view and waits (up to `ms`) for the load to finish.
bool load_page(client::yibao::PortalView& view, const QUrl& url, int ms = deadline_ms());
// Runs `script` through the view's run_script and waits for its answer: the
// value, or null with `*error` set to the thrown error's text.
nlohmann::json run_script_sync(client::yibao::PortalView& view, const QString& script, QString* error = nullptr,
                               int ms = deadline_ms());
// Runs `script` in the page's own world (as the portal's scripts would) and
// answers its value as text.
QString run_in_page_world(client::yibao::PortalView& view, const QString& script, int ms = deadline_ms());
#endif

}  // namespace helin::test
