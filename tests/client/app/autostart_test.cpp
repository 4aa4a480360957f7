// Start at sign-in: the XDG autostart entry in the test's own config folder,
// checked by desktop-file-validate and read back by the Desktop Entry rules.
#include "client/app/autostart.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/client_env.h"

namespace helin::client::autostart {
namespace {

// What a launcher makes of an Exec value holding one quoted argument: the
// string escapes first, then the quoting, then the doubled "%".
std::string exec_argument(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      unescaped += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      unescaped += value[i];
    }
  }
  // The quotes must enclose the whole value, as the loop below skips the first and last character.
  // A fatal check is not possible in a function that returns a string.
  EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << unescaped;
  std::string arg;
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    // Takes the next character literally. A backslash in a path therefore needs four in the entry:
    // the first pass leaves two, this one leaves one.
    if (c == '\\') c = unescaped[++i];
    else if (c == '%') ++i;  // "%%"
    arg += c;
  }
  return arg;
}

// The newline in front ties the match to the start of a line, so a key on the very first line is
// not found. A missing key gives "", like an empty one. When no newline follows the value, substr
// simply takes the rest.
std::string key_of(const std::string& entry, const std::string& key) {
  const auto at = entry.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return entry.substr(start, entry.find('\n', start) - start);
}

// desktop-file-validate's verdict on `text` saved as a .desktop file: "" when accepted.
std::string validate(const std::string& text) {
  const QString tool = QStandardPaths::findExecutable("desktop-file-validate");
  // A missing tool gives a text and not "", so the tests fail with the reason instead of passing
  // unchecked.
  if (tool.isEmpty()) return "desktop-file-validate is not installed";
  const auto file = platform::make_private_temp_file(".desktop", text);
  QProcess p;
  p.start(tool, {QString::fromStdString(file.string())});
  p.waitForFinished(test::deadline_ms());
  std::filesystem::remove(file);
  const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
  // The word "error" in the output counts as a refusal even with exit code 0; other remarks are
  // let through.
  return p.exitCode() == 0 && !out.contains("error") ? "" : out.toStdString();
}

class Autostart : public ::testing::Test {
 protected:
  // Cleared beforehand as well, since an entry left by an aborted run would show as enabled.
  // remove_all accepts a missing folder and also removes a plain file of that name.
  void SetUp() override { std::filesystem::remove_all(platform::autostart_dir()); }
  void TearDown() override { std::filesystem::remove_all(platform::autostart_dir()); }
};

TEST_F(Autostart, OnWritesOneValidEntryForThisProgramAndOffRemovesIt) {
  EXPECT_FALSE(is_enabled());
  const Outcome on = set_enabled(true);
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.message, "已设为开机自动启动禾邻系统");
  EXPECT_TRUE(is_enabled());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(platform::autostart_dir()))
    names.push_back(e.path().filename().string());
  // Comparing the whole list also proves that no temporary file stays beside the entry.
  EXPECT_EQ(names, std::vector<std::string>{"禾邻系统.desktop"});

  const std::string entry = platform::read_file(entry_path()).value_or("");
  EXPECT_EQ(validate(entry), "");
  const Program program = exe_and_workdir();
  EXPECT_EQ(exec_argument(key_of(entry, "Exec")), program.exe.string());
  // On Linux /proc/self/exe leads to the running program; equivalent() compares the files
  // themselves and not the spelling of their paths.
  EXPECT_TRUE(std::filesystem::equivalent(program.exe, "/proc/self/exe"));
  EXPECT_EQ(key_of(entry, "Path"), program.workdir.string());
  EXPECT_EQ(key_of(entry, "Type"), "Application");
  EXPECT_EQ(key_of(entry, "Name"), "禾邻系统");
  EXPECT_EQ(key_of(entry, "Comment"), "禾邻系统（开机启动本机服务）");

  const Outcome off = set_enabled(false);
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.message, "已取消开机自动启动");
  EXPECT_FALSE(is_enabled());
  // Only the entry goes. The folder must remain, as is_empty throws for a path that does not
  // exist.
  EXPECT_TRUE(std::filesystem::is_empty(platform::autostart_dir()));
  EXPECT_TRUE(disable().ok);  // nothing to delete is no failure
}

TEST_F(Autostart, ProgramPathsWithBlanksQuotesDollarsAndPercentsSurvive) {
  // The C++ escapes are resolved first, so the last path holds one real backslash and one real
  // tab.
  const std::string paths[] = {
      "/opt/禾邻 系统/bin/helin",
      "/home/a \"b\"/it's/helin",
      "/srv/$HOME/`id`/helin",
      "/srv/100% sure/%f %u/helin",
      "/srv/back\\slash/tab\there/helin",
  };
  for (const std::string& exe : paths) {
    const std::filesystem::path p(exe);
    // Only the text is built here, so none of these programs has to exist.
    const std::string entry = desktop_entry({p, p.parent_path()});
    EXPECT_EQ(validate(entry), "") << entry;
    EXPECT_EQ(exec_argument(key_of(entry, "Exec")), exe) << entry;
  }
}

TEST_F(Autostart, AnExistingEntryShowsOn) {
  std::filesystem::create_directories(platform::autostart_dir());
  platform::replace_file(entry_path(), "[Desktop Entry]\nType=Application\nName=禾邻系统\nExec=/old/helin\n");
  // The entry starts another program, /old/helin, and still counts as on: its presence matters
  // here, not its Exec line.
  EXPECT_TRUE(is_enabled());
}

TEST_F(Autostart, AnUnwritableFolderFailsAndStaysOff) {
  // A file where the folder should be: no entry can be made there, whoever runs the test.
  platform::replace_file(platform::autostart_dir(), "not a folder");
  const Outcome on = enable();
  // The failure comes back as a result with a message for the user, not as an exception.
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.message, "写入启动项失败，请检查权限");
  EXPECT_FALSE(is_enabled());
  std::filesystem::remove(platform::autostart_dir());
}

}  // namespace
}  // namespace helin::client::autostart
