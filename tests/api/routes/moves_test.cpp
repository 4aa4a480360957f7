// Moves, deaths, revivals, household flags and the two batches over HTTP on
// both stores: the register's rows, the change rows in their order, the
// operation-log rows, the refusals, and a batch in which the store refuses
// one resident's step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// One change row as the tests compare it: entity, id, action, field, old, new, detail.
using Change = std::vector<std::string>;

// Each test seeds households and residents straight through SQL, sends requests through the
// routes, then reads the rows and both logs back and compares them whole and in order. Seeding
// does not go through the routes, so what changes() and logs() return comes from the requests.
// Both read their table from the start of the test, so rows of a later request follow those of an
// earlier one. refuse_changes_of has to run before the request whose step is to fail.
class Moves : public test::ApiTest {
 protected:
  // The number is derived from the id, so id 1 gives "H1" and distinct ids never share one. The
  // head is only a name here: no resident row is made for him.
  void household(std::int64_t id, const std::string& head = "户主甲") {
    sql("INSERT INTO households (id, household_no, head_name, is_vacant, is_separated) VALUES (%s, %s, %s, 0, 0)",
        {id, "H" + std::to_string(id), head});
  }
  // household_id is Json rather than an integer so that nullptr can be bound as NULL, a resident
  // outside any household. The default empty life_status is taken as living by the routes: a death
  // logs its old value as 在世.
  void resident(std::int64_t id, Json household_id, const std::string& name, const std::string& relation,
                const std::string& life_status = "") {
    sql("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (%s, %s, %s, %s, %s)",
        {id, household_id, name, relation, life_status});
  }
  // at(0) throws when the id has no row, so a missing resident ends the test instead of comparing
  // as empty values.
  Json resident_row(std::int64_t id) {
    return sql("SELECT household_id, relation, life_status, death_date, death_cause, death_remark, "
               "last_household_id FROM residents WHERE id = %s",
               {id})
        .at(0);
  }
  // Sorting by id gives the rows in the order they were written, which the expected lists rely on.
  // Ids are turned into text, so an expectation says "10" and not 10.
  std::vector<Change> changes() {
    std::vector<Change> out;
    for (const Json& r : sql("SELECT entity_type, entity_id, action, field_name, old_value, new_value, detail "
                             "FROM change_logs ORDER BY id"))
      out.push_back({as_text(r["entity_type"]), as_text(r["entity_id"]), as_text(r["action"]),
                     as_text(r["field_name"]), as_text(r["old_value"]), as_text(r["new_value"]),
                     as_text(r["detail"])});
    return out;
  }
  // The operation-log rows as "action target_type target_id detail".
  std::vector<std::string> logs() {
    // Login rows are filtered out in the query, since signing in would otherwise mix with the rows
    // of the request being tested.
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT action, target_type, target_id, detail FROM op_logs "
                             "WHERE action <> 'login' ORDER BY id"))
      out.push_back(as_text(r["action"]) + " " + as_text(r["target_type"]) + " " + as_text(r["target_id"]) + " " +
                    as_text(r["detail"]));
    return out;
  }
  // Listed by resident id, not in the order of the request. A resident without a household shows
  // as -1, the fallback handed to as_int, and so differs from any seeded household.
  std::vector<std::int64_t> household_ids() {
    std::vector<std::int64_t> out;
    for (const Json& r : sql("SELECT household_id FROM residents ORDER BY id")) out.push_back(as_int(r["household_id"], -1));
    return out;
  }
  // Refuses change rows of resident `rid` from now on, as a failing store would.
  void refuse_changes_of(std::int64_t rid) {
    // A trigger definition takes no bound parameters, so the id is spliced into the SQL text;
    // being an integer it needs no quoting.
    std::string id = std::to_string(rid);
    // The two dialects differ: SQLite filters with WHEN and raises ABORT, the other store needs an
    // IF block and SIGNAL. Either way only the insert itself fails, so undoing the resident's
    // earlier writes is left to the route, which is what the test using this checks.
    if (GetParam() == StoreKind::sqlite)
      sql("CREATE TRIGGER refuse_one BEFORE INSERT ON change_logs WHEN NEW.entity_type = 'resident' AND "
          "NEW.entity_id = " + id + " BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
    else
      sql("CREATE TRIGGER refuse_one BEFORE INSERT ON change_logs FOR EACH ROW BEGIN IF NEW.entity_type = "
          "'resident' AND NEW.entity_id = " + id +
          " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by trigger'; END IF; END");
  }
};

