// The recycle bin over HTTP on both stores: the capped, merged listing,
// restoring, purging with the special rosters, the refusals, the log rows,
// and a failure part-way that must leave everything as it was.
#include <gtest/gtest.h>

#include <cstdio>

#include "api/store/sql_text.h"
#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// "2024-03-01 00:00:00" plus `seconds`.
std::string stamp(int seconds) {
  char buf[32];
  // The date part is fixed, so this holds for seconds below 86400. stamp(600) gives 00:10:00 and
  // stamp(3725) would give 01:02:05. Zero padding keeps text order equal to time order.
  std::snprintf(buf, sizeof buf, "2024-03-01 %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

// Keeps the order of the reply, so comparing the result with a literal vector checks the sorting
// as well as the membership.
std::vector<std::int64_t> ids_of(const Json& items) {
  std::vector<std::int64_t> out;
  for (const Json& it : items) out.push_back(as_int(it["id"]));
  return out;
}

std::vector<std::string> types_of(const Json& items) {
  std::vector<std::string> out;
  for (const Json& it : items) out.push_back(it["entity_type"]);
  return out;
}

// Fixture that writes rows straight into the tables through sql(), so a test picks its own ids,
// stamps and roster rows. The test then acts through the HTTP helpers of ApiTest and reads the
// tables again. A record counts as binned when its deleted_at is not null.
class RecycleBin : public test::ApiTest {
 protected:
  // One multi-row insert of `rows` into `columns` ("(a, b, c)") of `table`.
  void insert(const std::string& table, const std::string& columns, const std::vector<Args>& rows) {
    std::string text = "INSERT INTO " + table + " " + columns + " VALUES ";
    Args args;
    for (size_t i = 0; i < rows.size(); ++i) {
      // One placeholder group per row, with the comma put before every group but the first. An
      // empty `rows` would leave the statement without values, so callers pass at least one row.
      text += (i ? ", " : "") + placeholders(rows[i].size());
      // The values are flattened row by row, which must match the order of the placeholder groups
      // in the text.
      args.insert(args.end(), rows[i].begin(), rows[i].end());
    }
    sql(text, args);
  }
  // Live by default; passing a stamp puts the household in the bin. Household 5 gets number H5,
  // head 户主5 and house_id 50.
  void household(std::int64_t id, Json deleted_at = nullptr) {
    insert("households", "(id, household_no, head_name, house_id, deleted_at)",
           {{id, "H" + std::to_string(id), "户主" + std::to_string(id), id * 10, deleted_at}});
  }
  // household_id is Json so that nullptr can stand for a resident without a household. The numbers
  // come from 1000 + id: resident 61 has an ID number ending in 1061. That suffix keeps four
  // digits, and the ID number 18, up to id 8999.
  void resident(std::int64_t id, Json household_id, Json deleted_at = nullptr) {
    insert("residents", "(id, household_id, name, id_card, phone, relation, deleted_at)",
           {{id, household_id, "居民" + std::to_string(id), "11010119900101" + std::to_string(1000 + id),
             "1380000" + std::to_string(1000 + id), "子", deleted_at}});
  }
  // A row in each roster of the resident or the household.
  void resident_rosters(std::int64_t rid) {
    for (const char* t : {"veterans", "party_members", "disabled_persons"})
      sql("INSERT INTO " + std::string(t) + " (resident_id, name) VALUES (%s, %s)", {rid, "r" + std::to_string(rid)});
  }
  void household_rosters(std::int64_t hid) {
    for (const char* t : {"dibao_households", "tekun_households"})
      sql("INSERT INTO " + std::string(t) + " (household_id, head_name) VALUES (%s, %s)",
          {hid, "h" + std::to_string(hid)});
  }
  // Table and key are joined into the text because identifiers cannot be bound as parameters; only
  // the id is bound.
  std::int64_t roster_rows(const char* table, const char* key, std::int64_t id) {
    return as_int(
        sql("SELECT COUNT(*) AS n FROM " + std::string(table) + " WHERE " + key + " = %s", {id})[0]["n"]);
  }
  // The roster rows of resident `rid` (3 when it has one in each roster).
  std::int64_t resident_roster_rows(std::int64_t rid) {
    return roster_rows("veterans", "resident_id", rid) + roster_rows("party_members", "resident_id", rid) +
           roster_rows("disabled_persons", "resident_id", rid);
  }
  // Gives 2 when the household still has the row that household_rosters() put in both tables, and
  // 0 after both are gone.
  std::int64_t household_roster_rows(std::int64_t hid) {
    return roster_rows("dibao_households", "household_id", hid) + roster_rows("tekun_households", "household_id", hid);
  }
  // False for a live row and also for a missing one. A test that must tell a restored record from
  // a purged one needs exists() too.
  bool in_bin(const char* table, std::int64_t id) {
    auto row = sql("SELECT deleted_at FROM " + std::string(table) + " WHERE id = %s", {id});
    return !row.empty() && !row[0]["deleted_at"].is_null();
  }
  // True for binned rows as well, since binning only sets deleted_at. It turns false once the row
  // itself is deleted.
  bool exists(const char* table, std::int64_t id) {
    return !sql("SELECT id FROM " + std::string(table) + " WHERE id = %s", {id}).empty();
  }
  // The log rows of `action`, as "target_type#target_id", oldest first.
  std::vector<std::string> logs(const std::string& action) {
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT target_type, target_id, detail, user_id FROM op_logs WHERE action = %s ORDER BY id",
                             {action})) {
      out.push_back(as_text(r["target_type"]) + "#" + as_text(r["target_id"]));
      // Checked here so that every test reading the log also proves that these rows carry no
      // detail text.
      EXPECT_EQ(as_text(r["detail"]), "");
    }
    return out;
  }
};

