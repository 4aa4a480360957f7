#include "client/yibao/portal_view.h"

#ifdef HELIN_HAVE_WEBENGINE

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QVariant>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cmath>

#include "client/yibao/yibao_capture_js.h"

namespace helin::client::yibao {

namespace {

constexpr auto kWorld = QWebEngineScript::ApplicationWorld;
constexpr const char* kBridgeObject = "helinBridge";
// Marks the value a script's catch block hands back for a thrown error.
constexpr const char* kErrorKey = "__helinScriptError";

// chrome.webview.postMessage over the channel: a text is posted as it is,
// anything else as its JSON text (as WebView2 does). Posts made before the
// channel is up wait in order (the first 1000); a failing post is dropped.
constexpr const char* kBridgeTail = R"JS(
;(function () {
  var root = window.chrome = window.chrome || {};
  if (root.webview && root.webview.__helinBridge) return;
  var pending = [];
  var target = null;
  function send(text) {
    try { target.postMessage(text); } catch (e) {}
  }
  root.webview = {
    __helinBridge: true,
    postMessage: function (message) {
      var text;
      try { text = (typeof message === "string") ? message : JSON.stringify(message); } catch (e) { return; }
      if (typeof text !== "string") return;
      if (target) send(text); else if (pending.length < 1000) pending.push(text);
    }
  };
  // The transport may come a moment after the document: look again for a
  // while before giving up (posts then stay unsent, as in a plain browser).
  var looks = 0;
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      if (++looks < 250) setTimeout(connect, 20);
      return;
    }
    try {
      new QWebChannel(qt.webChannelTransport, function (channel) {
        target = channel.objects.helinBridge;
        var queued = pending;
        pending = [];
        for (var i = 0; i < queued.length; i++) send(queued[i]);
      });
    } catch (e) {}
  }
  connect();
})();
)JS";

QString bridge_script() {
  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString text;
  if (channel_js.open(QIODevice::ReadOnly)) text = QString::fromUtf8(channel_js.readAll());
  return text + QString::fromUtf8(kBridgeTail);
}

// A completion value of runJavaScript as JSON: maps, lists, texts, booleans,
// numbers (whole ones as integers, as JSON text would read) and null.
nlohmann::json script_value_json(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      nlohmann::json out = nlohmann::json::object();
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) out[it.key().toStdString()] = script_value_json(it.value());
      return out;
    }
    case QMetaType::QVariantList: {
      nlohmann::json out = nlohmann::json::array();
      for (const QVariant& item : value.toList()) out.push_back(script_value_json(item));
      return out;
    }
    case QMetaType::QString:
      return value.toString().toStdString();
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double: {
      const double d = value.toDouble();
      if (!std::isfinite(d)) return nullptr;
      if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0) return static_cast<long long>(d);
      return d;
    }
    default:
      return nullptr;
  }
}

}  // namespace

PortalView::PortalView(QWebEngineProfile* profile, QWidget* parent) : QWebEngineView(parent) {
  auto* page = new QWebEnginePage(profile ? profile : QWebEngineProfile::defaultProfile(), this);
  setPage(page);
  bridge_ = new PortalBridge(this);
  bridge_->on_post = [this](const QString& posted) { deliver(posted); };
  auto* channel = new QWebChannel(this);
  channel->registerObject(QString::fromLatin1(kBridgeObject), bridge_);
  page->setWebChannel(channel, kWorld);

  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("helin_portal_bridge"));
  bridge.setSourceCode(bridge_script());
  bridge.setWorldId(kWorld);
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setRunsOnSubFrames(false);
  page->scripts().insert(bridge);
}

PortalView::~PortalView() = default;

void PortalView::set_message_handler(std::function<void(const nlohmann::json&)> handler) {
  handler_ = std::move(handler);
}

void PortalView::deliver(const QString& posted) {
  nlohmann::json message = page_message(posted);
  if (message.is_null() || !handler_) return;
  auto handler = handler_;  // the handler may replace itself
  handler(message);
}

void PortalView::run_script(const QString& script, ScriptDone done) {
  // The script runs inside a try block, so its completion value stays the
  // result and a thrown error comes back as a marked object. The first
  // statement notes the run: a script that cannot be parsed leaves the note
  // unset, which a second look tells apart from a plain undefined.
  const quint64 run = ++run_counter_;
  const QString note = QStringLiteral("window.__helinScriptRun = %1;").arg(run);
  const QString wrapped = QStringLiteral("try { %1 void 0;\n%2\n} catch (__helinError) { ({\"%3\": String("
                                         "(__helinError && __helinError.message) || __helinError) }) }")
                              .arg(note, script, QString::fromLatin1(kErrorKey));
  QPointer<PortalView> self(this);
  page()->runJavaScript(wrapped, kWorld, [self, run, done](const QVariant& result) {
    if (!self || !done) return;
    if (result.isValid()) {
      nlohmann::json value = script_value_json(result);
      if (value.is_object() && value.size() == 1 && value.contains(kErrorKey)) {
        const auto& text = value[kErrorKey];
        done(nullptr, QString::fromStdString(text.is_string() ? text.get<std::string>() : "脚本执行出错"));
        return;
      }
      done(&value, QString());
      return;
    }
    self->page()->runJavaScript(QStringLiteral("window.__helinScriptRun === %1").arg(run), kWorld,
                                [self, done](const QVariant& ran) {
                                  if (!self) return;
                                  if (ran.toBool()) {
                                    const nlohmann::json null_value;
                                    done(&null_value, QString());
                                  } else {
                                    done(nullptr, QStringLiteral("脚本无法执行"));
                                  }
                                });
  });
}

void PortalView::inject_auto() {
  page()->runJavaScript(QStringLiteral("try { window.__helinYibaoClickHook = false; } catch (e) {}"), kWorld);
  page()->runJavaScript(auto_capture_js(), kWorld);
}

}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