// Consecutive ids from first on: ids_from(1, 201) ends at 201, and a count of 0 gives an empty
// array.
Json ids_from(std::int64_t first, std::int64_t count) {
  Json ids = Json::array();
  for (std::int64_t i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// --- single move ---

TEST_P(Moves, MoveToAnotherHouseholdWritesTheRowsInOrder) {
  household(1);
  household(2);
  resident(10, 1, "张三", "子");
  EXPECT_EQ(post("/api/residents/move", {{"resident_id", 10}, {"household_id", 2}, {"relation", "长子"}}, staff_),
            (Json{{"ok", true}}));
  EXPECT_EQ(resident_row(10)["household_id"], 2);
  EXPECT_EQ(resident_row(10)["relation"], "长子");
  // The resident's own rows come first, then the household he left, then the one he joined. A
  // household row carries the name as old value on leaving and as new value on joining, and both
  // say move_in, because the action describes the whole move. The relation row is there because 子
  // became 长子.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "10", "move_in", "household_id", "1", "2", "迁入户籍户#2"},
                           {"resident", "10", "relation_change", "relation", "子", "长子", "与户主关系变更"},
                           {"household", "1", "move_in", "member", "张三", "", "迁入户籍户#2"},
                           {"household", "2", "move_in", "member", "", "张三", "迁入户籍户#2"},
                       }));
  // One request gives one operation-log row, however many change rows it wrote.
  EXPECT_EQ(logs(), (std::vector<std::string>{"move_in resident 10 迁入户籍户#2"}));
}

TEST_P(Moves, MoveIntoTheSameHouseholdWritesTheRowsAnywayAndKeepsTheWord) {
  household(1);
  resident(10, 1, "张三", "子");
  // An empty relation means keep the present one, and a detail that is sent replaces the default
  // wording in every row.
  post("/api/residents/move", {{"resident_id", 10}, {"household_id", 1}, {"relation", ""}, {"detail", "复核"}},
       staff_);
  EXPECT_EQ(resident_row(10)["relation"], "子");
  // No relation row, since the word was kept. Household 1 gets both a leaving and a joining row,
  // as source and target are handled separately even when they are the same.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "10", "move_in", "household_id", "1", "1", "复核"},
                           {"household", "1", "move_in", "member", "张三", "", "复核"},
                           {"household", "1", "move_in", "member", "", "张三", "复核"},
                       }));
}

TEST_P(Moves, TargetZeroMovesOutAndADeceasedResidentIsMovedToo) {
  household(1);
  resident(10, 1, "张三", "子");
  resident(11, nullptr, "李四", "", "去世");
  // Household 0 is stored as NULL, not as an id of 0, and turns the action into move_out.
  post("/api/residents/move", {{"resident_id", 10}, {"household_id", 0}}, staff_);
  EXPECT_TRUE(resident_row(10)["household_id"].is_null());
  // A single move accepts a deceased resident; the batch move further down reports one as an error
  // instead.
  post("/api/residents/move", {{"resident_id", 11}, {"household_id", 1}, {"relation", "父"}}, staff_);
  EXPECT_EQ(resident_row(11)["household_id"], 1);
  // A household row is written only for a side that exists: the first move has no household
  // joined, the second none left.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "10", "move_out", "household_id", "1", "", "迁出"},
                           {"household", "1", "move_out", "member", "张三", "", "迁出"},
                           {"resident", "11", "move_in", "household_id", "", "1", "迁入户籍户#1"},
                           {"resident", "11", "relation_change", "relation", "", "父", "与户主关系变更"},
                           {"household", "1", "move_in", "member", "", "李四", "迁入户籍户#1"},
                       }));
  EXPECT_EQ(logs(), (std::vector<std::string>{"move_out resident 10 迁出", "move_in resident 11 迁入户籍户#1"}));
}

