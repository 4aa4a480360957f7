// The resident form, the household form, a picker, a household dossier, a
// resident card and the benefit dialog.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "client/cards/benefit_dialog.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/forms/pickers.h"
#include "client/forms/record_forms.h"
#include "client/widgets/person_card.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using FormShots = test::Shots;

TEST_F(FormShots, FormsPickerDossierAndCard) {
  reg().sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, '3', '2', '101', '青山村一组18号')");
  reg().sql("INSERT INTO households (id, household_no, head_name, land_area, house_id, is_separated, remark) "
            "VALUES (1, 'HN001', '王建国', 3.50, 1, 1, '常住')");
  reg().sql("INSERT INTO households (id, household_no, head_name) VALUES (2, 'HN002', '张德福')");
  const char* names[] = {"王建国", "李秀英", "王小明", "王小红"};
  const char* relations[] = {"户主", "配偶", "长子", "长女"};
  for (int i = 0; i < 4; ++i)
    reg().sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
              "life_status) VALUES (%s, 1, %s, %s, %s, %s, %s, %s, '汉族', '在世')",
              {i + 1, names[i], "43010219" + std::to_string(62 + 10 * i) + "0101123" + std::to_string(i),
               "1380000" + std::to_string(1000 + i), i % 2 ? "女" : "男",
               "19" + std::to_string(62 + 10 * i) + "-01-01", relations[i]});
  reg().sql("INSERT INTO veterans (resident_id, name, service_status, military_type) VALUES (1, '王建国', '退役军人', '陆军')");
  reg().sql("INSERT INTO dibao_households (household_id, head_name, member_count, category, monthly_amount, start_date) "
            "VALUES (1, '王建国', 2, 'A类', 560, '2024-01-01')");
  reg().sql("INSERT INTO visit_records (household_id, resident_id, visit_date, visit_type, reason, result) "
            "VALUES (1, 1, '2026-11-20', '巡查', '入户走访', '情况正常')");
  MainPage& page = main();

  QDialog* form = _resident_form(page, {});
  auto* id = form->findChild<QLineEdit*>("id_card");
  form->findChild<QLineEdit*>("name")->setText("王小明");
  QTest::keyClicks(id, "430102199201011232");
  form->findChild<QLineEdit*>("phone")->setText("13800001002");
  shoot(form, "resident-form.png");
  form->close();

  QDialog* household = _household_form(page);
  household->findChild<QLineEdit*>("household_no")->setText("HN003");
  household->findChild<QLineEdit*>("head_name")->setText("陈长生");
  shoot(household, "household-form.png");
  household->close();

  QDialog* picker = _pick_resident_special(page, *find_kind_def("veterans"));
  auto* table = picker->findChild<QTreeWidget*>("pick_table");
  ASSERT_TRUE(until([&] { return table->topLevelItemCount() > 0; }));
  table->setCurrentItem(table->topLevelItem(1));
  shoot(picker, "resident-picker.png");
  picker->close();

  QDialog* dossier = open_dossier(page, 1, 3);
  // Filled, and the member cards made and laid out in their columns.
  shoot(dossier, "household-dossier.png", [&] {
    auto* grid = dossier->findChild<PersonCardGrid*>("member_grid");
    return dossier->property("filled").toBool() && grid && grid->complete() && grid->columns() > 0;
  });
  dossier->close();

  QDialog* card = open_resident_card(page, 1);
  // Filled, and the household's column laid out beside the card.
  shoot(card, "resident-card.png", [&] {
    auto* column = card->findChild<QWidget*>("household_column_0");
    return card->property("filled").toBool() && column &&
           !column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
  });
  card->close();

  add_benefit_dialog(page, 1, Record{{"name", "王建国"}, {"id_card", "430102196201011230"}}, nullptr);
  auto* benefit = qobject_cast<QDialog*>(window("add_benefit"));
  ASSERT_NE(benefit, nullptr);
  benefit->findChild<QComboBox*>("benefit_type")->setCurrentText("种田补贴");
  benefit->findChild<QLineEdit*>("benefit_category")->setText("2026年度种田补贴");
  benefit->findChild<QLineEdit*>("benefit_amount")->setText("1260.50");
  benefit->findChild<QLineEdit*>("benefit_start_date")->setText("2026-01-01");
  benefit->findChild<QLineEdit*>("benefit_year")->setText("2026");
  shoot(benefit, "benefit-dialog.png");
  benefit->close();
}

}  // namespace
}  // namespace helin::client
