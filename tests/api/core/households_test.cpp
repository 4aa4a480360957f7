// Households over HTTP on both stores: list, dossier, create and change with
// field history, land area, soft delete and the number check.
#include <algorithm>
#include <tuple>

#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Households are created through the API, so each one leaves its create row in change_logs, while
// residents and groups go in by plain SQL and leave no log rows. Tests that count change rows
// depend on that difference.
class HouseholdRoutes : public ApiTest {
 protected:
  // Keys in extra are merged last, so they win over the number and head name set here. The post
  // runs as staff, since viewers are refused with 403.
  std::int64_t household(const std::string& no, const std::string& head, Json extra = Json::object()) {
    Json body = {{"household_no", no}, {"head_name", head}};
    body.update(extra);
    return post("/api/households", body, staff_)["id"].get<std::int64_t>();
  }
  // Each resident gets the same phone, which the masking checks in the dossier test rely on. The
  // id is read back as MAX(id), so nothing else may insert residents between the two statements.
  std::int64_t resident(std::int64_t hid, const std::string& name, const std::string& relation,
                        const std::string& id_card = "", const std::string& life = "在世") {
    sql("INSERT INTO residents (household_id, name, relation, id_card, phone, life_status) VALUES (%s, %s, %s, %s, "
        "%s, %s)",
        {hid, name, relation, id_card, "13812345678", life});
    return as_int(sql("SELECT MAX(id) AS id FROM residents")[0]["id"]);
  }
  // The code is built from the name, so two calls with the same name and sort give groups that
  // differ only in id.
  std::int64_t group(const std::string& name, int sort) {
    sql("INSERT INTO village_groups (name, code, sort_order) VALUES (%s, %s, %s)", {name, "G" + name, sort});
    return as_int(sql("SELECT MAX(id) AS id FROM village_groups")[0]["id"]);
  }
  // Oldest first, so index 0 is the create row and back() is the latest change.
  std::vector<Json> changes(std::int64_t hid) {
    return sql("SELECT field_name, old_value, new_value, action FROM change_logs WHERE entity_type = 'household' AND "
               "entity_id = %s ORDER BY id",
               {hid});
  }
  // Keeps the order of the response, so callers can check sorting as well as filtering. Only the
  // first 100 matches are fetched.
  std::vector<std::string> numbers(const std::string& query) {
    std::vector<std::string> out;
    Json page = get("/api/households?page_size=100&" + query, viewer_);
    for (const Json& it : page["items"]) out.push_back(it["household_no"]);
    return out;
  }
};

TEST_P(HouseholdRoutes, CreateAndChangeKeepFieldHistory) {
  // The area goes in as the text "2.5" and is later saved again as the number 2.5 without a change
  // row, so the two forms have to compare equal.
  std::int64_t hid = household("A1", "张三", {{"land_area", "2.5"}, {"is_dibao", true}});
  auto created = changes(hid);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["action"], "create");
  EXPECT_TRUE(sql("SELECT id FROM dibao_households").empty()) << "household body never touches the rosters";

  // Numbers compare trimmed, so a padded copy of a live number is refused.
  EXPECT_EQ(post("/api/households", {{"household_no", " A1 "}}, staff_, 400)["detail"],
            "户号已存在：#" + std::to_string(hid) + " 张三");
  // The two bad areas fail differently: a negative number is refused with 400 and a message, text
  // that is no number with 422.
  EXPECT_EQ(post("/api/households", {{"household_no", "B1"}, {"land_area", -1}}, staff_, 400)["detail"],
            "户主耕地面积不能为负");
  post("/api/households", {{"household_no", "B1"}, {"land_area", "很多"}}, staff_, 422);
  household("", "空号一");
  household("  ", "空号二");  // blank numbers never clash

  // Saving the stored values writes no change row; a change writes one per field.
  Json same = {{"household_no", "A1"}, {"head_name", "张三"}, {"land_area", 2.5}};
  put("/api/households/" + std::to_string(hid), same, staff_);
  EXPECT_EQ(changes(hid).size(), 1u);
  put("/api/households/" + std::to_string(hid), {{"household_no", "A1"}, {"head_name", "张四"}, {"land_area", 2.5}},
      staff_);
  // Only the head name differs from the stored values, so exactly one row joins the create row, at
  // index 1.
  auto after = changes(hid);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["field_name"], "head_name");
  EXPECT_EQ(after[1]["old_value"], "张三");
  EXPECT_EQ(after[1]["new_value"], "张四");

  // The area has its own route, which must write the same kind of field history and also an
  // op_logs row. The whole number 3 is logged as "3.0", in the same decimal form as the old "2.5".
  Json land = put("/api/households/" + std::to_string(hid) + "/land-area", {{"land_area", 3}}, staff_);
  EXPECT_EQ(land["land_area"], 3.0);
  auto last = changes(hid).back();
  EXPECT_EQ(last["field_name"], "land_area");
  EXPECT_EQ(last["old_value"], "2.5");
  EXPECT_EQ(last["new_value"], "3.0");
  EXPECT_EQ(as_text(sql("SELECT detail FROM op_logs WHERE target_type = 'household_land'")[0]["detail"]), "3.0");

  put("/api/households/999/land-area", {{"land_area", 1}}, staff_, 404);
  put("/api/households/999", {{"household_no", "Z9"}}, staff_, 404);
  post("/api/households", {{"household_no", "C1"}}, viewer_, 403);
}

