// Spies on each print window an action opens, made as the window shows:
// before the event loop runs again, so before its page can load, ask for
// its print or print. A spy made once a test has found the window could
// come after those signals.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "client/pages/docs_print.h"

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

namespace helin::test {

class PrintWindowWatch : public QObject {
 public:
  struct Watched {
    QPointer<client::PrintWindow> window;
    std::unique_ptr<QSignalSpy> loaded, printed, asked;  // asked: the view's print requests
  };
  PrintWindowWatch() { qApp->installEventFilter(this); }
  ~PrintWindowWatch() override { qApp->removeEventFilter(this); }
  // The window shown last, and its spies; null window when none showed.
  const Watched& last() const {
    static const Watched none;
    return windows_.empty() ? none : windows_.back();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* window = qobject_cast<client::PrintWindow*>(watched);
    if (!window) return false;
    for (const auto& w : windows_)
      if (w.window == window) return false;  // shown again
    Watched w;
    w.window = window;
    w.loaded = std::make_unique<QSignalSpy>(window, &client::PrintWindow::loaded);
    w.printed = std::make_unique<QSignalSpy>(window, &client::PrintWindow::printed);
#ifdef HELIN_HAVE_WEBENGINE
    w.asked = std::make_unique<QSignalSpy>(window->view(), &QWebEngineView::printRequested);
#endif
    windows_.push_back(std::move(w));
    return false;
  }

 private:
  std::vector<Watched> windows_;
};

}  // namespace helin::test
