// The platform layer in its Linux form: the user-key data protection,
// private temporary files, crash-safe replacement and the single-instance lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <fstream>

#include "common/platform/data_protection.h"
#include "common/platform/folders.h"
#include "common/platform/firewall.h"
#include "common/platform/instance_lock.h"
#include "common/platform/lan_addresses.h"
#include "common/platform/private_files.h"
#include "common/platform/temp_files.h"
#include "tests/support/data_folder_env.h"

namespace helin {
namespace {

mode_t permission_bits(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class Platform : public test::DataFolderTest {};

TEST_F(Platform, UserKeyProtectorKeepsItsKeyApartFromTheData) {
  platform::set_data_protector(nullptr);  // the real one, under XDG_CONFIG_HOME
  auto blob_path = data() / "secret.remember";
  std::filesystem::create_directories(data());
  platform::save_protected(blob_path, "村委会密码123", "helin-db");
  auto key = platform::user_key_file();
  EXPECT_EQ(key, home_.path() / "config" / "禾邻系统" / "user.key");
  EXPECT_EQ(permission_bits(key), 0600u);
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(permission_bits(blob_path), 0600u);
  std::string blob = *platform::read_file(blob_path);
  EXPECT_EQ(blob.find("村委会密码123"), std::string::npos);
  EXPECT_EQ(platform::load_protected(blob_path, "helin-db"), "村委会密码123");
  // Bound to its description: a database password never opens as a backup one.
  EXPECT_FALSE(platform::load_protected(blob_path, "helin-backup"));
  // Two blobs of the same secret differ (fresh nonce).
  EXPECT_NE(platform::data_protector()->protect("x", "d"), platform::data_protector()->protect("x", "d"));

  // A copy of the data folder on another account (another key) opens nothing.
  auto other = platform::make_user_key_protector(home_.path() / "other.key");
  other->protect("warm-up", "d");
  EXPECT_FALSE(other->unprotect(blob, "helin-db"));
  // A key others can read is not used.
  ::chmod(key.c_str(), 0644);
  EXPECT_FALSE(platform::load_protected(blob_path, "helin-db"));
  ::chmod(key.c_str(), 0600);
  std::string damaged = blob;
  damaged.back() ^= 1;
  EXPECT_FALSE(platform::data_protector()->unprotect(damaged, "helin-db"));
  std::filesystem::remove(key);
  EXPECT_FALSE(platform::load_protected(blob_path, "helin-db"));
}

TEST_F(Platform, PrivateTempFilesHaveUnpredictableNames) {
  auto dir = platform::private_temp_dir();
  EXPECT_EQ(dir.parent_path(), home_.path() / "tmp");
  EXPECT_EQ(permission_bits(dir), 0700u);
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto f = platform::make_private_temp_file(".html", "<p>打印</p>");
    EXPECT_EQ(f.parent_path(), dir);
    EXPECT_EQ(f.extension(), ".html");
    EXPECT_EQ(permission_bits(f), 0600u);
    EXPECT_EQ(platform::read_file(f), "<p>打印</p>");
    names.insert(f.filename().string());
  }
  EXPECT_EQ(names.size(), 20u);
  // A folder others may enter is refused rather than used.
  ::chmod(dir.c_str(), 0755);
  EXPECT_THROW(platform::private_temp_dir(), std::runtime_error);
  ::chmod(dir.c_str(), 0700);
}

TEST_F(Platform, ReplaceFileIsWholeOrNothing) {
  auto target = home_.path() / "state.json";
  platform::replace_file(target, "one");
  platform::replace_file(target, "two");
  EXPECT_EQ(platform::read_file(target), "two");
  EXPECT_EQ(permission_bits(target), 0600u);
  std::filesystem::create_directories(home_.path() / "busy" / "x");
  EXPECT_THROW(platform::replace_file(home_.path() / "busy", "three"), std::runtime_error);
  EXPECT_THROW(platform::replace_file(home_.path() / "missing-folder" / "f", "x"), std::runtime_error);
  for (auto& e : std::filesystem::directory_iterator(home_.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();
}

// A new file never takes the place of one already there, not even one
// that another writer puts under the name at the same moment.
TEST_F(Platform, WriteNewFileNeverReplaces) {
  auto target = home_.path() / "backup.ebak";
  EXPECT_TRUE(platform::write_new_file(target, "first"));
  EXPECT_EQ(permission_bits(target), 0600u);
  EXPECT_FALSE(platform::write_new_file(target, "second"));
  EXPECT_EQ(platform::read_file(target), "first");
  std::filesystem::create_directories(home_.path() / "busy");
  EXPECT_FALSE(platform::write_new_file(home_.path() / "busy", "x"));  // a folder holds the name
  EXPECT_THROW(platform::write_new_file(home_.path() / "missing-folder" / "f", "x"), std::runtime_error);
  // Eight writers racing for one name: exactly one of them gets it, whole.
  auto raced = home_.path() / "raced";
  std::vector<std::thread> writers;
  std::atomic<int> won{0};
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      if (platform::write_new_file(raced, std::string(100000, static_cast<char>('a' + i)))) ++won;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(won.load(), 1);
  const std::string kept = platform::read_file(raced).value_or("");
  EXPECT_EQ(kept, std::string(100000, kept.empty() ? 'a' : kept[0]));
  for (auto& e : std::filesystem::directory_iterator(home_.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();
}

TEST_F(Platform, DataFolderAndPrivateTreesAreOwnerOnly) {
  ::umask(022);
  auto dir = platform::data_dir();
  EXPECT_EQ(dir, data());
  EXPECT_EQ(permission_bits(dir), 0700u);
  EXPECT_EQ(permission_bits(dir.parent_path()), 0700u);

  auto tree = home_.path() / "tree";
  std::filesystem::create_directories(tree / "sub");
  std::ofstream(tree / "sub" / "a.xlsx") << "x";
  std::ofstream(home_.path() / "outside.txt") << "x";
  ::chmod((home_.path() / "outside.txt").c_str(), 0644);
  std::filesystem::create_symlink(home_.path() / "outside.txt", tree / "link");
  platform::make_private_tree(tree);
  EXPECT_EQ(permission_bits(tree), 0700u);
  EXPECT_EQ(permission_bits(tree / "sub"), 0700u);
  EXPECT_EQ(permission_bits(tree / "sub" / "a.xlsx"), 0600u);
  EXPECT_EQ(permission_bits(home_.path() / "outside.txt"), 0644u);  // a link is not followed

  platform::keep_new_files_private();
  std::ofstream(tree / "new.log") << "x";
  EXPECT_EQ(permission_bits(tree / "new.log"), 0600u);
  ::umask(022);
}

TEST_F(Platform, OneInstanceHoldsTheLock) {
  auto file = home_.path() / "helin.lock";
  auto first = platform::InstanceLock::try_acquire(file);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::InstanceLock::try_acquire(file));
  first.reset();
  EXPECT_TRUE(platform::InstanceLock::try_acquire(file));
}

// What a restarted client waits on: the previous instance runs until it has
// ended and been reaped; no process is named by 0 or a negative id.
TEST(PlatformProcess, ProcessRunningUntilItEnds) {
  EXPECT_TRUE(platform::process_running(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(platform::process_running(child));
  for (std::int64_t none : {0, -1}) EXPECT_FALSE(platform::process_running(none)) << none;
}

TEST(PlatformNetwork, LanCandidates) {
  for (const char* ip : {"192.168.1.20", "10.0.0.5", "172.16.3.4"}) EXPECT_TRUE(platform::is_lan_candidate(ip)) << ip;
  for (const char* ip : {"127.0.0.1", "127.1.2.3", "169.254.10.1", ""}) EXPECT_FALSE(platform::is_lan_candidate(ip)) << ip;
  for (const auto& ip : platform::lan_ipv4_addresses()) EXPECT_TRUE(platform::is_lan_candidate(ip)) << ip;
  EXPECT_EQ(platform::open_firewall_port(18765), "");
}

// The address given to phones first is the one the default route leaves
// from, whatever place its interface has in the system's list.
TEST(PlatformNetwork, TheDefaultRouteAddressLeads) {
  using List = std::vector<std::string>;
  const List bridge_first = {"127.0.0.1", "172.17.0.1", "10.8.0.6", "192.168.1.20"};
  const struct {
    const char* what;
    List interfaces;
    std::optional<std::string> outward;
    List expected;
  } cases[] = {
      {"office network behind a container bridge and a VPN", bridge_first, "192.168.1.20",
       {"192.168.1.20", "172.17.0.1", "10.8.0.6"}},
      {"already first", {"192.168.1.20", "172.17.0.1"}, "192.168.1.20", {"192.168.1.20", "172.17.0.1"}},
      {"no default route: the system's order", bridge_first, std::nullopt, {"172.17.0.1", "10.8.0.6", "192.168.1.20"}},
      {"a loopback answer is left out", {"192.168.1.20"}, "127.0.0.1", {"192.168.1.20"}},
      {"a link-local answer is left out", {"169.254.3.4", "192.168.1.20"}, "169.254.3.4", {"192.168.1.20"}},
      {"an outward address no listed interface has", {"192.168.1.20"}, "10.0.0.9", {"10.0.0.9", "192.168.1.20"}},
      {"repeats once", {"192.168.1.20", "192.168.1.20", "10.0.0.5"}, "10.0.0.5", {"10.0.0.5", "192.168.1.20"}},
      {"nothing at all", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::order_lan_addresses(c.interfaces, c.outward), c.expected) << c.what;
  // On this machine: when there is a default route, its address leads the list.
  if (const auto outward = platform::default_route_ipv4(); outward && platform::is_lan_candidate(*outward)) {
    EXPECT_EQ(platform::lan_ipv4_addresses().front(), *outward);
  }
}

}  // namespace
}  // namespace helin
