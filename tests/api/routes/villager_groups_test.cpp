// Villager groups and a household's group, over HTTP on both stores.
#include <gtest/gtest.h>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Groups are made through the POST endpoint while houses and households go straight into the
// tables, so a case chooses its household ids but learns group ids from replies. The cases then
// send requests as staff and viewer and compare the replies, and where those say too little, the
// rows read back by SQL. Counts such as three groups or an empty change log need a store without
// earlier rows, and several steps build on the state the step before left behind.
class VillageGroups : public test::ApiTest {
 protected:
  // A household with a house; `deleted` puts it in the recycle bin.
  void household(std::int64_t id, Json group_id, bool deleted = false) {
    // The house takes the household's id, so household 2 lives at 青禾路2号; a case must therefore use
    // distinct ids.
    sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (%s, %s, %s, %s, %s)",
        {id, "3栋", "1单元", "101", "青禾路" + std::to_string(id) + "号"});
    // A default-constructed Json is null, which leaves deleted_at NULL and the household live.
    sql("INSERT INTO households (id, house_id, household_no, head_name, group_id, deleted_at) "
        "VALUES (%s, %s, %s, %s, %s, %s)",
        {id, id, "H" + std::to_string(id), "户主" + std::to_string(id), group_id,
         deleted ? Json("2024-01-02 03:04:05") : Json()});
  }
  std::int64_t group(const std::string& name, int sort_order = 0) {
    return as_int(post("/api/groups", {{"name", name}, {"sort_order", sort_order}}, staff_)["id"]);
  }
};

TEST_P(VillageGroups, ListOptionsAndLiveHouseholdCounts) {
  // Created first but with the highest sort_order, so creation order and list order differ. The
  // spaces around the name are there to be trimmed, which the name check on the list shows.
  std::int64_t g2 = group(" 二组 ", 2);
  std::int64_t g1a = group("一组", 1);
  std::int64_t g1b = group("一组", 1);  // names may repeat
  // A name of nothing but whitespace is refused with a message (400), whereas a body without a
  // name fails validation (422).
  EXPECT_EQ(post("/api/groups", {{"name", " \t "}}, staff_, 400)["detail"], "请填写组别名称");
  post("/api/groups", {{"code", "x"}}, staff_, 422);
  post("/api/groups", {{"name", "三组"}}, viewer_, 403);
  household(1, g1a);
  household(2, g1a);
  // This one is in the recycle bin, so g1a counts two households, not three.
  household(3, g1a, true);

  Json list = get("/api/groups", viewer_);
  EXPECT_EQ(list["total"], 3);
  std::vector<std::int64_t> order;
  for (const auto& it : list["items"]) order.push_back(as_int(it["id"]));
  // The order is by sort_order, then by creation among equals: both 一组 with 1 come before 二组 with
  // 2.
  EXPECT_EQ(order, (std::vector<std::int64_t>{g1a, g1b, g2}));
  EXPECT_EQ(list["items"][0]["household_count"], 2);
  EXPECT_EQ(list["items"][2]["name"], "二组");
  Json options = get("/api/groups/options", viewer_)["items"];
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(as_int(options[1]["id"]), g1b);
  EXPECT_EQ(options[0].size(), 3u);  // id, name, code

  // Gives g2 a code and a leader for the searches below: G2 hits the code, %E7%8E%8B (王) the
  // leader 王五, and %E4%B8%80 (一) the two groups named 一组.
  put("/api/groups/" + std::to_string(g2), {{"name", "二组"}, {"code", " G2 "}, {"leader_name", "王五"}}, staff_);
  struct Case {
    std::string query;
    int total;
  } cases[] = {{"q=G2", 1}, {"q=%E7%8E%8B", 1}, {"q=%E4%B8%80", 2}, {"page=2&page_size=2", 3}};
  for (const auto& c : cases) EXPECT_EQ(get("/api/groups?" + c.query, staff_)["total"], c.total) << c.query;
  // The total counts all matches, not the page: of 3 groups, page 2 of size 2 holds the one left
  // over.
  EXPECT_EQ(get("/api/groups?page=2&page_size=2", staff_)["items"].size(), 1u);
  get("/api/groups?page_size=501", staff_, 422);
  EXPECT_EQ(put("/api/groups/9999", {{"name", "x"}}, staff_, 404)["detail"], "组别不存在");

  Json hh = get("/api/groups/" + std::to_string(g1a) + "/households", viewer_);
  // Compares the whole object, so an extra key in the reply would fail too.
  EXPECT_EQ(hh["group"], Json({{"id", g1a}, {"name", "一组"}}));
  EXPECT_EQ(hh["total"], 2);
  ASSERT_EQ(hh["items"].size(), 2u);
  EXPECT_EQ(as_int(hh["items"][0]["id"]), 2);  // newest first
  EXPECT_EQ(hh["items"][0]["house_address"], "青禾路2号");
  EXPECT_EQ(hh["items"][0]["building"], "3栋");
  get("/api/groups/9999/households", viewer_, 404);
}

