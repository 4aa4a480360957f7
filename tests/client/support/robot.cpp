// The robot of the start-up tests. In a child run of the test program
// (HELIN_TEST_ROBOT set) it plays the user: it answers every message box,
// types into the unlock window and the login page, and reports what it saw
// on stdout, one line per event, for the parent test to read.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include "client/app/app_window.h"
#include "client/pages/login_page.h"
#include "client/shell/main_page.h"

namespace {

void report(const QString& line) {
  QString one = line;
  one.replace('\n', "\\n");
  std::fprintf(stdout, "%s\n", one.toUtf8().constData());
  std::fflush(stdout);
}

template <class T>
T* visible(const char* name = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* w = qobject_cast<T*>(top); w && (!name || top->objectName() == name)) return w;
    for (T* w : top->findChildren<T*>())
      if (w->isVisible() && (!name || w->objectName() == name)) return w;
  }
  return nullptr;
}

class Robot : public QObject {
 public:
  Robot() {
    steps_ = qEnvironmentVariable("HELIN_TEST_ROBOT").split(',', Qt::SkipEmptyParts);
    passwords_ = qEnvironmentVariable("HELIN_TEST_DB_PASSWORD").split(';');
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Robot::tick);
    timer->start(40);
  }

 private:
  // Clicked from the event loop, not from inside tick(): a click that opens
  // a modal box would otherwise block the robot's own timer.
  static void press(QPushButton* button) { QTimer::singleShot(0, button, &QPushButton::click); }

  void tick() {
    if (auto* box = visible<QMessageBox>()) {
      report("BOX " + box->windowTitle() + "|" + box->text());
      box->buttons().value(0)->click();
      return;
    }
    if (auto* unlock = visible<QDialog>("DbUnlockWindow")) {
      if (passwords_.isEmpty() || passwords_.front().isEmpty()) {
        report("UNLOCK closed");
        unlock->reject();
        return;
      }
      report("UNLOCK");
      unlock->findChild<QLineEdit*>("db_password")->setText(passwords_.takeFirst());
      press(unlock->findChild<QPushButton*>("unlock_button"));
      return;
    }
    if (steps_.isEmpty()) return;
    const QString step = steps_.front();
    auto* login = visible<helin::client::LoginPage>();
    if (step == "login-page" && login) {
      report("PAGE login");
    } else if (step == "main-page" && visible<helin::client::MainPage>()) {
      report("PAGE main");
    } else if (step.startsWith("password:") && login) {
      login->findChild<QLineEdit*>("password")->setText(step.mid(9));
      press(login->findChild<QPushButton*>("login_button"));
    } else if (step == "tip" && login && !login->findChild<QLabel*>("tip")->text().isEmpty()) {
      report("TIP " + login->findChild<QLabel*>("tip")->text());
    } else if (step.startsWith("shot:")) {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<helin::client::App*>(top)) top->grab().save(step.mid(5));
      report("SHOT");
    } else if (step == "term") {
      std::raise(SIGTERM);
    } else {
      return;  // wait for the step's condition
    }
    steps_.pop_front();
  }

  QStringList steps_, passwords_;
};

void start_robot() {
  if (!qEnvironmentVariableIsSet("HELIN_TEST_ROBOT")) return;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  new Robot();  // lives as long as the process
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_robot)
