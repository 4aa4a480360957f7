// Main of the client tests: one QApplication for every test (offscreen
// unless a display is asked for), and the user folders pointed at a
// temporary place before anything can read them.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

#include "client/app/startup.h"
#include "tests/client/support/client_env.h"

int main(int argc, char** argv) {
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
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
