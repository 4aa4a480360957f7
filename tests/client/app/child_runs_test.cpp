// The real client as a child process in private user folders: a started
// setup ends it with code 0 through the ordinary shutdown, which seals the
// encrypted register; a new theme restarts it and the fresh instance comes
// up in that theme.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>

#include "api/http/config.h"
#include "api/security/db_crypto.h"
#include "client/app/themes.h"
#include "common/platform/instance_lock.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/child_run.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/update_signer.h"

namespace helin::client {
namespace {

using namespace std::chrono_literals;

class ClientChild : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::free_port();
    admin_password_ = QString::fromStdString(Config::from_env().admin_initial_password);
    ASSERT_FALSE(admin_password_.isEmpty());
  }
  test::ChildResult run(const QString& steps, const QProcessEnvironment& extra = {}) {
    QProcess p;
    test::prepare_child(p, port_, steps, "", extra);
    p.start();
    return test::finish_child(p);
  }
  QString login() const { return "password:" + admin_password_ + ",main-page"; }

  test::UserFolders folders_;
  int port_ = 0;
  QString admin_password_;
};

TEST_F(ClientChild, AStartedSetupEndsTheClientWithCodeZeroAndTheRegisterSealed) {
  ASSERT_EQ(run("login-page,term").exit_code, 0);
  db_crypto::enable_encryption("secret-pass", /*remember=*/true);
  ASSERT_TRUE(db_crypto::seal_database(true));
  db_crypto::forget_unlocked_password();

  test::UpdateSigner publisher;
  const std::string bytes = test::fake_setup(300000);
  test::StubServer site;
  site.http.Get("/files/Setup_1.5.56.exe",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, "application/octet-stream"); });
  site.http.Get("/helin.version.json", [&](const httplib::Request&, httplib::Response& res) {
    const Record p = publisher.package("setup", site.url() + "/files/Setup_1.5.56.exe", bytes);
    res.set_content(Record{{"versionName", "1.5.56"}, {"items", {p}}}.dump(), "application/json");
  });
  site.start();
  save_settings({{"update_url", site.url() + "/helin.version.json"}});

  const QString setup_log = QString::fromStdString((folders_.root() / "started.txt").string());
  QProcessEnvironment extra;
  extra.insert("HELIN_TEST_UPDATE_KEY", QString::fromStdString(publisher.public_key()));
  extra.insert("HELIN_TEST_SETUP_LOG", setup_log);
  const test::ChildResult r = run(login() + ",update-hooks,check-update,click:update_install", extra);

  EXPECT_TRUE(r.has("BOX 下载并安装|将下载安装包")) << r.text().toStdString();
  EXPECT_TRUE(r.has("BOX 即将关闭|安装包已启动。")) << r.text().toStdString();
  EXPECT_EQ(r.exit_code, 0);
  const auto started = platform::read_file(setup_log.toStdString()).value_or("");
  ASSERT_FALSE(started.empty());
  const std::string path = started.substr(0, started.find('\n'));
  EXPECT_EQ(std::filesystem::path(path).filename(), "Setup_1.5.56.exe");
  EXPECT_EQ(platform::read_file(path), bytes);
  // The ordinary shutdown sealed the register: no plain copy is left.
  EXPECT_FALSE(std::filesystem::exists(folders_.data_dir() / "helin.db"));
  EXPECT_FALSE(std::filesystem::exists(folders_.data_dir() / "helin.db-wal"));
  EXPECT_TRUE(std::filesystem::exists(folders_.data_dir() / "helin.db.enc"));
}

TEST_F(ClientChild, ANewThemeRestartsTheClientInIt) {
  const QString log = QString::fromStdString((folders_.root() / "robot.log").string());
  QProcessEnvironment extra;
  extra.insert("HELIN_TEST_CHILD", "1");  // the restarted program has no --child
  extra.insert("HELIN_TEST_ROBOT_LOG", log);
  extra.insert("HELIN_TEST_ROBOT_AFTER_RESTART", "pid,login-page,report-theme,term");
  const test::ChildResult first = run(login() + ",show:theme,theme:haiyan,click:apply_theme", extra);
  EXPECT_TRUE(first.has("BOX 确认|将切换为「政务海蓝」并重启客户端，是否继续？")) << first.text().toStdString();
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(get_theme_id(), "haiyan");

  // The fresh instance waits for this one to let go, then starts in the new
  // colours (a polled file, another process writes it).
  QString seen;
  QElapsedTimer t;
  t.start();
  while (!seen.contains("THEME ") && t.elapsed() < test::deadline_ms()) {
    std::this_thread::sleep_for(100ms);
    seen = QString::fromStdString(platform::read_file(log.toStdString()).value_or(""));
  }
  EXPECT_TRUE(seen.contains("THEME haiyan " + QString::fromStdString(get_theme("haiyan").colors.at("accent"))))
      << seen.toStdString();
  // Let it end before the folders go.
  bool released = false;
  t.restart();
  while (!released && t.elapsed() < test::deadline_ms()) {
    released = platform::InstanceLock::try_acquire(folders_.data_dir() / "helin.lock") != nullptr;
    if (!released) std::this_thread::sleep_for(100ms);
  }
  if (!released) {
    const int pid = seen.mid(seen.indexOf("PID ") + 4).section('\n', 0, 0).toInt();
    if (pid > 0) ::kill(pid, SIGKILL);
    ADD_FAILURE() << "the restarted client did not end";
  }
}

// The state a restarted instance lives in: the stdout and stderr it was
// given lead to a reader that has gone. Its first write must fail, not end
// it (SIGPIPE).
TEST_F(ClientChild, AClientWhoseOutputReaderHasGoneRunsToItsEnd) {
  const QString log = QString::fromStdString((folders_.root() / "robot.log").string());
  QProcessEnvironment extra;
  extra.insert("HELIN_TEST_ROBOT_LOG", log);
  QProcess p;
  test::prepare_child(p, port_, "login-page,pid,term", "", extra);
  p.setChildProcessModifier([] {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(126);
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  });
  p.start();
  const test::ChildResult r = test::finish_child(p);
  EXPECT_EQ(r.exit_code, 0);
  const std::string seen = platform::read_file(log.toStdString()).value_or("");
  EXPECT_NE(seen.find("PAGE login\nPID "), std::string::npos) << seen;
}

}  // namespace
}  // namespace helin::client
