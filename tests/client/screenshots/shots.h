// The one fixture of the screenshot program (helin_screenshots): every shot
// of docs/ is taken from the real client against the real server, on the
// offscreen platform, into the folder HELIN_SCREENSHOT_DIR names.
//
// Each test gets the program's look (the default theme, the font fallbacks,
// the tree views' style), private user folders, a fresh SQLite register
// holding the one village register of the shots (village_register.h, the
// village named 青山村) with the administrator signed in as user 1, and a
// main page of 1280 x 780 once asked for (its start page loaded), made as
// the login makes it. A shot is
// taken only once the condition it names holds (what the page shows when it
// has loaded), within one generous deadline; it fails when the condition
// never holds, when the picture is one flat colour (an empty frame) or
// cannot be saved, and a message box that the test did not ask for fails
// the test (a page that shows an error box instead of itself).
#pragma once

#include <QSignalSpy>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/net/json_util.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"
#include "tests/client/screenshots/village_register.h"

class QTimer;
class QWidget;

namespace helin {
class Cursor;
}

namespace helin::test {

class Shots : public ::testing::Test {
 public:
  // Whether the picture of `widget` shows more than one flat colour (a web
  // view has drawn its first frame).
  static bool painted(QWidget* widget);
  // Runs the event loop until `done` holds; false at the deadline.
  static bool until(const std::function<bool()>& done, int ms = deadline_ms());

 protected:
  Shots();
  ~Shots() override;
  void TearDown() override;

  // The folder of the shots and a file in it.
  static QString folder();
  static QString out(const QString& name);

  RegisterServer& reg() { return *reg_; }
  // Runs `statements` on the register in one block.
  void seed(const std::function<void(Cursor&)>& statements);
  // Sets one row of app_settings.
  void set_setting(const std::string& key, const std::string& value);

  // The main page, made on the first call as `user` (the administrator's
  // record when null) with the organisation block its sign-in answers (the
  // user signs in with the fixtures' password), shown at 1280 x 780; returns
  // once its start page has rendered. Later calls return the same page.
  client::MainPage& main(client::Record user = nullptr, bool yibao_on = false);
  // Shows the page of `kind` on the main page; null (and a failure) when
  // the kind has no page of type P.
  template <class P>
  P* show(const std::string& kind);
  // Shows the page of `kind` and waits for its `loaded` signal.
  template <class P>
  P* open(const std::string& kind);

  // Saves the picture of `widget` as out(file) once `ready` holds.
  void shoot(QWidget* widget, const QString& file, const std::function<bool()>& ready = nullptr);
  // The main page's picture, once `ready` holds.
  void shoot_main(const QString& file, const std::function<bool()>& ready = nullptr);
  // The visible top-level window whose `dialog` property or object name is
  // `name`, once it shows; null (and a failure) when none shows.
  QWidget* window(const char* name);
  // Waits for the window `name`, saves its picture once `ready` holds and
  // closes it.
  void shoot_window(const char* name, const QString& file, const std::function<bool(QWidget*)>& ready = nullptr);
  // A modal window the test expects: a message box or a file dialog titled
  // `title` (any title when empty), or the modal window whose object name is
  // `window`. The next such window to open is saved as out(file) (unless
  // `file` is empty) once `ready` holds (a file dialog: once its folder is
  // listed) and answered: the button whose text is `answer` (a message box;
  // its default button when empty), the file `answer` chosen (a file
  // dialog; cancelled when empty), or closed (any other window). Other modal
  // windows (the second-PIN gate's) are left to the test.
  void expect_modal(const QString& title, const QString& file = {}, const QString& answer = {},
                    std::function<bool(QWidget*)> ready = nullptr, const QString& window = {});
  // Waits until every expected modal window has been answered.
  bool modals_answered(int ms = deadline_ms());

 private:
  void watch_modals();
  struct Modal {
    QString title, file, answer;
    std::function<bool(QWidget*)> ready;
    QString window;
  };
  void on_modal(QWidget* modal);
  bool is_next(QWidget* modal) const;

  // The register first: its schema template lives in the program's own
  // temporary folder, not in this test's.
  std::unique_ptr<RegisterServer> reg_;
  std::unique_ptr<UserFolders> folders_;
  std::unique_ptr<client::MainPage> main_;
  std::unique_ptr<QTimer> modal_watch_;
  std::deque<Modal> modals_;
  qint64 modal_since_ = -1;  // when the front modal window was first seen
};

template <class P>
P* Shots::show(const std::string& kind) {
  client::MainPage& page = main();
  page.show_kind(kind);
  auto* shown = dynamic_cast<P*>(page.page(kind));
  EXPECT_NE(shown, nullptr) << kind;
  return shown;
}

template <class P>
P* Shots::open(const std::string& kind) {
  P* shown = show<P>(kind);
  if (!shown) return nullptr;
  // The load's reply comes through the event loop, so it cannot have come yet.
  QSignalSpy loads(shown, &P::loaded);
  EXPECT_TRUE(until([&] { return loads.count() >= 1; })) << kind << " never loaded";
  return shown;
}

}  // namespace helin::test
