// What comes before the main page: the encrypted register's unlock window,
// the login page on this PC's register and on another PC's server, and the
// main window once signed in with its start page loaded.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include <memory>

#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/conn_prefs.h"
#include "client/start/db_unlock_window.h"
#include "client/net/api.h"
#include "client/pages/workbench_page.h"
#include "tests/client/screenshots/shots.h"
#include "tests/support/api_fixture.h"

namespace helin::client {
namespace {

using StartupShots = test::Shots;

// The window at 1280 x 780: the program maximizes it right after showing
// it (and again when the main page comes), so that comes first.
void startup_window_at_default_size(App& window) {
  ASSERT_TRUE(test::Shots::until([&] { return window.isMaximized(); }));
  window.showNormal();
  window.resize(1280, 780);
}

bool startup_window_sized(App& window) { return !window.isMaximized() && window.width() == 1280; }

// The login page's slogan, drawn at random, is one that wraps to two lines
// in its 280 px: what a clerk sees on most days.
void startup_wrapping_slogan(App& window) {
  auto* slogan = window.findChild<QLabel*>("slogan");
  ASSERT_NE(slogan, nullptr);
  slogan->setText("再穷不能穷教育，再苦不能苦孩子");
}

// The start page of the main page on show in `window` has drawn every reply.
bool start_page_rendered(App& window) {
  auto* page = qobject_cast<MainPage*>(window.page());
  auto* start = page ? dynamic_cast<WorkbenchPage*>(page->page("workbench")) : nullptr;
  return start && start->all_drawn() && start->group_area()->findChildren<QFrame*>("StatGroupCard").size() == 10;
}

TEST_F(StartupShots, UnlockWindow) {
  // It opens before the program's look exists: the platform's own colours.
  const QPalette themed = QApplication::palette();
  QApplication::setPalette(QApplication::style()->standardPalette());
  expect_modal("", "db-unlock-window.png", "",
                [](QWidget* w) { return w->findChild<QLineEdit*>("db_password") != nullptr; }, "DbUnlockWindow");
  EXPECT_FALSE(_prompt_db_unlock());  // closed without unlocking
  EXPECT_TRUE(modals_answered());
  QApplication::setPalette(themed);
}

TEST_F(StartupShots, LoginOnThisPcAndTheMainWindow) {
  set_local_api_url(api().base());
  api().set_token("");
  App window;
  startup_wrapping_slogan(window);
  window.show();
  startup_window_at_default_size(window);
  auto* brand = window.findChild<QLabel*>("brand_title");
  ASSERT_NE(brand, nullptr);
  shoot(&window, "login.png", [&] { return startup_window_sized(window) && brand->text() == "青山村"; });

  window.findChild<QLineEdit*>("password")->setText(test::kFixturePassword);
  window.findChild<QPushButton*>("login_button")->click();
  ASSERT_TRUE(until([&] { return qobject_cast<MainPage*>(window.page()) != nullptr; }));
  startup_window_at_default_size(window);
  shoot(&window, "main-window.png", [&] { return startup_window_sized(window) && start_page_rendered(window); });
}

TEST_F(StartupShots, LoginOnAnotherPcsServer) {
  // Another PC's server: here the register of this test, reached by its address.
  save_prefs("remote", api().base(), "admin");
  api().set_token("");
  App window;
  startup_wrapping_slogan(window);
  window.show();
  startup_window_at_default_size(window);
  auto* brand = window.findChild<QLabel*>("brand_title");
  auto* remote = window.findChild<QPushButton*>("mode_remote");
  ASSERT_NE(brand, nullptr);
  ASSERT_NE(remote, nullptr);
  shoot(&window, "login-remote.png",
        [&] { return startup_window_sized(window) && remote->isChecked() && brand->text() == "青山村"; });
}

}  // namespace
}  // namespace helin::client
