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

// The offscreen platform's own screen is 800 x 600, smaller than the main
// window's default 1280 x 780: the dialogs and cards would all be measured
// squeezed by a screen no office has. The tests get one of 1920 x 1080 at
// 96 dpi instead (the platform's configuration file, in the private
// temporary folder), named by a -platform argument added to `args`: the
// environment stays as it is for the programs the tests start.
void use_office_screen(std::vector<char*>& args) {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen") return;
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "helin-offscreen-screen.json";
  std::ofstream(config) << R"({"screens": [{"name": "office", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                        << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  static std::string platform_switch = "-platform";
  static std::string platform = "offscreen:configfile=" + config.string();
  args.insert(args.begin() + 1, {platform_switch.data(), platform.data()});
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
  helin::test::UserFolders folders;
  std::vector<char*> args(argv, argv + argc);
  use_office_screen(args);
  int app_argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  QApplication app(app_argc, args.data());
  ::testing::InitGoogleTest(&argc, argv);
  QTimer box_watch;
  watch_for_unanswered_boxes(box_watch);
  return RUN_ALL_TESTS();
}
