// The resident form, the household form, a picker, a household dossier, a
// resident card and the benefit dialog.
#include <QComboBox>
#include <QDate>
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

// Each dialog is opened, filled where it needs it, pictured and closed before the next one. No
// save button is pressed, so nothing typed here is submitted.
TEST_F(FormShots, FormsPickerDossierAndCard) {
  MainPage& page = main();

  QDialog* form = _resident_form(page, {});
  auto* id = form->findChild<QLineEdit*>("id_card");
  // 王建国's granddaughter, born this summer, being registered: her ID
  // number gives her sex and age.
  const std::string born = QDate::currentDate().addMonths(-5).toString("yyyy-MM-dd").toStdString();
  form->findChild<QLineEdit*>("name")->setText("王小雨");
  // Typed key by key, because setText does not emit textEdited as a user's typing does. The birth
  // date is five months before today: a run on 2026-12-04 gives 2026-07-04.
  QTest::keyClicks(id, QString::fromStdString(test::village_make_id_card(born, "女", 40)));
  form->findChild<QLineEdit*>("phone")->setText(test::village_person("王小明").phone);
  form->findChild<QLineEdit*>("ethnicity")->setText("汉族");
  form->findChild<QLineEdit*>("household_id")->setText("1");
  // If the combo box is not editable, setCurrentText changes nothing unless the text is one of its
  // items.
  form->findChild<QComboBox*>("relation")->setCurrentText("孙女");
  shoot(form, "resident-form.png");
  form->close();

  QDialog* household = _household_form(page);
  household->findChild<QLineEdit*>("household_no")->setText("HN011");
  household->findChild<QLineEdit*>("head_name")->setText("何志明");
  shoot(household, "household-form.png");
  household->close();

  // The definition is dereferenced at once, so the kind must be one that find_kind_def knows.
  QDialog* picker = _pick_resident_special(page, *find_kind_def("veterans"));
  auto* table = picker->findChild<QTreeWidget*>("pick_table");
  // The rows have to be there before one can be made current.
  ASSERT_TRUE(until([&] { return table->topLevelItemCount() > 0; }));
  table->setCurrentItem(table->topLevelItem(1));
  shoot(picker, "resident-picker.png");
  picker->close();

  QDialog* dossier = open_dossier(page, 1, 3);
  // Filled, and the member cards made and laid out in their columns.
  shoot(dossier, "household-dossier.png", [&] {
    // Looked up on each check, since the grid may not exist until the dossier is filled.
    auto* grid = dossier->findChild<PersonCardGrid*>("member_grid");
    return dossier->property("filled").toBool() && grid && grid->complete() && grid->columns() > 0;
  });
  dossier->close();

  QDialog* card = open_resident_card(page, 1);
  // Filled, and the household's column laid out beside the card.
  shoot(card, "resident-card.png", [&] {
    auto* column = card->findChild<QWidget*>("household_column_0");
    // Only direct children count, so a column that exists but is still empty does not pass.
    return card->property("filled").toBool() && column &&
           !column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
  });
  card->close();

  // The dialog is not taken from this call but found by its object name among the open windows,
  // and the case stops if it is not there.
  add_benefit_dialog(page, 1, Record{{"name", "王建国"}, {"id_card", test::village_id_card("王建国")}}, nullptr);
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
