// The encrypted backup made now, against a loopback server: the dialog's
// checks, the request, and the password remembered on this PC only after a
// backup that worked.
#include "client/pages/backup_actions.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "api/security/backup_crypto.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

using namespace std::chrono_literals;

// Drives the real backup dialog over a main page while a stub server records each posted backup
// request and answers it with a file name, or with 403 once refuse_ is set. SetUp starts the
// server before the page exists and points the shared api() at it. A test then calls submit() to
// open and fill the dialog, or retry() to fill one that is still open, and checks the message
// boxes, the recorded requests and the remembered password. Replies arrive asynchronously, so
// tests wait for a box before looking at the outcome.
class BackupNow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    server_.http.Post("/api/backups", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's thread while the test reads sent_ through sent(), so both
      // sides take mu_.
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back(Record::parse(req.body));
      if (refuse_) {
        res.status = 403;
        res.set_content(R"({"detail":"需要管理员权限"})", "application/json");
        return;
      }
      res.set_content(R"({"name":"helin_backup_20260910_093000.ebak"})", "application/json");
    });
    test::serve_start_page(server_.http);
    server_.start();
    api().set_base(server_.url());
    api().set_token("t");
    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "staff"}});
    main_->resize(1280, 780);
    main_->show();
  }
  void TearDown() override { main_.reset(); }

  QDialog* dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == "backup") return d;
    return nullptr;
  }
  // Opens the dialog, types both entries and presses "开始备份".
  void submit(const QString& password, const QString& confirm, bool remember = true) {
    create_backup_now(*main_);
    QDialog* d = dialog();
    // ASSERT leaves only submit(), not the calling test, so a test that goes on to use the dialog
    // looks it up and asserts again.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "加密备份");
    retry(d, password, confirm, remember);
  }
  // Types both entries again into the open dialog `d` and presses "开始备份".
  void retry(QDialog* d, const QString& password, const QString& confirm, bool remember = true) {
    d->findChild<QLineEdit*>("backup_password")->setText(password);
    d->findChild<QLineEdit*>("backup_confirm")->setText(confirm);
    auto* box = d->findChild<QCheckBox*>("backup_remember");
    EXPECT_EQ(box->text(), "记住本机（自动备份可用）");
    box->setChecked(remember);
    d->findChild<QPushButton*>("backup_start")->click();
  }
  std::vector<Record> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

  test::UserFolders folders_;
  test::StubServer server_;
  std::unique_ptr<MainPage> main_;
  std::mutex mu_;
  std::vector<Record> sent_;
  // Atomic because the test sets it without holding mu_ while the handler may read it.
  std::atomic<bool> refuse_{false};
};

TEST_F(BackupNow, ShortOrUnequalPasswordsAreRefusedBeforeAnyRequest) {
  test::BoxAnswers boxes;
  // Five equal characters fail on length alone; the seven-character pair below passes the length
  // check and fails on equality.
  submit("12345", "12345");
  ASSERT_NE(dialog(), nullptr);
  retry(dialog(), "secret1", "secret2");
  EXPECT_EQ(boxes.seen, (QStringList{"提示|备份密码至少 6 位", "提示|两次密码不一致"}));
  EXPECT_EQ(boxes.parents.value(0), boxes.parents.value(1));
  EXPECT_TRUE(qobject_cast<QDialog*>(boxes.parents.value(0)));  // over the dialog, which stays open
  EXPECT_NE(dialog(), nullptr);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BackupNow, ABackupRemembersTheTrimmedPasswordOnlyWhenTicked) {
  test::BoxAnswers boxes;
  // Both entries differ as typed but trim to "secret1", so they count as equal and the trimmed
  // text is what gets sent.
  submit("  secret1 ", "secret1  ");
  ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.isEmpty(); }));
  EXPECT_EQ(boxes.seen[0], "完成|已生成加密备份：helin_backup_20260910_093000.ebak");
  EXPECT_EQ(dialog(), nullptr);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], (Record{{"password", "secret1"}}));
  EXPECT_EQ(backup_crypto::try_load_remembered_backup_password(), "secret1");

  // An unticked box also clears what the first backup stored, hence nullopt below rather than
  // "secret1".
  submit("secret2", "secret2", false);
  ASSERT_TRUE(test::wait_until([&] { return boxes.seen.size() == 2; }));
  EXPECT_EQ(backup_crypto::try_load_remembered_backup_password(), std::nullopt);
}

TEST_F(BackupNow, ARefusalSaysSoAndKeepsTheRememberedPassword) {
  // Stored beforehand so that a refused backup has something to overwrite: the ticked "secret1"
  // must not replace it.
  backup_crypto::save_remembered_backup_password("old-pass");
  refuse_ = true;
  test::BoxAnswers boxes;
  submit("secret1", "secret1");
  ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.isEmpty(); }));
  EXPECT_EQ(boxes.seen[0], "失败|需要管理员权限");
  EXPECT_EQ(backup_crypto::try_load_remembered_backup_password(), "old-pass");
}

}  // namespace
}  // namespace helin::client
