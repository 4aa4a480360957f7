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
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "common/platform/folders.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace helin {
namespace {

constexpr const char* kShippedWarning = "MySQL 密码仍是随程序发布的默认值";

// One run of helin-server: started with `settings` over an environment
// without any HELIN_ variable of the test's own, its standard error in a
// file, ended with SIGTERM.
class ServerRun {
 public:
  ServerRun(const std::map<std::string, std::string>& settings, const std::string& err_file) : err_file_(err_file) {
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
      if (err) ::dup2(::fileno(err), STDERR_FILENO);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~ServerRun() {
    if (pid_ <= 0) return;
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
    int status = 0;
    if (exited_ || ::waitpid(pid_, &status, WNOHANG) != 0) exited_ = true;
    return !exited_;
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

HELIN_BOTH_STORES(ServerProgram);

}  // namespace
}  // namespace helin
