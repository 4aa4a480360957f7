/*
 * Shows a web page inside a widget laid over an anchor widget, and runs scripts in that page as
 * blocking calls. Page messages and delayed injections go through the event loop, while
 * evaluate_js pumps that loop itself until a result or its deadline comes. Reading and querying
 * need a view whose first load has finished: build_view clears core_ready_ and the first
 * loadFinished sets it. shutdown deletes the view but keeps the widget with its handler, anchor
 * and auto setting, so a later start can build a new view and carry on.
 */
#ifdef HELIN_HAVE_WEBENGINE

#include "client/yibao/webview_embed.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>

#include <memory>
#include <set>
#include <string>

#include "client/net/client_log.h"
#include "client/net/worker.h"
#include "client/yibao/portal_view.h"

namespace helin::client::yibao {

using nlohmann::json;
using std::chrono::milliseconds;

namespace {

constexpr int kInjectAfterEnableMs = 600;
constexpr int kInjectAfterReadyMs = 800;
constexpr milliseconds kTriggerTimeout{3000};
constexpr milliseconds kFrameQueryTimeout{8000};
constexpr milliseconds kReadTimeout{10000};
// Floor for the callers' max_chars: asking for 200 still allows 1000 characters, asking for 5000
// allows 5000.
constexpr int kMinReadChars = 1000;

// The portal's navigation words: lines that say nothing about the person.
const std::set<QString>& navigation_words() {
  static const std::set<QString> words = {"首页", "退出", "查询业务", "打印业务", "一站式", "全网",
                                          "湖南省医保", "扫码", "扫脸", "个人综合查询", "单位综合查询"};
  return words;
}

// The best text of the page: the longest inner text among the result-like
// elements of the page and its readable frames (and each frame's whole body);
// the page's body when that holds fewer than 40 non-blank characters. With
// the active tab's caption and the address.
const char* const kCaptureScript = R"JS((function () {
  var sels = [".el-table__body-wrapper", ".el-table", ".el-main", ".el-card__body", ".el-tab-pane",
              ".ant-table", "table", "[class*=result]"];
  var docs = [];
  (function walk(w, depth) {
    try { if (w.document && w.document.body) docs.push(w.document); } catch (e) { return; }
    if (depth >= 4) return;
    try { for (var i = 0; i < w.frames.length; i++) walk(w.frames[i], depth + 1); } catch (e) {}
  })(window, 0);
  var best = "";
  function take(t) { t = String(t || ""); if (t.length > best.length) best = t; }
  docs.forEach(function (d, k) {
    sels.forEach(function (s) {
      try { d.querySelectorAll(s).forEach(function (el) { take(el.innerText); }); } catch (e) {}
    });
    if (k > 0) { try { take(d.body.innerText); } catch (e) {} }
  });
  if (best.replace(/\s/g, "").length < 40) {
    try { best = String(document.body ? document.body.innerText : ""); } catch (e) { best = ""; }
  }
  var tab = "";
  try {
    var t = document.querySelector(".el-tabs__item.is-active,.ant-tabs-tab-active,[role=tab][aria-selected=true]," +
                                   ".ivu-tabs-tab-active,.van-tab--active");
    if (t) tab = String(t.innerText || t.textContent || "").replace(/\s+/g, " ").slice(0, 40).trim();
  } catch (e) {}
  var url = "";
  try { url = String(location.href); } catch (e) {}
  return {text: best, tab: tab, url: url};
})())JS";

// Takes the longest whole body among the page and its frames, down to four levels below the top. A
// frame whose document cannot be read is skipped together with its children; on equal length the
// first one found stays.
const char* const kPageTextScript = R"JS((function () {
  var best = "";
  (function walk(w, depth) {
    try {
      var b = w.document && w.document.body;
      var t = b ? String(b.innerText || "") : "";
      if (t.length > best.length) best = t;
    } catch (e) { return; }
    if (depth >= 4) return;
    try { for (var i = 0; i < w.frames.length; i++) walk(w.frames[i], depth + 1); } catch (e) {}
  })(window, 0);
  return best;
})())JS";

// Catches the page function's error and returns its text as an ordinary value, so evaluate_js does
// not see it as a failure. "no" means the page script has not defined the function.
const char* const kTriggerScript = R"JS((function () {
  try {
    if (typeof window.__helinYibaoRunAutoSweep === "function") { window.__helinYibaoRunAutoSweep("manual"); return "ok"; }
    return "no";
  } catch (e) { return String(e && e.message ? e.message : e); }
})())JS";

