/*
 * Exercises the connection preferences and the remembered login password through real files in
 * per-test user folders. Tests write raw JSON or call the save functions, then read back through
 * the load functions, so tolerance on reading and normalising on writing are both covered. The two
 * stores meet in one place: the remember flag in the preferences decides whether a new password
 * replaces the stored one.
 */
#include "client/app/conn_prefs.h"

#include <fstream>

#include <gtest/gtest.h>

#include "client/net/json_util.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

class ConnPrefsFile : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the whole text is on disk before
  // the next read.
  void write(const std::string& text) { std::ofstream(prefs_path(), std::ios::binary) << text; }
  test::UserFolders folders_;
};

TEST_F(ConnPrefsFile, MissingOrBrokenFilesGiveTheDefaults) {
  for (const char* content : {"", "{oops", "[\"remote\"]", "42"}) {
    // The empty entry writes nothing, so the first pass covers a missing file; the last two
    // entries are valid JSON but not objects.
    if (*content) write(content);
    const ConnPrefs p = load_prefs();
    EXPECT_EQ(p.mode, "local") << content;
    EXPECT_EQ(p.remote_url, "");
    EXPECT_EQ(p.username, "admin");
    EXPECT_FALSE(p.remember_password);
  }
}

TEST_F(ConnPrefsFile, StoredValuesAreNormalisedOnRead) {
  write(R"({"mode":" REMOTE ","remote_url":"  http://10.0.0.5:18765 ","username":"   ","remember_password":"yes"})");
  ConnPrefs p = load_prefs();
  EXPECT_EQ(p.mode, "remote");
  EXPECT_EQ(p.remote_url, "http://10.0.0.5:18765");
  EXPECT_EQ(p.username, "admin");
  EXPECT_TRUE(p.remember_password);
  // An unknown mode falls back to local, and the number 7 is read as the text "7".
  write(R"({"mode":"cloud","remember_password":0,"username":7})");
  p = load_prefs();
  EXPECT_EQ(p.mode, "local");
  EXPECT_EQ(p.username, "7");
  EXPECT_FALSE(p.remember_password);
}

TEST_F(ConnPrefsFile, WrittenInTheFixedKeyOrderAndReadBack) {
  // The junk key must vanish on saving, while the flag, not passed to save_prefs, must survive
  // from here.
  write(R"({"remember_password":true,"username":"李四","junk":1})");
  save_prefs("Remote", " http://192.168.0.9:18765 ", " 王五 ");
  EXPECT_EQ(*platform::read_file(prefs_path()),
            "{\n  \"mode\": \"remote\",\n  \"remote_url\": \"http://192.168.0.9:18765\",\n"
            "  \"username\": \"王五\",\n  \"remember_password\": true\n}");
  save_prefs("local");  // name and flag not given: kept
  const ConnPrefs p = load_prefs();
  EXPECT_EQ(p.mode, "local");
  EXPECT_EQ(p.remote_url, "");
  EXPECT_EQ(p.username, "王五");
  EXPECT_TRUE(p.remember_password);
  // An empty name differs from an omitted one: it replaces the stored name, and reading then gives
  // "admin".
  save_prefs("local", "", std::string(""), false);
  EXPECT_EQ(load_prefs().username, "admin");
}

TEST_F(ConnPrefsFile, RememberedPasswordIsSealedReadAndCleared) {
  EXPECT_EQ(try_load_remembered_login_password(), std::nullopt);
  save_remembered_login_password(" pass word ");
  EXPECT_EQ(try_load_remembered_login_password(), " pass word ");
  EXPECT_EQ(platform::read_file(login_pass_path())->find("pass word"), std::string::npos);  // never in the clear

  // Remembering off, or a blank new password: the file stays as it was.
  save_prefs("local", "", std::nullopt, false);
  update_remembered_login_if_enabled("new-secret");
  EXPECT_EQ(try_load_remembered_login_password(), " pass word ");
  save_prefs("local", "", std::nullopt, true);
  update_remembered_login_if_enabled("   ");
  EXPECT_EQ(try_load_remembered_login_password(), " pass word ");
  // Updating trims the password, whereas the direct save above kept its outer spaces.
  update_remembered_login_if_enabled("  new-secret ");
  EXPECT_EQ(try_load_remembered_login_password(), "new-secret");

  // A damaged file reads as none.
  std::ofstream(login_pass_path(), std::ios::binary) << "garbage";
  EXPECT_EQ(try_load_remembered_login_password(), std::nullopt);
  clear_remembered_login_password();
  EXPECT_FALSE(std::filesystem::exists(login_pass_path()));
  clear_remembered_login_password();  // nothing there: no error
}

}  // namespace
}  // namespace helin::client
