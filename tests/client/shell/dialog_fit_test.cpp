// The dialogs of the client as a clerk opens them, against the real server
// with the main page at its default size on an office screen: each opens at
// least at the size the frame fits its preferred size to, and grown so that
// every field and the footer's buttons show without scrolling (a form longer
// than the screen allows stands at the screen's full height), with no
// horizontal scroll bar.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <functional>

#include <gtest/gtest.h>

#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "client/actions/party_binding.h"
#include "client/actions/villager_groups.h"
#include "client/actions/visit_attachment_actions.h"
#include "client/app/style.h"
#include "client/cards/benefit_dialog.h"
#include "client/dialogs/move_dialog.h"
#include "client/dialogs/password_dialog.h"
#include "client/dialogs/status_dialogs.h"
#include "client/forms/record_forms.h"
#include "client/pages/backup_actions.h"
#include "client/pages/disputes_page.h"
#include "client/pages/grids_page.h"
#include "client/pages/notices_page.h"
#include "client/pages/party_page.h"
#include "client/pages/security_page.h"
#include "client/pages/users_page.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

class DialogFit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_program_look();
    reg_.sql("INSERT INTO households (id, household_no, head_name, land_area) VALUES (1, 'H001', '王建国', 2.5)");
    reg_.sql("INSERT INTO residents (id, household_id, name, relation, id_card, life_status) "
             "VALUES (1, 1, '王建国', '户主', '430102196001011234', '在世'), "
             "(2, 1, '李秀英', '妻', '430102196203151248', '在世')");
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    main_->resize(1280, 780);
    main_->show();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    QCoreApplication::processEvents();
  }

  template <class PageType>
  PageType* page(const char* kind) {
    main_->show_kind(kind);
    return dynamic_cast<PageType*>(main_->page(kind));
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
};

// Whether `made`, a widget the dialog adds from a reply, is there and shown
// with the rest of the body and the footer's buttons: widgets added to a
// shown window are shown from the event loop, after the reply has run.
bool shown_from_reply(QDialog* dialog, QWidget* made) {
  if (!made || !made->isVisibleTo(dialog)) return false;
  for (QPushButton* b : dialog->findChild<QWidget*>("DialogFooter")->findChildren<QPushButton*>())
    if (!b->isVisibleTo(dialog)) return false;
  return true;
}

// Every field of `dialog` lies inside its body's view, which scrolls neither
// way; the footer's buttons show. Answers the number of fields seen.
int expect_every_field_shown(QDialog* dialog, const std::string& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto* scroll = dialog->findChild<QScrollArea*>("DialogScroll");
  EXPECT_NE(scroll, nullptr) << name;
  if (!scroll) return 0;
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << name << ": the body scrolls sideways";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LE(dialog->width(), screen.width()) << name;
  EXPECT_LE(dialog->height(), screen.height()) << name;
  // Only a form longer than the screen allows may scroll, at the screen's full height.
  if (scroll->verticalScrollBar()->maximum() > 0) {
    EXPECT_EQ(dialog->height(), screen.height() - 72) << name << ": scrolls short of the screen's height";
    return 1;
  }
  QWidget* view = scroll->viewport();
  int fields = 0;
  for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(dialog) || w->parentWidget() == nullptr) continue;
    if (!(qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w) ||
          qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)))
      continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;  // a combo's own entry
    ++fields;
    const QRect on_view(w->mapTo(view, QPoint(0, 0)), w->size());
    EXPECT_TRUE(view->rect().contains(on_view))
        << name << ": a field is cut at " << on_view.x() << "," << on_view.y() << " " << on_view.width() << "x"
        << on_view.height() << " in a view of " << view->width() << "x" << view->height();
  }
  for (QPushButton* b : dialog->findChild<QWidget*>("DialogFooter")->findChildren<QPushButton*>())
    EXPECT_TRUE(b->isVisibleTo(dialog) && QRect(QPoint(0, 0), dialog->size()).contains(QRect(b->mapTo(dialog, QPoint(0, 0)), b->size())))
        << name << ": the button " << b->text().toStdString();
  return fields;
}