TEST_P(HouseholdRoutes, ListFiltersTagsAndOrder) {
  // All three share sort order 1, so the names decide: the one without digits comes first, then 2
  // before 10 by number, where plain text order would put "10组" before "2组".
  std::int64_t g2 = group("2组", 1), g10 = group("10组", 1), g3 = group("组三", 1);
  std::int64_t a = household("H-a", "甲", {{"group_id", g10}});
  std::int64_t b = household("H-b", "乙", {{"group_id", g2}});
  std::int64_t c = household("H-c", "丙", {{"group_id", g3}});
  std::int64_t d = household("H-d", "丁");
  sql("UPDATE households SET is_vacant = 1 WHERE id = %s", {a});
  // NULL flags must count as not set, so this household still has to turn up under flag=normal
  // below.
  sql("UPDATE households SET is_separated = NULL, is_vacant = NULL WHERE id = %s", {d});
  sql("INSERT INTO dibao_households (household_id, head_name) VALUES (%s, '乙')", {b});
  sql("INSERT INTO tekun_households (household_id, head_name) VALUES (%s, '乙')", {b});
  resident(b, "乙", "户主");
  resident(b, "乙妻", "妻子");
  // A deceased resident still attached to the household, which the member count has to leave out:
  // three rows here, but a count of 2.
  resident(b, "乙父", "父亲", "", "去世");
  sql("INSERT INTO houses (building, address, room_no) VALUES ('3栋', '幸福路8号', '101')");
  sql("UPDATE households SET house_id = %s WHERE id = %s", {sql("SELECT MAX(id) AS id FROM houses")[0]["id"], c});

  EXPECT_EQ(numbers(""), (std::vector<std::string>{"H-c", "H-b", "H-a", "H-d"}));
  // With one row per page, page 2 is the second household in list order, H-b, while total still
  // counts all four matches.
  Json page = get("/api/households?page=2&page_size=1", viewer_);
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(page["items"][0]["household_no"], "H-b");
  Json item = page["items"][0];
  EXPECT_EQ(item["member_count"], 2);
  EXPECT_EQ(item["special_tags"], "低保户、特困户");
  EXPECT_EQ(item["group_name"], "2组");
  EXPECT_EQ(item["land_area"], 0.0);

  EXPECT_EQ(numbers("special=dibao"), (std::vector<std::string>{"H-b"}));
  EXPECT_EQ(numbers("flag=vacant"), (std::vector<std::string>{"H-a"}));
  EXPECT_EQ(numbers("flag=normal"), (std::vector<std::string>{"H-c", "H-b", "H-d"}));
  EXPECT_EQ(numbers("group_id=none"), (std::vector<std::string>{"H-d"}));
  EXPECT_EQ(numbers("group_id=" + std::to_string(g2)), (std::vector<std::string>{"H-b"}));
  // A group_id that is neither a number nor "none" does not filter at all, so all four households
  // come back.
  EXPECT_EQ(numbers("group_id=nobody").size(), 4u);
  EXPECT_EQ(numbers("q=%E5%B9%B8%E7%A6%8F"), (std::vector<std::string>{"H-c"}));  // 幸福, the house address
  EXPECT_EQ(numbers("building=3%E6%A0%8B"), (std::vector<std::string>{"H-c"}));
  // The first row is H-c, which has no flag set, so its tags are an empty string and not null.
  EXPECT_EQ(get("/api/households?page_size=1", viewer_)["items"][0]["flag_tags"], "");
  EXPECT_EQ(numbers("q=H-a")[0], "H-a");
  EXPECT_EQ(get("/api/households?flag=vacant", viewer_)["items"][0]["flag_tags"], "空挂");
  get("/api/households?page_size=2001", viewer_, 422);
  get("/api/households?page=0", viewer_, 422);
}

