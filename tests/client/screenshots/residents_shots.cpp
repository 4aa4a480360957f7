// The residents list, a person card, the recycle bin and the one-card page
// with its picker and record dialog.
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "api/store/store.h"
#include "client/net/api.h"
#include "client/pages/head_card_page.h"
#include "client/pages/list_page.h"
#include "client/pages/recycle_page.h"
#include "client/widgets/person_card.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using ResidentShots = test::Shots;

TEST_F(ResidentShots, ResidentsListAndPersonCard) {
  auto* list = show<ListPage>("residents");
  ASSERT_NE(list, nullptr);
  // The living residents, in blocks by household.
  shoot_main("residents-list.png",
             [&] { return list->last_items().size() == static_cast<size_t>(test::village_living_count()); });

  // The card gets a window of its own on the stack; the layout and the card become its children
  // and are destroyed with it.
  QWidget window;
  window.setObjectName("HelinWindow");  // the sheet's window background
  window.resize(380, 460);
  auto* box = new QVBoxLayout(&window);
  PersonCardArgs args;
  // Taking the first item relies on the wait above, which ends only when every living resident is
  // listed.
  args.m = list->last_items()[0];
  args.focus = true;
  // In a window 380 px wide this leaves 40 px for the layout's margins.
  args.width = 340;
  args.win = &window;
  // What the card shows of the register beside the person: the household's
  // land and the person's special rosters.
  const Record resident = api().get("/api/residents/" + text_at(args.m, "id"), {{"online", "true"}});
  const Json land = reg().sql("SELECT land_area FROM households WHERE id = %s", {args.m["household_id"]}).at(0)["land_area"];
  // A reply without specials gives an empty object, so the card still receives a record.
  args.extras = Record{{"land_area", land}, {"specials", resident.value("specials", Record::object())}};
  CardActions actions;
  actions.can_write = true;
  // The callback does nothing because the card is only drawn here, never clicked.
  actions.edit = [](std::int64_t, std::int64_t, QWidget*) {};
  // Aligned to the top so that the card keeps its own height instead of being stretched down the
  // window.
  box->addWidget(_make_person_card(&window, args, actions), 0, Qt::AlignTop);
  window.show();
  shoot(&window, "person-card.png");
}

TEST_F(ResidentShots, RecycleBin) {
  // Two households deleted with their members, and a resident deleted on her own.
  reg().sql("UPDATE households SET deleted_at = '2026-12-14 16:20:05' WHERE id = 10");
  // The members get exactly their household's deletion time, as when both go in one step.
  reg().sql("UPDATE residents SET deleted_at = '2026-12-14 16:20:05' WHERE household_id = 10");
  reg().sql("UPDATE households SET deleted_at = '2026-12-13 10:05:40' WHERE id = 5");
  reg().sql("UPDATE residents SET deleted_at = '2026-12-13 10:05:40' WHERE household_id = 5");
  reg().sql("UPDATE residents SET deleted_at = '2026-12-11 09:12:30' WHERE name = '黄佳怡'");
  // Households and residents are counted separately: a deleted household with three deleted
  // members adds 4. The count is read from the register, so it follows the seeded members without
  // a fixed number here.
  const int deleted = reg().sql("SELECT (SELECT COUNT(*) FROM households WHERE deleted_at IS NOT NULL) + "
                                "(SELECT COUNT(*) FROM residents WHERE deleted_at IS NOT NULL) AS n")
                          .at(0)["n"]
                          .get<int>();
  auto* page = show<RecyclePage>("recycle");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(until([&] { return page->tree_recycle()->topLevelItemCount() == deleted; }));
  // Row 2 is the third one, so it can be selected only after the wait for the full count.
  page->tree_recycle()->topLevelItem(2)->setSelected(true);
  shoot_main("recycle-bin.png");
}

TEST_F(ResidentShots, HeadCardPageAndDialogs) {
  // The household heads' cards, but the last household's, which the picker adds.
  const char* statuses[] = {"正常", "正常", "未登记", "正常", "挂失", "正常", "未登记", "正常", "注销"};
  // Runs from 1 to one less than the number of households, and household h takes statuses[h - 1],
  // so h = 9 takes the last entry. With more than ten households the array must grow too.
  for (int h = 1; h < test::kVillageHouseholds; ++h) {
    // The left join keeps a head whose household has no group; at(0) requires each household to
    // have a head.
    const Json head = reg().sql("SELECT r.id, r.name, r.id_card, r.phone, g.name AS group_name FROM residents r "
                                "JOIN households h ON h.id = r.household_id LEFT JOIN village_groups g ON "
                                "g.id = h.group_id WHERE h.id = %s AND r.relation = '户主'",
                                {h}).at(0);
    const std::string status = statuses[h - 1];
    // An unregistered card has no number. Otherwise h = 1 gives 62210988 followed by 10001235, so
    // each household gets a different one. The same value is stored as card number and bank
    // account.
    const std::string account = status == "未登记" ? "" : "62210988" + std::to_string(10001234 + h);
    reg().sql("INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone,"
              " card_no, bank_account, bank_name, status) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, '农村信用社', %s)",
              {h, head["id"], head["group_name"], head["name"], head["id_card"], head["phone"], account, account, status});
  }
  auto* page = show<HeadCardPage>("head_card");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(until([&] { return page->tree_head_card()->topLevelItemCount() == test::kVillageHouseholds - 1; }));
  page->tree_head_card()->topLevelItem(2)->setSelected(true);
  shoot_main("head-card.png");

  QWidget* picker = page->head_card_pick_resident();
  ASSERT_NE(picker, nullptr);
  // The picker opens before its results are in, so the picture waits for text in the results box.
  shoot(picker, "head-card-picker.png", [&] {
    auto* results = picker->findChild<QPlainTextEdit*>("pick_results");
    return results && !results->toPlainText().isEmpty();
  });
  // Unlike shoot_window(), shoot() leaves the window open, so it is closed here before the form
  // opens.
  picker->close();

  // The form is given the address of this copy, which stays in scope until after the form is
  // closed.
  Record item = page->head_card_items()[1];
  QWidget* form = page->head_card_form(&item);
  shoot(form, "head-card-record.png");
  // A null form fails inside shoot(), but that assertion only leaves shoot() and the test carries
  // on, hence the check.
  if (form) form->close();
}

}  // namespace
}  // namespace helin::client
