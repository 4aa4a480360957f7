// The theme chooser: nine cards, the two questions of the apply step, the
// stored choice and the restart.
#include "client/pages/theme_page.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/shell/main_page.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Drives the theme chooser inside a real main page and follows a choice through the question box
// to the stored setting, the live palette C and the restart. SetUp makes "qingshi" both stored and
// applied, so picking "haiyan" is a switch while leaving the choice alone is a re-apply. The
// page's restart hook is replaced by a counter, so answering yes does not restart the test
// process. C outlives the fixture, which is why TearDown puts the default palette back.
class ThemePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_theme_id("qingshi");
    apply_theme_to(C, "qingshi");
    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "staff"}});
    main_->show_kind("theme");
    page_ = qobject_cast<ThemePage*>(main_->page("theme"));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use page_ without
    // another null check.
    ASSERT_NE(page_, nullptr);
    page_->restart = [this] { ++restarts_; };
  }
  void TearDown() override {
    // The page goes first, so none of its widgets is alive while the palette changes back.
    main_.reset();
    apply_theme_to(C, DEFAULT_THEME_ID);
  }
  QRadioButton* pick(const std::string& id) { return page_->findChild<QRadioButton*>(QString::fromStdString("theme_" + id)); }
  QPushButton* button(const char* name) { return page_->findChild<QPushButton*>(name); }

  test::UserFolders folders_;
  test::StartPageServer start_page_;
  std::unique_ptr<MainPage> main_;
  ThemePage* page_ = nullptr;
  int restarts_ = 0;
};

TEST_F(ThemePageTest, NineCardsWithTheCurrentOneMarkedAndChosen) {
  EXPECT_EQ(main_->title_label()->text(), "界面风格");
  EXPECT_EQ(page_->findChild<QLabel*>("theme_current")->text(), "当前风格：青石政务");
  const auto cards = page_->findChildren<QFrame*>("ThemeCard");
  ASSERT_EQ(cards.size(), 9);
  // Adding up the bool property counts the marked cards, so both no mark and two marks fail the
  // check for 1.
  int current = 0;
  for (QFrame* card : cards) {
    current += card->property("current").toBool();
    EXPECT_EQ(card->findChildren<QFrame*>("Swatch").size(), 4);
  }
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(pick("qingshi")->isChecked());
  EXPECT_EQ(page_->chosen_theme(), "qingshi");
  pick("haiyan")->click();
  EXPECT_FALSE(pick("qingshi")->isChecked());  // one choice among the cards
}

TEST_F(ThemePageTest, AnotherThemeIsStoredAndRestartsAfterYes) {
  test::BoxAnswers boxes;
  pick("haiyan")->click();
  boxes.answers = {"否"};
  button("apply_theme")->click();
  EXPECT_EQ(get_theme_id(), "qingshi");
  EXPECT_EQ(restarts_, 0);
  boxes.answers = {"是"};
  button("apply_theme")->click();
  // The question is the same twice because the refusal left "qingshi" as the current theme.
  EXPECT_EQ(boxes.seen, (QStringList{"确认|将切换为「政务海蓝」并重启客户端，是否继续？",
                                     "确认|将切换为「政务海蓝」并重启客户端，是否继续？"}));
  EXPECT_EQ(get_theme_id(), "haiyan");
  EXPECT_EQ(load_settings()["theme_id"], "haiyan");
  EXPECT_EQ(C["accent"], get_theme("haiyan").colors.at("accent"));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(ThemePageTest, TheCurrentThemeAndTheDefaultAskTheReapplyQuestion) {
  test::BoxAnswers boxes;
  boxes.answers = {"是"};
  button("apply_theme")->click();
  // value() gives an empty string for a missing index, so a question that was never asked fails
  // the comparison instead of reading out of range.
  EXPECT_EQ(boxes.seen.value(0), "确认|当前已是「青石政务」。仍要重新应用并重启吗？");
  EXPECT_EQ(restarts_, 1);

  // Back to the default from another theme: a switch; with it current: the re-apply question.
  boxes.answers = {"是"};
  button("ThemeReset")->click();
  EXPECT_EQ(boxes.seen.value(1), "确认|将切换为「政务朱红」并重启客户端，是否继续？");
  EXPECT_EQ(get_theme_id(), "yinxin");
  boxes.answers = {"是"};
  button("ThemeReset")->click();
  EXPECT_EQ(boxes.seen.value(2), "确认|当前已是「政务朱红」。仍要重新应用并重启吗？");
  // One restart for each yes: the re-apply, the switch to "yinxin" and the second re-apply.
  EXPECT_EQ(restarts_, 3);
  EXPECT_EQ(button("ThemeReset")->text(), "恢复默认（政务朱红）");
}

// A fresh instance that cannot be started says "重启失败" in the system's
// words, the process library's own text in client.log.
TEST_F(ThemePageTest, ARestartThatCannotStartIsToldInTheSystemsWords) {
  App window;
  test::Boxes boxes;
  window.restart_app(QString::fromStdString((folders_.root() / "no_such_program").string()));
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "重启失败");
  EXPECT_EQ(boxes.seen[0].text, "风格已保存，请手动重启。");
  EXPECT_NE(test::client_log_text().find("no_such_program"), std::string::npos);
}

}  // namespace
}  // namespace helin::client
