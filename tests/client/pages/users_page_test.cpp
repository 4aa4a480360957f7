// The account administration page against the real server: the table's
// cells, the cadre choices, the dialogs' checks that stop before any
// request, the server's refusals over a dialog that stays open, and the
// toggle of one's own account.
#include "client/pages/users_page.h"

#include <QLabel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "api/security/passwords.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"
#include "tests/support/api_fixture.h"

namespace helin::client {
namespace {

// Runs the account page as the administrator against a test server and checks table cells, dialogs
// and stored rows together. SetUp seeds team members; a test may add accounts through the API
// before open() builds the window, so that the first load already shows them. After that a change
// goes through a dialog, a message box and a reload of the table, and the tests wait for the
// numbered box and the numbered load before reading cells. Both counts run on through a whole
// test, so a step added in the middle shifts every number after it.
class UsersAdminPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // Touching the team route makes its table; members of three teams, one left office.
    reg_.sign_in("staff");
    api().get("/api/committee_members");
    member("王书记", "committee", "书记");
    member("李驻村", "stationed", "第一书记");
    // The empty role title gives a label without a role part: "网格员 赵网格", with no dot after the
    // team.
    member("赵网格", "grid", "");
    member("钱离任", "committee", "委员");
    reg_.sql("UPDATE committee_members SET is_current = 0 WHERE name = '钱离任'");
  }
  void TearDown() override {
    // A test can end with a dialog still open, for instance after a failed ASSERT, so they are
    // closed before the main page goes.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    main_.reset();
  }
  void member(const std::string& name, const std::string& team, const std::string& role) {
    reg_.sql("INSERT INTO committee_members (name, team_type, role_title) VALUES (%s, %s, %s)", {name, team, role});
  }
  // at(0) throws when the name has no row, so a missing seed stops the test here instead of
  // passing on a wrong id.
  std::int64_t member_id(const std::string& name) {
    return as_int(reg_.sql("SELECT id FROM committee_members WHERE name = %s", {name}).at(0)["id"]);
  }
  std::int64_t account(const std::string& name) {
    return as_int(reg_.sql("SELECT id FROM users WHERE username = %s", {name}).at(0)["id"]);
  }

