// The offline snapshot over HTTP on both stores: who is in it, masking by
// role, caps, degraded rosters and the number format.
#include <gtest/gtest.h>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Each case calls seed() itself, with fixed ids, so expected positions and numbers can be written
// out in full.
class OfflineSnapshot : public test::ApiTest {
 protected:
  // House 1 stands in 2栋 and house 2 in 1栋, so ordering by building gives the reverse of ordering
  // by id. Household 2 is soft-deleted while its house stays, which separates the two lists in the
  // snapshot.
  void seed() {
    sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, %s, %s, %s, %s)",
        {"2栋", "1单元", "101", "幸福路1号"});
    sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (2, %s, %s, %s, %s)",
        {"1栋", "1单元", "102", "幸福路2号"});
    sql("INSERT INTO households (id, house_id, household_no, head_name) VALUES (1, 1, %s, %s)", {"H001", "张三"});
    sql("INSERT INTO households (id, house_id, household_no, head_name, deleted_at) VALUES (2, 2, %s, %s, %s)",
        {"H002", "李四", "2024-01-01 00:00:00"});
    struct Person {
      int id;
      Json household;
      const char* name;
      Json phone;
      const char* life;
      Json deleted;
    } people[] = {
        {7, 1, "张三", "13812345678", "在世", nullptr},
        {8, 1, "王五", nullptr, "", nullptr},            // empty status reads as living
        {9, 1, "赵六", "13900001111", "去世", nullptr},  // deceased: left out
        {10, 1, "钱七", "13900002222", "在世", "2024-02-02 00:00:00"},  // soft-deleted: left out
        {11, nullptr, "孙八", "13900003333", "在世", nullptr},          // no household
    };
    // The card number is 14 fixed digits plus 1000 + id, 18 in all: person 7 gets
    // 430102199001011007. The roster rows below repeat these numbers, so masking can be compared
    // across lists.
    for (const auto& p : people)
      sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, relation, life_status, deleted_at) "
          "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s)",
          {p.id, p.household, p.name, "43010219900101" + std::to_string(1000 + p.id), p.phone, "男", "户主", p.life,
           p.deleted});
    // Points to resident 9, who is deceased: he is missing from the residents list, yet his roster
    // row must be kept.
    sql("INSERT INTO veterans (id, resident_id, name, id_card, phone, gender) VALUES (3, 9, %s, %s, %s, %s)",
        {"赵六", "430102199001011009", "13900001111", "男"});
    sql("INSERT INTO dibao_households (id, household_id, head_name, id_card, member_count, monthly_amount) "
        "VALUES (4, 1, %s, %s, 3, 450.5)",
        {"张三", "430102199001011007"});
    sql("INSERT INTO tekun_households (id, household_id, head_name, id_card) VALUES (5, 1, %s, %s)",
        {"张三", "430102199001011007"});
  }
};

