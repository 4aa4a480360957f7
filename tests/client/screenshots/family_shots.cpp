// The family-link dialogs and the change-head and split wizards.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <tuple>

#include "api/store/store.h"
#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

// The links already made in 王建国's household: the two couples and the
// father of each son.
void seed_family_links(Cursor& cur) {
  // Looks the ids up by name, so the table below can be read as people.
  const auto id = [](const char* name) { return test::village_resident_id(name); };
  // The third word says what the second person is to the first, the fourth the reverse: 王小明 is
  // 王建国's 子, and 王建国 is his 父.
  const std::tuple<const char*, const char*, const char*, const char*> pairs[] = {
      {"王建国", "李秀英", "妻", "夫"}, {"王小明", "陈晓燕", "妻", "夫"},
      {"王建国", "王小明", "子", "父"}, {"王小明", "王小宝", "子", "父"}};
  // Each pair becomes two rows, one from either side, so the four pairs make eight rows, all in
  // household 1.
  for (const auto& [a, b, a_to_b, b_to_a] : pairs) {
    cur.execute("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES (1, %s, %s, %s)",
                {id(a), id(b), a_to_b});
    cur.execute("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES (1, %s, %s, %s)",
                {id(b), id(a), b_to_a});
  }
}

using FamilyShots = test::Shots;

TEST_F(FamilyShots, LinkDialogsAndHouseholdWizards) {
  // The links go in before any dialog opens on the household.
  seed([](Cursor& cur) { seed_family_links(cur); });
  MainPage& page = main();
  QDialog* d = family_link_dialog(page, 1, nullptr);
  // The named widget is looked up afresh on each check, and the picture waits until it exists.
  shoot(d, "family-link-dialog.png", [d] { return d->findChild<QComboBox*>("candidate_combo") != nullptr; });
  d->close();
  d = family_smart_link_dialog(page, 1, nullptr);
  shoot(d, "smart-link-dialog.png", [d] { return d->findChild<QLabel*>("count_label") != nullptr; });
  d->close();
  d = change_head_dialog(page, 1);
  shoot(d, "change-head-wizard.png", [d] { return d->findChild<QLabel*>("plan_heading") != nullptr; });
  d->close();
  d = split_household_dialog(page, 1);
  // Here the button's existence is not enough: it must also be enabled before the picture is
  // taken.
  shoot(d, "split-wizard.png", [d] {
    auto* b = d->findChild<QPushButton*>("confirm_button");
    return b && b->isEnabled();
  });
  d->close();
}

}  // namespace
}  // namespace helin::client
