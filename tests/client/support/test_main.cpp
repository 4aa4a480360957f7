// Main of the client tests: one QApplication for every test (offscreen
// unless a display is asked for), and the user folders pointed at a
// temporary place before anything can read them.
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/client/support/client_env.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  helin::test::UserFolders folders;
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