// Pages are found by a walk of the groups' index that reaches grouped
// households only; pages that cross into the ungrouped ones, a group whose
// keys another shares, deleted households and missing numbers must not move
// a row.
TEST_P(HouseholdRoutes, EveryPageFollowsTheListOrder) {
  // The sort orders run against the numbers in the names, so "2组" must come first. Within each
  // group the households are created out of number order, so a list that merely followed ids would
  // fail.
  std::int64_t g1 = group("1组", 2), g2 = group("2组", 1);
  std::int64_t b2 = household("B2", "", {{"group_id", g2}}), blank = household("", "", {{"group_id", g2}});
  std::int64_t b1 = household("B1", "", {{"group_id", g2}}), none = household("B0", "", {{"group_id", g2}});
  sql("UPDATE households SET household_no = NULL WHERE id = %s", {none});  // sorts as "", then by id
  std::int64_t a3 = household("A3", "", {{"group_id", g1}}), a1 = household("A1", "", {{"group_id", g1}});
  // Created and deleted at once: A0 would lead its group, so if it leaked into a page it would
  // shift every later row and the total.
  del("/api/households/" + std::to_string(household("A0", "", {{"group_id", g1}})), staff_);
  std::int64_t z2 = household("Z2", ""), z1 = household("Z1", "", {{"group_id", g1}});
  sql("UPDATE households SET group_id = 999 WHERE id = %s", {z1});  // its group is gone: with the ungrouped
  std::vector<std::int64_t> order = {blank, none, b1, b2, a1, a3, z1, z2};

  // Reads ten pages whatever the size, so at size 1 the order may hold at most ten households.
  // Pages past the end must be empty yet report the same total. Ids are joined without removing
  // repeats, so a row shown twice or skipped between pages breaks the comparison.
  auto walk = [&](int size) {
    std::vector<std::int64_t> ids;
    for (int p = 1; p <= 10; ++p) {
      Json page = get("/api/households?page=" + std::to_string(p) + "&page_size=" + std::to_string(size), viewer_);
      EXPECT_EQ(page["total"], order.size());
      for (const Json& it : page["items"]) ids.push_back(it["id"].get<std::int64_t>());
    }
    return ids;
  };
  for (int size : {1, 3, 100}) EXPECT_EQ(walk(size), order) << "page size " << size;

  // A second "1组" of the same sort order: the two groups' households mix by number.
  std::int64_t a2 = household("A2", "", {{"group_id", group("1组", 2)}});
  // Index 5 lies between A1 and A3, although A2 belongs to the other group. With nine rows, the
  // last page of size 3 holds A3, Z1 and Z2 and so crosses from grouped to ungrouped.
  order.insert(order.begin() + 5, a2);
  for (int size : {1, 3, 100}) EXPECT_EQ(walk(size), order) << "page size " << size << ", groups sharing keys";
}

