#include "client/start/start_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "client/app/style.h"

namespace helin::client {

namespace {

// What the starting thread hands the UI thread.
struct StartProgress {
  std::mutex mu;
  std::string words;
  bool done = false;
  std::string result;
  std::exception_ptr error;
};

// The small window of a slow stage, made hidden.
std::unique_ptr<QWidget> make_start_window() {
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window->setObjectName("StartWindow");
  window->setWindowTitle("禾邻系统");
  window->setFixedSize(360, 110);
  auto* v = new QVBoxLayout(window.get());
  v->setContentsMargins(24, 18, 24, 18);
  auto* words = new QLabel(window.get());
  words->setObjectName("start_stage");
  words->setTextFormat(Qt::PlainText);
  words->setAlignment(Qt::AlignCenter);
  words->setFont(_font(14));
  v->addWidget(words);
  return window;
}

}  // namespace

std::string run_start_with_window(const std::function<std::string(const StartStage&)>& start) {
  auto progress = std::make_shared<StartProgress>();
  std::thread starting([progress, &start] {
    std::string result;
    std::exception_ptr error;
    try {
      result = start([progress](const std::string& words) {
        std::lock_guard<std::mutex> lock(progress->mu);
        progress->words = words;
      });
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(progress->mu);
      progress->result = std::move(result);
      progress->error = error;
      progress->done = true;
    }
    // Wakes the waiting loop below at once rather than at its next tick.
    QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
  });

  std::unique_ptr<QWidget> window = make_start_window();
  auto* label = window->findChild<QLabel*>("start_stage");
  std::string shown;  // the words of the current stage
  QElapsedTimer since;
  bool done = false;
  auto look = [&] {
    std::string words;
    {
      std::lock_guard<std::mutex> lock(progress->mu);
      words = progress->words;
      done = progress->done;
    }
    if (done) return;
    if (words != shown) {
      shown = words;
      since.start();
      label->setText(QString::fromStdString(words));
      if (words.empty()) window->hide();
    }
    if (!shown.empty() && !window->isVisible() && since.elapsed() >= kStartWindowDelayMs) window->show();
  };
  QTimer tick;
  tick.setInterval(50);
  QObject::connect(&tick, &QTimer::timeout, look);
  tick.start();
  // No window of the program exists yet, so nothing can be clicked twice:
  // the events are served here until the start ends, so the window draws.
  while (!done) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    look();
  }
  tick.stop();
  window->hide();
  starting.join();
  if (progress->error) std::rethrow_exception(progress->error);
  return progress->result;
}

}  // namespace helin::client