TEST_P(VillageGroups, DeleteRefusedWhileLiveHouseholdsBelong) {
  std::int64_t g = group("一组");
  std::int64_t binned = group("回收组");
  household(1, g);
  household(2, binned, true);
  Json refused = del("/api/groups/" + std::to_string(g), staff_, 400);
  EXPECT_EQ(refused["detail"], "仍有 1 户归属该组别，请先改挂其他组别或清空后再删");
  // Households in the recycle bin do not hold the deletion back and keep their id.
  del("/api/groups/" + std::to_string(binned), staff_);
  // The deleted group's id stays on the binned household, so group_id can point at a group that is
  // gone.
  EXPECT_EQ(as_int(sql("SELECT group_id FROM households WHERE id = 2")[0]["group_id"]), binned);
  del("/api/groups/" + std::to_string(binned), staff_, 404);
  // The refused second delete came after the successful one, yet the newest row is still the
  // successful one: a refusal writes no log.
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(log[0]["detail"], "回收组");
  EXPECT_EQ(as_int(log[0]["target_id"]), binned);
}

TEST_P(VillageGroups, HouseholdGroupChangeWritesItsChangeRow) {
  std::int64_t g = group("一组");
  household(1, nullptr);
  household(2, nullptr, true);
  // A binned household answers exactly like a missing one. A null detail skips the message check
  // for the validation error.
  struct Refusal {
    std::string path;
    Json body;
    int status;
    const char* detail;
  } refusals[] = {
      {"/api/households/9999/group", {{"group_id", g}}, 404, "户籍户不存在"},
      {"/api/households/2/group", {{"group_id", g}}, 404, "户籍户不存在"},
      {"/api/households/1/group", {{"group_id", 9999}}, 400, "组别不存在"},
      {"/api/households/1/group", {{"group_id", "一"}}, 422, nullptr},
  };
  for (const auto& r : refusals) {
    Json reply = put(r.path, r.body, staff_, r.status);
    if (r.detail) EXPECT_EQ(reply["detail"], r.detail) << r.path;
  }
  put("/api/households/1/group", {{"group_id", g}}, viewer_, 403);
  // Neither the four refusals nor the viewer's 403 left a change row.
  EXPECT_TRUE(sql("SELECT id FROM change_logs").empty());

  // The steps are chained: a step's old_value is the new_value of the one before, so they can't be
  // reordered. Null is logged as empty text, while 0 is logged as "0".
  struct Step {
    Json group_id;
    std::string old_value, new_value, log;
  } steps[] = {
      {g, "", std::to_string(g), "group=" + std::to_string(g)},
      {g, std::to_string(g), std::to_string(g), "group=" + std::to_string(g)},  // unchanged still writes
      {0, std::to_string(g), "0", "group=0"},  // 0 is stored without the existence test
      {nullptr, "0", "", "group="},
  };
  for (const auto& s : steps) {
    put("/api/households/1/group", {{"group_id", s.group_id}}, staff_);
    auto row = sql("SELECT entity_type, entity_id, action, field_name, old_value, new_value, detail, user_id "
                   "FROM change_logs ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0]["entity_type"], "household");
    EXPECT_EQ(as_int(row[0]["entity_id"]), 1);
    EXPECT_EQ(row[0]["field_name"], "group_id");
    EXPECT_EQ(row[0]["old_value"], s.old_value);
    EXPECT_EQ(row[0]["new_value"], s.new_value);
    EXPECT_EQ(row[0]["detail"], "组别");
    EXPECT_EQ(as_int(row[0]["user_id"]), staff_id_);
    EXPECT_EQ(as_text(sql("SELECT detail FROM op_logs ORDER BY id DESC LIMIT 1")[0]["detail"]), s.log);
    // 0 must be stored as 0 and not turned into NULL, so just the null state is compared.
    EXPECT_EQ(sql("SELECT group_id FROM households WHERE id = 1")[0]["group_id"].is_null(), s.group_id.is_null());
  }
  EXPECT_EQ(sql("SELECT id FROM change_logs").size(), 4u);
}

HELIN_BOTH_STORES(VillageGroups);

}  // namespace
}  // namespace helin
