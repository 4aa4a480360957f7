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

// A household as the pickers list it: its head's ID number and phone, its
// house's address and its member count.
Record list_shot_household(test::RegisterServer& reg, int id) {
  return reg.sql("SELECT h.id, h.head_name, r.id_card, r.phone, s.address AS house_address, "
                 "(SELECT COUNT(*) FROM residents m WHERE m.household_id = h.id) AS member_count "
                 "FROM households h LEFT JOIN residents r ON r.household_id = h.id AND r.relation = '户主' "
                 "LEFT JOIN houses s ON s.id = h.house_id WHERE h.id = %s",
                 {id})
      .at(0);
}

// A resident as the pickers list one, with the address of its house.
Record list_shot_resident(test::RegisterServer& reg, int id) {
  return reg.sql("SELECT r.id, r.name, r.id_card, r.phone, r.gender, s.address FROM residents r "
                 "LEFT JOIN households h ON h.id = r.household_id LEFT JOIN houses s ON s.id = h.house_id "
                 "WHERE r.id = %s",
                 {id})
      .at(0);
}

// One civil-relief record: the kind, whom it is about (a resident or a
// household id) and its extra fields, as the picker would send them.
struct ReliefRow {
  const char* kind;
  int who;
  Record extras;
};

const std::vector<ReliefRow>& RELIEF_ROWS() {
  static const std::vector<ReliefRow> rows = {
      {"dibao_households", 2, {{"member_count", "4"}, {"category", "A类"}, {"monthly_amount", "620"}, {"start_date", "2024-01-01"}}},
      {"dibao_households", 3, {{"member_count", "2"}, {"category", "B类"}, {"monthly_amount", "480"}, {"start_date", "2025-03-01"}}},
      {"tekun_households", 6, {{"support_type", "分散"}, {"monthly_amount", "860"}, {"start_date", "2023-07-01"}}},
      {"disabled_persons", 9,
       {{"disability_type", "肢体"}, {"disability_level", "二级"}, {"certificate_no", "43010219500214102922"},
        {"nursing_amount", "90"}, {"living_amount", "80"}}},
      {"disabled_persons", 14, {{"disability_type", "视力"}, {"disability_level", "三级"}, {"certificate_no", "43010219571019102453"}}},
      {"only_children", 11, {{"certificate_no", "DS-2012-0815"}, {"cert_date", "2013-03-01"}}},
      {"two_daughter_households", 2, {{"cert_date", "2016-05-20"}, {"remark", "两女均已出嫁"}}},
      {"unsupported_children", 11, {{"reason", "父母重病"}, {"guardian", "周建华"}, {"cert_date", "2025-09-01"}}},
      {"shidu_elderly", 13, {{"cert_date", "2022-11-01"}, {"remark", "独子因病去世"}}},
      {"shinen_elderly", 8, {{"care_level", "重度失能"}, {"care_info", "配偶照料，每周上门护理两次"}, {"cert_date", "2025-06-12"}}},
  };
  return rows;
}

// The civil-relief records, sent as the pickers send them.
void seed_relief_lists(test::RegisterServer& reg) {
  for (const ReliefRow& row : RELIEF_ROWS()) {
    const KindDef& def = *find_kind_def(row.kind);
    const Record body = def.pick == "household"
                            ? household_pick_body(def, list_shot_household(reg, row.who), row.extras)
                            : resident_pick_body(def, list_shot_resident(reg, row.who), row.extras, Record());
    api().post("/api/" + def.kind, body);
  }
}

// The visible add form of a roster kind (a picker).
QDialog* list_shot_picker() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("form") == "picker") return d;
  return nullptr;
}

TEST_F(ListShots, HouseholdsHousesGroupsVeteransAndTheHouseForm) {
  seed_village();
  const std::pair<const char*, int> lists[] = {{"households", 6}, {"houses", 8}, {"groups", 4}, {"veterans", 2}};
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
           {"building", "4"}, {"unit", "1"}, {"room_no", "109"}, {"address", "青山村五组12号"}}) {
    if (auto* e = house->findChild<QLineEdit*>(entry)) e->setText(text);
  }
  shoot(house, "house-form.png");
  house->close();
}

TEST_F(ListShots, CivilReliefListsAndTheirForms) {
  seed_village();
  seed_relief_lists(reg());
  for (const KindDef& def : CIVIL_TABS()) {
    size_t rows = 0;
    for (const ReliefRow& r : RELIEF_ROWS()) rows += def.kind == r.kind;
    auto* list = show<ListPage>(def.kind);
    ASSERT_NE(list, nullptr) << def.kind;
    shoot_main(list_shot_name(def.kind) + "-list.png", [&] { return list->last_items().size() == rows; });

    // The add form: the register searched, one record picked, its fields filled.
    ASSERT_TRUE(main().open_form(def)) << def.kind;
    QDialog* form = nullptr;
    ASSERT_TRUE(until([&] { return (form = list_shot_picker()) != nullptr; })) << def.kind;
    auto* table = form->findChild<QTreeWidget*>("pick_table");
    ASSERT_TRUE(until([&] { return table->topLevelItemCount() > 0; })) << def.kind;
    table->setCurrentItem(table->topLevelItem(std::min(3, table->topLevelItemCount() - 1)));
    for (const ReliefRow& r : RELIEF_ROWS()) {
      if (def.kind != r.kind) continue;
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
  seed_village();
  reg().sql("INSERT INTO grids (id, name, code, buildings) VALUES (1, '东片网格', 'G01', '1,2'), (2, '西片网格', 'G02', '3')");
  const Record members[] = {
      {{"name", "周建军"}, {"team_type", "stationed"}, {"role_title", "第一书记"}, {"duty_desc", "驻村帮扶、产业发展"},
       {"phone", "13907310011"}, {"term_start", "2024-03-01"}, {"address", "县农业农村局"}},
      {{"name", "李海燕"}, {"team_type", "stationed"}, {"role_title", "工作队员"}, {"duty_desc", "民生救助"},
       {"phone", "13907310012"}, {"term_start", "2024-03-01"}, {"address", "县民政局"}},
      {{"resident_id", 4}, {"team_type", "finance"}, {"role_title", "组长"}, {"duty_desc", "村级账目监督"}, {"term_start", "2024-01-01"}},
      {{"resident_id", 12}, {"team_type", "finance"}, {"role_title", "成员"}, {"duty_desc", "票据审核"}, {"term_start", "2024-01-01"}},
      {{"resident_id", 13}, {"team_type", "finance"}, {"role_title", "成员"}, {"duty_desc", "公开栏张贴"}, {"term_start", "2024-01-01"}},
      {{"resident_id", 10}, {"team_type", "grid"}, {"role_title", "网格长"}, {"duty_desc", "东片走访"}, {"grid_id", 1}},
      {{"resident_id", 3}, {"team_type", "grid"}, {"role_title", "网格员"}, {"duty_desc", "西片走访"}, {"grid_id", 2}},
  };
  for (const Record& m : members) api().post("/api/committee_members", m);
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
