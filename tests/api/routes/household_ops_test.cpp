// Head change and split over HTTP on both stores, on one household whose
// members are linked as head, wife, children, a child's wife and child, an
// unlinked nephew, a deceased and a deleted member: the previews and their
// sources, the writes and their change rows, the refusals, and a split whose
// last write fails leaving everything as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

using Words = std::vector<std::string>;

// Each test starts from the same seeded households, calls the routes over HTTP, then reads the
// tables back through the helpers here. Expected values are written as compact strings so that a
// whole household or change log compares in one assertion. The ids in SetUp are fixed, and the
// tests rely on both their values and their order.
class HouseholdOps : public test::ApiTest {
 protected:
  void SetUp() override {
    test::ApiTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // seeding below would still run.
    if (IsSkipped()) return;
    sql("INSERT INTO village_groups (id, name) VALUES (7, '一组')");
    // Household 1 carries most tests. Household 3 has a single, deceased member; 4 has an empty
    // number and 5 a member with an empty name, for the made-up household numbers.
    sql("INSERT INTO households (id, household_no, head_name, group_id) VALUES (1, 'H010', '老王', 7), "
        "(3, 'H030', '故人', NULL), (4, '', '孤', NULL), (5, 'H050', '周', NULL)");
    // Only the household row is deleted; its members 80 and 81 are live, so a 404 on household 6
    // comes from the household and not from the person asked for.
    sql("INSERT INTO households (id, household_no, head_name, deleted_at) VALUES (6, 'H060', '删户', '2024-01-01 00:00:00')");
    add_person(50, 1, "老王", "男", "户主");
    add_person(51, 1, "王妻", "女", "妻子");
    add_person(52, 1, "王大", "男", "长子");
    add_person(53, 1, "王二", "女", "次女");
    // No link names 54, which makes this the member whose relation cannot be worked out: plans
    // mark it keep, fallback or none.
    add_person(54, 1, "王某", "男", "侄子");
    add_person(55, 1, "王祖", "男", "父亲", "去世");
    // Deceased but not deleted: members() still lists 55, while the plans leave it out and no
    // request may name it as head or take it along.
    add_person(56, 1, "王删", "男", "子", "在世", "2024-01-01 00:00:00");
    // Deleted, so neither members() nor the plans show it, and naming it in a request is refused.
    add_person(57, 1, "王孙", "男", "孙子");
    add_person(58, 1, "王媳", "女", "儿媳");
    add_person(40, 3, "故人", "男", "户主", "去世");
    add_person(60, 4, "孤", "男", "户主");
    add_person(61, 4, "孤子", "男", "子");
    add_person(70, 5, "周", "男", "户主");
    add_person(71, 5, "", "男", "子");
    add_person(80, 6, "删户", "男", "户主");
    add_person(81, 6, "删户子", "男", "子");
    // The word tells what the second person is to the first: 51 is the wife of 50. Read from 51's
    // side the same row has to be turned round.
    link(50, 51, "妻");
    link(50, 52, "子");
    link(52, 50, "父");
    link(51, 52, "子");
    // Together with the row above, this gives 52 and 53 the same mother, which is how 53 becomes
    // 姐妹 when 52 is head.
    link(51, 53, "女");
    // The sole row between 53 and the old head, and it points from child to father. With 50 as
    // head it has to be read in reverse, and 53's gender then gives 女.
    link(53, 50, "父");
    link(52, 57, "子");
    link(52, 58, "妻");
  }
  void add_person(int id, int hid, const char* name, const char* gender, const char* relation,
                  const char* status = "在世", Json deleted_at = nullptr) {
    // The defaults make a living person who is not deleted; a null deleted_at is stored as NULL,
    // which members() filters on.
    sql("INSERT INTO residents (id, household_id, name, gender, relation, life_status, deleted_at) "
        "VALUES (%s, %s, %s, %s, %s, %s, %s)",
        {id, hid, name, gender, relation, status, deleted_at});
  }
  // The household is fixed at 1, so these links can only be used for people seeded there.
  void link(int from, int to, const char* word) {
    sql("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES (1, %s, %s, %s)",
        {from, to, word});
  }
  // "id:relation" of the residents of household `hid` not in the bin, by id.
  Words members(int hid) {
    Words out;
    // Life status is not filtered here, so 55 appears in each expected list for household 1 with
    // the relation it was seeded with. The order by id is what lets tests index the result, as in
    // members(1)[2].
    for (const Json& r : sql("SELECT id, relation FROM residents WHERE household_id = %s AND deleted_at IS NULL ORDER BY id",
                             {hid}))
      out.push_back(as_text(r["id"]) + ":" + as_text(r["relation"]));
    return out;
  }
  // "entity#id action field old>new detail" of the change rows, oldest first.
  Words changes() {
    Words out;
    for (const Json& r : sql("SELECT * FROM change_logs ORDER BY id"))
      out.push_back(as_text(r["entity_type"]) + "#" + as_text(r["entity_id"]) + " " + as_text(r["action"]) + " " +
                    as_text(r["field_name"]) + " " + as_text(r["old_value"]) + ">" + as_text(r["new_value"]) + " " +
                    as_text(r["detail"]));
    return out;
  }
  // Everything a head change or split may touch, as one text.
  std::string snapshot() {
    std::string out;
    // Change rows are only counted, which is enough to notice a row added by a refused request.
    // Resident names and op_logs are not part of the text, so a test that cares about those has to
    // query them itself.
    for (const char* q : {"SELECT id, household_no, head_name, group_id, remark FROM households ORDER BY id",
                          "SELECT id, household_id, relation FROM residents ORDER BY id",
                          "SELECT id, household_id, resident_id, related_id, relation FROM resident_links ORDER BY id",
                          "SELECT COUNT(*) AS n FROM change_logs"})
      for (const Json& r : sql(q)) out += r.dump() + "\n";
    return out;
  }
  // Turns each plan item into "id:relation/source", with "?" added when a clerk must confirm it.
  // For example "54:侄子/keep?" means 54 keeps 侄子 because no link explains it.
  static Words plan_rows(const Json& items) {
    Words out;
    for (const Json& i : items) {
      std::string row = as_text(i["id"]) + ":" + as_text(i["suggested_relation"]) + "/" + as_text(i["source"]);
      // The key is tested before it is read, so an item without the flag counts as needing no
      // confirmation.
      if (i.contains("needs_confirm") && i["needs_confirm"] == true) row += "?";
      out.push_back(row);
    }
    return out;
  }
};