TEST_P(Moves, RefusalsWriteNothing) {
  household(1);
  resident(10, 1, "张三", "子");
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string detail;  // empty: a 422 list
  };
  // Each case breaks one rule against the same seeded register. The lists of 201 ids are all
  // distinct, so dropping repeats cannot bring them under the limit, and the whole batch is
  // refused rather than reported id by id.
  const std::vector<Case> cases = {
      {"/api/residents/move", {{"resident_id", 99}, {"household_id", 1}}, 404, "居民不存在"},
      {"/api/residents/move", {{"resident_id", 10}, {"household_id", 7}}, 400, "目标户籍户不存在"},
      {"/api/residents/move", {{"household_id", 1}}, 422, ""},
      {"/api/residents/99/decease", {{"death_date", "2024-05-01"}}, 404, "居民不存在"},
      {"/api/residents/10/decease", {{"death_date", "2024-13-01"}}, 422, ""},
      {"/api/residents/10/decease", {{"death_date", "20240501"}}, 422, ""},
      {"/api/residents/10/decease", Json::object(), 422, ""},
      {"/api/residents/10/revive", Json::object(), 400, "该居民并非去世状态"},
      {"/api/residents/99/revive", Json::object(), 404, "居民不存在"},
      {"/api/residents/batch-move", {{"resident_ids", Json::array()}}, 422, ""},
      {"/api/residents/batch-move", {{"resident_ids", {10, "x"}}}, 422, ""},
      {"/api/residents/batch-move", {{"resident_ids", ids_from(1, 201)}}, 400, "单次最多 200 人"},
      {"/api/residents/batch-move", {{"resident_ids", {10}}, {"household_id", 7}}, 400, "目标户籍户不存在"},
      {"/api/residents/batch-decease", {{"resident_ids", ids_from(1, 201)}, {"death_date", "2024-05-01"}}, 400,
       "单次最多 200 人"},
      {"/api/residents/batch-decease", {{"resident_ids", {10}}}, 422, ""},
  };
  for (const Case& c : cases) {
    Json reply = post(c.path, c.body, staff_, c.status);
    // Validation failures answer with a list of problems, the route's own refusals with one
    // sentence, so an empty expected text selects the check for a list.
    if (c.detail.empty())
      EXPECT_TRUE(reply["detail"].is_array()) << c.path << " " << c.body.dump();
    else
      EXPECT_EQ(reply["detail"], c.detail) << c.path << " " << c.body.dump();
  }
  put("/api/households/9/flags", {{"is_vacant", true}}, staff_, 404);
  post("/api/residents/move", {{"resident_id", 10}}, viewer_, 403);
  post("/api/residents/10/decease", {{"death_date", "2024-05-01"}}, viewer_, 403);
  // Checked once after all the requests: a write by any one of them would show here.
  EXPECT_EQ(resident_row(10)["household_id"], 1);
  EXPECT_TRUE(changes().empty());
  EXPECT_TRUE(logs().empty());
}

// --- deaths and revivals ---

TEST_P(Moves, DeathOfAHeadWarnsAndKeepsTheHouseholdForTheRevival) {
  household(1, "王五");
  resident(10, 1, "王五", "户主");
  // The cause and remark are sent with spaces around them and are expected trimmed, both in the
  // row and in the cause quoted in the log detail.
  Json reply = post("/api/residents/10/decease",
                    {{"death_date", "2024-05-01"}, {"death_cause", " 病故 "}, {"death_remark", " 医院 "}}, staff_);
  EXPECT_EQ(reply, (Json{{"ok", true},
                         {"warn_head", true},
                         {"last_household_id", 1},
                         {"message", "已登记去世，并移出户籍户，进入已故人员库；该人为原户主，请及时更新户籍户户主姓名"}}));
  Json row = resident_row(10);
  EXPECT_TRUE(row["household_id"].is_null());
  EXPECT_EQ(row["last_household_id"], 1);
  EXPECT_EQ(row["life_status"], "去世");
  // Only the first ten characters are compared, so a time part after the date would not matter.
  EXPECT_EQ(as_text(row["death_date"]).substr(0, 10), "2024-05-01");
  EXPECT_EQ(row["death_cause"], "病故");
  EXPECT_EQ(row["death_remark"], "医院");
  // The household keeps its head's name after his death; the reply merely asks for it to be
  // updated.
  EXPECT_EQ(sql("SELECT head_name FROM households WHERE id = 1").at(0)["head_name"], "王五");
  const std::string detail = "去世登记 2024-05-01；原因：病故；已从户籍户#1移出";
  // The seeded status was empty, yet the old value is logged as 在世. The household row names him as
  // old value and the archive as new value.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "10", "decease", "household_id", "1", "", detail},
                           {"resident", "10", "decease", "life_status", "在世", "去世", detail},
                           {"household", "1", "decease", "member", "王五", "移出已故库", detail},
                       }));
  // A second registration is refused, so the household remembered for the revival is not
  // overwritten by the NULL he now has.
  EXPECT_EQ(post("/api/residents/10/decease", {{"death_date", "2024-05-02"}}, staff_, 400)["detail"],
            "该居民已登记去世");

  // The revival takes the household from last_household_id, then clears it together with the death
  // date and cause. The relation was never touched by the death, so he is 户主 again.
  reply = post("/api/residents/10/revive", Json::object(), staff_);
  EXPECT_EQ(reply, (Json{{"ok", true}, {"household_id", 1}, {"message", "撤销去世登记；已恢复至户籍户#1"}}));
  row = resident_row(10);
  EXPECT_EQ(row["household_id"], 1);
  EXPECT_EQ(row["relation"], "户主");
  EXPECT_EQ(row["life_status"], "在世");
  EXPECT_TRUE(row["death_date"].is_null());
  EXPECT_EQ(row["death_cause"], "");
  EXPECT_TRUE(row["last_household_id"].is_null());
  auto rows = changes();
  // Three rows from the death and two from the revival; the refused second death added none. The
  // assertion stops the test before rows[3] and rows[4] could be read out of range.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3], (Change{"resident", "10", "revive", "life_status", "去世", "在世", "撤销去世登记；已恢复至户籍户#1"}));
  EXPECT_EQ(rows[4], (Change{"household", "1", "revive", "member", "", "王五", "撤销去世登记；已恢复至户籍户#1"}));
  EXPECT_EQ(logs(), (std::vector<std::string>{"decease resident 10 " + detail,
                                              "revive resident 10 撤销去世登记；已恢复至户籍户#1"}));
}