TEST_F(DialogFit, EveryFieldAndButtonShowsWithoutScrolling) {
  MainPage& main = *main_;
  const Record household = {{"id", 1}, {"household_no", "H001"}, {"head_name", "王建国"}, {"land_area", 2.5},
                            {"is_vacant", 0}, {"is_separated", 0}};
  const struct {
    const char* name;
    DialogSize preferred;
    bool fit;
    std::function<void()> open;
    std::function<bool(QDialog*)> ready;  // the body's reply has come (null: at once)
  } dialogs[] = {
      {"登记巡查", {520, 620}, true, [&] { add_visit_dialog(main, 1); }},
      {"迁入 / 迁出", {480, 500}, true, [&] { move_resident_dialog(main); }},
      {"去世登记", {440, 440}, true, [&] { decease_resident_dialog(main, 1, "王建国"); }},
      {"空挂户 / 人户分离", {460, 320}, true, [&] { edit_household_flags_dialog(main, 1, household); }},
      {"户主耕地面积", {420, 220}, true, [&] { edit_household_land_dialog(main, 1, household); }},
      {"批量迁入 / 迁出", {460, 440}, true, [&] { batch_move_dialog(main, {1, 2}); }},
      {"批量去世登记", {460, 480}, true, [&] { batch_decease_dialog(main, {1, 2}); }},
      {"新增居民", {520, 780}, true, [&] { _resident_form(main); }},
      {"新增户籍户", {520, 720}, true, [&] { _household_form(main); }},
      {"新增房屋", {480, 460}, true, [&] { _house_form(main); }},
      {"新增村民小组", {480, 420}, true, [&] { _group_form(main); }},
      {"设置村民小组", {420, 280}, true, [&] { set_household_group_dialog(main, 1, household); }},
      {"登记待遇", {480, 520}, true, [&] { add_benefit_dialog(main, 1, {{"id", 1}, {"name", "王建国"}}, nullptr); }},
      {"户主变更向导", {560, 620}, true, [&] { change_head_dialog(main, 1); },
       [](QDialog* w) { return shown_from_reply(w, w->findChild<QLabel*>("plan_heading")); }},
      {"手动关联家人", {520, 460}, true, [&] { family_link_dialog(main, 1, nullptr); },
       [](QDialog* w) { return shown_from_reply(w, w->findChild<QLineEdit*>("remark")); }},
      {"修改密码", {480, 420}, false, [&] { change_password_dialog(main); }},
      {"加密备份", {480, 360}, true, [&] { create_backup_now(main); }},
      {"恢复备份", {520, 440}, true, [&] { restore_selected_backup(main, "helin_backup_20260101_080000.ebak"); }},
      {"清空数据库", {500, 420}, true, [&] { clear_database_dialog(main); }},
      {"登记调解/诉求", {520, 680}, true, [&] { page<DisputesPage>("disputes")->add_dispute_dialog(); }},
      {"发布通知", {520, 420}, true, [&] { page<NoticesPage>("notices")->add_notice_dialog(); }},
      {"新建网格", {480, 420}, true, [&] { page<GridsPage>("grids")->add_grid_dialog(); }},
      {"新增党支部", {460, 420}, true, [&] { page<PartyPage>("party_members")->party_branch_form(); }},
      {"优秀党员评选", {480, 480}, true, [&] { page<PartyPage>("party_members")->party_award_form(); }},
      {"新建账号", {520, 660}, false, [&] { page<UsersPage>("users")->add_user_dialog(); }},
      {"数据库加密", {520, 460}, true, [&] { page<SecurityPage>("security")->db_crypto_dialog(); }},
  };
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  for (const auto& d : dialogs) {
    d.open();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (dialog = test::shown_frame_dialog()) != nullptr; })) << d.name;
    // Dialogs that fill their body from a reply (the wizard's members and
    // plan, the link dialog's candidates) grow once it has come: first the
    // reply, then the growth.
    ASSERT_TRUE(test::wait_until([&] { return !d.ready || d.ready(dialog); })) << d.name;
    auto* scroll = dialog->findChild<QScrollArea*>("DialogScroll");
    ASSERT_NE(scroll, nullptr) << d.name;
    const int cap = screen.height() - 72;
    test::wait_until([&] {
      return (scroll->verticalScrollBar()->maximum() == 0 || dialog->height() == cap) &&
             scroll->horizontalScrollBar()->maximum() == 0;
    });  // a dialog that does not grow fails below
    const DialogSize min = dialog_min_size(d.preferred);
    const DialogGeometry fitted = fit_dialog_geometry({screen.width(), screen.height()}, {main.width(), main.height()},
                                                      d.preferred, min.w, min.h);
    const QSize opened = d.fit ? QSize(fitted.width, fitted.height) : QSize(d.preferred.w, d.preferred.h);
    EXPECT_GE(dialog->width(), opened.width()) << d.name << ": narrower than its fitted size";
    EXPECT_GE(dialog->height(), opened.height()) << d.name << ": lower than its fitted size";
    EXPECT_GT(expect_every_field_shown(dialog, d.name), 0) << d.name;
    EXPECT_EQ(dialog->windowTitle().toStdString().find(d.name), 0u) << dialog->windowTitle().toStdString();
    dialog->close();
    ASSERT_TRUE(test::wait_until([] { return test::shown_frame_dialog() == nullptr; })) << d.name;
  }
}

// The growing rule: never smaller than the opening size, at most the
// screen's caps, and the scroll bar's width beside a body the screen cannot
// show whole.
TEST(DialogGrowth, GrowsToTheBodyAsFarAsTheScreenAllows) {
  const struct {
    const char* what;
    DialogSize current, needed, screen;
    DialogSize expected;
  } cases[] = {
      {"a body that fits stays", {520, 620}, {500, 600}, {1920, 1080}, {520, 620}},
      {"a taller body grows the height", {520, 620}, {520, 760}, {1920, 1080}, {520, 760}},
      {"a wider body grows the width", {560, 620}, {590, 600}, {1920, 1080}, {590, 620}},
      {"the screen caps the height; the bar's width is added", {520, 620}, {520, 900}, {1366, 768}, {534, 696}},
      {"the screen caps the width", {520, 620}, {1500, 600}, {1366, 768}, {1318, 620}},
      {"an opening size above the caps stays", {1400, 800}, {1500, 900}, {1366, 768}, {1400, 800}},
      {"an unreadable screen reads as 1366 x 768", {520, 620}, {520, 900}, {0, 0}, {534, 696}},
  };
  for (const auto& c : cases) EXPECT_EQ(grown_dialog_size(c.current, c.needed, c.screen, 14), c.expected) << c.what;
}

}  // namespace
}  // namespace helin::client