// Past a couple of thousand matches MySQL walks the groups for a page rather
// than sorting every household: the pages must cut the same order, equal
// numbers by id, deleted households left out, the ungrouped last.
TEST_P(HouseholdRoutes, LargeListPagesKeepTheListOrder) {
  // The array order is not the list order: the last entry has the lowest sort order and comes
  // first.
  const std::int64_t groups[] = {group("2组", 1), group("10组", 1), group("5组", 0)};
  std::string rows = "INSERT INTO households (household_no, head_name, group_id, deleted_at) VALUES ";
  for (int i = 0; i < 2400; ++i) {
    // The first match wins: i = 35 gives a blank number, i = 10 gives "0042", i = 1 gives 89997.
    // The many repeated numbers make the id tie-break matter, and the computed ones all have five
    // digits, so text order equals number order.
    const std::string no = i % 7 == 0 ? "" : i % 5 == 0 ? "0042" : std::to_string(90000 - i * 3 % 977);
    const std::string gid = i % 50 == 0 ? "NULL" : std::to_string(groups[i % 3]);
    rows += std::string(i ? ", ('" : "('") + no + "', '户', " + gid + ", " +
            (i % 11 == 0 ? "'2024-01-01 00:00:00'" : "NULL") + ")";
  }
  // Plain SQL is needed here, as the create route refuses a number that a live household already
  // has.
  sql(rows);
  // The sort key the list is expected to use, worked out in the test independently of the server's
  // query.
  struct Row {
    int rank;
    std::string no;
    std::int64_t id;
  };
  std::vector<Row> expected;
  for (const Json& h : sql("SELECT id, household_no, group_id FROM households WHERE deleted_at IS NULL")) {
    const Json& g = h["group_id"];
    // 5组 first by its sort order, then 2组 before 10组 by number.
    const int rank = g.is_null() ? 9 : g == groups[2] ? 0 : g == groups[0] ? 1 : 2;
    expected.push_back({rank, h["household_no"].get<std::string>(), as_int(h["id"])});
  }
  // Ids are unique, so no two rows compare equal and the expected order is fully determined even
  // though std::sort is not stable.
  std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
    return std::tie(a.rank, a.no, a.id) < std::tie(b.rank, b.no, b.id);
  });
  // Of the 2400 rows 219 are deleted, which leaves 2181. The check keeps the data large enough for
  // the case this test is about if the generator is changed.
  ASSERT_GT(expected.size(), 2000u);
  for (int size : {500, 333}) {
    std::vector<std::int64_t> got;
    // Stops at the first page that would start past the end: size 500 reads five pages, the last
    // with 181 rows.
    for (int p = 1; static_cast<std::size_t>((p - 1) * size) < expected.size(); ++p) {
      Json page = get("/api/households?page=" + std::to_string(p) + "&page_size=" + std::to_string(size), viewer_);
      ASSERT_EQ(page["total"], expected.size());
      for (const Json& it : page["items"]) got.push_back(as_int(it["id"]));
    }
    // Must come before the loop below, which indexes both vectors by the same i.
    ASSERT_EQ(got.size(), expected.size()) << "page size " << size;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i].id) << "page size " << size << ", row " << i;
  }
}

TEST_P(HouseholdRoutes, DossierGathersTheHousehold) {
  std::int64_t hid = household("D1", "王五");
  // The child is inserted before the head and so has the lower id, which lets the test tell "head
  // first" from plain id order.
  std::int64_t child = resident(hid, "王小", "儿子", "430102199001011234");
  std::int64_t head = resident(hid, "王五", "户主", "430102196001011234");
  std::int64_t gone = resident(0, "王老", "父亲");
  // A former member has no household_id any more; the dossier can reach him only through
  // last_household_id.
  sql("UPDATE residents SET household_id = NULL, last_household_id = %s, life_status = '去世', death_date = "
      "'2020-05-01' WHERE id = %s",
      {hid, gone});
  sql("INSERT INTO veterans (resident_id, name, service_status) VALUES (%s, '王五', '现役军人')", {head});
  sql("INSERT INTO visit_records (household_id, resident_id, visit_date, user_id) VALUES (%s, %s, '2024-03-01', %s)",
      {hid, child, staff_id_});
  sql("INSERT INTO attachments (entity_type, entity_id, category, file_name, user_id) VALUES ('household', %s, "
      "'户口本', 'a.jpg', %s)",
      {hid, staff_id_});
  // The row belongs to the resident, not the household, and holds full card numbers, so it tests
  // both that the dossier gathers members' changes and that log values are masked.
  sql("INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, user_id) VALUES "
      "('resident', %s, 'update', 'id_card', '430102199001011234', '430102199001015678', %s)",
      {gone, staff_id_});

  Json d = get("/api/households/" + std::to_string(hid) + "/dossier", admin_);
  ASSERT_EQ(d["members"].size(), 2u);
  EXPECT_EQ(d["members"][0]["id"], head) << "the head first, then by id";
  EXPECT_EQ(d["members"][1]["id"], child);
  EXPECT_EQ(d["members"][0]["special_tags"], "现役军人");
  EXPECT_EQ(d["members"][0]["id_card"], "430102196001011234");
  // The card number carries the birth date 1960-01-01, so the age is at least 60 from 2020 on. A
  // lower bound keeps the test from expiring each year.
  EXPECT_FALSE(d["members"][0]["age"].get<std::int64_t>() < 60);
  EXPECT_EQ(d["household"]["member_count"], 2);
  ASSERT_EQ(d["deceased_members"].size(), 1u);
  EXPECT_EQ(d["deceased_members"][0]["life_status"], "去世");
  EXPECT_TRUE(d["house"].is_null());
  EXPECT_TRUE(d["dibao"].is_null());
  ASSERT_EQ(d["visits"].size(), 1u);
  EXPECT_EQ(d["visits"][0]["resident_name"], "王小");
  ASSERT_EQ(d["attachments"].size(), 1u);
  EXPECT_FALSE(d["attachments"][0]["operator_name"].is_null());
  // The create row of the household and the former member's change.
  ASSERT_EQ(d["changes"].size(), 2u);
  // The newest change comes first, ahead of the household's create row.
  EXPECT_EQ(d["changes"][0]["new_value"], "430102199001015678");
  EXPECT_EQ(d["changes"][0]["username"], "staff");

  Json masked = get("/api/households/" + std::to_string(hid) + "/dossier?online=true", viewer_);
  for (const Json& m : masked["members"]) {
    EXPECT_EQ(m["phone"], "138****5678");
    // An 18-character number keeps its first four and last four characters, with the ten between
    // them starred.
    EXPECT_EQ(m["id_card"].get<std::string>().substr(4, 10), "**********");
  }
  EXPECT_EQ(masked["members"][1]["age"], d["members"][1]["age"]) << "age comes from the plain number";
  EXPECT_EQ(masked["changes"][0]["new_value"], "4301**********5678");

  get("/api/households/999/dossier", viewer_, 404);
}