TEST_P(Moves, DeathOutsideAHouseholdAndRevivalWithNoneToReturnTo) {
  resident(10, nullptr, "赵六", "子");
  Json reply = post("/api/residents/10/decease", {{"death_date", "2024-05-01"}, {"detail", "村医报告"}}, staff_);
  EXPECT_EQ(reply["warn_head"], false);
  EXPECT_TRUE(reply["last_household_id"].is_null());
  EXPECT_EQ(reply["message"], "已登记去世，并移出户籍户，进入已故人员库");
  // The household_id row is written even though both sides are empty, while the household's member
  // row is left out as there is no household.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "10", "decease", "household_id", "", "", "村医报告"},
                           {"resident", "10", "decease", "life_status", "在世", "去世", "村医报告"},
                       }));
  // With no household remembered the revival still succeeds, and the message says he must be moved
  // in again.
  reply = post("/api/residents/10/revive", Json::object(), staff_);
  EXPECT_TRUE(reply["household_id"].is_null());
  EXPECT_EQ(reply["message"], "撤销去世登记；原户籍户不存在或未记录，需重新迁入");
  EXPECT_EQ(changes().size(), 3u);  // no household row
}

TEST_P(Moves, RevivalAfterTheHouseholdWasPurgedLeavesNoHousehold) {
  household(1);
  household(2);
  resident(10, 1, "孙七", "妻");
  resident(11, 2, "周八", "子");
  post("/api/residents/10/decease", {{"death_date", "2024-05-01"}}, staff_);
  post("/api/residents/11/decease", {{"death_date", "2024-05-01"}}, staff_);
  // Household 1 is removed outright while household 2 is only marked deleted. A remembered id
  // counts as long as its row exists, so resident 10 returns to no household and resident 11 to
  // household 2.
  sql("DELETE FROM households WHERE id = 1");
  sql("UPDATE households SET deleted_at = '2024-06-01 08:00:00' WHERE id = 2");  // in the bin: still a row
  EXPECT_TRUE(post("/api/residents/10/revive", Json::object(), staff_)["household_id"].is_null());
  EXPECT_EQ(post("/api/residents/11/revive", Json::object(), staff_)["household_id"], 2);
  EXPECT_TRUE(resident_row(10)["household_id"].is_null());
  EXPECT_EQ(resident_row(11)["household_id"], 2);
}

// --- flags ---

