// The register's lists on the shared village register: households, houses,
// villager groups and veterans, the house form, the eight civil-relief lists
// with the form each one's add button opens, the stationed-cadre, finance
// team and grid-worker lists, and the assistant's home page.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <string>

#include "api/store/store.h"
#include "client/forms/pickers.h"
#include "client/forms/record_forms.h"
#include "client/net/api.h"
#include "client/pages/assistant_home.h"
#include "client/pages/list_page.h"
#include "client/pages/team_roster_page.h"
#include "client/widgets/grid_reflow.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using ListShots = test::Shots;

// "dibao_households" -> "dibao-households".
QString list_shot_name(const std::string& kind) { return QString::fromStdString(kind).replace('_', '-'); }

// The visible add form of a roster kind (a picker).
QDialog* list_shot_picker() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("form") == "picker") return d;
  return nullptr;
}

TEST_F(ListShots, HouseholdsHousesGroupsVeteransAndTheHouseForm) {
  const std::pair<const char*, int> lists[] = {
      {"households", test::kVillageHouseholds}, {"houses", test::kVillageHouses}, {"groups", 4}, {"veterans", 2}};
  for (const auto& [kind, rows] : lists) {
    auto* list = show<ListPage>(kind);
    ASSERT_NE(list, nullptr) << kind;
    list->tree()->clearSelection();
    shoot_main(list_shot_name(kind) + "-list.png",
               [&, rows = rows] { return list->last_items().size() == static_cast<size_t>(rows); });
  }
  QDialog* house = _house_form(main());
  ASSERT_NE(house, nullptr);
  for (const auto& [entry, text] : std::map<QString, QString>{
           {"building", "4"}, {"unit", "2"}, {"room_no", "113"}, {"address", "青山村四组12号"}}) {
    if (auto* e = house->findChild<QLineEdit*>(entry)) e->setText(text);
  }
  shoot(house, "house-form.png");
  house->close();
}

TEST_F(ListShots, CivilReliefListsAndTheirForms) {
  for (const KindDef& def : CIVIL_TABS()) {
    size_t rows = 0;
    for (const test::VillageRelief& r : test::village_relief_rows()) rows += def.kind == r.kind;
    auto* list = show<ListPage>(def.kind);
    ASSERT_NE(list, nullptr) << def.kind;
    shoot_main(list_shot_name(def.kind) + "-list.png", [&] { return list->last_items().size() == rows; });

    // The add form: the register searched, one record picked, its fields filled.
    ASSERT_TRUE(main().open_form(def)) << def.kind;
    QDialog* form = nullptr;
    ASSERT_TRUE(until([&] { return (form = list_shot_picker()) != nullptr; })) << def.kind;
    auto* table = form->findChild<QTreeWidget*>("pick_table");
    ASSERT_TRUE(until([&] { return table->topLevelItemCount() > 0; })) << def.kind;
    // The form as it was filled for the list's first record.
    for (const test::VillageRelief& r : test::village_relief_rows()) {
      if (def.kind != r.kind) continue;
      // (A household kind's record names its household's head.)
      const auto rows = table->findItems(QString::fromUtf8(r.who), Qt::MatchContains);
      ASSERT_FALSE(rows.isEmpty()) << def.kind << " " << r.who;
      table->setCurrentItem(rows.front());
      for (const auto& [key, value] : r.extras.items())
        if (auto* e = form->findChild<QLineEdit*>(QString::fromStdString(key)))
          e->setText(QString::fromStdString(value.get<std::string>()));
      break;
    }
    shoot(form, list_shot_name(def.kind) + "-form.png");
    form->close();
  }
}

TEST_F(ListShots, StationedCadresFinanceTeamAndGridWorkers) {
  const std::pair<const char*, int> lists[] = {{"stationed_cadres", 2}, {"finance_team", 3}, {"grid_workers", 2}};
  for (const auto& [kind, rows] : lists) {
    auto* team = show<TeamRosterPage>(kind);
    ASSERT_NE(team, nullptr) << kind;
    shoot_main(list_shot_name(kind) + "-list.png",
               [&, rows = rows] { return team->table()->topLevelItemCount() == rows; });
  }
}

TEST_F(ListShots, AssistantHome) {
  auto* home = show<AssistantHome>("assistant_home");
  ASSERT_NE(home, nullptr);
  // The cards stand in the columns their grid's width gives them.
  shoot_main("assistant-home.png", [&] {
    if (home->cards().empty() || home->shape().columns == 0) return false;
    const GridShape fit = home_card_shape(home->cards().front()->parentWidget()->width(),
                                          static_cast<int>(home->cards().size()));
    return fit.columns == home->shape().columns && home->cards().front()->width() == home->shape().card_width;
  });
}

}  // namespace
}  // namespace helin::client
