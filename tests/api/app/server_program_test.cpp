// helin-server as the program an office runs, on both stores: the address it
// listens on, what it warns of at start and its schema upkeep's lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "api/store/sqlite_store.h"
#include "common/platform/folders.h"
#include "tests/support/register_files.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace helin {
namespace {

constexpr const char* kShippedWarning = "MySQL 密码仍是随程序发布的默认值";

// One run of helin-server with `args`: started with `settings` over an
// environment without any HELIN_ variable of the test's own, its standard
// output and error in a file, ended with SIGTERM.
class ServerRun {
 public:
  ServerRun(const std::map<std::string, std::string>& settings, const std::string& err_file,
            std::vector<std::string> args = {})
      : err_file_(err_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "HELIN_", 6) != 0) env.emplace_back(*e);
    for (const auto& [k, v] : settings) env.push_back(k + "=" + v);
    const std::string program = (platform::program_dir() / "helin-server").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      FILE* err = std::fopen(err_file.c_str(), "w");
      if (err) {
        ::dup2(::fileno(err), STDOUT_FILENO);
        ::dup2(::fileno(err), STDERR_FILENO);
      }
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ServerRun() {
    if (pid_ <= 0 || !running()) return;
    ::kill(pid_, SIGTERM);
    // Polled with one generous deadline: a server that ignores SIGTERM is killed.
    auto deadline = std::chrono::steady_clock::now() + test::deadline();
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // True while the program runs (false once it has ended on its own).
  bool running() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) != 0) exited_ = true;
    return !exited_;
  }
  // The exit code once the program has ended by itself (-1 for a signal).
  std::optional<int> exit_code() {
    if (running()) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string err_text() const {
    std::ifstream in(err_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string err_file_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Port 8088 for as long as it lives: the lock file that
// scripts/standalone-setup-check.sh (the ctest test standalone_setup) takes
// too. That check runs helin-server on every address, and beside it a run
// of ours on its own loopback address would be answered by the check's
// server, or could not listen at all.
class Port8088Turn {
 public:
  Port8088Turn() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/helin-server-8088.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Port8088Turn() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  Port8088Turn(const Port8088Turn&) = delete;
  Port8088Turn& operator=(const Port8088Turn&) = delete;

 private:
  int fd_ = -1;
};

class ServerProgram : public test::StoreTest {
 protected:
  Port8088Turn port_turn_;
  // A loopback address of its own for each run, so that runs of other test
  // programs on port 8088 of other loopback addresses do not meet it.
  static std::string own_loopback_address() {
    std::random_device rd;
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(rd)) + "." + std::to_string(part(rd)) + "." + std::to_string(part(rd));
  }
  std::map<std::string, std::string> store_settings() const {
    std::map<std::string, std::string> s = {{"HELIN_UPLOAD_DIR", dir_.file("uploads")},
                                            {"HELIN_BACKUP_DIR", dir_.file("backups")}};
    if (config_.standalone) {
      s["HELIN_DB_MODE"] = "sqlite";
      s["HELIN_SQLITE_PATH"] = *config_.sqlite_path;
    } else {
      s["HELIN_DB_MODE"] = "mysql";
      s["HELIN_DB_HOST"] = config_.mysql.host;
      s["HELIN_DB_PORT"] = std::to_string(config_.mysql.port);
      s["HELIN_DB_USER"] = config_.mysql.user;
      s["HELIN_DB_PASSWORD"] = config_.mysql.password;
      s["HELIN_DB_NAME"] = config_.mysql.database;
    }
    return s;
  }
  // The health reply of the run at `host`:8088, polled until it answers
  // (one generous deadline); nullopt when the program ended first. A run
  // that could not have the port (another program holds it on every
  // address) skips the test.
  std::optional<Json> health_of(ServerRun& run, const std::string& host) {
    auto deadline = std::chrono::steady_clock::now() + test::deadline();
    while (std::chrono::steady_clock::now() < deadline && run.running()) {
      httplib::Client client(host, 8088);
      test::give_deadline(client);
      if (auto r = client.Get("/api/health"); r && r->status == 200) return Json::parse(r->body);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  std::string err_file() const { return dir_.file("helin-server.err"); }
  // The run's exit code once it ends by itself; nullopt when it answers
  // health at `host` first (it serves) or the deadline passes.
  std::optional<int> ended_unless_serving(ServerRun& run, const std::string& host) {
    bool served = false;
    test::poll_until([&] {
      if (!run.running()) return true;
      httplib::Client client(host, 8088);
      client.set_connection_timeout(std::chrono::milliseconds(200));
      auto r = client.Get("/api/health");
      served = r && r->status == 200;
      return served;
    });
    return served ? std::nullopt : run.exit_code();
  }
};

TEST_P(ServerProgram, ListensOnTheBindHostAndWarnsOfTheShippedPassword) {
  test::create_schema(config_);
  const std::string host = own_loopback_address();
  std::map<std::string, std::string> settings = store_settings();
  settings["HELIN_BIND_HOST"] = " " + host + " ";
  {
    ServerRun run(settings, err_file());
    auto health = health_of(run, host);
    if (!health && run.err_text().find("cannot listen") != std::string::npos)
      GTEST_SKIP() << "port 8088 is taken on every address: " << run.err_text();
    ASSERT_TRUE(health) << run.err_text();
    EXPECT_EQ(*health, Json({{"ok", true}, {"app", "禾邻系统"}}));
    EXPECT_NE(run.err_text().find("serving on " + host + ":8088"), std::string::npos) << run.err_text();
    // The schema upkeep, told as it begins and ends, before it serves.
    const std::string err = run.err_text();
    EXPECT_NE(err.find("helin-server: schema upkeep started\n"), std::string::npos) << err;
    EXPECT_LT(err.find("helin-server: schema upkeep done in "), err.find("serving on ")) << err;
    // Only there: another address of this machine finds nobody listening.
    std::string other = own_loopback_address();
    while (other == host) other = own_loopback_address();
    httplib::Client elsewhere(other, 8088);
    test::give_deadline(elsewhere);  // refused at once: nobody listens there
    EXPECT_FALSE(elsewhere.Get("/api/health")) << other;
    EXPECT_EQ(run.err_text().find(kShippedWarning), std::string::npos) << run.err_text();
  }
  if (GetParam() == StoreKind::sqlite) return;

  // Without a password of its own the server signs in to MySQL with the
  // shipped one: it says so at start, and the store is unavailable.
  settings.erase("HELIN_DB_PASSWORD");
  ServerRun shipped(settings, err_file());
  auto health = health_of(shipped, host);
  ASSERT_TRUE(health) << shipped.err_text();
  EXPECT_EQ(*health, Json({{"ok", false}, {"error", "数据库不可用"}}));
  EXPECT_NE(shipped.err_text().find(kShippedWarning), std::string::npos) << shipped.err_text();
  // An upkeep that could not reach the store does not keep the server from
  // serving: it says so, and tries again by itself.
  EXPECT_NE(shipped.err_text().find("helin-server: schema upkeep: 1 step failed in "), std::string::npos)
      << shipped.err_text();
  EXPECT_NE(shipped.err_text().find("; tried again in the background\n"), std::string::npos) << shipped.err_text();
}

// Files where the SQLite register should be that are none, with the words
// the program refuses them in (after the path).
struct NoRegisterCase {
  const char* what;
  void (*make)(const std::filesystem::path& path);
  const char* words;
};
const NoRegisterCase kNotSetUp[] = {
    {"nothing", nullptr, "：请先运行 helin-server --init-register 建立数据库"},
    {"an empty file", test::make_empty_file, " 是空的：请先运行 helin-server --init-register 建立数据库"},
    {"a database without tables", test::make_database_without_tables,
     " 是空的：请先运行 helin-server --init-register 建立数据库"},
};
const NoRegisterCase kNoRegister[] = {
    {"a damaged register", test::make_damaged_register, " 已损坏或不是 SQLite 数据库，未打开"},
    {"no database", test::make_junk_file, " 已损坏或不是 SQLite 数据库，未打开"},
    {"another program's database", test::make_database_without_users,
     " 不是禾邻系统的数据库（没有 users 表），未打开"},
};

// Started without --init-register beside the desktop client's sealed copy,
// the server serves its SQLite register only when the file is one: else it
// says why and ends before it listens, leaving the file as it was (and
// making none where none was), so a later desktop start never takes an
// empty file for the newer working copy.
TEST_P(ServerProgram, ServesNoFileThatIsNoRegisterAndMakesNone) {
  if (GetParam() == StoreKind::mysql) GTEST_SKIP() << "the SQLite register's file";
  namespace fs = std::filesystem;
  const fs::path db = *config_.sqlite_path;
  const fs::path sealed = db.string() + ".enc";
  std::vector<NoRegisterCase> cases(std::begin(kNotSetUp), std::end(kNotSetUp));
  cases.insert(cases.end(), std::begin(kNoRegister), std::end(kNoRegister));
  for (const NoRegisterCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    std::ofstream(sealed, std::ios::binary | std::ios::trunc) << "HELINDB1 the sealed register";
    if (c.make) c.make(db);
    const bool existed = fs::exists(db);
    const std::string before = test::file_bytes(db);
    const std::string host = own_loopback_address();
    std::map<std::string, std::string> settings = store_settings();
    settings["HELIN_BIND_HOST"] = host;
    ServerRun run(settings, err_file());
    const std::optional<int> code = ended_unless_serving(run, host);
    ASSERT_TRUE(code) << "it served: " << run.err_text();
    EXPECT_EQ(*code, 1);
    const std::string said = std::string(existed ? "helin-server: 数据库文件 " : "helin-server: 找不到数据库文件 ") +
                             db.string() + c.words;
    EXPECT_NE(run.err_text().find(said), std::string::npos) << run.err_text();
    EXPECT_EQ(fs::exists(db), existed);
    EXPECT_EQ(test::file_bytes(db), before);
    EXPECT_EQ(test::file_bytes(sealed), "HELINDB1 the sealed register");
  }
}

// --init-register sets up a file that stands for nothing (none, an empty
// file, a database without tables) and leaves any other as it was: a
// register it says it kept, one that is no register it refuses in the
// words the plain start would.
TEST_P(ServerProgram, InitRegisterSetsUpOnlyWhatStandsForNothing) {
  if (GetParam() == StoreKind::mysql) GTEST_SKIP() << "the SQLite register's file";
  namespace fs = std::filesystem;
  const fs::path db = *config_.sqlite_path;
  std::map<std::string, std::string> settings = store_settings();
  settings["HELIN_ADMIN_INITIAL_PASSWORD"] = "Init#Register2024";
  auto init_register = [&]() -> std::pair<std::optional<int>, std::string> {
    ServerRun run(settings, err_file(), {"--init-register"});
    test::poll_until([&] { return !run.running(); });
    return {run.exit_code(), run.err_text()};
  };
  for (const NoRegisterCase& c : kNotSetUp) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    if (c.make) c.make(db);
    auto [code, said] = init_register();
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("已建好 SQLite 数据库并添加管理员 admin：" + db.string()), std::string::npos) << said;
    EXPECT_EQ(inspect_sqlite_file(db.string(), true), SqliteFile::register_db);
    auto [again, kept] = init_register();
    EXPECT_EQ(again, 0) << kept;
    EXPECT_NE(kept.find("SQLite 数据库已存在，未改动：" + db.string()), std::string::npos) << kept;
  }
  for (const NoRegisterCase& c : kNoRegister) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    c.make(db);
    const std::string before = test::file_bytes(db);
    auto [code, said] = init_register();
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("helin-server: 数据库文件 " + db.string() + c.words), std::string::npos) << said;
    EXPECT_EQ(test::file_bytes(db), before);
  }
}

HELIN_BOTH_STORES(ServerProgram);

}  // namespace
}  // namespace helin
