// The second-PIN gate in front of the finance pages, against the real
// server: who may pass, the PIN offer, the set-PIN and unlock dialogs with
// their refusals, the hours an unlock holds, and a token the server no
// longer takes.
#include "client/shell/portal_gate.h"

#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/ledger_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/finance_desk.h"

namespace helin::client {
namespace {

// Asks a live main page for the ledger and judges the gate by what is left behind: the message
// boxes, the gate dialogs shown, the page in front and the unlock token held by the shared client.
// A dialog's script steps are queued, and a box's answer set, before show_kind is called, because
// both are used up while that call runs. The token outlives a test's own page, so the fixture
// empties it before and after each test. The last test leaves the gate aside and checks that the
// application window drops the token.
constexpr std::int64_t kHour = 3600LL * 1000;

class PortalGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    style_treeview(*qApp);
    api().set_portal_unlock("");
  }
  void TearDown() override { api().set_portal_unlock(""); }

  // The reference stays good until the next call or the fixture's end, since main_ owns the page.
  // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value.
  MainPage& open(const Record& user) {
    main_ = std::make_unique<MainPage>(nullptr, user);
    EXPECT_TRUE(test::wait_opened(*main_));
    return *main_;
  }

  // Members are destroyed in reverse order, so the main page goes before the message box recorder
  // and the server it talks to.
  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(PortalGateTest, ANonClerkIsToldAndStaysOut) {
  // The closing false is what turns this user away: a PIN is given too, yet the gate stops with a
  // message before any dialog.
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", "2468", false));
  test::GateScript script(main);
  main.show_kind("ledger");
  EXPECT_EQ(boxes_.lines(), QStringList{"提示|仅报账员可进入禾邻账本 / 村账报账登记"});
  EXPECT_TRUE(script.shown.isEmpty());
  EXPECT_EQ(main.page("ledger"), nullptr);
  EXPECT_NE(main.current_kind(), "ledger");
}

TEST_F(PortalGateTest, SayingNoToThePinOfferStaysOnThePreviousPage) {
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", ""));
  const std::string before = main.current_kind();
  test::GateScript script(main);
  // The boxes say yes unless told otherwise, which the next test relies on to reach the set-PIN
  // dialog.
  boxes_.answer = false;
  main.show_kind("ledger");
  EXPECT_EQ(boxes_.lines(), QStringList{"二次密码|您尚未设置账本/报账二次密码。\n是否现在设置？（设置后才能进入）"});
  EXPECT_TRUE(script.shown.isEmpty());
  EXPECT_EQ(main.current_kind(), before);
  EXPECT_EQ(main.page("ledger"), nullptr);
  EXPECT_TRUE(api().portal_unlock().empty());
}

TEST_F(PortalGateTest, SetsAFirstPinWithItsRefusalsThenUnlocks) {
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", ""));
  test::GateScript script(main);
  bool entries_hidden = false;
  // Three tries in one dialog: 12 is under four characters, 1357 and 1358 differ, and " 1357 "
  // matches "1357" because outer spaces are dropped before the comparison.
  script.steps.push_back([&](QDialog* d) {
    const auto entries = d->findChildren<QLineEdit*>();
    test::fill_and_press(d, {"12", "12"});
    test::fill_and_press(d, {"1357", "1358"});
    EXPECT_TRUE(d->isVisible()) << "a refusal keeps the dialog";
    entries_hidden = entries.size() == 2;
    // Read after the second refusal, while the entries still hold 1357 and 1358, so each must show
    // four asterisks. An emptied entry would fail here, as its shown text would equal its real
    // text.
    for (QLineEdit* e : entries)
      entries_hidden = entries_hidden && e->echoMode() == QLineEdit::Password && e->displayText() != e->text() &&
                       e->displayText().count('*') == e->text().size();
    test::fill_and_press(d, {" 1357 ", "1357"});
  });
  // Saving a PIN does not unlock anything by itself; the new PIN has to be typed once more in the
  // unlock dialog.
  script.steps.push_back(test::GateScript::type({"1357"}));
  main.show_kind("ledger");
  EXPECT_EQ(script.shown, (QStringList{"PortalSetPinDialog", "PortalUnlockDialog"}));
  EXPECT_EQ(boxes_.lines(), (QStringList{"二次密码|您尚未设置账本/报账二次密码。\n是否现在设置？（设置后才能进入）",
                                      "失败|二次密码至少4位", "失败|两次输入不一致", "完成|二次密码已保存"}));
  EXPECT_TRUE(entries_hidden) << "a PIN entry shows its characters";
  EXPECT_TRUE(main.has_portal_pin);
  EXPECT_EQ(main.user["has_portal_pin"], true);
  // Read from the register itself, since the two flags above could change without the PIN having
  // been stored.
  EXPECT_FALSE(reg_.sql("SELECT portal_pin_hash FROM users WHERE username = 'staff'").at(0)["portal_pin_hash"]
                   .get<std::string>()
                   .empty());
  EXPECT_TRUE(main._portal_unlocked);
  EXPECT_FALSE(api().portal_unlock().empty());
  EXPECT_EQ(main.current_kind(), "ledger");
  EXPECT_NE(main.page("ledger"), nullptr);
}

TEST_F(PortalGateTest, AWrongPinKeepsTheDialogAndTheRightOneOpens) {
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", "2468"));
  test::GateScript script(main);
  bool stayed = false, hidden = false;
  QString shown_text;
  script.steps.push_back([&](QDialog* d) {
    // Blanks alone count as no entry and give the first box; 0000 gives the second, hence the wait
    // for two.
    test::fill_and_press(d, {"   "});
    test::fill_and_press(d, {"0000"});
    // The server's refusal comes from a worker; the next press waits for it.
    EXPECT_TRUE(boxes_.wait_for(2));
    stayed = d->isVisible();
    QLineEdit* pin = d->findChild<QLineEdit*>();
    shown_text = pin->displayText();
    hidden = pin->echoMode() == QLineEdit::Password && pin->displayText() == "****";
    test::fill_and_press(d, {"2468"});
  });
  main.show_kind("ledger");
  EXPECT_EQ(boxes_.lines(), (QStringList{"失败|请输入二次密码", "失败|二次密码错误"}));
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(hidden) << shown_text.toStdString();
  EXPECT_EQ(main.current_kind(), "ledger");
  EXPECT_FALSE(api().portal_unlock().empty());
}

TEST_F(PortalGateTest, ClosingTheUnlockDialogKeepsThePageShut) {
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", "2468"));
  test::GateScript script(main);  // no step: the dialog is closed
  main.show_kind("ledger");
  EXPECT_EQ(script.shown, QStringList{"PortalUnlockDialog"});
  EXPECT_EQ(main.page("ledger"), nullptr);
  EXPECT_FALSE(main._portal_unlocked);
}

TEST_F(PortalGateTest, AnUnlockHoldsFourHoursOnTheGatesClock) {
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", "2468"));
  std::int64_t now = 1000;
  // Set before the first opening, so the unlock is stamped 1000 by this same clock. The lambda
  // holds now by reference, so adding to it moves the gate's time without waiting.
  test::gate_of(main).clock = [&now] { return now; };
  test::GateScript script(main);
  // Two prompts are expected; the third step is a spare.
  for (int i = 0; i < 3; ++i) script.steps.push_back(test::GateScript::type({"2468"}));
  main.show_kind("ledger");
  main.show_kind("ledger");
  // Four hours are 14,400,000 ms, so now becomes 14,400,999, one millisecond short of the limit,
  // and no PIN is asked. The later step to 14,401,000 makes the age exactly four hours, which
  // already counts as expired.
  now += 4 * kHour - 1;
  main.show_kind("ledger");
  EXPECT_EQ(script.shown.size(), 1) << "asked again within the four hours";
  now += 1;
  main.show_kind("ledger");
  EXPECT_EQ(script.shown.size(), 2) << "not asked again after four hours";
  EXPECT_EQ(main.current_kind(), "ledger");
}

TEST_F(PortalGateTest, ATokenTheServerRefusesLocksTheGateAgain) {
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", "2468"));
  test::GateScript script(main);
  script.steps.push_back(test::GateScript::type({"2468"}));
  script.steps.push_back(test::GateScript::type({"2468"}));
  main.show_kind("ledger");
  ASSERT_EQ(script.shown.size(), 1);
  auto* page = dynamic_cast<LedgerPage*>(main.page("ledger"));
  ASSERT_NE(page, nullptr);
  QSignalSpy loads(page, &LedgerPage::loaded);
  // The first load must finish with the good token, or its reply could mix with the refusal
  // provoked below.
  ASSERT_TRUE(test::wait_until([&] { return loads.count() == 1; }));
  // As after a change of the server's signing secret.
  api().set_portal_unlock("a-token-the-server-never-made");
  // The gate still counts as unlocked here, so no PIN is asked: the ledger loads again with the
  // bad token, and the server's refusal is what empties it.
  main.show_kind("ledger");
  ASSERT_TRUE(boxes_.wait_for(1));
  EXPECT_EQ(boxes_.lines(), QStringList{"错误|请先二次密码登录账本/报账"});
  EXPECT_TRUE(api().portal_unlock().empty());
  main.show_kind("ledger");
  EXPECT_EQ(script.shown.size(), 2) << "the next opening did not ask for the PIN";
  EXPECT_FALSE(api().portal_unlock().empty());
}

TEST_F(PortalGateTest, AnUnlockReplyWithoutATokenIsAFailure) {
  test::StubServer stub;
  // The reply is a success by its HTTP status and lacks only the token, so the client has to look
  // into the body to see the failure.
  stub.http.Post("/api/portal/auth/unlock", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"expires_hours":4})", "application/json");
  });
  test::serve_start_page(stub.http);  // the opening workbench may still be loading
  stub.start();
  MainPage& main = open(test::sign_in_clerk(reg_, "staff", "2468"));
  // Switched only after signing in and opening, which need the real server; the unlock request
  // then goes to the stub.
  api().set_base(stub.url());
  test::GateScript script(main);
  bool stayed = false;
  script.steps.push_back([&](QDialog* d) {
    test::fill_and_press(d, {"2468"});
    EXPECT_TRUE(boxes_.wait_for(1));
    stayed = d->isVisible();
    // The failure leaves the dialog open, so the step closes it itself to let show_kind return.
    d->close();
  });
  main.show_kind("ledger");
  EXPECT_EQ(boxes_.lines(), QStringList{"失败|二次密码登录未成功，请重试"});
  EXPECT_TRUE(stayed);
  EXPECT_FALSE(main._portal_unlocked);
  EXPECT_EQ(main.page("ledger"), nullptr);
}

TEST_F(PortalGateTest, SigningOutDropsTheUnlock) {
  api().set_portal_unlock("a-clerks-token");
  App window;  // starts on the login page, as after signing out
  EXPECT_TRUE(api().portal_unlock().empty());
  window.show_main(test::sign_in_clerk(reg_, "staff", "2468"));
  // Put back by hand, because otherwise the check after show_login would pass on the token already
  // emptied at construction.
  api().set_portal_unlock("a-clerks-token");
  window.show_login();
  EXPECT_TRUE(api().portal_unlock().empty());
}

}  // namespace
}  // namespace helin::client
