// The in-process start over a private data folder: fresh folder, second
// call, environment, port in use, DB_LOCKED and its retry, log lines and LAN
// addresses; and the fault tests, where a process serving and writing the
// register is killed mid-run.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "api/security/db_crypto.h"
#include "api/app/local_api.h"
#include "api/store/sqlite_store.h"
#include "common/platform/instance_lock.h"
#include "common/platform/loopback_port.h"
#include "common/platform/temp_files.h"
#include "tests/support/data_folder_env.h"
#include "tests/support/deadline.h"
#include "tests/support/register_files.h"

namespace helin {
namespace {

using Files = std::vector<std::string>;

int free_port() { return platform::free_loopback_port(); }

std::string start_error(double wait = 20.0) {
  return test::error_text([wait] { start_local_api(wait); });
}

class LocalApi : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    port_ = free_port();
    ::setenv("HELIN_LOCAL_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("HELIN_BIND_HOST", "127.0.0.1", 1);
    set_lan_address_source([] { return std::vector<std::string>{"192.168.9.9"}; });
  }
  void TearDown() override {
    stop_local_api();
    set_lan_address_source(nullptr);
    DataFolderTest::TearDown();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return platform::read_file(data() / "local_api.log").value_or(""); }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool healthy() const {
    httplib::Client c("127.0.0.1", port_);
    test::give_deadline(c);
    auto r = c.Get("/api/health");
    return r && r->status == 200;
  }
  // Files of the data folder that hold the register (or a part of it).
  Files register_files() const {
    Files out;
    for (const auto& f : data_files())
      if (f.rfind("helin.db", 0) == 0) out.push_back(f);
    return out;
  }
  // The register sealed under `password` after one ordinary run.
  void sealed_register(const std::string& password, bool remember) {
    ASSERT_EQ(start_local_api(), url());
    db_crypto::enable_encryption(password, remember);
    stop_local_api();
    ASSERT_EQ(register_files(), Files{"helin.db.enc"});
  }
  int port_ = 0;
};

TEST_F(LocalApi, FreshDataFolderThenSecondCallAtOnce) {
  EXPECT_EQ(start_local_api(), url());
  EXPECT_TRUE(healthy());
  EXPECT_TRUE(std::filesystem::is_directory(data() / "uploads"));
  EXPECT_TRUE(std::filesystem::is_directory(data() / "backups"));
  EXPECT_TRUE(std::filesystem::is_regular_file(plain()));
  EXPECT_STREQ(std::getenv("HELIN_DB_MODE"), "sqlite");
  std::string first = log();
  for (const char* line : {"prepare ok path=", " bind=127.0.0.1:", " lan=http://192.168.9.9:", "db ok",
                           "loading api server", "loading app", "schema upkeep started", "schema upkeep done in ",
                           "serving on 127.0.0.1:", "health ok"})
    EXPECT_NE(first.find(line), std::string::npos) << line << " in\n" << first;
  // The upkeep is over before the server serves.
  EXPECT_LT(first.find("schema upkeep done in "), first.find("serving on "));
  // The second call asks nothing: no further health request, no log line.
  EXPECT_EQ(start_local_api(), url());
  EXPECT_EQ(log(), first);
  EXPECT_EQ(local_api_url(), url());
  EXPECT_EQ(firewall_note(), "");
}

// The start tells its slow stage, the schema upkeep, to a start-up window:
// its words before it, nothing worth showing after it.
TEST_F(LocalApi, TheSchemaUpkeepIsToldAsAStageOfTheStart) {
  std::vector<std::string> stages;
  EXPECT_EQ(start_local_api(20.0, [&](const std::string& words) { stages.push_back(words); }), url());
  EXPECT_EQ(stages, (std::vector<std::string>{"正在整理数据库索引…", ""}));
}

TEST_F(LocalApi, EnvironmentIsPreparedForTheDataFolder) {
  auto mine = home_.path() / "my uploads";
  ::setenv("HELIN_SQLITE_PATH", home_.file("elsewhere.db").c_str(), 1);
  ::setenv("HELIN_UPLOAD_DIR", mine.c_str(), 1);
  start_local_api();
  EXPECT_EQ(std::getenv("HELIN_SQLITE_PATH"), plain().string());
  EXPECT_EQ(std::getenv("HELIN_UPLOAD_DIR"), mine.string());
  EXPECT_EQ(std::getenv("HELIN_BACKUP_DIR"), (data() / "backups").string());
  EXPECT_TRUE(std::filesystem::is_directory(mine));
  EXPECT_FALSE(std::filesystem::exists(home_.file("elsewhere.db")));
  // The server works on helin.db of the data folder.
  auto conn = sqlite_connect(plain().string());
  EXPECT_TRUE(conn->cursor().execute("SELECT COUNT(*) AS n FROM users").fetchone());
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The register holds national ID numbers: nobody but its owner may read the
// data folder or anything in it, from the very first start on.
TEST_F(LocalApi, PrivateDataIsOwnerOnlyFromTheFirstStart) {
  ::umask(022);  // an ordinary desktop session
  auto check = [&] {
    for (const auto& dir : {data().parent_path(), data(), data() / "uploads", data() / "backups"})
      EXPECT_EQ(mode_of(dir), 0700u) << dir;
    for (const auto& file : data_files())
      if (std::filesystem::is_regular_file(data() / file)) EXPECT_EQ(mode_of(data() / file), 0600u) << file;
    EXPECT_GE(data_files().size(), 5u);  // helin.db, local_api.log, helin.lock, uploads, backups
  };
  ASSERT_EQ(start_local_api(), url());
  check();
  stop_local_api();
  // An older installation's open modes are closed at its next start.
  std::filesystem::create_directories(data() / "uploads" / "2024");
  std::ofstream(data() / "uploads" / "2024" / "photo.jpg") << "jpeg";
  for (const auto& dir : {data(), data() / "uploads", data() / "uploads" / "2024"}) ::chmod(dir.c_str(), 0755);
  for (const auto& file : {plain(), data() / "uploads" / "2024" / "photo.jpg"}) ::chmod(file.c_str(), 0644);
  ASSERT_EQ(start_local_api(), url());
  check();
  EXPECT_EQ(mode_of(data() / "uploads" / "2024"), 0700u);
  EXPECT_EQ(mode_of(data() / "uploads" / "2024" / "photo.jpg"), 0600u);
}

// The in-process server's 500s land in the start log of the data folder.
TEST_F(LocalApi, AnUnexpectedErrorGoesToTheStartLog) {
  httplib::Client client(start_local_api());
  test::give_deadline(client);
  Json login = {{"username", "admin"}, {"password", Config::from_env().admin_initial_password}};
  auto signed_in = client.Post("/api/login", login.dump(), "application/json");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200);
  const std::string token = Json::parse(signed_in->body)["token"];
  {
    auto conn = sqlite_connect(plain().string());
    conn->cursor().execute("DROP TABLE houses");
    conn->commit();
  }
  auto r = client.Get("/api/houses", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  std::string text = log();
  EXPECT_NE(text.find("500 GET /api/houses: "), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos);
}

TEST_F(LocalApi, PortInUseFailsAtOnceEvenWhenTheHolderAnswersHealth) {
  // Another program holds the port and would answer the health poll.
  httplib::Server other;
  other.Get("/api/health", [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
  ASSERT_TRUE(other.bind_to_port("127.0.0.1", port_));
  std::thread t([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // At once: the start returns with the bind error within the test's one
  // deadline, while its own wait, twice as long, would still be polling the
  // holder's health answers.
  static constexpr std::chrono::seconds kPortInUseDeadline{60};
  auto started = std::async(std::launch::async, [] { return start_error(2.0 * kPortInUseDeadline.count()); });
  const bool returned = started.wait_for(kPortInUseDeadline) == std::future_status::ready;
  other.stop();
  t.join();
  ASSERT_TRUE(returned) << "the start waited on the holder's health answers";
  const std::string error = started.get();
  // The system's words for the clerk; the library's text in the log only.
  EXPECT_EQ(error, "本地服务启动失败：端口 " + std::to_string(port_) + " 已被占用");
  EXPECT_NE(log().find("Address already in use"), std::string::npos);
  EXPECT_NE(log().find("server crash: "), std::string::npos);
  EXPECT_NE(log().find("fail early: "), std::string::npos);
}

TEST_F(LocalApi, LockedRegisterAsksThenStartsAfterUnlock) {
  sealed_register("secret7", false);
  EXPECT_EQ(start_error(), "DB_LOCKED");
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});  // nothing decrypted
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(start_local_api(), url());
  EXPECT_TRUE(healthy());
  stop_local_api();
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});
}

TEST_F(LocalApi, RememberedPasswordStartsWithoutAsking) {
  sealed_register("secret7", true);
  EXPECT_EQ(start_local_api(), url());
  EXPECT_NE(log().find("db unlocked via remembered password"), std::string::npos);
  stop_local_api();
  // A remembered password that no longer opens: asked for, and logged.
  protector_->refuse = true;
  EXPECT_EQ(start_error(), "DB_LOCKED");
  db_crypto::save_remembered_password("not-the-password");
  protector_->refuse = false;
  EXPECT_EQ(start_error(), "DB_LOCKED");
  EXPECT_NE(log().find("remembered unlock fail: 库密码错误或文件已损坏"), std::string::npos);
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});
}

