// Screenshots of the resident form, the household form, a picker, a
// household dossier and a resident card from the real program on a seeded
// register. Run under a display with HELIN_SCREENSHOT_DIR set (e.g.
// xvfb-run); skipped otherwise.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/cards/benefit_dialog.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/forms/pickers.h"
#include "client/forms/record_forms.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// The condition is never true, so wait_until runs for its full timeout. That makes it a plain
// pause that still handles events.
void settle(int ms) { test::wait_until([] { return false; }, ms); }

// Pauses for layout and painting before the grab. A failed save returns from this helper alone, so
// the caller still closes the window and goes on.
void shoot(QWidget* w, const char* out, const char* name) {
  settle(300);
  ASSERT_TRUE(w->grab().save(QString(out) + "/" + name));
}

TEST(FormsScreenshots, FormsPickerDossierAndCard) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  test::use_program_look();
  test::RegisterServer reg;
  // Goes in first because household 1 below refers to it by house_id.
  reg.sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, '3', '2', '101', '青山村一组18号')");
  reg.sql("INSERT INTO households (id, household_no, head_name, land_area, house_id, is_separated, remark) "
          "VALUES (1, 'HN001', '王建国', 3.50, 1, 1, '常住')");
  reg.sql("INSERT INTO households (id, household_no, head_name) VALUES (2, 'HN002', '张德福')");
  const char* names[] = {"王建国", "李秀英", "王小明", "王小红"};
  const char* relations[] = {"户主", "配偶", "长子", "长女"};
  // The same year goes into the ID number and the birth date so that the two agree: i = 2 gives
  // 430102198201011232 and 1982-01-01. Residents 1 and 3 are men, 2 and 4 women.
  for (int i = 0; i < 4; ++i)
    reg.sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
            "life_status) VALUES (%s, 1, %s, %s, %s, %s, %s, %s, '汉族', '在世')",
            {i + 1, names[i], "43010219" + std::to_string(62 + 10 * i) + "0101123" + std::to_string(i),
             "1380000" + std::to_string(1000 + i), i % 2 ? "女" : "男",
             "19" + std::to_string(62 + 10 * i) + "-01-01", relations[i]});
  // This row and the two after it give resident 1 and household 1 a roster entry, a benefit and a
  // visit, so the dossier and the card have more than basic data to show.
  reg.sql("INSERT INTO veterans (resident_id, name, service_status, military_type) VALUES (1, '王建国', '退役军人', '陆军')");
  reg.sql("INSERT INTO dibao_households (household_id, head_name, member_count, category, monthly_amount, start_date) "
          "VALUES (1, '王建国', 2, 'A类', 560, '2024-01-01')");
  reg.sql("INSERT INTO visit_records (household_id, resident_id, visit_date, visit_type, reason, result) "
          "VALUES (1, 1, '2026-11-20', '巡查', '入户走访', '情况正常')");
  // Done before the main page is built, since the page and all the dialogs below send their
  // requests as this user.
  reg.sign_in("admin");

  MainPage main(nullptr, test::RegisterServer::user("admin"));
  main.resize(1280, 780);
  main.show();
  settle(50);

  QDialog* form = _resident_form(main, {});
  auto* id = form->findChild<QLineEdit*>("id_card");
  form->findChild<QLineEdit*>("name")->setText("王小明");
  // Typed with key events, unlike the other fields, because the form reads the ID number as it is
  // typed and the picture should show what it derives.
  QTest::keyClicks(id, "430102199201011232");
  form->findChild<QLineEdit*>("phone")->setText("13800001002");
  shoot(form, out, "resident-form.png");
  form->close();

  QDialog* household = _household_form(main);
  household->findChild<QLineEdit*>("household_no")->setText("HN003");
  household->findChild<QLineEdit*>("head_name")->setText("陈长生");
  shoot(household, out, "household-form.png");
  household->close();

  QDialog* picker = _pick_resident_special(main, *find_kind_def("veterans"));
  auto* table = picker->findChild<QTreeWidget*>("pick_table");
  // The rows come from the server after the picker has opened, so the list has to fill before one
  // can be chosen.
  test::wait_until([&] { return table->topLevelItemCount() > 0; });
  table->setCurrentItem(table->topLevelItem(1));
  shoot(picker, out, "resident-picker.png");
  picker->close();

  QDialog* dossier = open_dossier(main, 1, 3);
  // The dossier opens empty and sets "filled" once its data is in; a picture taken earlier could
  // show a blank window.
  test::wait_until([&] { return dossier->property("filled").toBool(); });
  shoot(dossier, out, "household-dossier.png");
  dossier->close();

  QDialog* card = open_resident_card(main, 1);
  test::wait_until([&] { return card->property("filled").toBool(); });
  shoot(card, out, "resident-card.png");
  card->close();
  settle(20);

  // The dialog is not taken from the call but searched for among the top-level windows by its
  // "dialog" property. There is no wait, so it must be visible by the time the call returns.
  add_benefit_dialog(main, 1, Record{{"name", "王建国"}, {"id_card", "430102196201011230"}}, nullptr);
  QDialog* benefit = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->property("dialog") == "add_benefit") benefit = qobject_cast<QDialog*>(w);
  // Ends the test here if the dialog was not found, because the lines below dereference it.
  ASSERT_NE(benefit, nullptr);
  benefit->findChild<QComboBox*>("benefit_type")->setCurrentText("种田补贴");
  benefit->findChild<QLineEdit*>("benefit_category")->setText("2026年度种田补贴");
  benefit->findChild<QLineEdit*>("benefit_amount")->setText("1260.50");
  benefit->findChild<QLineEdit*>("benefit_start_date")->setText("2026-01-01");
  benefit->findChild<QLineEdit*>("benefit_year")->setText("2026");
  shoot(benefit, out, "benefit-dialog.png");
  benefit->close();
  // Lets the closing be handled while the main page and the server still exist; both are destroyed
  // when the test returns.
  settle(20);
}

}  // namespace
}  // namespace helin::client
