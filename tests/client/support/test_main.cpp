// Main of the client tests: one QApplication for every test (offscreen
// unless a display is asked for), and the user folders pointed at a
// temporary place before anything can read them.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/start/startup.h"
#include "client/yibao/host.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/stub_host.h"

namespace {

// A message box that no test answers would block its test until the CI
// time-out. One left open for kUnansweredBoxMs is closed and fails the test
// that showed it, with its title and text.
constexpr int kUnansweredBoxMs = 10000;

void watch_for_unanswered_boxes(QTimer& timer) {
  static QPointer<QMessageBox> watched;
  static QElapsedTimer open_for;
  QObject::connect(&timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      watched = nullptr;
      return;
    }
    if (box != watched) {
      watched = box;
      open_for.start();
      return;
    }
    if (open_for.elapsed() < kUnansweredBoxMs) return;
    ADD_FAILURE() << "a message box nobody answered: " << box->windowTitle().toStdString() << "|"
                  << box->text().toStdString();
    watched = nullptr;
    box->done(0);
  });
  timer.start(500);
}

}  // namespace

int main(int argc, char** argv) {
  // Started as the browser host by a test of the host's control client: the
  // recording stub answers in its place (support/stub_host.h).
  if (helin::client::yibao::is_host_start(std::vector<std::string>(argv, argv + argc)))
    return helin::test::run_stub_host(argc, argv);
  // A child run of the start-up tests: the real client entry, driven by the
  // robot (support/robot.cpp), in the folders the parent set. A child that
  // restarts itself (a theme change) starts this program with no arguments.
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    argv[1] = argv[0];
    return helin::client::client_main(argc - 1, argv + 1);
  }
  if (argc == 1 && qEnvironmentVariable("HELIN_TEST_CHILD") == "1") return helin::client::client_main(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Once for the whole process and the clients and hosts it starts: the
  // engine reads its settings when its first page is made, whichever case
  // that is.
  helin::test::prepare_web_engine();
  helin::test::UserFolders folders;
  std::vector<char*> args(argv, argv + argc);
  helin::test::use_office_screen(args);
  int app_argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  QApplication app(app_argc, args.data());
  ::testing::InitGoogleTest(&argc, argv);
  QTimer box_watch;
  watch_for_unanswered_boxes(box_watch);
  return RUN_ALL_TESTS();
}
