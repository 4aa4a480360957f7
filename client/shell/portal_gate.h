// The second-PIN gate in front of the ledger and the reimbursement pages.
//
// A reimbursement clerk enters the second PIN once per main page; the
// server trades it for an unlock token, which the shared Api then sends with
// every request (X-Portal-Unlock). The unlock holds for the `expires_hours`
// of its reply, counted on a clock that neither follows changes of the wall
// clock nor stops while the PC sleeps. A clerk without a PIN is offered to
// set one first. The gate's dialogs are modal and wait until closed, so the
// page switch that asked gets its answer at once. UI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

class QDialog;

namespace helin::client {

class MainPage;

// Milliseconds since the machine started, sleep included, untouched by
// changes of the wall clock.
std::int64_t uptime_ms();

class PortalGate : public QObject {
  Q_OBJECT

 public:
  explicit PortalGate(MainPage& main);

  // True at once while an unlock of this main page holds (and the Api still
  // has its token); otherwise, for a clerk, the PIN offer when there is no
  // PIN yet, then the unlock dialog. False when the user is no clerk, says
  // no, or closes a dialog.
  bool _ensure_portal_unlocked();
  // The dialog that sets the user's first second PIN; true once one is saved.
  bool _set_own_portal_pin();

  // The clock the unlock's hours run on; tests set one they can advance.
  std::function<std::int64_t()> clock = uptime_ms;

 signals:
  // A gate dialog is on screen (before it waits): for the tests and the
  // screenshots, which fill it in.
  void dialog_shown(QDialog* dialog);

 private:
  bool unlock_holds() const;
  // The unlock dialog; true after a successful "进入".
  bool _portal_unlock_dialog();

  MainPage& main_;
  std::int64_t unlocked_at_ = 0;
  std::int64_t valid_ms_ = 0;
};

// Makes the gate of `main` (owned by it) and registers it with the page
// switch.
void install_portal_gate(MainPage& main);

}  // namespace helin::client
