// A save the server could not make says why in the "失败" box, in the
// server's own words: against the real server on SQLite whose register
// another connection holds past the store's wait, the household's land
// dialog shows "数据正被他人修改，请稍后重试" and changes nothing; once the
// holder lets go the same save lands. A full disk's 507 shows its detail.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "api/store/sqlite_store.h"
#include "client/app/style.h"
#include "client/dialogs/status_dialogs.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/shell/main_page.h"
#include "common/shown_error.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

void click_dialog_button(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisibleTo(w)) return b->click();
  FAIL() << "no button " << text.toStdString();
}

// What each kind of failure tells the clerk: the system's own words stand
// as they are; a library's text (the common helpers' English, the file
// system's, the JSON reader's) is told in the system's words and kept in
// client.log.
TEST(FailureWords, TheSystemsWordsStandAndALibrarysAreToldInThem) {
  struct Case {
    const char* what;
    std::function<QString()> words;
    const char* shown;
    bool logged;
  };
  auto of = [](auto error) { return [error] { return failure_words(error); }; };
  const Case cases[] = {
      {"a form's check", of(ShownError("请填写姓名")), "请填写姓名", false},
      {"the server's refusal", of(ApiError(400, "身份证号已存在：#3 王建国")), "身份证号已存在：#3 王建国", false},
      {"a common helper's runtime error",
       of(std::runtime_error("temporary folder /tmp/helin-0 is not private to this user")),
       "操作未能完成（详情已记入日志）", true},
      {"a full disk", of(std::system_error(ENOSPC, std::generic_category(), "cannot write /tmp/helin-0/a.html")),
       "磁盘空间不足", true},
      {"a refused folder", of(std::system_error(EACCES, std::system_category(), "cannot create /srv/x")), "没有权限",
       true},
      {"another file system error", of(std::system_error(EISDIR, std::generic_category(), "cannot write /tmp/d")),
       "操作未能完成（详情已记入日志）", true},
      {"a reply of another shape",
       [] {
         try {
           (void)Record::parse(R"({"total":"x"})")["total"].get<int>();
         } catch (const std::exception& e) {
           return failure_words(e);
         }
         return QString();
       },
       "服务器回复的内容不合预期", true},
      {"a number out of range", of(std::out_of_range("stoi")), "操作未能完成（详情已记入日志）", true},
  };
  test::UserFolders folders;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = test::client_log_text().size();
    EXPECT_EQ(c.words().toStdString(), c.shown);
    EXPECT_EQ(test::client_log_text().size() > before, c.logged);
  }
  EXPECT_NE(test::client_log_text().find("is not private to this user"), std::string::npos);
}

TEST(FailureWords, ASaveTheStoreCouldNotMakeSaysWhyInTheFailureBox) {
  if (C.empty()) apply_theme_to(C);
  test::RegisterServer reg;
  reg.sql("INSERT INTO households (id, household_no, head_name, land_area) VALUES (1, 'H001', '王建国', 2.5)");
  reg.sign_in("staff");
  // The same register behind a server that waits one second for a lock.
  Config quick_config = reg.config();
  quick_config.lock_wait_seconds = 1;
  test::TestServer quick(quick_config);
  const std::string real = api().base();
  api().set_base(quick.url());
  {
    MainPage main(nullptr, test::RegisterServer::user("staff"));
    main.resize(1280, 780);
    QDialog* d = edit_household_land_dialog(main, 1, Record{{"id", 1}, {"land_area", 2.5}});
    ASSERT_NE(d, nullptr);
    d->findChild<QLineEdit*>("land_area")->setText("7.5");

    test::Boxes boxes;
    auto holder = sqlite_connect(*quick_config.sqlite_path);
    holder->lock_for_write(kRegisterLock);
    click_dialog_button(d, "保存");
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].title.toStdString(), "失败");
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "数据正被他人修改，请稍后重试");
    holder->rollback();
    EXPECT_DOUBLE_EQ(as_double(reg.sql("SELECT land_area FROM households WHERE id = 1").at(0)["land_area"]), 2.5);

    click_dialog_button(d, "保存");
    ASSERT_TRUE(boxes.wait_for(2));
    EXPECT_EQ(boxes.seen[1].title.toStdString(), "完成");
    EXPECT_DOUBLE_EQ(as_double(reg.sql("SELECT land_area FROM households WHERE id = 1").at(0)["land_area"]), 7.5);
    test::close_dialogs();
  }
  api().set_base(real);
}

// A full disk: the server saves nothing and answers 507 in its own words,
// which the "失败" box shows as they are.
TEST(FailureWords, AFullDiskSaysNothingWasSaved) {
  if (C.empty()) apply_theme_to(C);
  test::RegisterServer reg;
  reg.sign_in("staff");
  httplib::Server full;
  full.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 507;
    res.set_content(R"({"detail":"磁盘空间不足，数据未保存"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const int port = full.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { full.listen_after_bind(); });  // bound and listening: a call waits in its backlog
  const std::string real = api().base();
  {
    MainPage main(nullptr, test::RegisterServer::user("staff"));
    main.resize(1280, 780);
    ASSERT_TRUE(test::wait_opened(main));
    api().set_base("http://127.0.0.1:" + std::to_string(port));
    QDialog* d = edit_household_land_dialog(main, 1, Record{{"id", 1}, {"land_area", 2.5}});
    ASSERT_NE(d, nullptr);
    d->findChild<QLineEdit*>("land_area")->setText("7.5");
    test::Boxes boxes;
    click_dialog_button(d, "保存");
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].title.toStdString(), "失败");
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "磁盘空间不足，数据未保存");
    EXPECT_TRUE(d->isVisible());  // what was typed stays for another try
    test::close_dialogs();
    api().set_base(real);
  }
  full.stop();
  serving.join();
}

}  // namespace
}  // namespace helin::client
