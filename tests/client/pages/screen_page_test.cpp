// The statistics screen against a stub whose replies the test holds back or
// fails: the refresh is scheduled when a request starts, a failure keeps the
// last figures, every way of closing ends the requests, and a card closes the
// window before its list shows (on the real register).
#include "client/pages/screen_page.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

constexpr const char* kScreenReply =
    R"({"refreshed_at":"2026-12-16 09:30:00","totals":{"living":1234,"households":321,"houses":210,)"
    R"("visits_month":18,"disputes_open":3,"deceased":56},"age_groups":[{"label":"0-17","count":200}],)"
    R"("specials":[{"label":"低保户","count":12}],"trends":[{"month":"2026-11","visits":4},{"month":"2026-12"}],)"
    R"("grid_heat":[{"id":1,"name":"东片","visit_rate":80.0},{"id":7,"name":"","visit_rate":12.5}]})";

// Texts of the named labels in a panel, in order.
QStringList screen_texts(QFrame* panel, const char* name) {
  QStringList out;
  for (QLabel* l : panel->findChildren<QLabel*>(name)) out << l->text();
  return out;
}

// Waits for a closed window to be deleted (its deferred delete run).
bool screen_deleted(const QPointer<AnalyticsScreen>& screen) {
  return test::wait_until([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !screen;
  });
}

class ScreenStub : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    test::serve_start_page(stub_.http);
    stub_.http.Get("/api/screen", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      // While the test holds them, requests wait until it lets them go (or
      // the one deadline): none is answered before the test has looked.
      const auto deadline = std::chrono::steady_clock::now() + test::deadline();
      while (hold_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fail_) {
        res.status = 500;
        return res.set_content(R"({"detail":"统计服务暂停"})", "application/json");
      }
      res.set_content(kScreenReply, "application/json");
    });
    stub_.http.Get(R"(/api/(residents|houses))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"total":0,"items":[]})", "application/json");
    });
    stub_.start();
    api().set_base(stub_.url());
    api().set_token("t");
    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "staff"}});
    main_->resize(1280, 780);
    main_->show();
    test::wait_until([&] { return main_->page("workbench") != nullptr; });  // the start page has opened
    main_->show_kind("screen");
    page_ = dynamic_cast<ScreenPage*>(main_->page("screen"));
  }
  void TearDown() override { hold_ = false; }

  // Before the stub: its handlers read them until it stops.
  std::atomic<int> requests_ = 0;
  std::atomic<bool> hold_ = false, fail_ = false;
  test::StubServer stub_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
  ScreenPage* page_ = nullptr;
};

