// run_action: the one way a click starts a call that changes the register
// (a save, a delete) or searches it, so that a slow server never freezes
// the window and a second click never sends the call twice.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/net/worker.h"

namespace helin::client {

// Shows an error box titled `title` with `text` over `window` (when it is
// still there, else with no parent): what a refused action tells the user.
// UI thread only. Defined with the message boxes (client/shell/message_box.cpp).
void report_action_refused(QWidget* window, const QString& title, const QString& text);

// The property run_action sets on a button while its call runs.
inline constexpr const char* kActionBusy = "helin_action_busy";

// Whether a call started by run_action on `button` still runs.
inline bool action_busy(const QAbstractButton* button) {
  return button && button->property(kActionBusy).toBool();
}

// The buttons a call keeps busy: the one clicked, and the others that start
// the same save (a documents panel's 存草稿 and 开具并打印 both save the
// form the panel shows), so that a click on any of them sends nothing more
// while it runs. A button (or none) converts to the set of itself.
class ActionButtons {
 public:
  ActionButtons(QAbstractButton* button = nullptr) {  // NOLINT: a button reads as its own set
    if (button) buttons_.push_back(button);
  }
  ActionButtons(std::initializer_list<QAbstractButton*> buttons) {
    for (QAbstractButton* b : buttons)
      if (b) buttons_.push_back(b);
  }
  // The first button: the one that reads the busy caption.
  QAbstractButton* first() const { return buttons_.empty() ? nullptr : buttons_.front().data(); }
  bool busy() const {
    for (const QPointer<QAbstractButton>& b : buttons_)
      if (action_busy(b.data())) return true;
    return false;
  }
  const std::vector<QPointer<QAbstractButton>>& buttons() const { return buttons_; }

 private:
  std::vector<QPointer<QAbstractButton>> buttons_;
};

// run_action, on the UI thread: disables `buttons` (a button, several, or
// none), runs `work` on the pool
// (run_in_worker, with `window` as the receiver: a reply for a window closed
// meanwhile is dropped), then on the UI thread re-enables the buttons still
// there and calls `on_done(result)`, or, when `work` threw, shows
// "失败" with the error's text over `window` and calls `on_refused(text)`
// when given. The window stays as it is on a refusal, so a dialog stays open
// with what was typed. While the call runs, a second run_action on any of
// its buttons does nothing (they are disabled, and a key that starts the
// same action, such as Return in a search entry, meets the busy mark).
// `work` must not touch widgets: read what it sends before the call.
//
// run_action_titled is run_action with the refusal's box titled
// `refusal_title`; run_search is it for a search started by a click (a
// picker's "查询"), whose failure is a load's, titled "错误".
// run_action_captioned is run_action_titled with the first button reading
// `busy_caption` while the call runs (its own text again afterwards), for
// a call long enough that the window should say what it is doing.
template <class Work, class Done>
void run_action_captioned(const QString& refusal_title, const QString& busy_caption, QWidget* window,
                          const ActionButtons& buttons, Work work, Done on_done,
                          std::function<void(const QString&)> on_refused = {}) {
  if (buttons.busy()) return;
  struct Held {
    QPointer<QAbstractButton> button;
    bool was_enabled;
    QString caption;
  };
  std::vector<Held> held;
  for (const QPointer<QAbstractButton>& b : buttons.buttons()) {
    if (!b) continue;
    held.push_back({b, b->isEnabled(), b->text()});
    b->setProperty(kActionBusy, true);
    b->setEnabled(false);
  }
  const bool captioned = !busy_caption.isEmpty() && buttons.first();
  if (captioned) buttons.first()->setText(busy_caption);
  // Run on every hand-back, before anything the reply does: on_done may
  // close the window and with it the buttons.
  auto release = [held, captioned] {
    for (const Held& h : held) {
      if (!h.button) continue;
      h.button->setProperty(kActionBusy, false);
      if (captioned) h.button->setText(h.caption);
      if (h.was_enabled) h.button->setEnabled(true);
    }
  };
  using Result = std::invoke_result_t<Work>;
  QPointer<QWidget> win(window);
  std::function<void(const QString&)> on_error = [release, win, refusal_title,
                                                    on_refused = std::move(on_refused)](const QString& text) {
    release();
    report_action_refused(win.data(), refusal_title, text);
    if (on_refused) on_refused(text);
  };
  if constexpr (std::is_void_v<Result>) {
    run_in_worker(
        window, std::move(work),
        [release, on_done = std::move(on_done)]() mutable {
          release();
          on_done();
        },
        std::move(on_error));
  } else {
    run_in_worker(
        window, std::move(work),
        [release, on_done = std::move(on_done)](Result result) mutable {
          release();
          on_done(std::move(result));
        },
        std::move(on_error));
  }
}

template <class Work, class Done>
void run_action_titled(const QString& refusal_title, QWidget* window, const ActionButtons& buttons, Work work,
                       Done on_done, std::function<void(const QString&)> on_refused = {}) {
  run_action_captioned(refusal_title, QString(), window, buttons, std::move(work), std::move(on_done),
                       std::move(on_refused));
}

template <class Work, class Done>
void run_action(QWidget* window, const ActionButtons& buttons, Work work, Done on_done,
                std::function<void(const QString&)> on_refused = {}) {
  run_action_titled(QStringLiteral("失败"), window, buttons, std::move(work), std::move(on_done),
                    std::move(on_refused));
}

template <class Work, class Done>
void run_search(QWidget* window, const ActionButtons& buttons, Work work, Done on_done) {
  run_action_titled(QStringLiteral("错误"), window, buttons, std::move(work), std::move(on_done));
}

}  // namespace helin::client
