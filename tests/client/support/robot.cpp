// The robot of the start-up tests. In a child run of the test program
// (HELIN_TEST_ROBOT set) it plays the user: it answers every message box
// ("是" where a box asks, "否" to the offer to change the initial password),
// types into the unlock window and the login page,
// opens pages, clicks buttons by name, and reports what it saw on stdout
// (and into HELIN_TEST_ROBOT_LOG when set), one line per event, for the
// parent test to read. A fresh instance started by the client itself after
// a theme change follows HELIN_TEST_ROBOT_AFTER_RESTART instead.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/pages/login_page.h"
#include "client/shell/main_page.h"
#include "client/update/update_dialogs.h"

namespace {

void report(const QString& line) {
  QString one = line;
  one.replace('\n', "\\n");
  // The log first: a restarted instance's stdout is the old one's, whose
  // reader has usually gone.
  if (const QString log = qEnvironmentVariable("HELIN_TEST_ROBOT_LOG"); !log.isEmpty())
    std::ofstream(log.toStdString(), std::ios::app) << one.toStdString() << "\n";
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
    // Read before the start-up clears it: set only for an instance that a
    // theme change started.
    const bool restarted = !qEnvironmentVariable("HELIN_WAIT_FOR_INSTANCE").isEmpty();
    steps_ = qEnvironmentVariable(restarted ? "HELIN_TEST_ROBOT_AFTER_RESTART" : "HELIN_TEST_ROBOT")
                 .split(',', Qt::SkipEmptyParts);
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
      // The offer to change the initial password comes on a timer of its own,
      // part of no scenario: declined, or its dialog would stay open and keep
      // the client from ending.
      const QString wanted = box->windowTitle() == "安全提示" ? "否" : "是";
      QAbstractButton* answer = box->buttons().value(0);
      for (QAbstractButton* b : box->buttons())
        if (b->text() == wanted) answer = b;
      answer->click();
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
    auto* main = visible<helin::client::MainPage>();
    if (step == "login-page" && login) {
      report("PAGE login");
    } else if (step == "main-page" && main) {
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
    } else if (step == "update-hooks" && main) {
      // The test's own publisher key, and a start step that notes the setup
      // it was given instead of running it.
      helin::client::UpdateHooks& hooks = main->updater().hooks;
      hooks.publisher_key = qEnvironmentVariable("HELIN_TEST_UPDATE_KEY").toStdString();
      hooks.start_setup = [](const QString& path, QString&) {
        std::ofstream(qEnvironmentVariable("HELIN_TEST_SETUP_LOG").toStdString(), std::ios::app)
            << path.toStdString() << "\n";
        return true;
      };
    } else if (step == "check-update" && main) {
      main->check_for_updates(false);
    } else if (step.startsWith("show:") && main) {
      main->show_kind(step.mid(5).toStdString());
    } else if (step.startsWith("click:") && visible<QPushButton>(step.mid(6).toUtf8().constData())) {
      press(visible<QPushButton>(step.mid(6).toUtf8().constData()));
    } else if (step.startsWith("theme:") && visible<QRadioButton>(("theme_" + step.mid(6)).toUtf8().constData())) {
      visible<QRadioButton>(("theme_" + step.mid(6)).toUtf8().constData())->click();
    } else if (step == "pid") {
      report(QString("PID %1").arg(QCoreApplication::applicationPid()));
    } else if (step == "report-theme") {
      report(QString("THEME %1 %2").arg(QString::fromStdString(helin::client::get_theme_id()),
                                        helin::client::css("accent")));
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
  // A child of the application, deleted with it: a child run that ends
  // leaves nothing behind (LeakSanitizer fails a run that does).
  (new Robot())->setParent(QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_robot)