TEST_F(ScreenStub, PageHintAndTheFiguresOfAReply) {
  ASSERT_NE(page_, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "统计大屏");
  EXPECT_EQ(page_->screen_hint()->text(), "点「打开全屏大屏」进入投屏模式（Esc 退出）");
  AnalyticsScreen* screen = page_->open_analytics_screen();
  EXPECT_EQ(screen->windowTitle(), "禾邻系统 · 统计分析大屏");
  EXPECT_TRUE(screen->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(screen->value_label("living")->text(), "-");
  ASSERT_TRUE(test::wait_until([&] { return screen->value_label("living")->text() == "1234"; }));
  EXPECT_EQ(screen->value_label("deceased")->text(), "56");
  EXPECT_EQ(screen->refresh_label()->text(), "刷新 2026-12-16 09:30:00");
  // The unnamed grid is "网格7" and its 12.5 is drawn as 12; a month without visits counts 0.
  EXPECT_EQ(screen_texts(screen->panel("grid"), "ScreenBarLabel").join(","), "东片,网格7");
  EXPECT_EQ(screen_texts(screen->panel("grid"), "ScreenBarValue").join(","), "80,12");
  QList<QFrame*> grid_bars = screen->panel("grid")->findChildren<QFrame*>("ScreenBar");
  ASSERT_EQ(grid_bars.size(), 2);
  EXPECT_EQ(grid_bars[0]->width(), 240);
  EXPECT_EQ(grid_bars[1]->width(), 36);  // floor(240 × 12 ÷ 80)
  EXPECT_EQ(screen_texts(screen->panel("trend"), "ScreenBarValue").join(","), "4,0");
  EXPECT_EQ(screen_texts(screen->panel("trend"), "ScreenPanelTitle").join(","), "近六月巡查");
  screen->close();
}

TEST_F(ScreenStub, NextRefreshIsScheduledWhenARequestStarts) {
  page_->refresh_ms = 150;
  hold_ = true;
  AnalyticsScreen* screen = page_->open_analytics_screen();
  // The first reply is still held when the next request goes out. (Every
  // reply is held: one answered before the test looks would draw its figures.)
  ASSERT_TRUE(test::wait_until([&] { return requests_ >= 2; }));
  EXPECT_EQ(screen->value_label("living")->text(), "-");
  hold_ = false;
  ASSERT_TRUE(test::wait_until([&] { return screen->value_label("living")->text() == "1234"; }));

  // A failure keeps the figures and says so; the cycle goes on.
  fail_ = true;
  ASSERT_TRUE(test::wait_until([&] { return screen->refresh_label()->text() == "加载失败：统计服务暂停"; }));
  EXPECT_EQ(screen->value_label("households")->text(), "321");
  EXPECT_EQ(screen_texts(screen->panel("age"), "ScreenBarLabel").join(","), "0-17");
  const int before = requests_;
  ASSERT_TRUE(test::wait_until([&] { return requests_ >= before + 2; }));
  screen->close();
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(ScreenStub, EveryWayOfClosingEndsTheRequests) {
  page_->refresh_ms = 100;
  const char* closers[] = {"esc", "button", "close box", "card"};
  for (const char* how : closers) {
    SCOPED_TRACE(how);
    main_->show_kind("screen");
    QPointer<AnalyticsScreen> screen = page_->open_analytics_screen();
    ASSERT_TRUE(test::wait_until([&] { return screen->value_label("living")->text() == "1234"; }));
    const std::string closer = how;
    if (closer == "esc") QTest::keyClick(screen.data(), Qt::Key_Escape);
    else if (closer == "button") screen->findChild<QPushButton*>("ScreenClose")->click();
    else if (closer == "close box") screen->close();
    else QTest::mousePress(screen->value_label("houses"), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !screen || screen->stopped(); }));
    ASSERT_TRUE(screen_deleted(screen)) << "the window is not deleted";
    // A refresh a worker had already sent when the window closed may still
    // reach the stub; it is counted before the count that must stay still.
    ASSERT_TRUE(test::wait_workers_done());
    const int sent = requests_;
    // A refresh still running would have asked again by now: its 100 ms timer
    // has fallen due twice over and every reply is in.
    ASSERT_TRUE(test::wait_timers_due(250));
    ASSERT_TRUE(test::wait_workers_done());
    EXPECT_LE(requests_ - sent, 0) << "a request after closing";
  }
  EXPECT_EQ(main_->current_kind(), "houses");
}

TEST_F(ScreenStub, EachPressOpensAWindowOfItsOwn) {
  page_->refresh_ms = 100;
  QPointer<AnalyticsScreen> first = page_->open_analytics_screen();
  QPointer<AnalyticsScreen> second = page_->open_analytics_screen();
  ASSERT_NE(first.data(), second.data());
  ASSERT_TRUE(test::wait_until([&] { return second->value_label("living")->text() == "1234"; }));
  first->close();
  ASSERT_TRUE(screen_deleted(first));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->stopped());
  const int sent = requests_;
  ASSERT_TRUE(test::wait_until([&] { return requests_ >= sent + 2; }));
  second->close();
}

// On the real register: a card closes the window first, then its list shows
// with the card's filter.
TEST(ScreenCards, ACardClosesTheWindowBeforeTheListShows) {
  if (C.empty()) apply_theme_to(C);
  test::RegisterServer reg;
  reg.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
  reg.sql("INSERT INTO residents (household_id, name, gender, relation, life_status) VALUES"
          " (1, '王建国', '男', '户主', '在世'), (1, '王老汉', '男', '父亲', '去世')");
  reg.sign_in("staff");
  test::Boxes boxes;
  MainPage main(nullptr, test::RegisterServer::user("staff"));
  main.resize(1280, 780);
  main.show();
  test::wait_until([&] { return main.page("workbench") != nullptr; });  // the start page has opened
  main.show_kind("screen");
  auto* page = dynamic_cast<ScreenPage*>(main.page("screen"));
  ASSERT_NE(page, nullptr);
  QPointer<AnalyticsScreen> screen = page->open_analytics_screen();
  ASSERT_TRUE(test::wait_until([&] { return screen->value_label("deceased")->text() == "1"; }));
  std::string kind_when_closed;
  QObject::connect(screen.data(), &AnalyticsScreen::closed, [&] { kind_when_closed = main.current_kind(); });
  QTest::mousePress(screen->value_label("deceased"), Qt::LeftButton);
  ASSERT_TRUE(test::wait_until([&] {
    ListPage* list = main.list_page("residents");
    return list && main.current_kind() == "residents" && text_at(list->_filter_params(), "life_status") == "去世" &&
           list->list_total() == 1;
  }));
  EXPECT_EQ(kind_when_closed, "screen");
  EXPECT_TRUE(screen_deleted(screen));
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
}  // namespace helin::client