TEST_P(Moves, FlagsWriteTheirRowAlsoWhenNothingChanged) {
  household(1);
  // Starting from separated = 1 shows what an absent flag does: the first request does not send
  // is_separated, and its row goes from sep=1 to sep=0.
  sql("UPDATE households SET is_separated = 1 WHERE id = 1");
  EXPECT_EQ(put("/api/households/1/flags", {{"is_vacant", true}, {"actual_address", "长沙市岳麓区"}}, staff_),
            (Json{{"ok", true}}));
  // A flag may be sent as 1 as well as true. Nothing differs from the stored values this time,
  // which gives the second row its equal old and new text.
  put("/api/households/1/flags", {{"is_vacant", 1}, {"is_separated", false}, {"actual_address", "长沙市岳麓区"}},
      staff_);
  Json row = sql("SELECT is_vacant, is_separated, actual_address FROM households WHERE id = 1").at(0);
  EXPECT_EQ(as_int(row["is_vacant"]), 1);
  EXPECT_EQ(as_int(row["is_separated"]), 0);
  EXPECT_EQ(row["actual_address"], "长沙市岳麓区");
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"household", "1", "update", "flags", "vacant=0 sep=1", "vacant=1 sep=0", "长沙市岳麓区"},
                           {"household", "1", "update", "flags", "vacant=1 sep=0", "vacant=1 sep=0", "长沙市岳麓区"},
                       }));
  EXPECT_EQ(logs(), (std::vector<std::string>{"update household 1 flags", "update household 1 flags"}));
  put("/api/households/1/flags", {{"is_vacant", "maybe"}}, staff_, 422);
}

// --- batches ---

TEST_P(Moves, BatchMoveDropsRepeatsReportsTheDeceasedAndKeepsEachRelation) {
  household(1);
  household(2);
  resident(10, 1, "甲", "子");
  resident(11, 1, "乙", "女");
  resident(12, nullptr, "丙", "父", "去世");
  // Five ids with 11 twice leave four: 11 and 10 move, 12 is deceased and 99 unknown, hence two
  // successes and two failures. The order is that of first appearance, so 11 comes before 10.
  Json reply = post("/api/residents/batch-move", {{"resident_ids", {11, 10, 11, 12, 99}}, {"household_id", 2}}, staff_);
  EXPECT_EQ(reply, (Json{{"ok", true},
                         {"success", 2},
                         {"failed", 2},
                         {"success_ids", {11, 10}},
                         {"errors", {{{"id", 12}, {"error", "已故人员不可迁入迁出"}}, {{"id", 99}, {"error", "不存在"}}}}}));
  EXPECT_EQ(household_ids(), (std::vector<std::int64_t>{2, 2, -1}));
  EXPECT_EQ(resident_row(11)["relation"], "女");
  // Rows are grouped by resident in request order, each group finished before the next begins.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "11", "move_in", "household_id", "1", "2", "批量迁入户籍户#2"},
                           {"household", "1", "move_in", "member", "乙", "", "批量迁入户籍户#2"},
                           {"household", "2", "move_in", "member", "", "乙", "批量迁入户籍户#2"},
                           {"resident", "10", "move_in", "household_id", "1", "2", "批量迁入户籍户#2"},
                           {"household", "1", "move_in", "member", "甲", "", "批量迁入户籍户#2"},
                           {"household", "2", "move_in", "member", "", "甲", "批量迁入户籍户#2"},
                       }));
  EXPECT_EQ(logs(), (std::vector<std::string>{"move_in resident 11 批量迁入户籍户#2",
                                              "move_in resident 10 批量迁入户籍户#2"}));

  // Out of any household, one word for all: no relation row in a batch.
  reply = post("/api/residents/batch-move", {{"resident_ids", {10}}, {"relation", "其他"}}, staff_);
  EXPECT_EQ(reply["success"], 1);
  EXPECT_EQ(resident_row(10)["relation"], "其他");
  EXPECT_EQ(changes().back(), (Change{"household", "2", "move_out", "member", "甲", "", "批量迁出"}));
  // Six rows from the first batch plus the resident's and the household's for this one; the change
  // from 子 to 其他 is stored but gets no row.
  EXPECT_EQ(changes().size(), 8u);
}