TEST_F(LocalApi, LeftOverWorkingFileWithoutPasswordIsNotServedInTheClear) {
  sealed_register("secret7", false);
  db_crypto::unlock_database("secret7");  // decrypted, then the run "dies" without sealing
  db_crypto::forget_unlocked_password();
  EXPECT_EQ(start_error(), "DB_LOCKED");
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(start_local_api(), url());
  stop_local_api();
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});
}

// A working file that stands for nothing beside the sealed copy (an empty
// file or a database without tables, as a server started on the data
// folder before this start left it; a few bytes of a set-up cut short) loses
// to the copy: the start serves the sealed register, and its exit seals it
// again whole, never the empty file over it.
TEST_F(LocalApi, AWorkingFileThatStandsForNothingLosesToTheSealedCopy) {
  ASSERT_EQ(start_local_api(), url());
  {
    auto conn = sqlite_connect(plain().string());
    conn->cursor().execute("INSERT INTO residents (name, gender, life_status) VALUES ('封存前', '女', '在世')");
    conn->commit();
  }
  db_crypto::enable_encryption("secret7", true);
  stop_local_api();
  ASSERT_EQ(register_files(), Files{"helin.db.enc"});
  auto residents = [this] {
    return sqlite_connect(plain().string())->cursor().execute("SELECT name FROM residents").fetchall();
  };
  const std::pair<const char*, void (*)(const std::filesystem::path&)> working_files[] = {
      {"an empty file", test::make_empty_file},
      {"a database without tables", test::make_database_without_tables},
      {"a set-up cut short", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << "SQLite"; }},
  };
  for (const auto& [what, make] : working_files) {
    SCOPED_TRACE(what);
    make(plain());
    ASSERT_EQ(start_local_api(), url());
    EXPECT_EQ(residents(), std::vector<Json>{Json({{"name", "封存前"}})});
    stop_local_api();
    EXPECT_EQ(register_files(), Files{"helin.db.enc"});
  }
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(residents(), std::vector<Json>{Json({{"name", "封存前"}})});
}