TEST_P(HouseholdOps, PreviewsTheRelationPlanWithEachSource) {
  // With 52 as head, 50 comes from 52's own link, 51 from her link to 52 read backwards (子 from a
  // woman gives 母), and 53 through the shared parent. 55 and 56 are absent from the plan.
  Json plan = get("/api/households/1/change-head-preview?new_head_id=52", viewer_);
  EXPECT_EQ(plan_rows(plan["items"]),
            (Words{"50:父/direct", "51:母/reverse", "52:户主/self", "53:姐妹/sibling", "54:侄子/keep?", "57:子/direct",
                   "58:妻/direct"}));
  // The five are 50, 51, 53, 57 and 58; the new head himself and the unlinked 54 are not counted.
  EXPECT_EQ(plan["linked_count"], 5);
  EXPECT_EQ(plan["needs_confirm_count"], 1);
  EXPECT_EQ(plan["new_head_name"], "王大");
  EXPECT_EQ(plan["items"][2]["is_new_head"], true);
  EXPECT_EQ(plan["items"][1]["current_relation"], "妻子");

  // The query value is 兄 in percent-encoded UTF-8. Since 54 has no links, it is used for the old
  // head, and the other members keep their present words.
  plan = get("/api/households/1/change-head-preview?new_head_id=54&old_head_relation=%E5%85%84", staff_);
  EXPECT_EQ(plan_rows(plan["items"]), (Words{"50:兄/fallback_old_head?", "51:妻子/keep?", "52:长子/keep?", "53:次女/keep?",
                                             "54:户主/self", "57:孙子/keep?", "58:儿媳/keep?"}));
  EXPECT_EQ(plan["linked_count"], 0);
  // All seven items except the new head's own, the old head's fallback included.
  EXPECT_EQ(plan["needs_confirm_count"], 6);
  // A blank word counts as not given, and the old head falls back to 家属.
  EXPECT_EQ(get("/api/households/1/change-head-preview?new_head_id=54&old_head_relation=%20", staff_)["items"][0]
                ["suggested_relation"],
            "家属");
  // The change log is still empty after all three previews, so they record nothing.
  EXPECT_TRUE(changes().empty());
}

