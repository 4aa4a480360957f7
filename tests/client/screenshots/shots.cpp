#include "tests/client/screenshots/shots.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "api/store/store.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/net/api.h"
#include "client/pages/workbench_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/support/api_fixture.h"

namespace helin::test {

namespace {

// How long a picture may take to stop changing (see save_picture).
int picture_settle_ms() { return static_cast<int>(scaled(std::chrono::seconds(10)).count()); }

// True when the picture holds more than one colour: a frame that drew
// nothing is one flat colour.
bool drew_something(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// Saves the picture of `widget` as `path`; a failure names the file.
void save_picture(QWidget* widget, const QString& path) {
  // A page that has just filled itself is still laying out: each layout
  // that learns its width posts the next one's request, and a card grid
  // reflows once its scroll area has sized it. The picture is taken once two
  // grabs in a row agree. Nothing on a shown page moves by itself, so the
  // deadline is only reached by a fault, and then the last grab is kept; so
  // is it when the window goes meanwhile (a progress window whose work ends).
  const QPointer<QWidget> alive(widget);
  QImage last;
  wait_until(
      [&] {
        if (!alive) return true;
        QCoreApplication::sendPostedEvents();
        if (!alive) return true;
        QImage now = alive->grab().toImage();
        const bool same = !last.isNull() && now == last;
        last = std::move(now);
        return same;
      },
      picture_settle_ms());
  EXPECT_TRUE(drew_something(last)) << "an empty frame: " << path.toStdString();
  EXPECT_TRUE(last.save(path)) << "cannot save " << path.toStdString();
}

// A file dialog has listed its folder.
bool folder_listed(QWidget* modal) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  if (!dialog) return true;
  auto* view = dialog->findChild<QAbstractItemView*>("treeView");
  return view && view->model() && view->model()->rowCount(view->rootIndex()) > 0;
}

void answer(QWidget* modal, const QString& with) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    QAbstractButton* pick = box->defaultButton();
    for (QAbstractButton* b : box->buttons())
      if (!with.isEmpty() && b->text() == with) pick = b;
    if (pick) pick->click();
    else box->done(0);
  } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
    if (with.isEmpty()) {
      files->reject();
    } else {
      files->selectFile(with);
      static_cast<QDialog*>(files)->accept();  // QFileDialog keeps its override protected
    }
  } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

}  // namespace

Shots::Shots() {
  use_program_look(client::DEFAULT_THEME_ID);
  reg_ = std::make_unique<RegisterServer>();
  folders_ = std::make_unique<UserFolders>();
  set_setting("village_name", "青山村");
  reg_->sign_in("admin");
  reg_->sql("UPDATE users SET display_name = '系统管理员' WHERE username = 'admin'");
  write_village_register(*reg_);
  watch_modals();
}

Shots::~Shots() {
  main_.reset();
  modal_watch_.reset();
  client::api().set_portal_unlock("");
}

void Shots::TearDown() {
  for (const Modal& m : modals_) ADD_FAILURE() << "no window opened for " << m.file.toStdString();
  // Windows of their own (a map, a print window) would lie over the next test's.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != main_.get()) w->close();
}

QString Shots::folder() { return qEnvironmentVariable("HELIN_SCREENSHOT_DIR"); }
QString Shots::out(const QString& name) { return folder() + "/" + name; }

void Shots::seed(const std::function<void(Cursor&)>& statements) { with_db(reg_->services().db, statements); }

void Shots::set_setting(const std::string& key, const std::string& value) {
  seed([&](Cursor& cur) {
    cur.execute("DELETE FROM app_settings WHERE k = %s", {key});
    cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {key, value});
  });
}

client::MainPage& Shots::main(client::Record user, bool yibao_on) {
  if (main_) return *main_;
  if (user.is_null()) {
    user = RegisterServer::user("admin");
    user["display_name"] = "系统管理员";
  }
  // Signed in as the login page signs in: the page's title and subtitle come
  // from the organisation block of that reply.
  const client::Record reply = client::api().post(
      "/api/login", {{"username", client::text_at(user, "username")}, {"password", kFixturePassword}});
  client::api().set_token(client::text_at(reply, "token"));
  user["_org"] = reply.value("org", client::Record::object());
  main_ = std::make_unique<client::MainPage>(nullptr, user, yibao_on);
  main_->resize(1280, 780);
  main_->show();
  // The start page has drawn every reply: its ten statistic groups, its teams, to-dos and notices.
  EXPECT_TRUE(until([&] {
    auto* start = dynamic_cast<client::WorkbenchPage*>(main_->page("workbench"));
    return start && start->all_drawn() && start->group_area()->findChildren<QFrame*>("StatGroupCard").size() == 10;
  })) << "the start page never loaded";
  return *main_;
}

