// The family-link dialogs and the change-head and split wizards.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "api/store/store.h"
#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

void seed_family_register(Cursor& cur) {
  cur.execute("INSERT INTO households (id, household_no, head_name) VALUES (1, 'QS-012', '王建国')");
  const char* rows[][4] = {{"1", "王建国", "男", "户主"}, {"2", "李秀英", "女", "妻子"}, {"3", "王志强", "男", "长子"},
                           {"4", "王丽", "女", "次女"},     {"5", "陈晓燕", "女", "儿媳"}, {"6", "王小宝", "男", "孙子"},
                           {"7", "王德明", "男", "叔父"}};
  for (const auto& r : rows)
    cur.execute("INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES (%s, 1, %s, %s, %s, '在世')",
                {std::stoi(r[0]), r[1], r[2], r[3]});
  cur.execute("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES "
              "(1, 1, 2, '妻'), (1, 2, 1, '夫'), (1, 3, 5, '妻'), (1, 5, 3, '夫'), (1, 3, 6, '子'), (1, 6, 3, '父'), "
              "(1, 1, 3, '子'), (1, 3, 1, '父')");
}

using FamilyShots = test::Shots;

TEST_F(FamilyShots, LinkDialogsAndHouseholdWizards) {
  seed([](Cursor& cur) { seed_family_register(cur); });
  MainPage& page = main();
  QDialog* d = family_link_dialog(page, 1, nullptr);
  shoot(d, "family-link-dialog.png", [d] { return d->findChild<QComboBox*>("candidate_combo") != nullptr; });
  d->close();
  d = family_smart_link_dialog(page, 1, nullptr);
  shoot(d, "smart-link-dialog.png", [d] { return d->findChild<QLabel*>("count_label") != nullptr; });
  d->close();
  d = change_head_dialog(page, 1);
  shoot(d, "change-head-wizard.png", [d] { return d->findChild<QLabel*>("plan_heading") != nullptr; });
  d->close();
  d = split_household_dialog(page, 1);
  shoot(d, "split-wizard.png", [d] {
    auto* b = d->findChild<QPushButton*>("confirm_button");
    return b && b->isEnabled();
  });
  d->close();
}

}  // namespace
}  // namespace helin::client
