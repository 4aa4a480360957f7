// The login page against a loopback stand-in of the login and organisation
// routes, inside the real application window.
#include "client/pages/login_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "client/net/api.h"
#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/conn_prefs.h"
#include "client/shell/main_page.h"
#include "client/app/style.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

constexpr const char* kGoodPassword = " good pass ";  // blanks are part of it

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    // The blanks around the title and the empty subtitle are deliberate: the first test expects
    // the title trimmed and the page's own subtitle kept.
    server_.http.Get("/api/org", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"display_title":"  青山村  ","subtitle":""})", "application/json");
    });
    server_.http.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = Record::parse(req.body);
      // Kept before the password is checked, so a refused attempt is recorded too. This runs on a
      // server thread; the test reads it only after it has seen the login succeed.
      last_login_ = body;
      // An exact comparison, so a page that trimmed the password would get the 401.
      if (body["password"] != kGoodPassword) {
        res.status = 401;
        res.set_content(R"({"detail":"账号或密码错误"})", "application/json");
        return;
      }
      res.set_content(R"({"token":"t-1","user":{"id":1,"username":"admin","display_name":"管理员","role":"admin",
        "is_reimburse_clerk":0,"has_portal_pin":false},"must_change_password":true})",
                      "application/json");
    });
    test::serve_start_page(server_.http);
    server_.start();
    set_local_api_url(server_.url());
    // Drops any token that an earlier test left in the shared api().
    api().set_token("");
    apply_theme_to(C, "yinxin");
  }

  template <class T>
  T* find(const char* name) {
    // Searches the window afresh on each call and gives null if nothing matches. The callers do
    // not check, so the login page's widgets may be asked for only while that page is still there.
    return window_->findChild<T*>(name);
  }
  // qWaitFor runs the event loop while it waits, which is what lets replies reach the page.
  static bool wait_until(const std::function<bool()>& ok) { return QTest::qWaitFor(ok, test::deadline_ms()); }
  void log_in(const QString& password) {
    // Returns right after the click, with the reply still to come; callers wait for its effect.
    find<QLineEdit>("password")->setText(password);
    find<QPushButton>("login_button")->click();
  }

  test::UserFolders folders_;
  test::StubServer server_;
  Record last_login_;
  // Declared last, so it is destroyed first, while the server and the folders it uses still exist.
  std::unique_ptr<App> window_;
};

TEST_F(Login, FirstStartIsLocalWithTheDefaultUserAndTheBrandIsFetched) {
  window_ = std::make_unique<App>();
  window_->show();
  EXPECT_EQ(find<QLineEdit>("address")->text().toStdString(), server_.url());
  EXPECT_TRUE(find<QLineEdit>("address")->isReadOnly());
  EXPECT_TRUE(find<QPushButton>("mode_local")->isChecked());
  EXPECT_EQ(find<QLineEdit>("username")->text(), "admin");
  EXPECT_TRUE(find<QLineEdit>("password")->text().isEmpty());
  EXPECT_FALSE(find<QCheckBox>("remember")->isChecked());
  EXPECT_TRUE(find<QWidget>("lan_tips")->isVisible());
  // The brand comes with a reply from the server, so it is waited for, unlike the fields above,
  // which are set when the window is built.
  EXPECT_TRUE(wait_until([&] { return find<QLabel>("brand_title")->text() == "青山村"; }));
  EXPECT_EQ(find<QLabel>("brand_subtitle")->text(), "一户一档 · 专项智治 · 内网办公");
}