TEST_P(OfflineSnapshot, LivingPeopleMaskedByRoleWithTheFixedPolicy) {
  seed();
  get("/api/sync/offline", "", 401);
  Json admin = get("/api/sync/offline", admin_);
  std::vector<double> ids;
  for (const auto& r : admin["residents"]) ids.push_back(r["id"].get<double>());
  // Newest id first. Residents 9 (deceased) and 10 (soft-deleted) are gone, while 11, without a
  // household, stays.
  EXPECT_EQ(ids, (std::vector<double>{11, 8, 7}));
  const Json& first = admin["residents"][2];
  // The type is checked on its own because the JSON library treats 7 and 7.0 as equal, so
  // comparisons of value alone would not notice an integer.
  EXPECT_TRUE(first["id"].is_number_float());
  EXPECT_EQ(first["household_id"], 1.0);
  EXPECT_EQ(first["id_card"], "430102199001011007");
  EXPECT_EQ(first["phone"], "13812345678");
  EXPECT_EQ(first["household_no"], "H001");
  EXPECT_EQ(first["head_name"], "张三");
  EXPECT_EQ(first["building"], "2栋");
  EXPECT_EQ(first["house_address"], "幸福路1号");
  EXPECT_EQ(admin["residents"][1]["phone"], "");  // a missing number is empty text
  const Json& loner = admin["residents"][0];
  // Fields that come from a household or house are null for someone who has none, unlike his own
  // missing phone, which is sent as empty text.
  for (const char* k : {"household_id", "household_no", "head_name", "building", "unit", "room_no", "house_address"})
    EXPECT_TRUE(loner[k].is_null()) << k;

  ASSERT_EQ(admin["households"].size(), 1u);  // the soft-deleted one is left out
  EXPECT_EQ(admin["households"][0]["house_address"], "幸福路1号");
  EXPECT_EQ(admin["households"][0]["house_id"], 1.0);
  ASSERT_EQ(admin["houses"].size(), 2u);
  EXPECT_EQ(admin["houses"][0]["building"], "1栋");  // building, unit, room order
  // Roster rows of the deceased stay.
  ASSERT_EQ(admin["specials"]["veterans"].size(), 1u);
  EXPECT_EQ(admin["specials"]["veterans"][0]["resident_id"], 9.0);
  EXPECT_EQ(admin["specials"]["dibao_households"][0]["member_count"], 3.0);
  EXPECT_EQ(admin["specials"]["dibao_households"][0]["monthly_amount"], 450.5);
  EXPECT_EQ(admin["specials"]["party_members"], Json::array());
  EXPECT_EQ(admin["policy"], (Json{{"sensitive", "single_query_only"}, {"export", false}, {"browse_all", false},
                                   {"special_lists", true}, {"house_map", true}}));
  EXPECT_EQ(admin["org"]["office_label"], "村委会");
  EXPECT_EQ(admin["synced_at"].get<std::string>().size(), 19u);

  Json staff = get("/api/sync/offline", staff_);
  EXPECT_EQ(staff["residents"][2]["id_card"], "430102199001011007");
  Json viewer = get("/api/sync/offline", viewer_);
  // A viewer gets the first four and last four of the 18 characters with ten asterisks between,
  // and a phone as 3 + 4 asterisks + 4.
  EXPECT_EQ(viewer["residents"][2]["id_card"], "4301**********1007");
  EXPECT_EQ(viewer["residents"][2]["phone"], "138****5678");
  EXPECT_EQ(viewer["specials"]["veterans"][0]["id_card"], "4301**********1009");
  // The rosters carry their own copies of the card number. They have to be masked as well, or a
  // viewer could read there what the residents list hides.
  EXPECT_EQ(viewer["specials"]["dibao_households"][0]["id_card"], "4301**********1007");
  EXPECT_EQ(viewer["specials"]["dibao_households"][0]["phone"], "");
}

TEST_P(OfflineSnapshot, NewestThreeThousandAndADegradedRoster) {
  seed();
  std::vector<Args> rows;
  // These get ids 100 to 3100. With the three living people of seed() that makes 3004 candidates
  // for 3000 places, so the snapshot ends at id 101 and drops 100, 11, 8 and 7.
  for (int i = 0; i < 3001; ++i) rows.push_back({100 + i, "居民" + std::to_string(i)});
  with_db(server_->services().db, [&](Cursor& cur) {
    cur.executemany("INSERT INTO residents (id, name, life_status) VALUES (%s, %s, '在世')", rows);
  });
  // With one roster table gone, the snapshot must still answer: that roster becomes an empty array
  // and the others keep their rows.
  sql("DROP TABLE tekun_households");
  Json snap = get("/api/sync/offline", admin_);
  ASSERT_EQ(snap["residents"].size(), 3000u);
  EXPECT_EQ(snap["residents"][0]["id"], 3100.0);
  EXPECT_EQ(snap["residents"][2999]["id"], 101.0);
  EXPECT_EQ(snap["specials"]["tekun_households"], Json::array());
  EXPECT_EQ(snap["specials"]["dibao_households"].size(), 1u);
  EXPECT_EQ(snap["specials"]["veterans"].size(), 1u);
}

HELIN_BOTH_STORES(OfflineSnapshot);

}  // namespace
}  // namespace helin
