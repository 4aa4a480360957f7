// run_in_worker: the one way pages run a blocking call (an Api request) off
// the UI thread and hand its result or its error text back to the UI thread.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

#include "client/net/failure_words.h"

namespace helin::client {

// Shows "错误" with `text` over `receiver` (when it is a widget still there,
// else with no parent): what a hand-back that threw tells the user. UI thread
// only. Defined with the message boxes (client/shell/message_box.cpp).
void report_hand_back_failure(QObject* receiver, const QString& text);

// The pool the calls run on: Qt's global pool, with room for at least
// kWorkerThreads calls at once. The calls wait on the network and hardly use
// the processor, while the global pool is sized by the processors this
// process may use: on a one- or two-core PC one slow call (an upload, a
// server that takes its time) held every other page's loads back until it
// ended or timed out.
inline constexpr int kWorkerThreads = 16;
QThreadPool* worker_pool();

// Runs `fn` on the UI thread now, only while `guard` still points at its
// object; a `fn` that throws shows "错误" with its failure_words over that
// object instead: an exception leaving a Qt event handler would end the
// program.
template <class Fn>
void run_guarded(const QPointer<QObject>& guard, Fn& fn) {
  if (!guard) return;
  try {
    fn();
  } catch (const std::exception& e) {
    report_hand_back_failure(guard.data(), failure_words(e));
  } catch (...) {
    report_hand_back_failure(guard.data(), QStringLiteral("未知错误"));
  }
}

// Posts `fn` to the UI thread (to the application object), to run there
// as run_guarded does. Any thread.
template <class Fn>
void hand_back_to(const QPointer<QObject>& guard, Fn fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [guard, fn = std::move(fn)]() mutable { run_guarded(guard, fn); },
      Qt::QueuedConnection);
}

// Runs `fn` on the UI thread `ms` from now (0: at the next turn of the
// event loop), as run_guarded does while `receiver` exists: the one way a
// hand-back defers part of its work (to draw once a window has its size,
// to open a window after another has closed), which a bare timer would run
// outside the guard. UI thread only.
template <class Fn>
void defer_guarded(QObject* receiver, int ms, Fn fn) {
  QPointer<QObject> guard(receiver);
  QTimer::singleShot(ms, receiver, [guard, fn = std::move(fn)]() mutable { run_guarded(guard, fn); });
}

// Runs `work` on worker_pool(). On the UI thread afterwards, calls
// `on_ok(result)` or `on_error(text)` — the failure_words (failure_words.h) taken when the
// failure was caught — but only while `receiver` still exists: a result for a closed
// page is dropped. The hand-back is posted to the application object and the
// receiver checked there, so a page deleted mid-call is never touched.
// A hand-back that throws (a reply of a shape its handler did not expect)
// shows "错误" with the exception's text instead: an exception leaving a Qt
// event handler would end the program.
template <class Work, class Ok>
void run_in_worker(QObject* receiver, Work work, Ok on_ok, std::function<void(const QString&)> on_error) {
  using Result = std::invoke_result_t<Work>;
  QPointer<QObject> guard(receiver);
  worker_pool()->start([guard, work = std::move(work), on_ok = std::move(on_ok),
                        on_error = std::move(on_error)]() mutable {
    auto deliver = [guard](auto fn) { hand_back_to(guard, std::move(fn)); };
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        deliver([on_ok = std::move(on_ok)]() mutable { on_ok(); });
      } else {
        auto result = std::make_shared<Result>(work());
        deliver([on_ok = std::move(on_ok), result]() mutable { on_ok(std::move(*result)); });
      }
    } catch (const std::exception& e) {
      const QString text = failure_words(e);
      if (on_error) deliver([on_error, text] { on_error(text); });
    } catch (...) {
      if (on_error) deliver([on_error] { on_error(QStringLiteral("未知错误")); });
    }
  });
}

}  // namespace helin::client