bool Shots::painted(QWidget* widget) { return drew_something(widget->grab().toImage()); }

bool Shots::until(const std::function<bool()>& done, int ms) { return wait_until(done, ms); }

void Shots::shoot(QWidget* widget, const QString& file, const std::function<bool()>& ready) {
  ASSERT_NE(widget, nullptr) << file.toStdString();
  if (ready) {
    ASSERT_TRUE(until(ready)) << file.toStdString() << ": the page never showed what it loads";
  }
  save_picture(widget, out(file));
}

void Shots::shoot_main(const QString& file, const std::function<bool()>& ready) { shoot(&main(), file, ready); }

QWidget* Shots::window(const char* name) {
  QWidget* found = nullptr;
  until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (w->property("dialog") == name || w->objectName() == name)) found = w;
    return found != nullptr;
  });
  EXPECT_NE(found, nullptr) << "no window " << name;
  return found;
}

void Shots::shoot_window(const char* name, const QString& file, const std::function<bool(QWidget*)>& ready) {
  QWidget* w = window(name);
  ASSERT_NE(w, nullptr);
  shoot(w, file, ready ? std::function<bool()>([&] { return ready(w); }) : nullptr);
  w->close();
}

void Shots::expect_modal(const QString& title, const QString& file, const QString& answer,
                         std::function<bool(QWidget*)> ready, const QString& window) {
  modals_.push_back({title, file, answer, std::move(ready), window});
}

bool Shots::modals_answered(int ms) { return until([&] { return modals_.empty(); }, ms); }

void Shots::watch_modals() {
  modal_watch_ = std::make_unique<QTimer>();
  QObject::connect(modal_watch_.get(), &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    on_modal(modal);
    // A modal window nobody closes would hold the run until CI's time-out:
    // one left open past the deadline fails the shot and is closed.
    static QPointer<QWidget> stuck;
    static qint64 stuck_since = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (modal != stuck) {
      stuck = modal;
      stuck_since = now;
    } else if (now - stuck_since > deadline_ms() + 5000 && modal == QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a window stayed open: " << modal->metaObject()->className() << " "
                    << modal->windowTitle().toStdString();
      stuck = nullptr;
      answer(modal, "");
    }
  });
  modal_watch_->start(10);
}

bool Shots::is_next(QWidget* modal) const {
  if (modals_.empty()) return false;
  const Modal& next = modals_.front();
  if (!next.window.isEmpty()) return modal->objectName() == next.window;
  return (qobject_cast<QMessageBox*>(modal) || qobject_cast<QFileDialog*>(modal)) &&
         (next.title.isEmpty() || modal->windowTitle() == next.title);
}

void Shots::on_modal(QWidget* modal) {
  static QPointer<QWidget> answered;
  if (modal == answered) return;  // closing
  if (!is_next(modal)) {
    // The second-PIN gate's dialogs are the finance shots' own business.
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return;
    ADD_FAILURE() << "a message box no shot asked for: " << box->windowTitle().toStdString() << " | "
                  << box->text().toStdString();
    answered = box;
    box->done(0);
    return;
  }
  Modal& next = modals_.front();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (modal_since_ < 0) modal_since_ = now;
  const bool ready = next.ready ? next.ready(modal) : folder_listed(modal);
  if (!ready && now - modal_since_ < deadline_ms()) return;
  EXPECT_TRUE(ready) << next.file.toStdString() << ": the window never showed what it loads";
  if (!next.file.isEmpty()) save_picture(modal, out(next.file));
  const QString with = next.answer;
  modals_.pop_front();
  modal_since_ = -1;
  answered = modal;
  answer(modal, with);
}

}  // namespace helin::test