  // Returns null if the window, the page or its first load does not arrive. The spy can only be
  // attached once show_kind has created the page; the first load finishes after that and counts as
  // 1, which is where the tests go on counting.
  UsersPage* open() {
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    main_->resize(1280, 780);
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("users");
    auto* page = dynamic_cast<UsersPage*>(main_->page("users"));
    if (!page) return nullptr;
    loads_ = std::make_unique<QSignalSpy>(page, &UsersPage::loaded);
    return wait_loads(1) ? page : nullptr;
  }
  // n is the total since open(), not the number of new loads, and open() must have run because it
  // creates the spy.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  // Looks once and does not wait, so it suits dialogs that are up when the click returns and also
  // proves that one has closed. The two dialogs with a cadre list are awaited with
  // test::wait_dialog instead.
  static QDialog* dialog(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == name) return d;
    return nullptr;
  }
  // Column 1 holds the user name; -1 means that no row has it.
  static int row_of(UsersPage* page, const QString& username) {
    for (int i = 0; i < page->tree_users()->topLevelItemCount(); ++i)
      if (page->tree_users()->topLevelItem(i)->text(1) == username) return i;
    return -1;
  }
  // Returns the nine columns, or an empty list for an unknown user, so a check of the size tells a
  // missing row from a wrong cell.
  static QStringList cells(UsersPage* page, const QString& username) {
    QStringList out;
    const int i = row_of(page, username);
    if (i < 0) return out;
    for (int c = 0; c < 9; ++c) out << page->tree_users()->topLevelItem(i)->text(c);
    return out;
  }
  // The user must be in the table: row_of gives -1 otherwise, and topLevelItem(-1) is null.
  // Selecting is repeated after a reload.
  static void select(UsersPage* page, const QString& username) {
    page->tree_users()->clearSelection();
    page->tree_users()->topLevelItem(row_of(page, username))->setSelected(true);
  }
  std::int64_t count_users() { return as_int(reg_.sql("SELECT COUNT(*) AS n FROM users").at(0)["n"]); }

  // Declared first and so destroyed last: the server outlives the page that talks to it.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST_F(UsersAdminPage, TableCellsAndCadreChoices) {
  // SetUp left a staff session behind; the accounts are created as the administrator.
  reg_.sign_in("admin");
  api().post("/api/users", {{"username", "clerk1"}, {"password", "secret66"}, {"committee_member_id", member_id("王书记")},
                            {"is_reimburse_clerk", true}, {"portal_pin", "1234"}});
  api().post("/api/users", {{"username", "reader"}, {"password", "secret66"}, {"role", "viewer"}});
  // A fixed creation time lets the whole row of "reader" be compared, while the last cell of
  // "clerk1" has to be dropped.
  reg_.sql("UPDATE users SET status = 0, created_at = '2024-05-01 08:30:00' WHERE username = 'reader'");
  UsersPage* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "账号权限");
  EXPECT_EQ(main_->hint_label()->text(), "管理员 / 录入员 / 只读；只读账号不可写入且敏感字段脱敏");
  const QString clerk_id = QString::number(account("clerk1")), reader_id = QString::number(account("reader"));
  QStringList clerk = cells(page, "clerk1");
  ASSERT_EQ(clerk.size(), 9);
  clerk.removeLast();  // the creation time
  // No display name or role was sent for "clerk1": the name shown is that of the bound member and
  // the role is the default "录入员". The unbound "reader" shows its user name instead.
  EXPECT_EQ(clerk, (QStringList{clerk_id, "clerk1", "王书记", "录入员", "村委·书记 王书记", "是", "已设", "启用"}));
  EXPECT_EQ(cells(page, "reader"),
            (QStringList{reader_id, "reader", "reader", "只读", "—", "否", "未设", "停用", "2024-05-01 08:30:00"}));
  // The account id is kept in the row's user data as well as in the visible cell.
  EXPECT_EQ(page->tree_users()->topLevelItem(row_of(page, "reader"))->data(0, Qt::UserRole).toString(), reader_id);

  auto labels = [](const std::vector<CadreChoice>& choices) {
    QStringList out;
    for (const CadreChoice& c : choices) out << c.label;
    return out;
  };
  // In-office members in team order; the bound one left out when asked.
  EXPECT_EQ(labels(page->_fetch_cadre_choices()),
            (QStringList{"（不绑定）", "村委·书记 王书记", "驻村·第一书记 李驻村", "网格员 赵网格"}));
  // With true, the member bound to "clerk1" drops out. The member who left office is in neither
  // list.
  const auto unbound = page->_fetch_cadre_choices(true);
  EXPECT_EQ(labels(unbound), (QStringList{"（不绑定）", "驻村·第一书记 李驻村", "网格员 赵网格"}));
  // The "（不绑定）" entry stays in front even in the reduced list and carries a null id, as it stands
  // for no member.
  EXPECT_TRUE(unbound[0].id.is_null());
  EXPECT_EQ(unbound[1].id.get<std::int64_t>(), member_id("李驻村"));

  // A label gives its code, a code passes through unchanged, and a label with a suffix such as
  // "管理员（全部）" is still recognised. An unknown text becomes "staff" and is not an error.
  EXPECT_EQ(_role_cn_to_en("只读"), "viewer");
  EXPECT_EQ(_role_cn_to_en("admin"), "admin");
  EXPECT_EQ(_role_cn_to_en("管理员（全部）"), "admin");
  EXPECT_EQ(_role_cn_to_en("别的"), "staff");
}

