// Which kind of client this is: the Windows 7 switch and marker file.
#include "client/app/platform_util.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "common/platform/temp_files.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

TEST(PlatformUtil, Win7SwitchReadsTheVariableThenTheMarkerFile) {
  const QByteArray saved = qgetenv("HELIN_WIN7");
  const bool had = qEnvironmentVariableIsSet("HELIN_WIN7");
  test::TempDir program;
  // Case and surrounding spaces do not matter: " Win7 " and "YES" both switch it on.
  for (const char* on : {"1", "true", " Win7 ", "YES", "win7"}) {
    qputenv("HELIN_WIN7", on);
    EXPECT_TRUE(is_win7_build(program.path())) << on;
  }
  for (const char* off : {"2", "", "no", "windows7"}) {
    qputenv("HELIN_WIN7", off);
    EXPECT_FALSE(is_win7_build(program.path())) << off;
  }
  // The variable has to be gone before the marker checks, so that only the files can decide the
  // result.
  qunsetenv("HELIN_WIN7");
  EXPECT_FALSE(is_win7_build(program.path()));
  std::filesystem::create_directories(program.path() / "_internal");
  platform::replace_file(program.path() / "_internal" / "win7.mode", "");
  EXPECT_TRUE(is_win7_build(program.path()));
  // Removing the first marker leaves the one beside the program as the only possible cause of the
  // next true.
  std::filesystem::remove(program.path() / "_internal" / "win7.mode");
  platform::replace_file(program.path() / "win7.mode", "");
  EXPECT_TRUE(is_win7_build(program.path()));
  EXPECT_FALSE(is_windows7_or_older());
  // The environment belongs to the whole process, so a value set beforehand is put back; otherwise
  // the variable stays unset as above.
  if (had) qputenv("HELIN_WIN7", saved);
}

}  // namespace
}  // namespace helin::client
