// The sign-in asks for the workbench's content the moment its token comes,
// before the main page exists, and the workbench takes those replies instead
// of asking again: through a proxy in front of the real register that
// records each request (and can hold the statistics back), in the real
// application window. A wrong password asks for nothing ahead and leaves
// no main page; every role opens on the workbench, and the initial
// password is still told to change; replies in before the main page is
// built, or only after it is on screen, fill the same workbench.
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/early_reply.h"
#include "client/pages/login_page.h"
#include "client/pages/workbench_page.h"
#include "api/security/passwords.h"
#include "client/shell/main_page.h"
#include "client/start/in_process_server.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"
#include "tests/support/api_fixture.h"

namespace helin::client {
namespace {

// Forwards every request to the register and counts them by method and
// path; a GET of `held` (when not empty) waits at `hold` first.
class CountingProxy {
 private:
  // Declared before the server, so they outlive its handler threads.
  std::string upstream_, held_;
  std::function<void()> hold_;
  mutable std::mutex mu_;
  std::map<std::string, int> seen_;

 public:
  CountingProxy(std::string upstream, std::string held, std::function<void()> hold)
      : upstream_(std::move(upstream)), held_(std::move(held)), hold_(std::move(hold)) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        ++seen_[req.method + " " + req.path];
      }
      if (req.method == "GET" && !held_.empty() && req.path == held_) hold_();
      test::forward_request(upstream_, req, res);
    };
    stub.http.Get(".*", forward);
    stub.http.Post(".*", forward);
    stub.start();
  }
  int seen(const std::string& request) const {
    std::lock_guard lock(mu_);
    const auto it = seen_.find(request);
    return it == seen_.end() ? 0 : it->second;
  }
  test::StubServer stub;
};

// The workbench's statistic cards: drawn once the statistics came.
int stat_cards(WorkbenchPage* page) {
  return static_cast<int>(page->group_area()->findChildren<QFrame*>("StatGroupCard").size());
}

class SignInFirstPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    register_url_ = api().base();
    reg_.sign_in("admin");  // the administrator's password becomes the fixture's
    api().set_token("");
    reg_.sql("INSERT INTO notices (title, content, is_pinned, status) VALUES ('停水通知', '', 1, 1)");
  }

  // The proxy in front of the register, holding back GET `held` (if any),
  // made the client's server.
  void start_proxy(const std::string& held = "") {
    proxy_ = std::make_unique<CountingProxy>(register_url_, held, gate_.hold());
    set_local_api_url(proxy_->stub.url());
    api().set_base(proxy_->stub.url());
  }
  // The window on its login page, once the page has fetched its brand.
  void open_window() {
    window_ = std::make_unique<App>();
    window_->show();
    ASSERT_TRUE(test::wait_until([&] { return proxy_->seen("GET /api/org") == 1; }));
  }
  void log_in(const QString& password, const QString& username = "admin") {
    window_->findChild<QLineEdit*>("username")->setText(username);
    window_->findChild<QLineEdit*>("password")->setText(password);
    window_->findChild<QPushButton*>("login_button")->click();
  }
  MainPage* main_page() const { return qobject_cast<MainPage*>(window_->page()); }
  WorkbenchPage* workbench() const {
    MainPage* main = main_page();
    return main ? dynamic_cast<WorkbenchPage*>(main->page("workbench")) : nullptr;
  }
  // Each of the workbench's requests went out once: the early ones, none again.
  void expect_each_workbench_request_once() const {
    for (const std::string& path : WorkbenchPage::load_paths())
      EXPECT_EQ(proxy_->seen("GET " + path), path == "/api/org" ? 2 : 1) << path;  // + the login page's brand
  }

  test::RegisterServer reg_;  // before the folders: its register template is the process's
  test::UserFolders folders_;
  test::Boxes boxes_;
  std::string register_url_;
  std::unique_ptr<CountingProxy> proxy_;
  test::Gate gate_;  // after the proxy: open before its server stops
  std::unique_ptr<App> window_;
};

