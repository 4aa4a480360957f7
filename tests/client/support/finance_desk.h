// What the finance page tests share: clerks on the real register, and a
// script that answers the second-PIN gate's dialogs as they open.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>

#include "client/net/json_util.h"
#include "tests/client/support/register_server.h"

class QDialog;

namespace helin::client {
class MainPage;
class PortalGate;
}  // namespace helin::client

namespace helin::test {

// Signs `role`'s user in (see RegisterServer::sign_in) with the clerk flag
// as given and `pin` as second PIN ('' for none); the user record a
// MainPage of that user is made with, as the login reply gives it.
client::Record sign_in_clerk(RegisterServer& reg, const std::string& role, const std::string& pin,
                             bool clerk = true);

// The gate of a main page.
client::PortalGate& gate_of(client::MainPage& main);

// Types `texts` into the dialog's line entries in order and presses the
// dialog's footer button.
void fill_and_press(QDialog* dialog, const QStringList& texts);

// Answers the gate's dialogs: each one shown runs the next step (after the
// dialog is up); with no step left the dialog is closed by its window's
// close button. Keeps the object names of the dialogs seen.
class GateScript {
 public:
  explicit GateScript(client::MainPage& main);
  ~GateScript();
  using Step = std::function<void(QDialog*)>;
  std::deque<Step> steps;
  QStringList shown;
  // A step that types `texts` and presses the button.
  static Step type(const QStringList& texts);

 private:
  QMetaObject::Connection connection_;
};

}  // namespace helin::test