TEST_P(RecycleBin, ListsTheLatestOfEachKindMergedNewestFirst) {
  // 600 residents deleted a second apart, 10 households each deleted in the
  // same second as one of the ten latest residents, and live records.
  std::vector<Args> rows;
  // Resident 600 is the newest, with stamp 00:10:00. Residents 1 to 100 are the oldest and should
  // fall outside the cap of 500.
  for (int i = 1; i <= 600; ++i)
    rows.push_back({i, "居民" + std::to_string(i), "110101199001011234", "13800001111", stamp(i)});
  // The insert names neither relation nor household_id, so the comparison of a whole item below
  // also pins how unset ones are shown: "" and null.
  insert("residents", "(id, name, id_card, phone, deleted_at)", rows);
  rows.clear();
  // Household 10 gets stamp(600), the same second as resident 600, and household 1 gets
  // stamp(591), the same as resident 591. These ties make the order between the two kinds visible.
  for (int j = 1; j <= 10; ++j) rows.push_back({j, "H" + std::to_string(j), "户主" + std::to_string(j), stamp(590 + j)});
  insert("households", "(id, household_no, head_name, deleted_at)", rows);
  // Live records of both kinds, which must show up neither in the items nor in the totals.
  resident(1000, nullptr);
  household(1000);

  Json all = get("/api/recycle?page_size=20", staff_);
  // The total counts what is left after the cap: 500 of the 600 residents plus the 10 households.
  EXPECT_EQ(all["total"], 510);
  // Stops the test here if the page is short, because the loop below indexes up to position 19.
  ASSERT_EQ(all["items"].size(), 20u);
  // Residents first on equal stamps: 600, H10, 599, H9, ...
  for (int k = 0; k < 10; ++k) {
    // Even positions hold residents and odd ones households. For k = 9 these are resident 591 and
    // household 1, the last pair of the first page.
    EXPECT_EQ(all["items"][2 * k]["entity_type"], "resident");
    EXPECT_EQ(as_int(all["items"][2 * k]["id"]), 600 - k);
    EXPECT_EQ(all["items"][2 * k + 1]["entity_type"], "household");
    EXPECT_EQ(as_int(all["items"][2 * k + 1]["id"]), 10 - k);
  }
  Json r = all["items"][0];
  // Comparing whole objects means that an extra field in the reply fails the test just as a
  // missing one does.
  EXPECT_EQ(r, Json({{"id", 600},
                     {"name", "居民600"},
                     {"id_card", "110101199001011234"},
                     {"phone", "13800001111"},
                     {"relation", ""},
                     {"household_id", nullptr},
                     {"deleted_at", stamp(600)},
                     {"entity_type", "resident"}}));
  EXPECT_EQ(all["items"][1], Json({{"id", 10},
                                   {"household_no", "H10"},
                                   {"head_name", "户主10"},
                                   {"house_id", nullptr},
                                   {"deleted_at", stamp(600)},
                                   {"entity_type", "household"}}));

  // The last page holds the oldest of the 500 residents kept: 109 down to 101.
  Json last = get("/api/recycle?page=26&page_size=20", staff_);
  EXPECT_EQ(last["total"], 510);
  // Page 26 starts after 25 * 20 = 500 entries, so 10 of the 510 remain. Resident 100 and older
  // ones are cut off by the cap.
  EXPECT_EQ(ids_of(last["items"]), (std::vector<std::int64_t>{110, 109, 108, 107, 106, 105, 104, 103, 102, 101}));
  // A page past the end is an empty list, not an error.
  EXPECT_TRUE(get("/api/recycle?page=27&page_size=20", staff_)["items"].empty());
  EXPECT_EQ(get("/api/recycle", staff_)["items"].size(), 50u);  // default page size

  // Page 3 of "all" at 200 a page holds 510 - 400 = 110 items. An unknown or empty entity_type
  // lists nothing here, whereas restore and purge refuse it with 400.
  struct Case {
    std::string query;
    int total;
    size_t page_items;
  } cases[] = {{"entity_type=resident&page_size=200", 500, 200},
               {"entity_type=household", 10, 10},
               {"entity_type=all&page=3&page_size=200", 510, 110},
               {"entity_type=houses", 0, 0},
               {"entity_type=", 0, 0}};
  for (const auto& c : cases) {
    // Read as admin, while the requests above used staff: both get the same bin with the same
    // total of 510.
    Json reply = get("/api/recycle?" + c.query, admin_);
    EXPECT_EQ(reply["total"], c.total) << c.query;
    EXPECT_EQ(reply["items"].size(), c.page_items) << c.query;
  }
  // The filter applies before the page is cut. Unfiltered, the first three would be a resident, a
  // household and a resident.
  EXPECT_EQ(types_of(get("/api/recycle?entity_type=household&page_size=3", staff_)["items"]),
            (std::vector<std::string>{"household", "household", "household"}));
  // page_size runs from 1 to 200, as 200 was accepted above and 201 is refused. Pages count from
  // 1, and text that is no number is refused too.
  for (const char* bad : {"page_size=201", "page_size=0", "page=0", "page=x"}) get(std::string("/api/recycle?") + bad, staff_, 422);
}