TEST_F(UsersAdminPage, ChecksStopBeforeAnyRequestAndRefusalsKeepTheDialog) {
  UsersPage* page = open();
  ASSERT_NE(page, nullptr);
  // Taken before the dialog opens, so an equal count later shows that the stopped save created no
  // account.
  const std::int64_t before = count_users();
  test::Boxes boxes;
  page->findChild<QPushButton*>("AddUserButton")->click();
  QDialog* d = test::wait_dialog("add_user");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "新建账号");
  test::expect_opened_whole(d, QSize(520, 660));
  auto* cadre = d->findChild<QComboBox*>("cadre");
  EXPECT_EQ(cadre->currentText(), "（不绑定）");
  EXPECT_EQ(d->findChild<QComboBox*>("role")->currentText(), "录入员");
  EXPECT_EQ(d->findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
  d->findChild<QLineEdit*>("username")->setText(" newbie ");
  d->findChild<QLineEdit*>("password")->setText(" secret66 ");
  d->findChild<QCheckBox*>("is_reimburse_clerk")->setChecked(true);
  // Trimmed, this PIN has 3 characters and is below the minimum of 4; counted with its blanks it
  // would have 5 and pass.
  d->findChild<QLineEdit*>("portal_pin")->setText(" 123 ");
  d->findChild<QPushButton*>("add_user_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|报账员必须设置二次密码（至少4位）");
  EXPECT_EQ(count_users(), before);
  // The same pointer means that the first dialog stayed open and was not replaced, so the entries
  // can be corrected in place.
  ASSERT_EQ(dialog("add_user"), d);

  // The server's refusal, over the open dialog.
  d->findChild<QCheckBox*>("is_reimburse_clerk")->setChecked(false);
  d->findChild<QLineEdit*>("portal_pin")->clear();
  // With the clerk box cleared the PIN is no longer required, so this save gets past the dialog's
  // own checks. The name "staff" is already taken, which only the server can tell.
  d->findChild<QLineEdit*>("username")->setText("staff");
  d->findChild<QPushButton*>("add_user_save")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|用户名已存在");
  ASSERT_EQ(dialog("add_user"), d);

  // Choosing a cadre fills the empty display name; the trimmed password signs in.
  d->findChild<QLineEdit*>("username")->setText(" newbie ");
  cadre->setCurrentIndex(cadre->findText("驻村·第一书记 李驻村"));
  EXPECT_EQ(d->findChild<QLineEdit*>("display_name")->text(), "李驻村");
  d->findChild<QComboBox*>("role")->setCurrentText("只读");
  d->findChild<QPushButton*>("add_user_save")->click();
  // Load 2 is the reload after the successful creation; the new row and the closed dialog are
  // checked only after it.
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(dialog("add_user"), nullptr);
  QStringList row = cells(page, "newbie");
  ASSERT_EQ(row.size(), 9) << boxes.seen.size() << " " << page->tree_users()->topLevelItemCount() << " "
                           << page->_last_items().dump();
  // mid(1, 4) takes columns 1 to 4: user name, display name, role and bound member.
  EXPECT_EQ(row.mid(1, 4), (QStringList{"newbie", "李驻村", "只读", "驻村·第一书记 李驻村"}));
  Json stored = reg_.sql("SELECT password_hash, committee_member_id FROM users WHERE username = 'newbie'").at(0);
  EXPECT_EQ(as_int(stored["committee_member_id"]), member_id("李驻村"));
  // The password was typed as " secret66 ", so the stored hash matches only if the blanks were
  // removed before it was made.
  EXPECT_TRUE(verify_password("secret66", as_text(stored["password_hash"])));

  // Reset password: six blanks and a letter are one character.
  select(page, "newbie");
  page->findChild<QPushButton*>("ResetPasswordButton")->click();
  QDialog* reset = dialog("reset_password");
  ASSERT_NE(reset, nullptr);
  test::expect_opened_whole(reset, QSize(420, 360));  // no sideways bar under its entry
  reset->findChild<QLineEdit*>("password")->setText("      a");
  reset->findChild<QPushButton*>("reset_password_save")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|密码至少6位");
  // The refused entry leaves the dialog open, and the next attempt uses the same one.
  EXPECT_EQ(dialog("reset_password"), reset);
  // Trimmed to "fresh777", 8 characters, which passes the minimum of 6.
  reset->findChild<QLineEdit*>("password")->setText(" fresh777 ");
  reset->findChild<QPushButton*>("reset_password_save")->click();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title + "|" + boxes.seen[3].text, "完成|密码已重置");
  stored = reg_.sql("SELECT password_hash FROM users WHERE username = 'newbie'").at(0);
  EXPECT_TRUE(verify_password("fresh777", as_text(stored["password_hash"])));

  // No selection: nothing opens.
  page->tree_users()->clearSelection();
  page->findChild<QPushButton*>("PortalFinanceButton")->click();
  // Without a selected row the button answers with a hint and creates no dialog.
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[4].title + "|" + boxes.seen[4].text, "提示|请先选择账号");
  EXPECT_EQ(dialog("portal_finance"), nullptr);
}

