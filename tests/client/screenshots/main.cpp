// The screenshot program: takes every picture of docs/ from the real client
// into the folder HELIN_SCREENSHOT_DIR names (scripts/screenshots.sh sets
// docs/, CI a temporary folder), on the offscreen platform unless another
// is asked for, with the client tests' office screen of 1920 x 1080. Each case fails when its page or dialog cannot be shown.
// GoogleTest's flags pick cases (--gtest_filter).
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/client/support/client_env.h"
#include "tests/client/support/imitation_portal.h"

namespace {

// The offscreen platform says, for every window of a fixed size, that it
// cannot hand the size on; a run would print it hundreds of times.
QtMessageHandler shots_default_handler = nullptr;
void shots_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text == "This plugin does not support propagateSizeHints()") return;
  shots_default_handler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  const QString folder = qEnvironmentVariable("HELIN_SCREENSHOT_DIR");
  if (folder.isEmpty() || !QDir(folder).exists()) {
    std::fprintf(stderr, "helin_screenshots: set HELIN_SCREENSHOT_DIR to an existing folder\n");
    return 2;
  }
  // Absolute: the private folders below move the working files elsewhere.
  qputenv("HELIN_SCREENSHOT_DIR", QDir(folder).absolutePath().toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The print windows' Qt WebEngine runs as whoever runs this, often without a GPU.
  helin::test::prepare_web_engine();
  // The file dialogs as the client draws them, the same on every platform.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  shots_default_handler = qInstallMessageHandler(shots_message);
  helin::test::UserFolders folders;
  // The pictures of an office screen, as the client tests measure on.
  std::vector<char*> args(argv, argv + argc);
  helin::test::use_office_screen(args);
  int app_argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  QApplication app(app_argc, args.data());
  // Qt's own words (the file dialogs' buttons) in Chinese, as the client has them.
  QTranslator qt_words;
  if (qt_words.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) app.installTranslator(&qt_words);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
