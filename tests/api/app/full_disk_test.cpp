// A full disk under the register: the server on a small file system of its
// own (a size-limited tmpfs in a private mount namespace, in a child
// process) keeps every acknowledged save and nothing of a refused one, says
// so in the clerk's words (507, JSON), keeps serving reads, refuses a backup
// with nothing left behind, and saves again once space is freed.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/app/server.h"
#include "api/security/tokens.h"
#include "api/store/sqlite_store.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin::test {
namespace {

namespace fs = std::filesystem;

// The child's exit code when it could not have a file system of its own.
constexpr int kCannotMount = 77;

bool write_proc_map(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Gives the calling (single-threaded) process a mount namespace of its own,
// as root or, where unprivileged user namespaces are allowed, as the root
// of a user namespace; then mounts a tmpfs of `size` on `dir`. An empty
// answer means done, else what stood in the way.
std::string mount_small_file_system(const std::string& dir, const std::string& size) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    write_proc_map("/proc/self/setgroups", "deny");
    if (!write_proc_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user namespace's ids";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  const std::string options = "size=" + size + ",mode=0700";
  if (::mount("helin-small", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  return {};
}

// Writes `path` until the file system refuses for want of space; false when
// it refused for another reason.
bool fill_until_no_space(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::string chunk(64 * 1024, 'x');
  for (;;) {
    ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n > 0) continue;  // a part written: the next write finds the end
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
}

struct FullDiskReply {
  int status = 0;
  std::string type;
  Json body;
};

FullDiskReply full_disk_reply(const httplib::Result& r) {
  if (!r) return {-static_cast<int>(r.error()), "", nullptr};
  Json body = Json::parse(r->body, nullptr, /*allow_exceptions=*/false);
  return {r->status, r->get_header_value("Content-Type"), body.is_discarded() ? Json(r->body) : body};
}

Json reply_story(const FullDiskReply& s) { return {{"status", s.status}, {"type", s.type}, {"body", s.body}}; }

// The register's own check, on a connection of its own.
std::string integrity_of(const std::string& db) {
  auto conn = sqlite_connect(db);
  return as_text((*conn->cursor().execute("PRAGMA integrity_check").fetchone())["integrity_check"]);
}

// The child: a server on the small file system, its story as one JSON
// object written to `out`.
Json run_on_small_file_system(const std::string& dir) {
  Config config = fresh_config(StoreKind::sqlite, TempDir());
  config.sqlite_path = dir + "/helin.db";
  config.upload_dir = dir + "/uploads";
  config.backup_dir = dir + "/backups";
  fs::create_directories(config.backup_dir);
  create_schema(config);
  auto server = build_server(config);
  const int port = server->app.bind_any_port("127.0.0.1");
  std::thread serving([&] { server->app.run(); });
  server->app.wait_until_ready();
  httplib::Client client("127.0.0.1", port);
  give_deadline(client);
  const httplib::Headers admin = {
      {"Authorization", "Bearer " + create_token(server->services, {{"id", 1}, {"username", "admin"}, {"role", "admin"}})}};
  const std::string remark(500, 'r');
  auto save = [&](int n) {
    Json body = {{"household_no", "F-" + std::to_string(n)}, {"head_name", "户主" + std::to_string(n)}, {"remark", remark}};
    return full_disk_reply(client.Post("/api/households", admin, body.dump(), "application/json"));
  };
  auto backup = [&] {
    return full_disk_reply(client.Post("/api/backups", admin, Json{{"password", "Backup#2024"}}.dump(), "application/json"));
  };

  Json story = Json::object();
  story["first_save"] = reply_story(save(0));
  const std::string filler = dir + "/filler";
  story["filled"] = fill_until_no_space(filler);
  // Saves go on while the write-ahead log has room; the first refused one ends the run.
  Json acknowledged = Json::array({0});
  FullDiskReply refused;
  for (int n = 1; n <= 2000; ++n) {
    FullDiskReply s = save(n);
    if (s.status != 200) {
      refused = s;
      story["refused_number"] = "F-" + std::to_string(n);
      break;
    }
    acknowledged.push_back(n);
  }
  story["refused"] = reply_story(refused);
  story["acknowledged"] = acknowledged;
  story["read_while_full"] = reply_story(full_disk_reply(client.Get("/api/households?page_size=5", admin)));
  story["backup_while_full"] = reply_story(backup());
  Json left = Json::array();
  for (const auto& e : fs::directory_iterator(config.backup_dir)) left.push_back(e.path().filename().string());
  story["backup_files_while_full"] = left;

  ::unlink(filler.c_str());
  story["save_after"] = reply_story(save(9999));
  story["backup_after"] = reply_story(backup());
  server->app.stop();
  serving.join();
  server.reset();

  story["integrity"] = integrity_of(*config.sqlite_path);
  auto conn = sqlite_connect(*config.sqlite_path);
  Json numbers = Json::array();
  for (const Json& row : conn->cursor().execute("SELECT household_no FROM households ORDER BY id").fetchall())
    numbers.push_back(row["household_no"]);
  story["stored"] = numbers;
  return story;
}

TEST(FullDisk, TheRegisterOnAFullFileSystemKeepsWhatItAcknowledgedAndSaysWhy) {
  TempDir outer;
  const std::string dir = outer.file("small");
  fs::create_directories(dir);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    int code = 0;
    std::string out;
    std::string refused = mount_small_file_system(dir, "8m");
    if (!refused.empty()) {
      code = kCannotMount;
      out = refused;
    } else {
      try {
        out = run_on_small_file_system(dir).dump();
      } catch (const std::exception& e) {
        code = 1;
        out = std::string("the child failed: ") + e.what();
      }
    }
    for (size_t at = 0; at < out.size();) {
      ssize_t n = ::write(pipe_fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died: " << text;
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no file system of its own here: " << text;
  ASSERT_EQ(WEXITSTATUS(status), 0) << text;
  const Json story = Json::parse(text);
  SCOPED_TRACE(story.dump(1));

  EXPECT_EQ(story["first_save"]["status"], 200);
  ASSERT_EQ(story["filled"], true);
  // The clerk learns that nothing was saved, in words the client shows.
  EXPECT_EQ(story["refused"]["status"], 507);
  EXPECT_EQ(story["refused"]["type"], "application/json");
  EXPECT_EQ(story["refused"]["body"], Json({{"detail", "磁盘空间不足，数据未保存"}}));
  EXPECT_EQ(story["read_while_full"]["status"], 200);
  EXPECT_EQ(story["backup_while_full"]["status"], 507);
  EXPECT_EQ(story["backup_while_full"]["body"], Json({{"detail", "磁盘空间不足，备份未完成"}}));
  EXPECT_EQ(story["backup_files_while_full"], Json::array());  // no part of a backup stays behind
  // Space freed: the register saves and backs up again.
  EXPECT_EQ(story["save_after"]["status"], 200);
  EXPECT_EQ(story["backup_after"]["status"], 200);
  // Whole, with every acknowledged save and nothing of the refused one.
  EXPECT_EQ(story["integrity"], "ok");
  std::set<std::string> stored;
  for (const Json& n : story["stored"]) stored.insert(as_text(n));
  for (const Json& n : story["acknowledged"]) EXPECT_EQ(stored.count("F-" + as_text(n)), 1u) << as_text(n);
  EXPECT_EQ(stored.count(as_text(story["refused_number"])), 0u);
  EXPECT_EQ(stored.count("F-9999"), 1u);
}

}  // namespace
}  // namespace helin::test
