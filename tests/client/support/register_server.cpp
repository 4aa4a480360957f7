/*
 * Runs the API server on a fresh SQLite store and points the process-wide Api at it; sign_in then
 * prepares the user's row and gives that Api a token for it. The rest drives the Qt event loop by
 * hand: wait_until is the core, and the waits for boxes, workers, timers and the opened main page
 * are built on it. Boxes works from a timer, so a modal box is answered while the code that opened
 * it is still blocked.
 */
#include "tests/client/support/register_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <thread>

#include "api/security/tokens.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/support/api_fixture.h"
#include "tests/support/schema_support.h"

namespace helin::test {

RegisterServer::RegisterServer() : config_(fresh_config(StoreKind::sqlite, dir_)) {
  create_schema(config_);
  server_ = std::make_unique<TestServer>(config_);
  client::api().set_base(server_->url());
}

// The Api outlives this object, so the token is cleared or the next test would start signed in.
RegisterServer::~RegisterServer() { client::api().set_token(""); }

std::vector<Json> RegisterServer::sql(const std::string& text, const Args& args) {
  return with_db(server_->services().db, [&](Cursor& cur) {
    cur.execute(text, args);
    // Rows are fetched only for text that begins with exactly "SELECT"; a lower-case select or a
    // leading space gives an empty list.
    return text.rfind("SELECT", 0) == 0 ? cur.fetchall() : std::vector<Json>{};
  });
}

client::Record RegisterServer::user(const std::string& role) {
  return {{"id", 1}, {"username", role}, {"role", role}, {"_org", {{"village_name", "青山村"}}}};
}

void RegisterServer::sign_in(const std::string& role) {
  // The server reads the role from the user's row, so each role has one.
  if (sql("SELECT id FROM users WHERE username = %s", {role}).empty())
    sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
        {role, fixture_password_hash(), role, role});
  else
    sql("UPDATE users SET password_hash = %s, display_name = %s, role = %s, status = 1 WHERE username = %s",
        {fixture_password_hash(), role, role, role});
  const Json id = sql("SELECT id FROM users WHERE username = %s", {role}).at(0)["id"];
  client::api().set_token(create_token(server_->services(), {{"id", id}, {"username", role}, {"role", role}}));
}

struct Boxes::Impl {
  QTimer timer;
};

Boxes::Boxes() : impl_(std::make_unique<Impl>()) {
  QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    const Box b{box->windowTitle(), box->text()};
    seen.push_back(b);
    for (QAbstractButton* button : box->buttons()) {
      // A button with the yes role makes the box a question. The hook runs after the box was added
      // to `seen` and before the click, so it may still change `answer`.
      if (box->buttonRole(button) == QMessageBox::YesRole) {
        if (on_question) on_question(b);
        const QString wanted = answer ? "是" : "否";
        for (QAbstractButton* choice : box->buttons())
          if (choice->text() == wanted) choice->click();
        return;
      }
    }
    box->done(0);
  });
  impl_->timer.start(5);
}

Boxes::~Boxes() = default;

bool Boxes::wait_for(size_t n, int ms) {
  return wait_until([&] { return seen.size() >= n; }, ms);
}

QStringList Boxes::lines() const {
  QStringList out;
  for (const Box& b : seen) out << b.title + "|" + b.text;
  return out;
}

bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // Looked at after done() has failed, so the condition is tested at least once even with `ms`
    // 0.
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // As QTest::qWait does: outside an event loop nothing else deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool wait_workers_done(int ms) {
  QThreadPool* pool = QThreadPool::globalInstance();
  return wait_until(
      [pool] {
        // A call still running will post its reply later, so handing out replies now would settle
        // nothing.
        if (pool->activeThreadCount() > 0) return false;
        // The replies of the calls that ended; one of them may start another.
        QCoreApplication::sendPostedEvents();
        return pool->activeThreadCount() == 0;
      },
      ms);
}

bool wait_timers_due(int ms) {
  bool fired = false;
  QObject context;  // ends the timer if the wait gives up first
  // The wait gets deadline_ms() on top of `ms`, so a loop that runs late does not give up before
  // the timer fires.
  QTimer::singleShot(ms, Qt::PreciseTimer, &context, [&fired] { fired = true; });
  return wait_until([&] { return fired; }, ms + deadline_ms());
}

void close_dialogs() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w)) w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool wait_opened(const client::MainPage& main) {
  return wait_until([&] { return main.page("workbench") != nullptr; }) && wait_workers_done();
}

}  // namespace helin::test