TEST_P(RecycleBin, RestoreBringsBackHouseholdsWithTheirResidents) {
  household(1);
  resident(11, 1);
  resident(12, 1);
  household(2);
  resident(21, 2);
  resident(22, 2);
  // The order of these deletions matters. Resident 12 is already in the bin when its household
  // goes, while 11 is binned only by the deletion of household 1.
  del("/api/residents/12", staff_);  // deleted on its own, before its household
  del("/api/households/1", staff_);
  // Household 2 stays live with both of its residents in the bin, so asking to restore it must do
  // nothing for them.
  del("/api/residents/21", staff_);
  del("/api/residents/22", staff_);
  EXPECT_TRUE(in_bin("residents", 11));
  EXPECT_TRUE(in_bin("residents", 12));

  // The ids cover a duplicate (1), a live household (2) and one that does not exist (9999). Only
  // household 1 is restored, and it counts once.
  Json reply = post("/api/recycle/restore", {{"entity_type", "household"}, {"ids", {1, 1, 2, 9999}}}, staff_);
  EXPECT_EQ(reply, Json({{"ok", true}, {"restored", 1}, {"ids", {1}}}));
  // Both residents return with the household, including 12, which had been deleted separately.
  for (std::int64_t id : {11, 12}) EXPECT_FALSE(in_bin("residents", id)) << id;
  EXPECT_FALSE(in_bin("households", 1));
  EXPECT_TRUE(in_bin("residents", 21));  // its household was never in the bin

  // Request order, each id once, live and missing ids skipped (one beyond any
  // id column too); the type is trimmed.
  reply = post("/api/recycle/restore",
               {{"entity_type", " resident "}, {"ids", {22, 21, 22, 11, 9999, 99999999999LL}}}, staff_);
  // Resident 11 is skipped because restoring household 1 has already made it live.
  EXPECT_EQ(reply, Json({{"ok", true}, {"restored", 2}, {"ids", {22, 21}}}));
  // The link to the household survives the stay in the bin.
  EXPECT_EQ(as_int(sql("SELECT household_id FROM residents WHERE id = 21")[0]["household_id"]), 2);
  // When every id is skipped the request still succeeds, with a count of 0 and an empty array. It
  // also adds no log row, as the list checked below shows.
  reply = post("/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {11}}}, staff_);
  EXPECT_EQ(reply, Json({{"ok", true}, {"restored", 0}, {"ids", Json::array()}}));
  EXPECT_EQ(get("/api/recycle", staff_)["total"], 0);

  // One row for each record restored by request, in request order. Residents 11 and 12, brought
  // back by their household, get no row of their own.
  EXPECT_EQ(logs("restore"), (std::vector<std::string>{"household#1", "resident#22", "resident#21"}));
  // Every restore here was made by staff, so whichever row LIMIT 1 picks must carry that user's
  // id.
  EXPECT_EQ(as_int(sql("SELECT user_id FROM op_logs WHERE action = 'restore' LIMIT 1")[0]["user_id"]), staff_id_);
}

// A record whose number a live record carries now is not brought back: the
// restore answers as the create route would, and the whole request changes
// nothing. Once the number is free again the same restore goes through.
TEST_P(RecycleBin, RestoreRefusesANumberALiveRecordCarriesNow) {
  resident(1, nullptr, stamp(1));  // ID number 110101199001011001
  resident(2, nullptr, stamp(1));
  household(5, stamp(1));  // number H5
  household(6, stamp(1));
  resident(61, 6, stamp(1));  // 110101199001011061, binned with its household
  // Creating this resident succeeds because a record in the bin does not reserve its ID number.
  const std::int64_t taker =
      as_int(post("/api/residents", {{"name", "王五"}, {"id_card", "110101199001011001"}}, staff_)["id"]);
  // Takes the number of resident 61, a member of binned household 6, to show that restoring a
  // household checks its members' numbers too.
  const std::int64_t member_taker =
      as_int(post("/api/residents", {{"name", "赵六"}, {"id_card", "110101199001011061"}}, staff_)["id"]);
  // Written directly so that the blanks around the number stay in the table. The restore of H5
  // must still see it as taken.
  sql("INSERT INTO households (household_no, head_name) VALUES (' H5 ', '新户')");
  const std::int64_t no_taker = as_int(sql("SELECT id FROM households WHERE head_name = '新户'").at(0)["id"]);

  // In the first case resident 2 has a free number and comes before 1, which conflicts. It must
  // stay in the bin all the same. Each detail names the live holder by id and name.
  struct Case {
    const char* entity_type;
    std::vector<std::int64_t> ids;
    std::string detail;
  } cases[] = {
      {"resident", {2, 1}, "身份证号已存在：#" + std::to_string(taker) + " 王五"},
      {"household", {5}, "户号已存在：#" + std::to_string(no_taker) + " 新户"},
      {"household", {6}, "身份证号已存在：#" + std::to_string(member_taker) + " 赵六"},
  };
  for (const Case& c : cases) {
    Json reply = post("/api/recycle/restore", {{"entity_type", c.entity_type}, {"ids", c.ids}}, staff_, 400);
    EXPECT_EQ(reply["detail"], c.detail) << c.entity_type;
  }
  for (std::int64_t id : {1, 2, 61}) EXPECT_TRUE(in_bin("residents", id)) << id;
  for (std::int64_t id : {5, 6}) EXPECT_TRUE(in_bin("households", id)) << id;
  EXPECT_TRUE(logs("restore").empty());

  // Moving the takers to the bin is enough to free their numbers; they need not be purged.
  del("/api/residents/" + std::to_string(taker), staff_);
  del("/api/residents/" + std::to_string(member_taker), staff_);
  del("/api/households/" + std::to_string(no_taker), staff_);
  EXPECT_EQ(post("/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {2, 1}}}, staff_)["restored"], 2);
  // The count covers the two households only, although resident 61 comes back with household 6.
  EXPECT_EQ(post("/api/recycle/restore", {{"entity_type", "household"}, {"ids", {5, 6}}}, staff_)["restored"], 2);
  EXPECT_FALSE(in_bin("residents", 61));
}

TEST_P(RecycleBin, PurgeDeletesTheRecordsWithTheirRosterRows) {
  const Json gone = stamp(1);
  household(1, gone);
  household_rosters(1);
  resident(11, 1, gone);  // deleted with the household
  resident_rosters(11);
  resident(12, 1);  // restored on its own: live, in a household still in the bin
  resident_rosters(12);
  resident(30, nullptr, gone);  // a resident on its own
  resident_rosters(30);
  resident(31, nullptr);  // live
  resident_rosters(31);
  household(4);  // live
  household_rosters(4);
  sql("INSERT INTO resident_links (resident_id, related_id, relation) VALUES (30, 31, '兄弟')");
  sql("INSERT INTO change_logs (entity_type, entity_id, action) VALUES ('resident', 30, 'update')");

  // Live resident 31 and the missing id are skipped and the repeated 30 counts once, so a purge
  // reaches only records in the bin.
  Json reply = post("/api/recycle/purge", {{"entity_type", "resident"}, {"ids", {31, 30, 30, 9999}}}, admin_);
  EXPECT_EQ(reply, Json({{"ok", true}, {"purged", 1}, {"ids", {30}}}));
  // Unlike a deletion through the record's own route, a purge removes the row itself.
  EXPECT_FALSE(exists("residents", 30));
  EXPECT_EQ(resident_roster_rows(30), 0);
  EXPECT_TRUE(exists("residents", 31));
  EXPECT_EQ(resident_roster_rows(31), 3);
  // Links and change history are left as they are.
  EXPECT_EQ(sql("SELECT id FROM resident_links WHERE resident_id = 30").size(), 1u);
  EXPECT_EQ(sql("SELECT id FROM change_logs WHERE entity_id = 30").size(), 1u);

  // Household 4 is live and is skipped, although it comes first in the request.
  reply = post("/api/recycle/purge", {{"entity_type", "household"}, {"ids", {4, 1}}}, admin_);
  EXPECT_EQ(reply, Json({{"ok", true}, {"purged", 1}, {"ids", {1}}}));
  EXPECT_FALSE(exists("households", 1));
  EXPECT_EQ(household_roster_rows(1), 0);
  // A member that is in the bin goes with its household, along with its roster rows.
  EXPECT_FALSE(exists("residents", 11));
  EXPECT_EQ(resident_roster_rows(11), 0);
  auto member = sql("SELECT household_id, deleted_at FROM residents WHERE id = 12");
  ASSERT_EQ(member.size(), 1u);
  // A live member outlives its household. It is detached with a null household_id and keeps its
  // three roster rows.
  EXPECT_TRUE(member[0]["household_id"].is_null());
  EXPECT_TRUE(member[0]["deleted_at"].is_null());
  EXPECT_EQ(resident_roster_rows(12), 3);
  EXPECT_TRUE(exists("households", 4));
  EXPECT_EQ(household_roster_rows(4), 2);

  // Only the records purged by request are logged; resident 11, removed with household 1, has no
  // row.
  EXPECT_EQ(logs("purge"), (std::vector<std::string>{"resident#30", "household#1"}));
}

TEST_P(RecycleBin, RefusalsChangeNothing) {
  resident(1, nullptr, stamp(1));
  struct Case {
    std::string path;
    Json body;
    const std::string* token;
    int status;
    // Null where only the status is checked. The 422 replies carry a list of errors, whose
    // position is tested after the loop.
    const char* detail;
  } cases[] = {
      {"/api/recycle/restore", {{"entity_type", "house"}, {"ids", {1}}}, &staff_, 400,
       "entity_type 仅支持 resident/household"},
      {"/api/recycle/purge", {{"entity_type", " "}, {"ids", {1}}}, &admin_, 400, "entity_type 仅支持 resident/household"},
      {"/api/recycle/restore", {{"entity_type", "resident"}, {"ids", Json::array()}}, &staff_, 422, nullptr},
      {"/api/recycle/purge", {{"entity_type", "resident"}, {"ids", Json::array()}}, &admin_, 422, nullptr},
      {"/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {1, "一"}}}, &staff_, 422, nullptr},
      {"/api/recycle/restore", {{"entity_type", "resident"}, {"ids", 1}}, &staff_, 422, nullptr},
      {"/api/recycle/restore", {{"ids", {1}}}, &staff_, 422, nullptr},
      {"/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {1}}}, &viewer_, 403, "只读账号无写权限"},
      {"/api/recycle/purge", {{"entity_type", "resident"}, {"ids", {1}}}, &staff_, 403, "需要管理员权限"},
      {"/api/recycle/purge", {{"entity_type", "resident"}, {"ids", {1}}}, &viewer_, 403, "需要管理员权限"},
  };
  // The viewer cases show that the role is refused on both routes. Staff may restore but not
  // purge, while a type of only blanks gets 400 like an unknown one.
  for (const auto& c : cases) {
    Json reply = post(c.path, c.body, *c.token, c.status);
    if (c.detail) {
      EXPECT_EQ(reply["detail"], c.detail) << c.path << " " << c.body.dump();
    }
  }
  Json empty = post("/api/recycle/restore", {{"entity_type", "resident"}, {"ids", Json::array()}}, staff_, 422);
  // The error points at the field when the whole list is wrong, and at the element when one entry
  // is: index 1 is the "一" below.
  EXPECT_EQ(empty["detail"][0]["loc"], Json({"body", "ids"}));
  Json bad = post("/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {1, "一"}}}, staff_, 422);
  EXPECT_EQ(bad["detail"][0]["loc"], Json({"body", "ids", 1}));
  // A viewer may not even read the bin, and a request without a token gets 401 rather than 403.
  EXPECT_EQ(get("/api/recycle", viewer_, 403)["detail"], "只读账号无写权限");
  EXPECT_EQ(call("GET", "/api/recycle", "")->status, 401);

  EXPECT_TRUE(in_bin("residents", 1));
  EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE action IN ('restore', 'purge')").empty());
}

// A statement refused by the store part-way through a request (here by a
// trigger on the request's last statement) rolls the whole request back:
// the records handled before it are still in the bin, with their rosters,
// and no log row claims otherwise.
TEST_P(RecycleBin, AFailurePartWayChangesNothing) {
  // Household h gets member 10 + h, so 11, 12 and 13. Residents 21 to 23 belong to no household.
  for (std::int64_t h : {1, 2, 3}) {
    household(h, stamp(1));
    household_rosters(h);
    resident(10 + h, h, stamp(1));
    resident_rosters(10 + h);
  }
  // Purging household 3 has to detach this live member, and that update is the statement the
  // second case refuses.
  resident(33, 3);  // live, in a household of the bin
  for (std::int64_t r : {21, 22, 23}) {
    resident(r, nullptr, stamp(2));
    resident_rosters(r);
  }
  const bool sqlite = GetParam() == StoreKind::sqlite;
  // Refuses `event` on `table` for rows whose `column` is `value`.
  auto refuse = [&](const std::string& event, const std::string& table, const std::string& row_value) {
    // One trigger name is reused, so the trigger of the previous case must go first. IF EXISTS
    // covers the first case, when there is none yet.
    sql("DROP TRIGGER IF EXISTS refuse_last");
    // The two stores need different trigger syntax: SQLite takes the condition in WHEN and raises
    // ABORT, the other one tests it in the body and signals an error state.
    if (sqlite)
      sql("CREATE TRIGGER refuse_last BEFORE " + event + " ON " + table + " WHEN " + row_value +
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    else
      sql("CREATE TRIGGER refuse_last BEFORE " + event + " ON " + table + " FOR EACH ROW IF " + row_value +
          " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
  };
  // Each condition matches only rows of the last requested id, 3 or 23. The two records before it
  // have already been handled when the store refuses, so there is real work to roll back.
  struct Case {
    const char* path;
    const char* type;
    Json ids;
    std::string event, table, row_value;
  } cases[] = {
      // A resident's last statement clears its disability row.
      {"/api/recycle/purge", "resident", {21, 22, 23}, "DELETE", "disabled_persons", "OLD.resident_id = 23"},
      // A household's last statement leaves its live residents without it.
      {"/api/recycle/purge", "household", {1, 2, 3}, "UPDATE", "residents",
       "OLD.household_id = 3 AND NEW.household_id IS NULL"},
      {"/api/recycle/restore", "household", {1, 2, 3}, "UPDATE", "residents", "OLD.household_id = 3"},
      {"/api/recycle/restore", "resident", {21, 22, 23}, "UPDATE", "residents", "OLD.id = 23"},
  };
  for (const auto& c : cases) {
    refuse(c.event, c.table, c.row_value);
    // Purge needs an admin, while staff may restore. Wrapping the literal in std::string makes
    // this compare text instead of pointers.
    auto r = call("POST", c.path, c.path == std::string("/api/recycle/purge") ? admin_ : staff_,
                  {{"entity_type", c.type}, {"ids", c.ids}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << c.path << " " << c.type;
    // The checks cover the whole starting state, and the next case relies on it: nothing is seeded
    // again between cases.
    for (std::int64_t h : {1, 2, 3}) {
      EXPECT_TRUE(in_bin("households", h)) << c.path << " " << h;
      EXPECT_EQ(household_roster_rows(h), 2) << c.path << " " << h;
      EXPECT_TRUE(in_bin("residents", 10 + h)) << c.path << " " << h;
      EXPECT_EQ(as_int(sql("SELECT household_id FROM residents WHERE id = %s", {10 + h})[0]["household_id"]), h);
      EXPECT_EQ(resident_roster_rows(10 + h), 3) << c.path << " " << h;
    }
    EXPECT_EQ(as_int(sql("SELECT household_id FROM residents WHERE id = 33")[0]["household_id"]), 3);
    for (std::int64_t id : {21, 22, 23}) {
      EXPECT_TRUE(in_bin("residents", id)) << c.path << " " << id;
      EXPECT_EQ(resident_roster_rows(id), 3) << c.path << " " << id;
    }
    EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE action IN ('restore', 'purge')").empty()) << c.path;
  }
  sql("DROP TRIGGER refuse_last");
  // With the trigger gone the same purge succeeds, which shows that the trigger was what stopped
  // it before.
  EXPECT_EQ(post("/api/recycle/purge", {{"entity_type", "household"}, {"ids", {1, 2, 3}}}, admin_)["purged"], 3);
}

// TEST_P bodies run only once the suite is instantiated. GetParam() then tells a test which store
// it is on.
HELIN_BOTH_STORES(RecycleBin);

}  // namespace
}  // namespace helin
