// The residents list, a person card, the recycle bin and the one-card page
// with its picker and record dialog.
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "api/store/store.h"
#include "client/pages/head_card_page.h"
#include "client/pages/list_page.h"
#include "client/pages/recycle_page.h"
#include "client/widgets/person_card.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using ResidentShots = test::Shots;

TEST_F(ResidentShots, ResidentsListAndPersonCard) {
  const char* names[] = {"王建国", "李秀英", "王小明", "张德福", "刘桂兰", "张伟", "张丽", "陈长生", "赵淑芬"};
  const char* relations[] = {"户主", "配偶", "长子", "户主", "配偶", "子", "女", "户主", "配偶"};
  seed([&](Cursor& cur) {
    for (int h = 1; h <= 3; ++h)
      cur.execute("INSERT INTO households (id, household_no, head_name) VALUES (%s, %s, %s)",
                  {h, "HN00" + std::to_string(h), names[h == 1 ? 0 : h == 2 ? 3 : 7]});
    for (int i = 0; i < 9; ++i)
      cur.execute("INSERT INTO residents (household_id, name, id_card, phone, gender, birth_date, relation, life_status) "
                  "VALUES (%s, %s, %s, %s, %s, %s, %s, '在世')",
                  {i < 3 ? 1 : i < 7 ? 2 : 3, names[i], "43010219" + std::to_string(60 + i) + "0101123" + std::to_string(i),
                   "1380000" + std::to_string(1000 + i), i % 2 ? "女" : "男", "19" + std::to_string(60 + i) + "-01-01",
                   relations[i]});
  });
  auto* list = show<ListPage>("residents");
  ASSERT_NE(list, nullptr);
  // Nine residents and the gap rows between the three households' blocks.
  shoot_main("residents-list.png", [&] { return list->tree()->topLevelItemCount() == 9 + 2; });

  QWidget window;
  window.setObjectName("HelinWindow");  // the sheet's window background
  window.resize(380, 460);
  auto* box = new QVBoxLayout(&window);
  PersonCardArgs args;
  args.m = list->last_items()[0];
  args.m["ethnicity"] = "汉族";
  args.focus = true;
  args.width = 340;
  args.win = &window;
  args.extras = Record::parse(R"({"land_area": 3.5, "specials": {"party_member": {"party_status": "正式党员",
    "party_branch": "青山村党支部"}}, "benefits": [{"benefit_type": "dibao", "category": "A类", "amount": 560}]})");
  CardActions actions;
  actions.can_write = true;
  actions.edit = [](std::int64_t, std::int64_t, QWidget*) {};
  box->addWidget(_make_person_card(&window, args, actions), 0, Qt::AlignTop);
  window.show();
  shoot(&window, "person-card.png");
}

TEST_F(ResidentShots, RecycleBin) {
  // Two households deleted with their members, and residents deleted on their own.
  const char* heads[] = {"张德福", "陈长生"};
  const char* members[][3] = {{"张德福", "刘桂兰", "张伟"}, {"陈长生", "赵淑芬", "陈晓"}};
  const char* alone[] = {"王小明", "李秀英", "周建华", "吴美玲", "郑国强"};
  seed([&](Cursor& cur) {
    int rid = 1;
    for (int h = 0; h < 2; ++h) {
      const std::string at = "2026-12-1" + std::to_string(4 - h) + " 16:2" + std::to_string(h) + ":05";
      cur.execute("INSERT INTO households (id, household_no, head_name, deleted_at) VALUES (%s, %s, %s, %s)",
                  {h + 1, "HN00" + std::to_string(h + 4), heads[h], at});
      for (int m = 0; m < 3; ++m, ++rid)
        cur.execute("INSERT INTO residents (household_id, name, id_card, relation, deleted_at) "
                    "VALUES (%s, %s, %s, %s, %s)",
                    {h + 1, members[h][m], "4301021970010" + std::to_string(1000 + rid) + "X", m ? "子" : "户主", at});
    }
    for (int i = 0; i < 5; ++i, ++rid)
      cur.execute("INSERT INTO residents (name, id_card, relation, deleted_at) VALUES (%s, %s, '子', %s)",
                  {alone[i], "4301021985060" + std::to_string(2000 + rid) + "1",
                   "2026-12-1" + std::to_string(i / 2) + " 09:1" + std::to_string(i) + ":30"});
  });
  auto* page = show<RecyclePage>("recycle");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(until([&] { return page->tree_recycle()->topLevelItemCount() == 13; }));
  page->tree_recycle()->topLevelItem(4)->setSelected(true);
  shoot_main("recycle-bin.png");
}

TEST_F(ResidentShots, HeadCardPageAndDialogs) {
  const char* names[] = {"王建国", "李秀英", "王小明", "张德福", "刘桂兰", "张伟", "张丽", "陈长生", "赵淑芬", "周桂香"};
  const char* statuses[] = {"正常", "正常", "未登记", "正常", "挂失", "正常", "未登记", "正常", "注销", "正常"};
  seed([&](Cursor& cur) {
    for (int g = 1; g <= 3; ++g)
      cur.execute("INSERT INTO village_groups (id, name) VALUES (%s, %s)", {g, "第" + std::to_string(g) + "组"});
    for (int i = 0; i < 10; ++i) {
      const std::string idc = "43010219" + std::to_string(60 + i) + "0101123" + std::to_string(i);
      const std::string phone = "1380000" + std::to_string(1000 + i);
      cur.execute("INSERT INTO households (id, household_no, head_name, group_id) VALUES (%s, %s, %s, %s)",
                  {i + 1, "HN00" + std::to_string(i + 1), names[i], i % 3 + 1});
      cur.execute("INSERT INTO residents (id, household_id, name, id_card, phone, life_status) "
                  "VALUES (%s, %s, %s, %s, %s, '在世')",
                  {i + 1, i + 1, names[i], idc, phone});
      if (i == 9) continue;  // the one the picker adds
      const std::string account = std::string(statuses[i]) == "未登记" ? "" : "62210988" + std::to_string(10001234 + i);
      cur.execute("INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone,"
                  " card_no, bank_account, bank_name, status) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, '农村信用社', %s)",
                  {i + 1, i + 1, "第" + std::to_string(i % 3 + 1) + "组", names[i], idc, phone, account, account,
                   statuses[i]});
    }
  });
  auto* page = show<HeadCardPage>("head_card");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(until([&] { return page->tree_head_card()->topLevelItemCount() == 9; }));
  page->tree_head_card()->topLevelItem(2)->setSelected(true);
  shoot_main("head-card.png");

  QWidget* picker = page->head_card_pick_resident();
  ASSERT_NE(picker, nullptr);
  shoot(picker, "head-card-picker.png", [&] {
    auto* results = picker->findChild<QPlainTextEdit*>("pick_results");
    return results && !results->toPlainText().isEmpty();
  });
  picker->close();

  Record item = page->head_card_items()[1];
  QWidget* form = page->head_card_form(&item);
  shoot(form, "head-card-record.png");
  if (form) form->close();
}

}  // namespace
}  // namespace helin::client