// A file the first run leaves as it is (100 bytes or more, with tables, or
// no database at all) is served only when it is a register: a damaged one,
// or another program's database, is refused in the start's words and never
// written into. A database without tables gets the first run.
TEST_F(LocalApi, ServesNoFileThatIsNoRegister) {
  const std::pair<void (*)(const std::filesystem::path&), const char*> refused[] = {
      {test::make_damaged_register, " 已损坏或不是 SQLite 数据库，未打开：请检查该文件，或换用备份"},
      {test::make_junk_file, " 已损坏或不是 SQLite 数据库，未打开：请检查该文件，或换用备份"},
      {test::make_database_without_users, " 不是禾邻系统的数据库（没有 users 表），未打开"},
  };
  auto remove_register = [this] {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(plain().string() + suffix);
  };
  for (const auto& [make, words] : refused) {
    SCOPED_TRACE(words);
    remove_register();
    make(plain());
    const std::string before = test::file_bytes(plain());
    EXPECT_EQ(start_error(), "初始化数据库失败：数据库文件 " + plain().string() + words);
    EXPECT_EQ(test::file_bytes(plain()), before);
    EXPECT_FALSE(healthy());
  }
  remove_register();
  test::make_database_without_tables(plain());
  EXPECT_EQ(start_local_api(), url());
  EXPECT_EQ(sqlite_connect(plain().string())->cursor().execute("SELECT username FROM users").fetchall(),
            std::vector<Json>{Json({{"username", "admin"}})});
}

