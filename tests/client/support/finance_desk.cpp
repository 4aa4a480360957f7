/*
 * Prepares a user for the second-PIN gate and answers the gate's dialogs. sign_in_clerk writes
 * flag and PIN hash to the register and returns a matching record for the main page. A GateScript
 * made on that page then takes one queued step for each dialog shown.
 */
#include "tests/client/support/finance_desk.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "api/security/passwords.h"
#include "client/shell/main_page.h"
#include "client/shell/portal_gate.h"

namespace helin::test {

client::Record sign_in_clerk(RegisterServer& reg, const std::string& role, const std::string& pin, bool clerk) {
  set_bcrypt_cost_for_tests(4);  // the set-PIN route hashes as it would, only cheaply
  reg.sign_in(role);
  reg.sql("UPDATE users SET is_reimburse_clerk = %s, portal_pin_hash = %s WHERE username = %s",
          {clerk ? 1 : 0, pin.empty() ? std::string() : hash_password(pin), role});
  // The role serves as the username in both statements; at(0) needs that row to exist.
  const Json id = reg.sql("SELECT id FROM users WHERE username = %s", {role}).at(0)["id"];
  client::Record user = RegisterServer::user(role);
  user["id"] = id.get<long long>();
  user["is_reimburse_clerk"] = clerk ? 1 : 0;
  user["has_portal_pin"] = !pin.empty();
  return user;
}

client::PortalGate& gate_of(client::MainPage& main) { return *main.findChild<client::PortalGate*>("PortalGate"); }

void fill_and_press(QDialog* dialog, const QStringList& texts) {
  const auto entries = dialog->findChildren<QLineEdit*>();
  for (int i = 0; i < texts.size() && i < entries.size(); ++i) entries[i]->setText(texts[i]);
  // Presses the first button found in the footer and returns at once, as the click may close the
  // dialog.
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->parentWidget() && b->parentWidget()->objectName() == "DialogFooter") {
      b->click();
      return;
    }
}

GateScript::GateScript(client::MainPage& main) {
  connection_ = QObject::connect(&gate_of(main), &client::PortalGate::dialog_shown, [this](QDialog* dialog) {
    shown << dialog->objectName();
    // Stays empty when the queue has run out, which the timer below takes as the order to close
    // the dialog.
    Step step;
    if (!steps.empty()) {
      step = std::move(steps.front());
      steps.pop_front();
    }
    QPointer<QDialog> guard(dialog);
    // After the dialog's wait has begun.
    QTimer::singleShot(0, dialog, [guard, step] {
      if (!guard) return;
      if (step) step(guard);
      else guard->close();
    });
  });
}

// The connected lambda captures `this`, so it must not outlive the script when the page does.
GateScript::~GateScript() { QObject::disconnect(connection_); }

GateScript::Step GateScript::type(const QStringList& texts) {
  return [texts](QDialog* dialog) { fill_and_press(dialog, texts); };
}

}  // namespace helin::test