// The three overrides cover three cases: " 继母 " is trimmed and wins over the computed 母, the blank
// one for 53 is ignored so 姐妹 stands, and the one for 54 equals the relation it already has.
TEST_P(HouseholdOps, ChangesTheHeadRecalculatingFromLinks) {
  Json reply = post("/api/households/1/change-head-recalc",
                    {{"new_head_resident_id", 52},
                     {"relation_overrides", {{"51", " 继母 "}, {"53", "  "}, {"54", "侄子"}}}},
                    staff_);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["head_name"], "王大");
  // The count is still 1 although 54, the member to confirm, was given an override.
  EXPECT_EQ(reply["needs_confirm_count"], 1);
  EXPECT_EQ(reply["recalc_from_links"], true);
  // Only relations that really change are listed: 50, 51, 52, 53, 57 and 58. 54 ends with the word
  // it had.
  EXPECT_EQ(reply["updated"].size(), 6u);
  EXPECT_EQ(members(1), (Words{"50:父", "51:继母", "52:户主", "53:姐妹", "54:侄子", "55:父亲", "57:子", "58:妻"}));
  const Words rows = changes();
  // Six relation rows in id order, then one for the household, which is why the indexes below are
  // 0, 1 and 6.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "resident#50 relation_change relation 户主>父 户主变更·按绑定重算");
  EXPECT_EQ(rows[1], "resident#51 relation_change relation 妻子>继母 户主变更·按绑定重算");
  EXPECT_EQ(rows[6], "household#1 head_change head_name 老王>王大 户主变更 老王 → 王大");
  EXPECT_EQ(as_text(sql("SELECT head_name FROM households WHERE id = 1")[0]["head_name"]), "王大");
  EXPECT_EQ(as_text(sql("SELECT detail FROM op_logs WHERE action = 'head_change'")[0]["detail"]), "户主变更 老王 → 王大");
}

// With recalc_from_links false the links are not used and the override for 51 is ignored too: she
// stays 妻子. Only the old and the new head are rewritten.
TEST_P(HouseholdOps, ChangesOnlyTheHeadsWithoutRecalculation) {
  Json reply = post("/api/households/1/change-head-recalc",
                    {{"new_head_resident_id", 52},
                     {"old_head_relation", "父亲"},
                     {"detail", " 老人让位 "},
                     {"recalc_from_links", false},
                     {"relation_overrides", {{"51", "继母"}}}},
                    staff_);
  EXPECT_EQ(reply["needs_confirm_count"], 0);
  EXPECT_EQ(reply["updated"].size(), 2u);
  EXPECT_EQ(members(1), (Words{"50:父亲", "51:妻子", "52:户主", "53:次女", "54:侄子", "55:父亲", "57:孙子", "58:儿媳"}));
  EXPECT_EQ(changes().back(), "household#1 head_change head_name 老王>王大 老人让位");
  // A new head who already is 户主 keeps it; the other former heads take the old head's word.
  sql("UPDATE residents SET relation = '户主' WHERE id = 53");
  // Household 1 now has two members marked 户主, 52 from the first change and 53 from the update
  // above. No old_head_relation is sent, so 53 gets the default 家属.
  post("/api/households/1/change-head-recalc", {{"new_head_resident_id", 52}, {"recalc_from_links", false}}, staff_);
  EXPECT_EQ(members(1)[2], "52:户主");
  EXPECT_EQ(members(1)[3], "53:家属");
}