TEST_F(LocalApi, FailedFirstRunSetUpLeavesTheModuleNotStarted) {
  std::filesystem::create_directories(plain() / "not-a-file");
  std::string error = start_error();
  EXPECT_EQ(error.rfind("初始化数据库失败：", 0), 0u) << error;
  std::filesystem::remove_all(plain());
  EXPECT_EQ(start_local_api(), url());
}

TEST_F(LocalApi, OtherInstanceHoldingTheDataFolder) {
  std::filesystem::create_directories(data());
  auto other = platform::InstanceLock::try_acquire(data() / "helin.lock");
  ASSERT_TRUE(other);
  EXPECT_EQ(start_error(), "本地服务启动失败：本机已有一个禾邻系统在运行");
  other.reset();
  EXPECT_EQ(start_local_api(), url());
}

TEST_F(LocalApi, BadPortNumber) {
  ::setenv("HELIN_LOCAL_PORT", "18x", 1);
  EXPECT_EQ(start_error().rfind("本地服务启动失败：", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(plain()));
}

TEST_F(LocalApi, NoLanAddress) {
  set_lan_address_source([] { return std::vector<std::string>{}; });
  start_local_api();
  EXPECT_NE(log().find(" lan=(未检测到局域网 IP)"), std::string::npos) << log();
  EXPECT_EQ(lan_api_urls(), Files{});
  EXPECT_EQ(primary_lan_api(), url());
}

TEST_F(LocalApi, LanUrlsInOrderAndPrimaryKept) {
  int scans = 0;
  set_lan_address_source([&] {
    ++scans;
    return std::vector<std::string>{"192.168.1.7", "10.0.0.3"};
  });
  EXPECT_EQ(lan_api_urls(), (Files{"http://192.168.1.7:" + std::to_string(port_), "http://10.0.0.3:" + std::to_string(port_)}));
  scans = 0;
  EXPECT_EQ(primary_lan_api(), "http://192.168.1.7:" + std::to_string(port_));
  EXPECT_EQ(primary_lan_api(), "http://192.168.1.7:" + std::to_string(port_));
  EXPECT_EQ(scans, 1);  // the second answer came from the 30 s cache
}

// --- fault tests: a child process serves and writes; it is killed ---

// Forks a child that starts the in-process server, signs in and saves
// houses through it over HTTP one at a time, reporting each saved id on a
// pipe, until it is killed. `on_signals` routes SIGTERM to the ordinary
// stop. Returns the child's pid; fills `ids` with at least `want` saved ids.
pid_t writing_child(bool on_signals, size_t want, std::vector<long>& ids) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    try {
      if (on_signals) stop_local_api_on_exit_signals();
      httplib::Client client(start_local_api());
      // As TestServer's clients: a save on a loaded machine (or under a
      // sanitizer) outlasts the library's 5 s read.
      test::give_deadline(client);
      Json login = {{"username", "admin"}, {"password", Config::from_env().admin_initial_password}};
      auto signed_in = client.Post("/api/login", login.dump(), "application/json");
      if (!signed_in || signed_in->status != 200) throw std::runtime_error("login failed");
      httplib::Headers auth = {{"Authorization", "Bearer " + Json::parse(signed_in->body)["token"].get<std::string>()}};
      bool reporting = true;  // the parent stops reading once it has enough
      for (long i = 0;; ++i) {
        Json house = {{"address", "row " + std::to_string(i)}};
        auto saved = client.Post("/api/houses", auth, house.dump(), "application/json");
        // Once the server is stopping (SIGTERM) saves fail; the signal's own
        // path seals and ends the process, which must not be cut short here.
        // The pipe is closed first: a parent still reading ids would wait
        // for it for ever (until ctest's time-out) when a save failed
        // before its signal.
        if ((!saved || saved->status != 200) && i > 0) {
          ::close(fds[1]);
          for (;;) ::pause();
        }
        if (!saved || saved->status != 200) throw std::runtime_error("save failed");
        long id = Json::parse(saved->body)["id"].get<long>();
        if (reporting) reporting = ::write(fds[1], &id, sizeof id) == sizeof id;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  long id = 0;
  while (ids.size() < want && ::read(fds[0], &id, sizeof id) == sizeof id) ids.push_back(id);
  ::close(fds[0]);
  return pid;
}

int exit_status_of(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

long rows_missing(const std::filesystem::path& db, const std::vector<long>& ids) {
  auto conn = sqlite_connect(db.string());
  long missing = 0;
  for (long id : ids)
    if (!conn->cursor().execute("SELECT id FROM houses WHERE id = %s", {id}).fetchone()) ++missing;
  return missing;
}

TEST_F(LocalApi, KilledMidRunLosesNoCommittedRowAndSealsAfterwards) {
  sealed_register("secret7", true);
  std::vector<long> ids;
  pid_t pid = writing_child(false, 300, ids);
  ASSERT_EQ(ids.size(), 300u);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(exit_status_of(pid), -SIGKILL);
  // The killed run left its working file, newer than the copy, beside it.
  EXPECT_TRUE(std::filesystem::exists(plain()));
  EXPECT_TRUE(std::filesystem::exists(enc()));

  EXPECT_EQ(start_local_api(), url());
  EXPECT_EQ(rows_missing(plain(), ids), 0);
  stop_local_api();
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});
  // The copy holds every committed row: open it once more and look.
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(rows_missing(plain(), ids), 0);
}

TEST_F(LocalApi, KilledMidRunWithoutRememberedPasswordAsksAndKeepsRows) {
  sealed_register("secret7", true);  // the child starts with the remembered password...
  std::vector<long> ids;
  pid_t pid = writing_child(false, 200, ids);
  ::kill(pid, SIGKILL);
  exit_status_of(pid);
  db_crypto::clear_remembered_password();  // ...which is gone by the next start
  EXPECT_EQ(start_error(), "DB_LOCKED");
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(start_local_api(), url());
  EXPECT_EQ(rows_missing(plain(), ids), 0);
  stop_local_api();
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});
}

TEST_F(LocalApi, TerminateSignalTakesTheOrdinaryExit) {
  sealed_register("secret7", true);
  std::vector<long> ids;
  pid_t pid = writing_child(true, 200, ids);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(exit_status_of(pid), 128 + SIGTERM);
  EXPECT_EQ(register_files(), Files{"helin.db.enc"});
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(rows_missing(plain(), ids), 0);
}

}  // namespace
}  // namespace helin