TEST_P(HouseholdRoutes, SoftDeleteMovesLiveMembersToTheBin) {
  std::int64_t hid = household("S1", "赵六");
  std::int64_t live = resident(hid, "赵六", "户主");
  std::int64_t earlier = resident(hid, "赵七", "儿子");
  // This member was already in the bin with an older time. Deleting the household must not
  // overwrite it.
  sql("UPDATE residents SET deleted_at = '2020-01-01 08:00:00' WHERE id = %s", {earlier});

  EXPECT_EQ(del("/api/households/" + std::to_string(hid), staff_), (Json{{"ok", true}, {"soft", true}}));
  // The table name is joined into the text because a placeholder can stand only for a value, not
  // for an identifier.
  auto stamp = [&](const char* table, std::int64_t id) {
    return as_text(sql(std::string("SELECT deleted_at FROM ") + table + " WHERE id = %s", {id})[0]["deleted_at"]);
  };
  EXPECT_FALSE(stamp("households", hid).empty());
  // Members deleted along with the household carry exactly its time, which sets them apart from
  // those deleted earlier.
  EXPECT_EQ(stamp("residents", live), stamp("households", hid));
  EXPECT_EQ(stamp("residents", earlier), "2020-01-01 08:00:00");
  EXPECT_EQ(del("/api/households/" + std::to_string(hid), staff_, 404)["detail"], "户籍户不存在或已在回收站");
  get("/api/households/" + std::to_string(hid) + "/dossier", viewer_, 404);
  put("/api/households/" + std::to_string(hid), {{"household_no", "S1"}, {"head_name", "赵六"}}, staff_);

  // The number of a household in the bin is free again.
  household("S1", "新户");
  Json check = get("/api/check/household_no?household_no=%20S1", viewer_);
  EXPECT_TRUE(check["exists"]);
  ASSERT_EQ(check["items"].size(), 1u);
  EXPECT_EQ(check["items"][0]["head_name"], "新户");
  std::int64_t other = check["items"][0]["id"];
  // Excluding the only live holder of the number leaves no clash, so a household does not collide
  // with itself. A blank number never counts as taken.
  EXPECT_FALSE(get("/api/check/household_no?household_no=S1&exclude_id=" + std::to_string(other), viewer_)["exists"]);
  EXPECT_FALSE(get("/api/check/household_no?household_no=%20", viewer_)["exists"]);
}

// TEST_P bodies run only once their suite is instantiated with parameters, here for both stores.
HELIN_BOTH_STORES(HouseholdRoutes);

}  // namespace
}  // namespace helin::test