QString query_script(const QString& id_card) {
  // Dumping the id as JSON gives a quoted and escaped JavaScript literal, so a quote in it cannot
  // end the argument: 12"3 becomes "12\"3".
  const json literal = id_card.toStdString();
  return QString(R"JS((function () {
  try {
    if (typeof window.__helinYibaoQueryAndCapture !== "function") return "no_fn";
    return window.__helinYibaoQueryAndCapture(%1);
  } catch (e) { return String(e && e.message ? e.message : e); }
})())JS")
      .arg(QString::fromStdString(literal.dump(-1, ' ', false, json::error_handler_t::replace)));
}

// Strings come back without JSON quotes, null as empty text, and other values as their JSON text,
// so the number 12 gives "12".
QString script_text(const json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_null()) return "";
  return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

// Collapses the whitespace in each line and drops blank lines and bare navigation words: " 姓名   性别
// ", "首页", "", "门诊" become "姓名 性别" and "门诊". A navigation word goes only when it is the whole
// line. The cut comes last, so dropped lines do not use up max_chars.
QString clean_capture_text(const QString& text, int max_chars) {
  static const QRegularExpression runs(QStringLiteral("\\s+"));
  QStringList kept;
  for (QString line : text.split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")))) {
    line = line.trimmed().replace(runs, QStringLiteral(" "));
    if (line.isEmpty() || navigation_words().count(line)) continue;
    kept << line;
  }
  return kept.join('\n').left(max_chars);
}

bool WebViewEmbed::ensure_sta() { return true; }

bool WebViewEmbed::have_runtime() {
  try {
    const QString named = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    // When the variable is set its answer is final; the folders below are not tried.
    if (!named.isEmpty()) return QFileInfo(named).isExecutable();
    for (const QString& dir : {QCoreApplication::applicationDirPath(),
                               QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)}) {
      const QFileInfo helper(dir + "/QtWebEngineProcess");
      if (helper.isFile() && helper.isExecutable()) return true;
    }
  } catch (...) {
  }
  return false;
}

WebViewEmbed::WebViewEmbed(QWidget* parent, int width, int height, const QString& address) : QWidget(parent) {
  ensure_sta();
  resize(width, height);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Needs the layout above, since build_view adds the view to it, and must precede load_url, which
  // throws without a view.
  build_view();
  if (!address.isEmpty()) load_url(address);
}

WebViewEmbed::~WebViewEmbed() {
  handler_ = nullptr;
  auto_ = false;
  if (anchor_) anchor_->removeEventFilter(this);
  // The view is a child widget that the base class deletes after this class's members are gone, so
  // its signals are cut off first.
  if (view_) view_->disconnect(this);
}

void WebViewEmbed::build_view() {
  core_ready_ = false;
  view_ = new PortalView(nullptr, this);
  layout()->addWidget(view_);
  view_->set_message_handler([this](const json& message) {
    // Delivered from a fresh turn of the event loop, never inside the
    // browser's own callback.
    defer_guarded(this, 0, [this, message] {
      // Looked up at delivery, so a handler set or cleared after the post still counts. What it
      // throws stops here instead of passing through Qt's event loop.
      if (!handler_) return;
      try {
        handler_(message);
      } catch (...) {
      }
    });
  });
  // The load's success flag is not taken, so a failed first load also makes the view ready. Later
  // loads change nothing.
  connect(view_, &QWebEngineView::loadFinished, this, [this] {
    if (!core_ready_) on_core_ready();
  });
  connect(view_->page(), &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    if (new_window_) new_window_(request.requestedUrl().toString());
  });
}

void WebViewEmbed::on_core_ready() {
  core_ready_ = true;
  if (auto_) defer_guarded(this, kInjectAfterReadyMs, [this] { inject(); });
}

void WebViewEmbed::inject() {
  if (view_ && core_ready_) view_->inject_auto();
}

// setParent hides a widget, hence the show at the end. The owner window is not used, because this
// widget lives inside the anchor.
void WebViewEmbed::start(QWidget* anchor, unsigned long long) {
  if (!view_) build_view();
  if (anchor != anchor_) {
    if (anchor_) anchor_->removeEventFilter(this);
    anchor_ = anchor;
    if (anchor_) {
      setParent(anchor_);
      anchor_->installEventFilter(this);
    }
  }
  fit_to_anchor();
  show();
}

bool WebViewEmbed::alive() const { return view_ != nullptr; }

void WebViewEmbed::fit_to_anchor() {
  // rect() starts at 0,0 in the anchor's own coordinates, which fits because this widget is the
  // anchor's child. It also moves with the anchor, so only resizes need watching.
  if (anchor_) setGeometry(anchor_->rect());
}

void WebViewEmbed::sync_bounds() { fit_to_anchor(); }

bool WebViewEmbed::eventFilter(QObject* watched, QEvent* event) {
  if (watched == anchor_ && event->type() == QEvent::Resize) fit_to_anchor();
  return false;
}