TEST_F(Login, WrongPasswordShowsTheServersWordsAndAGoodOneReplacesThePage) {
  window_ = std::make_unique<App>();
  window_->show();
  find<QCheckBox>("remember")->setChecked(true);
  log_in("wrong");
  // Nothing has run the event loop since the click, so the reply cannot have been handled and the
  // button must still show the busy text.
  EXPECT_EQ(find<QPushButton>("login_button")->text(), "登录中…");
  ASSERT_TRUE(wait_until([&] { return !find<QLabel>("tip")->text().isEmpty(); }));
  EXPECT_EQ(find<QLabel>("tip")->text(), "账号或密码错误");
  EXPECT_TRUE(find<QPushButton>("login_button")->isEnabled());
  EXPECT_EQ(find<QPushButton>("login_button")->text(), "进入系统");
  // A failed login still remembers the typed password.
  EXPECT_EQ(try_load_remembered_login_password(), "wrong");

  // The user name is trimmed before it is sent and the password is not, as the recorded request
  // shows below.
  find<QLineEdit>("username")->setText("  admin ");
  log_in(kGoodPassword);
  // The cast gives null while the login page is still up, so this waits for the main page to take
  // its place.
  ASSERT_TRUE(wait_until([&] { return qobject_cast<MainPage*>(window_->page()) != nullptr; }));
  EXPECT_EQ(last_login_, Record::parse(R"({"username":"admin","password":" good pass "})"));
  auto* main = qobject_cast<MainPage*>(window_->page());
  EXPECT_EQ(main->user["_must_change_password"], true);
  EXPECT_EQ(main->user["_org"], Record::object());  // reply without org
  EXPECT_TRUE(main->is_admin);
  EXPECT_EQ(api().token(), "t-1");
  // The good password has replaced the wrong one that the failed attempt stored.
  EXPECT_EQ(try_load_remembered_login_password(), kGoodPassword);
  // The replaced login page is deleted once the loop runs again.
  EXPECT_TRUE(wait_until([&] { return window_->findChild<LoginPage*>() == nullptr; }));
}

TEST_F(Login, UntickingRememberForgetsThePasswordOnLogin) {
  // Saved before the App is made, because the page reads both while it is being built; the checks
  // below come without showing the window or waiting.
  save_prefs("local", "", "admin", true);
  save_remembered_login_password(kGoodPassword);
  window_ = std::make_unique<App>();
  EXPECT_EQ(find<QLineEdit>("password")->text(), kGoodPassword);
  EXPECT_TRUE(find<QCheckBox>("remember")->isChecked());
  find<QCheckBox>("remember")->setChecked(false);
  log_in(kGoodPassword);
  ASSERT_TRUE(wait_until([&] { return qobject_cast<MainPage*>(window_->page()) != nullptr; }));
  // Both traces must go: the stored password and the preference that asks for it.
  EXPECT_FALSE(std::filesystem::exists(login_pass_path()));
  EXPECT_FALSE(load_prefs().remember_password);
}

TEST_F(Login, RemoteModeFillsTheSavedAddressAndStoresItWithoutTrailingSlash) {
  // Clears the saved remote address, so the switch to remote mode has to come up with one itself.
  save_prefs("local", "");
  window_ = std::make_unique<App>();
  window_->show();
  find<QPushButton>("mode_remote")->click();
  EXPECT_FALSE(find<QLineEdit>("address")->isReadOnly());
  EXPECT_FALSE(find<QWidget>("lan_tips")->isVisible());
  EXPECT_NE(find<QLineEdit>("address")->text().toStdString(), server_.url());  // replaced by a LAN or example address

  find<QLineEdit>("address")->setText("   ");
  log_in(kGoodPassword);
  // Checked without a wait: an address of blanks is refused in the click itself, before any
  // request is sent.
  EXPECT_EQ(find<QLabel>("tip")->text(), "请填写服务地址，例如 http://192.168.1.100:18765");

  find<QLineEdit>("address")->setText(QString::fromStdString(server_.url()) + "/");
  log_in(kGoodPassword);
  ASSERT_TRUE(wait_until([&] { return qobject_cast<MainPage*>(window_->page()) != nullptr; }));
  EXPECT_EQ(load_prefs().mode, "remote");
  // The slash typed at the end is gone from the saved address, and the next check finds the same
  // form in api().
  EXPECT_EQ(load_prefs().remote_url, server_.url());
  EXPECT_EQ(api().base(), server_.url());

  // Next start in remote mode: the saved address; back to local restores it.
  window_ = std::make_unique<App>();
  // The new App was built before the assignment destroyed the old one, so its address and mode can
  // only come from what the login saved.
  window_->show();
  EXPECT_TRUE(find<QPushButton>("mode_remote")->isChecked());
  EXPECT_EQ(find<QLineEdit>("address")->text().toStdString(), server_.url());
  find<QPushButton>("mode_local")->click();
  EXPECT_TRUE(find<QLineEdit>("address")->isReadOnly());
  EXPECT_TRUE(find<QWidget>("lan_tips")->isVisible());
}

}  // namespace
}  // namespace helin::client