TEST_P(Moves, BatchOf201WithARepeatIsTakenAndABatchWhereAllFailIsOk) {
  household(1);
  Json ids = ids_from(1000, 200);
  // 201 ids are sent but only 200 are distinct, so the limit of 200 must be counted after repeats
  // are dropped. None of them exists, which gives 200 failures while ok stays true.
  ids.push_back(1000);
  Json reply = post("/api/residents/batch-move", {{"resident_ids", ids}, {"household_id", 1}}, staff_);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["success"], 0);
  EXPECT_EQ(reply["failed"], 200);
  EXPECT_EQ(reply["errors"][0], (Json{{"id", 1000}, {"error", "不存在"}}));
  EXPECT_TRUE(changes().empty());
  EXPECT_TRUE(logs().empty());
}

TEST_P(Moves, BatchDeceaseNamesTheFormerHeads) {
  household(1, "王五");
  resident(10, 1, "王五", "户主");
  resident(11, 1, "王妻", "妻");
  resident(12, nullptr, "老李", "", "去世");
  Json reply = post("/api/residents/batch-decease",
                    {{"resident_ids", {10, 11, 12, 77}}, {"death_date", "2024-05-01"}, {"death_cause", "病故"}},
                    staff_);
  EXPECT_EQ(reply["success"], 2);
  EXPECT_EQ(reply["success_ids"], (Json{10, 11}));
  EXPECT_EQ(reply["errors"], (Json{{{"id", 12}, {"error", "已登记去世"}}, {{"id", 77}, {"error", "不存在"}}}));
  // Only the former head is listed; his wife left the same household without a warning.
  EXPECT_EQ(reply["warn_heads"], (Json{{{"id", 10}, {"name", "王五"}, {"household_id", 1}}}));
  EXPECT_EQ(resident_row(11)["last_household_id"], 1);
  EXPECT_EQ(resident_row(11)["life_status"], "去世");
  const std::string detail = "批量去世登记 2024-05-01；原因：病故；已从户籍户#1移出";
  // Two rows for each resident: unlike a single death, the batch writes no household_id row, and
  // the household left is named in the detail.
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {"resident", "10", "decease", "life_status", "在世", "去世", detail},
                           {"household", "1", "decease", "member", "王五", "移出已故库", detail},
                           {"resident", "11", "decease", "life_status", "在世", "去世", detail},
                           {"household", "1", "decease", "member", "王妻", "移出已故库", detail},
                       }));
  EXPECT_EQ(logs(), (std::vector<std::string>{"decease resident 10 " + detail, "decease resident 11 " + detail}));
}

TEST_P(Moves, AResidentWhoseStepTheStoreRefusesIsLeftAsHeWas) {
  household(1);
  household(2);
  resident(10, 1, "甲", "子");
  resident(11, 1, "乙", "女");
  resident(12, 1, "丙", "父");
  refuse_changes_of(11);
  Json reply = post("/api/residents/batch-move", {{"resident_ids", {10, 11, 12}}, {"household_id", 2}}, staff_);
  EXPECT_EQ(reply["success_ids"], (Json{10, 12}));
  EXPECT_EQ(reply["errors"], (Json{{{"id", 11}, {"error", "保存失败"}}}));
  // Resident 11 is still in household 1 while 12, who comes after him, has moved: a failed step
  // undoes that resident alone and the batch goes on.
  EXPECT_EQ(household_ids(), (std::vector<std::int64_t>{2, 1, 2}));

  // The trigger is still in place, so 11 fails again, now in the other batch.
  reply = post("/api/residents/batch-decease", {{"resident_ids", {11, 12}}, {"death_date", "2024-05-01"}}, staff_);
  EXPECT_EQ(reply["success_ids"], (Json{12}));
  EXPECT_EQ(reply["errors"], (Json{{{"id", 11}, {"error", "保存失败"}}}));
  // The status is the seeded empty text, not 去世 or 在世, so no update of his row was kept.
  EXPECT_EQ(resident_row(11)["life_status"], "");
  EXPECT_TRUE(resident_row(11)["last_household_id"].is_null());
  EXPECT_EQ(resident_row(12)["life_status"], "去世");
  // The entity type is compared too, because household and resident ids share the same column.
  for (const Change& c : changes()) EXPECT_FALSE(c[0] == "resident" && c[1] == "11") << c[2];
  // No row of the refused resident's households either.
  for (const Change& c : changes()) EXPECT_NE(c[4], "乙");
  // Two moves and one death succeeded; the refused steps left no operation-log row.
  EXPECT_EQ(logs().size(), 3u);
}

// Runs the tests above on each store; GetParam() tells refuse_changes_of which dialect to use.
HELIN_BOTH_STORES(Moves);

}  // namespace
}  // namespace helin