void WebViewEmbed::set_visible(bool visible) { setVisible(visible); }

void WebViewEmbed::load_url(const QString& address) {
  if (!view_) throw PortalError("内嵌浏览器未就绪");
  view_->load(QUrl(address));
}

void WebViewEmbed::reload() {
  if (view_ && core_ready_) view_->reload();
}

QString WebViewEmbed::get_url() const {
  try {
    return view_ ? view_->url().toString() : QString();
  } catch (...) {
    return QString();
  }
}

// Before the first load the timer's inject does nothing, and auto_ makes on_core_ready inject
// later. Both can happen: enabled at 0 ms and loaded at 200 ms, the script goes in at 600 and
// again at 1000.
void WebViewEmbed::enable_auto_capture(bool enabled) {
  auto_ = enabled;
  if (enabled) defer_guarded(this, kInjectAfterEnableMs, [this] { inject(); });
}

void WebViewEmbed::set_web_message_handler(PageMessageHandler handler) { handler_ = std::move(handler); }

void WebViewEmbed::event_new_window(std::function<void(const QString&)> callback) { new_window_ = std::move(callback); }

// Timers, signals and deferred page messages keep running during the wait, so state may change
// before this returns; user input is held back. A script that gives undefined yields null.
json WebViewEmbed::evaluate_js(const QString& script, milliseconds timeout) {
  if (!view_) throw PortalError("内嵌浏览器未就绪");
  if (!core_ready_) throw PortalNotLoaded("页面尚未加载完成，请稍候再试");
  // Shared with the callback, which may come after the wait has given up.
  struct Outcome {
    bool done = false;
    json value;
    QString error;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    view_->run_script(script, [outcome](const json* value, const QString& error) {
      outcome->done = true;
      if (value) outcome->value = *value;
      outcome->error = error;
    });
  } catch (const std::exception& e) {
    client_log(std::string("内嵌浏览器无法执行脚本：") + e.what());
    throw PortalError("无法执行页面脚本");
  }
  // WaitForMoreEvents sleeps until some event arrives. This timer supplies one every 50 ms, so the
  // deadline is checked even when nothing else happens.
  QTimer tick;
  tick.start(50);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!outcome->done) {
    if (std::chrono::steady_clock::now() >= until) throw PortalError("读取页面超时");
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  if (!outcome->error.isEmpty()) {
    // The page's own words for its error (the engine's, or the portal's script's).
    client_log("页面脚本出错：" + outcome->error.toStdString());
    throw PortalError("页面脚本出错（详情已记入日志）");
  }
  return outcome->value;
}

// Waits up to 3 s, then ignores both the answer and any PortalError, including a page not yet
// loaded.
void WebViewEmbed::trigger_full_auto_record() {
  try {
    evaluate_js(kTriggerScript, kTriggerTimeout);
  } catch (const PortalError&) {
  }
}

json WebViewEmbed::query_and_capture(const QString& id_card) {
  const QString id = id_card.trimmed();
  if (id.isEmpty()) throw PortalError("缺少身份证号");
  if (!view_) throw PortalError("内嵌浏览器未就绪");
  // Sends the page script without waiting for it; the query script follows and answers "no_fn" if
  // its function is not there. Before the first load this does nothing and evaluate_js throws
  // PortalNotLoaded.
  inject();
  // "ok" only says that the script answered; "result" may still hold "no_fn" or an error's text.
  return {{"ok", true}, {"result", evaluate_js(query_script(id), kFrameQueryTimeout)}};
}

json WebViewEmbed::get_page_capture(int max_chars) {
  const int n = std::max(max_chars, kMinReadChars);
  const json result = evaluate_js(kCaptureScript, kReadTimeout);
  // An answer that is not an object is passed on as plain text, cut to length but not cleaned.
  if (!result.is_object()) return {{"text", script_text(result).left(n).toStdString()}, {"tab", ""}, {"url", ""}};
  return {{"text", clean_capture_text(script_text(result.value("text", json(""))), n).toStdString()},
          {"tab", script_text(result.value("tab", json(""))).toStdString()},
          {"url", script_text(result.value("url", json(""))).toStdString()}};
}

QString WebViewEmbed::get_page_text(int max_chars) {
  return script_text(evaluate_js(kPageTextScript, kReadTimeout)).left(std::max(max_chars, kMinReadChars));
}

void WebViewEmbed::shutdown() {
  if (!view_) return;
  // Signals are cut before the delete so that none reaches this widget during teardown. Clearing
  // view_ then makes a second call return at once and alive() answer false.
  view_->disconnect(this);
  view_->page()->disconnect(this);
  delete view_;
  view_ = nullptr;
  core_ready_ = false;
  hide();
}

}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
