// The start-up window: a start that dwells on a stage shows its words while
// it runs, one that passes it at once shows nothing, and the start's answer
// or failure comes back to the caller.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "client/start/start_window.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

// The start-up window when it is on screen, else null.
QWidget* shown_start_window() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "StartWindow" && top->isVisible()) return top;
  return nullptr;
}

// Counts the start-up window's appearances while it lives.
class StartWindowShows : public QObject {
 public:
  StartWindowShows() { qApp->installEventFilter(this); }
  ~StartWindowShows() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == "StartWindow") ++count;
    return false;
  }
};

TEST(StartWindow, AStageThatLastsShowsItsWordsUntilTheStartEnds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  QString seen;
  bool let_go = false;
  auto open_gate = [&] {
    if (let_go) return;
    let_go = true;
    release.set_value();
  };
  // Looks for the window from the UI thread, which the waiting start keeps
  // serving; lets the start go once the words are on screen (or at the
  // deadline, and the test fails).
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (QWidget* w = shown_start_window()) {
      seen = w->findChild<QLabel*>("start_stage")->text();
      open_gate();
    }
  });
  look.start(20);
  QTimer::singleShot(test::deadline_ms(), &look, open_gate);  // gone with `look`, not fired after the test
  std::string answer = run_start_with_window([&](const StartStage& on_stage) {
    on_stage(kUpkeepStage);
    released.wait();
    return std::string("http://127.0.0.1:18765");
  });
  look.stop();
  EXPECT_EQ(answer, "http://127.0.0.1:18765");
  EXPECT_EQ(seen, QString::fromUtf8("正在整理数据库索引…"));
  EXPECT_EQ(shown_start_window(), nullptr);  // gone with the start
}

TEST(StartWindow, AStagePassedAtOnceShowsNothing) {
  StartWindowShows shows;
  std::string answer = run_start_with_window([](const StartStage& on_stage) {
    on_stage(kUpkeepStage);
    on_stage("");
    return std::string("ok");
  });
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(run_start_with_window([](const StartStage&) { return std::string("quiet"); }), "quiet");
  EXPECT_EQ(shows.count, 0);
}

TEST(StartWindow, TheStartsFailureComesBackToTheCaller) {
  try {
    run_start_with_window([](const StartStage& on_stage) -> std::string {
      on_stage(kUpkeepStage);
      throw std::runtime_error("DB_LOCKED");
    });
    ADD_FAILURE() << "no failure came back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DB_LOCKED");
  }
  EXPECT_EQ(shown_start_window(), nullptr);
}

}  // namespace
}  // namespace helin::client