TEST_F(UsersAdminPage, ClerkRightsBindingAndTheOwnAccount) {
  reg_.sign_in("admin");
  api().post("/api/users", {{"username", "a1"}, {"password", "secret66"}, {"committee_member_id", member_id("王书记")}});
  api().post("/api/users", {{"username", "b1"}, {"password", "secret66"}});
  UsersPage* page = open();
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;

  // Clerk rights: the checks before any request, then on and off with the PIN kept.
  select(page, "b1");
  page->findChild<QPushButton*>("PortalFinanceButton")->click();
  QDialog* d = dialog("portal_finance");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "报账权限 · b1");
  d->findChild<QCheckBox*>("is_reimburse_clerk")->setChecked(true);
  // Two saves in a row, the first with an empty PIN and the second with "12". Each has its own
  // message, and the boxes are compared in that order.
  d->findChild<QPushButton*>("portal_finance_save")->click();
  d->findChild<QLineEdit*>("portal_pin")->setText("12");
  d->findChild<QPushButton*>("portal_finance_save")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|设为报账员时请填写二次密码");
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|二次密码至少4位");
  // Read from the database, since the table could still show the old state after a save that
  // wrongly went through.
  EXPECT_EQ(as_int(reg_.sql("SELECT is_reimburse_clerk FROM users WHERE username = 'b1'").at(0)["is_reimburse_clerk"]), 0);
  d->findChild<QLineEdit*>("portal_pin")->setText(" 4321 ");
  d->findChild<QPushButton*>("portal_finance_save")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "完成|报账权限已保存");
  ASSERT_TRUE(wait_loads(2));
  select(page, "b1");
  page->findChild<QPushButton*>("PortalFinanceButton")->click();
  d = dialog("portal_finance");
  ASSERT_NE(d, nullptr);
  // The PIN field is left empty this time: taking the right away does not ask for one.
  d->findChild<QCheckBox*>("is_reimburse_clerk")->setChecked(false);
  d->findChild<QPushButton*>("portal_finance_save")->click();
  ASSERT_TRUE(boxes.wait_for(4));
  ASSERT_TRUE(wait_loads(3));
  // Columns 5 and 6 are the clerk right and the PIN: the right is gone, the PIN is still set.
  EXPECT_EQ(cells(page, "b1").mid(5, 2), (QStringList{"否", "已设"}));

  // Binding: a member held by another account is refused; "（不绑定）" unbinds.
  select(page, "b1");
  page->findChild<QPushButton*>("BindCadreButton")->click();
  d = test::wait_dialog("cadre_bind");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "绑定村干部 · b1");
  // The member is still on offer although "a1" holds the binding, so the conflict shows up only on
  // saving.
  d->findChild<QComboBox*>("cadre")->setCurrentText("村委·书记 王书记");
  d->findChild<QPushButton*>("cadre_bind_save")->click();
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[4].title + "|" + boxes.seen[4].text, "失败|该村干部已绑定账号「a1」");
  ASSERT_EQ(dialog("cadre_bind"), d);
  d->close();
  select(page, "a1");
  page->findChild<QPushButton*>("BindCadreButton")->click();
  d = test::wait_dialog("cadre_bind");
  ASSERT_NE(d, nullptr);
  // The dialog opens with the current binding chosen, so saving it untouched would not unbind
  // anyone.
  EXPECT_EQ(d->findChild<QComboBox*>("cadre")->currentText(), "村委·书记 王书记");
  d->findChild<QComboBox*>("cadre")->setCurrentText("（不绑定）");
  d->findChild<QPushButton*>("cadre_bind_save")->click();
  ASSERT_TRUE(boxes.wait_for(6));
  EXPECT_EQ(boxes.seen[5].title + "|" + boxes.seen[5].text, "完成|绑定已保存");
  ASSERT_TRUE(wait_loads(4));
  // Column 4 is the bound member, and the dash stands for none.
  EXPECT_EQ(cells(page, "a1")[4], "—");

  // The own account cannot be switched off; another one can.
  select(page, "admin");
  page->findChild<QPushButton*>("ToggleStatusButton")->click();
  ASSERT_TRUE(boxes.wait_for(7));
  EXPECT_EQ(boxes.seen[6].title + "|" + boxes.seen[6].text, "失败|不能停用当前登录账号");
  EXPECT_EQ(as_int(reg_.sql("SELECT status FROM users WHERE username = 'admin'").at(0)["status"]), 1);
  // The refused toggle is followed by a reload too. It has to be counted, or the wait for load 6
  // would end before the next toggle has reached the table.
  ASSERT_TRUE(wait_loads(5));
  select(page, "b1");
  page->findChild<QPushButton*>("ToggleStatusButton")->click();
  ASSERT_TRUE(wait_loads(6));
  // Column 7 is the account's status.
  EXPECT_EQ(cells(page, "b1")[7], "停用");

  // Resetting one's own password ends one's own tokens; the session goes on
  // under the one the reply carries.
  select(page, "admin");
  page->findChild<QPushButton*>("ResetPasswordButton")->click();
  QDialog* reset = dialog("reset_password");
  ASSERT_NE(reset, nullptr);
  // The number of boxes is taken here and not written as a constant, so the check does not depend
  // on whether toggling "b1" showed one.
  const size_t told = boxes.seen.size();
  reset->findChild<QLineEdit*>("password")->setText("own-fresh1");
  reset->findChild<QPushButton*>("reset_password_save")->click();
  ASSERT_TRUE(boxes.wait_for(told + 1));
  EXPECT_EQ(boxes.seen[told].title + "|" + boxes.seen[told].text, "完成|密码已重置");
  // The old token ended with the reset, so this call goes through only if the client has already
  // switched to the new one.
  EXPECT_NO_THROW(api().get("/api/users"));
}

}  // namespace
}  // namespace helin::client
