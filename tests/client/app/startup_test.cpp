// The client's start-up, run as a child process of this test program (the
// real entry, driven by support/robot.cpp) in private user folders.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "api/http/config.h"
#include "api/security/db_crypto.h"
#include "tests/client/support/child_run.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

using test::ChildResult;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { port_ = test::free_port(); }

  void prepare(QProcess& p, const QString& robot, const QString& db_passwords = "") {
    test::prepare_child(p, port_, robot, db_passwords);
  }

  ChildResult finish(QProcess& p) { return test::finish_child(p); }

  ChildResult run(const QString& robot, const QString& db_passwords = "") {
    QProcess p;
    prepare(p, robot, db_passwords);
    p.start();
    return finish(p);
  }

  QByteArray digest(const std::filesystem::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }

  long long user_count() {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2((folders_.data_dir() / "helin.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM users", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }

  test::UserFolders folders_;
  int port_ = 0;
};

TEST_F(Startup, FreshDataFolderStartsTheServerAndShowsTheLoginPage) {
  const ChildResult r = run("login-page,term");
  EXPECT_TRUE(r.has("PAGE login")) << r.lines.join("\n").toStdString();
  EXPECT_FALSE(r.has("BOX"));
  EXPECT_EQ(r.exit_code, 0);  // SIGTERM ends it like closing the window
  EXPECT_GE(user_count(), 1);
  // The first start wrote the theme reset.
  EXPECT_TRUE(std::filesystem::exists(folders_.settings_file()));
}

TEST_F(Startup, WrongPasswordIsRefusedAndTheRightOneOpensTheMainPage) {
  const std::string admin_password = Config::from_env().admin_initial_password;
  ASSERT_FALSE(admin_password.empty());
  const ChildResult r = run(QString("login-page,password:not-the-password,tip,password:%1,main-page,term")
                                .arg(QString::fromStdString(admin_password)));
  EXPECT_TRUE(r.has("TIP 账号或密码错误")) << r.lines.join("\n").toStdString();
  EXPECT_TRUE(r.has("PAGE main"));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Startup, LockedDatabaseAsksForThePasswordThenStartsAgain) {
  ASSERT_EQ(run("login-page,term").exit_code, 0);
  db_crypto::enable_encryption("secret-pass", false);
  ASSERT_TRUE(db_crypto::seal_database(true));
  db_crypto::forget_unlocked_password();
  ASSERT_FALSE(std::filesystem::exists(folders_.data_dir() / "helin.db"));

  // Closing the unlock window ends the program with 1 and no further box.
  ChildResult closed = run("", "");
  EXPECT_TRUE(closed.has("UNLOCK closed")) << closed.lines.join("\n").toStdString();
  EXPECT_FALSE(closed.has("BOX"));
  EXPECT_EQ(closed.exit_code, 1);

  // A wrong password says so and the window stays; the right one starts.
  ChildResult r = run("login-page,term", "wrong-pass;secret-pass");
  EXPECT_TRUE(r.has("BOX 解锁失败|库密码错误或文件已损坏")) << r.lines.join("\n").toStdString();
  EXPECT_TRUE(r.has("PAGE login"));
  EXPECT_EQ(r.exit_code, 0);
  // Sealed again at the end: the register is not left in the clear.
  EXPECT_FALSE(std::filesystem::exists(folders_.data_dir() / "helin.db"));
  EXPECT_TRUE(std::filesystem::exists(folders_.data_dir() / "helin.db.enc"));
}

// The box of a start that failed, in the system's words only: the text of
// the library beneath (the system's "Address already in use") goes to the
// logs.
QString failure_box(const test::ChildResult& r) {
  QString box;
  for (const QString& line : r.lines)
    if (line.startsWith("BOX ")) box = line;
  const QString words = box.mid(4).remove("\\n");
  const bool latin = std::any_of(words.begin(), words.end(),
                                 [](QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  EXPECT_FALSE(latin) << "a library's words: " << box.toStdString();
  return box;
}

TEST_F(Startup, PortInUseFailsWithCodeOneAndLeavesTheDatabaseAlone) {
  ASSERT_EQ(run("login-page,term").exit_code, 0);
  const QByteArray before = digest(folders_.data_dir() / "helin.db");
  ASSERT_FALSE(before.isEmpty());

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;  // the first run's closed connections may linger in TIME_WAIT
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  const ChildResult r = run("login-page");
  close(fd);

  EXPECT_EQ(failure_box(r), QString("BOX 启动失败|本机服务未能启动：\\n本地服务启动失败：端口 %1 已被占用").arg(port_))
      << r.text().toStdString();
  EXPECT_FALSE(r.has("PAGE login"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(digest(folders_.data_dir() / "helin.db"), before);
  EXPECT_FALSE(std::filesystem::exists(folders_.data_dir() / "helin.db.enc"));
}

TEST_F(Startup, AnAddressThatIsNotThisMachinesFailsInTheSystemsWords) {
  QProcessEnvironment env;
  env.insert("HELIN_BIND_HOST", "192.0.2.1");  // an address kept for documentation, never a machine's
  QProcess p;
  test::prepare_child(p, port_, "login-page", "", env);
  p.start();
  const ChildResult r = finish(p);
  EXPECT_EQ(failure_box(r), "BOX 启动失败|本机服务未能启动：\\n本地服务启动失败：本机没有地址 192.0.2.1")
      << r.text().toStdString();
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Startup, SecondInstanceSaysSoAndLeavesTheFirstOnesDatabaseIntact) {
  QProcess first;
  prepare(first, "login-page");
  first.start();
  QString out;
  QTest::qWaitFor(
      [&] {
        out += QString::fromUtf8(first.readAllStandardOutput());
        return out.contains("PAGE login");
      },
      test::deadline_ms());
  ASSERT_TRUE(out.contains("PAGE login")) << out.toStdString();

  const ChildResult second = run("login-page");
  EXPECT_TRUE(second.has("BOX 启动失败|本机服务未能启动：\\n本地服务启动失败：本机已有一个禾邻系统在运行"))
      << second.lines.join("\n").toStdString();
  EXPECT_EQ(second.exit_code, 1);

  // The first still serves, and ends cleanly on SIGTERM.
  httplib::Client probe("127.0.0.1", port_);
  test::give_deadline(probe);
  const auto health = probe.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  first.terminate();
  EXPECT_EQ(finish(first).exit_code, 0);
  EXPECT_GE(user_count(), 1);
}

TEST_F(Startup, BrowserHostSwitchComesFirst) {
  QProcess p;
  prepare(p, "login-page");
  p.setArguments({"--child", "--yibao-webview-host"});
  p.start();
  ChildResult r = finish(p);
  EXPECT_EQ(r.exit_code, 2);  // no --port
  EXPECT_FALSE(r.has("PAGE"));
  EXPECT_FALSE(std::filesystem::exists(folders_.data_dir() / "helin.db"));  // no server started
  p.setArguments({"--child", "--port", "x7", "--yibao-webview-host"});
  p.start();
  EXPECT_EQ(finish(p).exit_code, 2);
}

}  // namespace
}  // namespace helin::client