TEST_F(SignInFirstPage, AWrongPasswordAsksForNothingAheadAndTheRightOneOpensTheWorkbenchOnItsEarlyReplies) {
  start_proxy();
  open_window();
  log_in("wrong");
  auto* tip = window_->findChild<QLabel*>("tip");
  ASSERT_TRUE(test::wait_until([&] { return !tip->text().isEmpty(); }));
  EXPECT_EQ(tip->text(), "账号或密码错误");
  EXPECT_EQ(window_->findChild<QPushButton*>("login_button")->text(), "进入系统");
  EXPECT_TRUE(window_->findChild<QPushButton*>("login_button")->isEnabled());
  ASSERT_TRUE(test::wait_workers_done());
  EXPECT_NE(qobject_cast<LoginPage*>(window_->page()), nullptr);
  EXPECT_EQ(window_->findChild<MainPage*>(), nullptr);
  EXPECT_EQ(proxy_->seen("GET /api/stats") + proxy_->seen("GET /api/workbench"), 0);
  EXPECT_EQ(proxy_->seen("GET /api/org"), 1);
  EXPECT_TRUE(boxes_.seen.empty());

  log_in(test::kFixturePassword);
  ASSERT_TRUE(test::wait_until([&] { return workbench() && workbench()->all_drawn() && stat_cards(workbench()) == 10; }));
  EXPECT_EQ(main_page()->current_kind(), "workbench");
  EXPECT_EQ(proxy_->seen("POST /api/login"), 2);
  ASSERT_TRUE(test::wait_workers_done());
  expect_each_workbench_request_once();
  EXPECT_EQ(workbench()->notice_card()->findChildren<QPushButton*>("WorkbenchNotice").size(), 1);
  // A later visit asks anew: the early replies serve the first load only.
  main_page()->show_kind("workbench");
  ASSERT_TRUE(test::wait_until([&] { return proxy_->seen("GET /api/stats") == 2; }));
  ASSERT_TRUE(test::wait_until([&] { return workbench()->all_drawn(); }));
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(SignInFirstPage, EachRoleOpensOnTheWorkbenchFromItsEarlyRepliesAndTheInitialPasswordIsStillToldToChange) {
  for (const char* role : {"viewer", "staff"}) reg_.sign_in(role);  // accounts with the fixture's password
  api().set_token("");
  const std::string initial = reg_.config().admin_initial_password;
  reg_.sql("UPDATE users SET password_hash = %s WHERE username = 'admin'", {hash_password(initial)});
  boxes_.answer = false;  // "否" to the offer to change it now
  const struct {
    const char* role;
    std::string password;
  } cases[] = {{"viewer", test::kFixturePassword}, {"staff", test::kFixturePassword}, {"admin", initial}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    start_proxy();  // counts this sign-in's requests alone
    open_window();
    log_in(QString::fromStdString(c.password), c.role);
    ASSERT_TRUE(test::wait_until([&] { return workbench() && workbench()->all_drawn() && stat_cards(workbench()) == 10; }));
    EXPECT_EQ(main_page()->role, c.role);
    EXPECT_EQ(main_page()->current_kind(), "workbench");
    ASSERT_TRUE(test::wait_workers_done());
    expect_each_workbench_request_once();
    const bool must_change = c.password == initial;
    EXPECT_EQ(main_page()->user["_must_change_password"], must_change);
    if (must_change) {
      ASSERT_TRUE(boxes_.wait_for(1));
      EXPECT_EQ(boxes_.seen[0].title, "安全提示");
      EXPECT_EQ(boxes_.seen[0].text, "当前仍在使用默认弱密码，是否立即修改？");
    }
  }
  EXPECT_EQ(boxes_.seen.size(), 1u);
}

TEST_F(SignInFirstPage, StatisticsThatComeAfterTheMainPageIsOnScreenFillItsCardsThen) {
  start_proxy("/api/stats");
  open_window();
  log_in(test::kFixturePassword);
  ASSERT_TRUE(test::wait_until([&] { return workbench() && workbench()->isVisible() && gate_.reached(); }));
  // The rest of the page comes without them; the cards wait.
  ASSERT_TRUE(test::wait_until([&] { return workbench()->notice_card()->findChild<QPushButton*>("WorkbenchNotice"); }));
  EXPECT_EQ(stat_cards(workbench()), 0);
  EXPECT_FALSE(workbench()->all_drawn());
  gate_.open();
  ASSERT_TRUE(test::wait_until([&] { return workbench()->all_drawn() && stat_cards(workbench()) == 10; }));
  ASSERT_TRUE(test::wait_workers_done());
  expect_each_workbench_request_once();
}

TEST_F(SignInFirstPage, RepliesInBeforeTheMainPageIsBuiltAreDrawnWithoutAskingAgain) {
  // The login page alone, its hand-back kept: the main page is made only
  // once every early reply has come.
  start_proxy();
  Record user;
  EarlyReplies early;
  bool signed_in = false;
  std::atomic<int> asked{0};
  auto* host = new QWidget;
  std::unique_ptr<QWidget> host_owner(host);
  auto* login = new LoginPage(
      host, in_process_server(),
      [&](Record u, EarlyReplies e) {
        user = std::move(u);
        early = std::move(e);
        signed_in = true;
      },
      [&](const Record&) {
        ++asked;
        return send_early(WorkbenchPage::load_paths());
      });
  host->show();
  ASSERT_TRUE(test::wait_until([&] { return proxy_->seen("GET /api/org") == 1; }));  // the brand
  login->findChild<QLineEdit*>("username")->setText("admin");
  login->findChild<QLineEdit*>("password")->setText(test::kFixturePassword);
  login->findChild<QPushButton*>("login_button")->click();
  ASSERT_TRUE(test::wait_until([&] { return signed_in; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(early.size(), WorkbenchPage::load_paths().size());
  ASSERT_TRUE(test::wait_workers_done());  // every early reply is in, none taken
  expect_each_workbench_request_once();

  MainPage main(nullptr, user, false, std::move(early));
  main.resize(1280, 780);
  main.show();
  WorkbenchPage* page = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    page = dynamic_cast<WorkbenchPage*>(main.page("workbench"));
    return page && page->all_drawn() && stat_cards(page) == 10;
  }));
  ASSERT_TRUE(test::wait_workers_done());
  expect_each_workbench_request_once();
  EXPECT_EQ(page->notice_card()->findChildren<QPushButton*>("WorkbenchNotice").size(), 1);
  EXPECT_EQ(main.take_early_reply("/api/stats"), nullptr);  // taken
}

}  // namespace
}  // namespace helin::client