// The snapshot taken first is compared once at the end, so a write by any of the refused requests
// shows up.
TEST_P(HouseholdOps, RefusesHeadChangesBeforeAnyWrite) {
  const std::string before = snapshot();
  struct Case {
    std::string path;
    Json body;
    int status;
    const char* detail;
  };
  // The ids pick one reason each: 55 is deceased, 56 deleted and 60 lives in household 4. The 422
  // rows are malformed bodies: a missing new head, or an override of 33 characters.
  const Case cases[] = {
      {"/api/households/99/change-head-recalc", {{"new_head_resident_id", 52}}, 404, "户籍户不存在"},
      {"/api/households/6/change-head-recalc", {{"new_head_resident_id", 81}}, 404, "户籍户不存在"},
      {"/api/households/3/change-head-recalc", {{"new_head_resident_id", 40}}, 400, "本户无在世成员"},
      {"/api/households/1/change-head-recalc", {{"new_head_resident_id", 55}}, 400, "新户主必须是本户在世成员"},
      {"/api/households/1/change-head-recalc", {{"new_head_resident_id", 56}}, 400, "新户主必须是本户在世成员"},
      {"/api/households/1/change-head-recalc", {{"new_head_resident_id", 60}}, 400, "新户主必须是本户在世成员"},
      {"/api/households/1/change-head-recalc", {{"old_head_relation", "家属"}}, 422, nullptr},
      {"/api/households/1/change-head-recalc",
       {{"new_head_resident_id", 52}, {"relation_overrides", {{"51", std::string(33, 'x')}}}}, 422, nullptr},
      {"/api/households/99/change-head", {{"new_head_resident_id", 52}}, 404, "户籍户不存在"},
      {"/api/households/1/change-head", {{"new_head_resident_id", 55}}, 400, "新户主必须是本户在世成员"},
      {"/api/households/1/change-head", Json::object(), 422, nullptr},
  };
  for (const Case& c : cases) {
    Json reply = post(c.path, c.body, staff_, c.status);
    // A null detail means that only the status is checked, as for the 422 replies.
    if (c.detail) {
      EXPECT_EQ(reply["detail"], c.detail) << c.path << " " << c.body.dump();
    }
  }
  get("/api/households/1/change-head-preview", staff_, 422);
  EXPECT_EQ(get("/api/households/6/change-head-preview?new_head_id=81", staff_, 404)["detail"], "户籍户不存在");
  // The viewer may read the previews but not write; these bodies would be accepted from staff.
  post("/api/households/1/change-head-recalc", {{"new_head_resident_id", 52}}, viewer_, 403);
  post("/api/households/1/change-head", {{"new_head_resident_id", 52}}, viewer_, 403);
  post("/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {52}}}, viewer_, 403);
  EXPECT_EQ(snapshot(), before);
}

// This route rewrites the two heads and nothing else: 57 stays 孙子 and 58 stays 儿媳, where the
// recalculating route would make them 子 and 妻.
TEST_P(HouseholdOps, SimpleHeadChangeReadsNoLinks) {
  Json reply = post("/api/households/1/change-head", {{"new_head_resident_id", 52}, {"old_head_relation", " "}}, staff_);
  EXPECT_EQ(reply["head_name"], "王大");
  EXPECT_EQ(members(1), (Words{"50:家属", "51:妻子", "52:户主", "53:次女", "54:侄子", "55:父亲", "57:孙子", "58:儿媳"}));
  EXPECT_EQ(changes(), (Words{"resident#50 relation_change relation 户主>家属 户主变更，原户主改为家属",
                              "resident#52 relation_change relation 长子>户主 指定为户主",
                              "household#1 head_change head_name 老王>王大 户主变更 老王 → 王大"}));
  // A household in the recycle bin is accepted by this route.
  EXPECT_EQ(post("/api/households/6/change-head", {{"new_head_resident_id", 81}}, staff_)["head_name"], "删户子");
}

TEST_P(HouseholdOps, PreviewsASplit) {
  Json p = get("/api/households/1/split-preview?new_head_id=52", viewer_);
  // The new head, his child and his wife are offered by default, all found through his own links.
  // His parents and sister are candidates without a reason.
  EXPECT_EQ(p["default_take_ids"], Json({52, 57, 58}));
  // Keyed by id, so the order of the candidates is not checked. A trailing "+" marks those taken
  // by default.
  std::map<std::int64_t, std::string> reasons;
  for (const Json& c : p["candidates"]) reasons[as_int(c["id"])] = as_text(c["reason"]) + (c["default_take"] == true ? "+" : "");
  EXPECT_EQ(reasons, (std::map<std::int64_t, std::string>{
                         {50, ""}, {51, ""}, {52, "新户主+"}, {53, ""}, {54, ""}, {57, "子女+"}, {58, "配偶+"}}));
  EXPECT_EQ(plan_rows(p["new_household_plan"]), (Words{"52:户主/self", "57:子/direct", "58:妻/direct"}));
  // The plan for those who stay is worked out around the old head 50. For the unlinked 54 the
  // source is none and the word 家属, but the split itself leaves such a member's relation alone, as
  // the next test shows with 侄子.
  EXPECT_EQ(plan_rows(p["remain_plan"]), (Words{"50:户主/self", "51:妻/direct", "53:女/reverse", "54:家属/none"}));
  EXPECT_EQ(p["old_head_leaving"], false);
  EXPECT_EQ(p["suggested_household_no"], "H010-王大");
  EXPECT_EQ(p["household"], Json({{"id", 1}, {"household_no", "H010"}, {"head_name", "老王"}, {"group_id", 7}}));

  // When the old head himself leaves, his wife and both children go by default; 53 is found
  // through her link to him. Grandson 57 and daughter-in-law 58 are not preselected.
  p = get("/api/households/1/split-preview?new_head_id=50", staff_);
  EXPECT_EQ(p["default_take_ids"], Json({50, 51, 52, 53}));
  EXPECT_EQ(p["old_head_leaving"], true);
  // No plan is offered for the old side here, since the head it would be worked out from is the
  // one leaving.
  EXPECT_TRUE(p["remain_plan"].empty());
  EXPECT_EQ(get("/api/households/4/split-preview?new_head_id=61", staff_)["suggested_household_no"], "");
  EXPECT_EQ(get("/api/households/1/split-preview?new_head_id=55", staff_, 400)["detail"], "新户主必须是本户在世成员");
  // Person 55 could not be head either, but the missing household is reported first.
  EXPECT_EQ(get("/api/households/99/split-preview?new_head_id=55", staff_, 404)["detail"], "户籍户不存在");
  get("/api/households/1/split-preview", staff_, 422);
}

TEST_P(HouseholdOps, SplitsMovingPeopleAndLinksAndRecalculatingBothSides) {
  // The new head is not in the list and 57 is there twice: the head is added and the duplicate
  // dropped, giving 52 and 57. His wife 58 was not asked for, so she stays behind in spite of
  // being a default in the preview.
  Json reply = post("/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {57, 57}}}, staff_);
  // The id comes from the database, so later expectations are built from it and not written as a
  // number.
  const std::int64_t nid = as_int(reply["new_household_id"]);
  EXPECT_EQ(reply["household_no"], "H010-王大");
  EXPECT_EQ(reply["head_name"], "王大");
  EXPECT_EQ(reply["taken"], Json({52, 57}));
  EXPECT_EQ(reply["old_household_id"], 1);
  // Only changed relations are reported. 50 is still 户主, while 54 and 58 have no link to him and
  // keep their words.
  EXPECT_EQ(reply["remain_updated"],
            Json({{{"id", 51}, {"name", "王妻"}, {"old", "妻子"}, {"new", "妻"}},
                  {{"id", 53}, {"name", "王二"}, {"old", "次女"}, {"new", "女"}}}));
  EXPECT_EQ(members(static_cast<int>(nid)), (Words{"52:户主", "57:子"}));
  EXPECT_EQ(members(1), (Words{"50:户主", "51:妻", "53:女", "54:侄子", "55:父亲", "58:儿媳"}));
  // The group is carried over from the old household, but the house is not. The remark records the
  // old household's id.
  EXPECT_EQ(sql("SELECT household_no, head_name, remark, group_id, house_id FROM households WHERE id = %s", {nid})[0],
            Json({{"household_no", "H010-王大"}, {"head_name", "王大"}, {"remark", "由户#1分户"}, {"group_id", 7},
                  {"house_id", nullptr}}));
  EXPECT_EQ(as_text(sql("SELECT head_name FROM households WHERE id = 1")[0]["head_name"]), "老王");
  // The link inside the new household moves; links across the sides stay.
  Words homes;
  // The generated household id is replaced by "new" to keep the expected list fixed. 52>57 moves
  // because both ends moved; 52>58 stays because 58 did.
  for (const Json& r : sql("SELECT resident_id, related_id, household_id FROM resident_links ORDER BY id"))
    homes.push_back(as_text(r["resident_id"]) + ">" + as_text(r["related_id"]) + "@" +
                    (as_int(r["household_id"]) == nid ? "new" : as_text(r["household_id"])));
  EXPECT_EQ(homes, (Words{"50>51@1", "50>52@1", "52>50@1", "51>52@1", "51>53@1", "53>50@1", "52>57@new", "52>58@1"}));
  const std::string n = std::to_string(nid);
  // The count of 2 includes the new head.
  const std::string detail = "分户：王大 等2人 → 新户#" + n;
  // The order is part of the check: a move out and a move in for each person, then relations on
  // the new side, then on the old side, and the two household rows last. The failing-split test
  // relies on the create row being the final one.
  EXPECT_EQ(changes(), (Words{"household#1 move_out member 王大> 分户迁出", "household#" + n + " move_in member >王大 分户迁入",
                              "household#1 move_out member 王孙> 分户迁出", "household#" + n + " move_in member >王孙 分户迁入",
                              "resident#52 relation_change relation 长子>户主 分户·新户关系重算",
                              "resident#57 relation_change relation 孙子>子 分户·新户关系重算",
                              "resident#51 relation_change relation 妻子>妻 分户·原户关系重算",
                              "resident#53 relation_change relation 次女>女 分户·原户关系重算",
                              "household#1 split household 1>" + n + " " + detail,
                              "household#" + n + " create household >H010-王大 " + detail}));
  EXPECT_EQ(as_text(sql("SELECT detail FROM op_logs WHERE action = 'split'")[0]["detail"]), detail);

  // The number is taken now.
  EXPECT_EQ(post("/api/households/1/split", {{"new_head_resident_id", 54}, {"take_resident_ids", {54}},
                                             {"household_no", " H010-王大 "}},
                 staff_, 400)["detail"],
            "户号已存在：H010-王大");
}

// Made-up numbers depend on what is known: without an old number, "FH", the old household's id,
// "-" and the new head's id, as in FH4-61; without a name, the old number followed by "-分户".
TEST_P(HouseholdOps, NamesTheNewHouseholdAndPicksTheOldSidesHead) {
  // Given, then without an old number, then without a name.
  EXPECT_EQ(post("/api/households/4/split", {{"new_head_resident_id", 61}, {"take_resident_ids", {61}}}, staff_)["household_no"],
            "FH4-61");
  EXPECT_EQ(post("/api/households/5/split", {{"new_head_resident_id", 71}, {"take_resident_ids", {71}}}, staff_)["household_no"],
            "H050-分户");
  // The old head leaves: the lowest-id member left becomes head.
  Json reply = post("/api/households/1/split",
                    {{"new_head_resident_id", 50}, {"take_resident_ids", {51, 52, 53}}, {"household_no", " 新户9 "},
                     {"recalc_from_links", false}, {"detail", "自定"}},
                    staff_);
  EXPECT_EQ(reply["household_no"], "新户9");
  // The list stays empty without recalculation, even though 54 does change from 侄子 to 户主. Do not
  // read it as a record of every relation written on the old side.
  EXPECT_TRUE(reply["remain_updated"].empty());
  EXPECT_EQ(members(1), (Words{"54:户主", "55:父亲", "57:孙子", "58:儿媳"}));
  // Without recalculation the people who moved keep the words they had, which still fit because 50
  // was already their head.
  EXPECT_EQ(members(static_cast<int>(as_int(reply["new_household_id"]))), (Words{"50:户主", "51:妻子", "52:长子", "53:次女"}));
  EXPECT_EQ(as_text(sql("SELECT head_name FROM households WHERE id = 1")[0]["head_name"]), "王某");
  EXPECT_EQ(changes().back(), "household#" + as_text(reply["new_household_id"]) + " create household >新户9 自定");
}

// Like the head change refusals, all cases share one snapshot, so each must leave people, links,
// households and the change log untouched.
TEST_P(HouseholdOps, RefusesSplitsBeforeAnyWrite) {
  const std::string before = snapshot();
  struct Case {
    std::string path;
    Json body;
    int status;
    const char* detail;
  };
  // For the list 60, 55 the message names 55, the lower id, though 60 is not in this household
  // either. Taking everybody means the seven living members: the deceased 55 staying behind does
  // not count as someone left. An empty list is refused although the head would be added anyway.
  const Case cases[] = {
      {"/api/households/99/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {52}}}, 404, "户籍户不存在"},
      {"/api/households/6/split", {{"new_head_resident_id", 81}, {"take_resident_ids", {81}}}, 404, "户籍户不存在"},
      {"/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {55}}}, 400, "成员 #55 不在本户或不在世"},
      {"/api/households/1/split", {{"new_head_resident_id", 57}, {"take_resident_ids", {60, 55}}}, 400, "成员 #55 不在本户或不在世"},
      {"/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {56}}}, 400, "成员 #56 不在本户或不在世"},
      {"/api/households/1/split",
       {{"new_head_resident_id", 50}, {"take_resident_ids", {51, 52, 53, 54, 57, 58}}}, 400, "不能把本户全部人带走，请至少留一人在原户"},
      {"/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {58}}, {"household_no", "H030"}}, 400,
       "户号已存在：H030"},
      {"/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", Json::array()}}, 422, nullptr},
      {"/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {"x"}}}, 422, nullptr},
      {"/api/households/1/split", {{"take_resident_ids", {52}}}, 422, nullptr},
  };
  for (const Case& c : cases) {
    Json reply = post(c.path, c.body, staff_, c.status);
    if (c.detail) {
      EXPECT_EQ(reply["detail"], c.detail) << c.body.dump();
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_P(HouseholdOps, RefusesAMadeUpNumberPastTheColumnWidth) {
  // 61 characters of old number, "-" and a two-character name: 64 fits, a
  // third character of name does not.
  sql("UPDATE households SET household_no = %s WHERE id = 1", {std::string(61, 'N')});
  const std::string before = snapshot();
  // 王大大 makes the number 61 + 1 + 3 = 65 characters. It is refused with a request for a number,
  // not cut short.
  sql("UPDATE residents SET name = '王大大' WHERE id = 52");
  const std::string renamed = snapshot();
  Json reply = post("/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {52}}}, staff_, 400);
  EXPECT_EQ(reply["detail"], "自动生成的户号超过64个字，请填写新户号");
  EXPECT_EQ(snapshot(), renamed);
  // Putting the name back and repeating the same request shows that the one extra character was
  // the cause of the refusal.
  sql("UPDATE residents SET name = '王大' WHERE id = 52");
  EXPECT_EQ(snapshot(), before);
  reply = post("/api/households/1/split", {{"new_head_resident_id", 52}, {"take_resident_ids", {52}}}, staff_);
  EXPECT_EQ(reply["household_no"], std::string(61, 'N') + "-王大");
}

// A trigger refuses the household's create row, the last change row of a split. By then the new
// household, the moves and the earlier change rows have had their turn, so an unchanged snapshot
// means that they were all undone together.
TEST_P(HouseholdOps, ASplitWhoseLastWriteFailsLeavesEverythingAsItWas) {
  const bool sqlite = GetParam() == StoreKind::sqlite;
  // The ASSERT further down can end the test before its closing drop; clearing a leftover first
  // keeps CREATE TRIGGER from failing on an existing name.
  sql("DROP TRIGGER IF EXISTS refuse_split_create");
  // The two stores need different trigger syntax: RAISE(ABORT) in a WHEN trigger for SQLite,
  // SIGNAL inside an IF for the other. The condition is the same, so other change rows still go
  // in.
  if (sqlite)
    sql("CREATE TRIGGER refuse_split_create BEFORE INSERT ON change_logs WHEN NEW.action = 'create' AND "
        "NEW.entity_type = 'household' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  else
    sql("CREATE TRIGGER refuse_split_create BEFORE INSERT ON change_logs FOR EACH ROW IF NEW.action = 'create' AND "
        "NEW.entity_type = 'household' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
  const std::string before = snapshot();
  auto r = call("POST", "/api/households/1/split", staff_, {{"new_head_resident_id", 52}, {"take_resident_ids", {57}}});
  ASSERT_TRUE(r);
  // Any error status will do; what matters is the state of the tables.
  EXPECT_GE(r->status, 400);
  EXPECT_EQ(snapshot(), before);
  // The snapshot does not cover op_logs, so a record of a split that never happened is looked for
  // separately.
  EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE action = 'split'").empty());
  // Left in place, the trigger would go on refusing the create row of any household on this
  // database.
  sql("DROP TRIGGER refuse_split_create");
}

// TEST_P cases run only once the suite is instantiated; this supplies the store kinds that
// GetParam() returns.
HELIN_BOTH_STORES(HouseholdOps);

}  // namespace
}  // namespace helin
