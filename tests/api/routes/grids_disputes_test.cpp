// Grids, their households, staff and figures, and the disputes register,
// over HTTP on both stores.
#include <gtest/gtest.h>

#include <chrono>

#include "api/security/tokens.h"
#include "tests/support/api_fixture.h"
#include "tests/support/register_seed.h"

namespace helin {
namespace {

// The server's "today" in these tests; the month's figures start on 2024-06-01.
constexpr const char* kToday = "2024-06-15";

// Drives the grid and dispute endpoints over HTTP and checks both the JSON answers and the rows
// they leave in the database. The helpers work on two levels: houses, households, visits, disputes
// and users go in by plain SQL, which also allows states such as soft-deleted or missing links,
// while grids are made through the API so that their building rows are written as well. The clock
// is set before each test body, because the monthly figures depend on it. Tests then read a grid
// back through the list endpoint, or compare tables directly after a refusal or deletion.
class GridRoutes : public test::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A skip raised in the base SetUp leaves only that function, so this one would carry on and
    // use a server that may not have been started.
    if (IsSkipped()) return;
    // The month's figures follow this clock, not the machine's, so the fixed visit dates in the
    // tests keep their meaning whenever the tests run.
    server_->services().clock.set(test::noon_on(2024, 6, 15));
  }
  // A house in `building` with one household; returns the household id.
  std::int64_t household(const std::string& building, bool deleted = false, const std::string& room = "101") {
    // The address is put together from building and room, for example A栋 and 101 give A栋101室,
    // which the search and listing tests rely on.
    sql("INSERT INTO houses (building, unit, room_no, address) VALUES (%s, %s, %s, %s)",
        {building, "1单元", room, building + room + "室"});
    // The row just inserted has the highest id, provided nothing else inserts houses at the same
    // moment.
    std::int64_t house = as_int(sql("SELECT MAX(id) AS id FROM houses")[0]["id"]);
    // Number and head name carry the house id, not the household id: the first house gives H1 and
    // 户主1. A household that is not deleted gets a null deleted_at.
    sql("INSERT INTO households (house_id, household_no, head_name, deleted_at) VALUES (%s, %s, %s, %s)",
        {house, "H" + std::to_string(house), "户主" + std::to_string(house),
         deleted ? Json("2024-01-02 03:04:05") : Json()});
    return as_int(sql("SELECT MAX(id) AS id FROM households")[0]["id"]);
  }
  // The household is passed as Json so that a null can be stored, for a visit that belongs to no
  // household.
  void visit(Json household_id, const std::string& date) {
    sql("INSERT INTO visit_records (household_id, visit_date, visit_type) VALUES (%s, %s, %s)",
        {household_id, date, "巡查"});
  }
  // Writes the row without the route, so no default, link check or log entry applies; either link
  // may be null and the status is stored word for word.
  void dispute(Json household_id, Json grid_id, const std::string& status) {
    sql("INSERT INTO disputes (title, status, household_id, grid_id) VALUES (%s, %s, %s, %s)",
        {"纠纷", status, household_id, grid_id});
  }
  // Posts as administrator because other roles are refused. The buildings may be a text, a list, a
  // number or null, and the call also adds a "create" row to op_logs, which tests of the log must
  // reckon with.
  std::int64_t grid(const std::string& name, Json buildings) {
    return as_int(post("/api/grids", {{"name", name}, {"buildings", buildings}}, admin_)["id"]);
  }
  // The grid list's entry of grid `gid`, as `token` sees it.
  Json entry(std::int64_t gid, const std::string& token = "") {
    // An empty token stands for the administrator, who is shown the grids without any staffing
    // condition.
    Json list = get("/api/grids", token.empty() ? admin_ : token);
    for (const Json& it : list["items"])
      if (as_int(it["id"]) == gid) return it;
    // The failure is recorded without stopping the test, since a helper that returns a value
    // cannot use the ASSERT macros; the empty object merely lets the caller go on.
    ADD_FAILURE() << "grid " << gid << " not listed";
    return Json::object();
  }
  // Sorted by building name, so expected lists must be written in text order and not in the order
  // the request gave.
  std::vector<std::string> rows_of(std::int64_t gid) {
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT building FROM grid_buildings WHERE grid_id = %s ORDER BY building", {gid}))
      out.push_back(as_text(r["building"]));
    return out;
  }
  // Reads the id back by username, so each name should be used once per test; a second account of
  // the same name could return the first one's id.
  std::int64_t user(const std::string& name, const std::string& display_name, const std::string& role = "staff") {
    sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, '', %s, %s, 1)",
        {name, display_name, role});
    return as_int(sql("SELECT id FROM users WHERE username = %s", {name})[0]["id"]);
  }
  std::string token_of(std::int64_t id, const std::string& name, const std::string& role = "staff") {
    return create_token(server_->services(), {{"id", id}, {"username", name}, {"role", role}});
  }
  // One request together with the status and message it must be answered with. Requests without a
  // body, such as DELETE, pass nullptr.
  struct Refusal {
    std::string method, path;
    Json body;
    std::string token;
    int status;
    const char* detail;  // nullptr: any detail (422 field errors)
  };
  // Sends the cases in the order given. A wrong status or message is reported and the loop
  // continues, so one run shows each case that differs.
  void expect_refusals(const std::vector<Refusal>& refusals) {
    for (const auto& c : refusals) {
      auto r = call(c.method, c.path, c.token, c.body);
      // Without a reply there is nothing to inspect. This ASSERT leaves the helper only; the test
      // that called it continues with its next statement.
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body.dump() << " " << r->body;
      if (c.detail) {
        EXPECT_EQ(test::body_of(r)["detail"], c.detail) << c.method << " " << c.path;
      }
    }
  }
};

// A grid keeps its buildings twice: as cleaned text in grids.buildings, where repeats survive, and
// as one grid_buildings row per distinct name. The list endpoint shows the distinct names, and the
// text serves when there are no rows.
TEST_P(GridRoutes, BuildingListsAreNormalisedStoredAndReadBack) {
  // One text with a full-width comma, a comma, a blank and a repeat.
  std::int64_t g = grid(" 一网格 ", "A，B, A");
  // The full-width comma separates like the plain one and the blank before the last A is trimmed,
  // so "A，B, A" becomes "A,B,A" with its repeat kept.
  EXPECT_EQ(as_text(sql("SELECT buildings FROM grids WHERE id = %s", {g})[0]["buildings"]), "A,B,A");
  EXPECT_EQ(rows_of(g), (std::vector<std::string>{"A", "B"}));
  Json e = entry(g);
  EXPECT_EQ(e["name"], "一网格");
  // The display text is joined with 、 from the distinct names, so the second A is gone here
  // although the stored text still has it.
  EXPECT_EQ(e["buildings"], "A、B");
  EXPECT_EQ(e["building_list"], Json({"A", "B"}));

  // Lists: elements turned to text and trimmed, blanks and nulls dropped.
  struct Case {
    Json buildings;
    std::string text;
    // Expected names in text order, which is why "12" stands before "3栋" although the request gave
    // them the other way round.
    std::vector<std::string> rows;
  } cases[] = {
      {Json::array({" 3栋 ", "", 12, nullptr, "3栋"}), "3栋,12,3栋", {"12", "3栋"}},
      {nullptr, "", {}},
      {"  ，, ", "", {}},
      {7, "7", {"7"}},
  };
  // Each pass creates another grid called 表, so this also requires that several grids may share a
  // name.
  for (const auto& c : cases) {
    std::int64_t id = grid("表", c.buildings);
    EXPECT_EQ(as_text(sql("SELECT buildings FROM grids WHERE id = %s", {id})[0]["buildings"]), c.text)
        << c.buildings.dump();
    EXPECT_EQ(rows_of(id), c.rows) << c.buildings.dump();
  }
  // A number in a list is turned into text, but a boolean is refused, as are an object in place of
  // the list and a name of 129 characters. These are field errors, hence 422.
  for (Json bad : {Json::array({true}), Json::object({{"a", 1}}), Json::array({std::string(129, 'x')})})
    post("/api/grids", {{"name", "坏"}, {"buildings", bad}}, admin_, 422);

  // A grid without building rows reads its stored text, until an update
  // writes rows from the body.
  sql("INSERT INTO grids (name, buildings) VALUES (%s, %s)", {"旧网格", "甲栋，乙栋"});
  // This grid was inserted by SQL and so has no grid_buildings rows, which the endpoint would have
  // written.
  std::int64_t old = as_int(sql("SELECT MAX(id) AS id FROM grids")[0]["id"]);
  EXPECT_EQ(entry(old)["building_list"], Json({"甲栋", "乙栋"}));
  std::int64_t hh = household("乙栋");
  // The household search uses the same fallback to the stored text; otherwise the household in 乙栋
  // would not be found.
  Json page = get("/api/grids/" + std::to_string(old) + "/households", viewer_);
  EXPECT_EQ(page["buildings"], Json({"甲栋", "乙栋"}));
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(as_int(page["items"][0]["id"]), hh);
  // The update replaces the whole building list, so 甲栋 and 乙栋 are gone afterwards. From here on
  // the rows decide what is read, not the older text.
  put("/api/grids/" + std::to_string(old), {{"name", " "}, {"buildings", Json::array({"丙栋"})}}, admin_);
  EXPECT_EQ(rows_of(old), (std::vector<std::string>{"丙栋"}));
  Json updated = entry(old);
  EXPECT_EQ(updated["building_list"], Json({"丙栋"}));
  EXPECT_EQ(updated["name"], "");  // an update stores a blank name
}

// Figures are reached from the grid's building names through houses to households, and from there
// to visits and disputes. A dispute's own grid_id plays no part in them.
TEST_P(GridRoutes, FiguresCountHouseholdsVisitsAndDisputesByBuilding) {
  // The two grids overlap in 2栋, so what happens to a household there has to show up in the
  // figures of both.
  std::int64_t g1 = grid("一网格", Json::array({"1栋", "2栋"}));
  std::int64_t g2 = grid("二网格", Json::array({"2栋", "3栋"}));
  std::int64_t empty = grid("空网格", nullptr);
  std::vector<std::int64_t> in1;
  // Fifteen households in rooms 100 to 114. The one at index 3 is soft-deleted and is still part
  // of the household count.
  for (int i = 0; i < 15; ++i) in1.push_back(household("1栋", i == 3, std::to_string(100 + i)));
  std::int64_t shared = household("2栋");  // in both grids
  std::int64_t outside = household("9栋");

  visit(in1[0], kToday);
  visit(in1[0], "2025-01-01");  // dated in the future: counts
  visit(in1[2], "2024-06-01");  // the month's first day: counts
  visit(in1[1], "2024-05-31");  // last month: does not
  visit(outside, kToday);
  visit(nullptr, kToday);  // no household: never counts
  visit(shared, kToday);
  dispute(in1[2], nullptr, "待处理");
  dispute(in1[3], nullptr, "已办结");  // a soft-deleted household's dispute counts
  dispute(shared, g2, "处理中");
  dispute(nullptr, g1, "待处理");  // a grid but no household: counts nowhere

  Json s1 = entry(g1)["stats"];
  // Fifteen households in 1栋, the soft-deleted one included, plus the shared one in 2栋.
  EXPECT_EQ(s1["households"], 16);
  // Two visits to in1[0], one to in1[2] and one to the shared household. The one dated 2024-05-31
  // is left out, and so are those outside the grid or without a household.
  EXPECT_EQ(s1["visits_month"], 4);
  // Counts households and not visits, so the two visits to in1[0] count once: in1[0], in1[2] and
  // the shared one.
  EXPECT_EQ(s1["visited_households"], 3);
  // 3 of 16 is 18.75 %. Rounding halves up or to the even digit both give 18.8, so this value
  // alone does not settle the rule; the 6.25 % case below does.
  EXPECT_EQ(s1["visit_rate"], 18.8);  // 18.75
  // The disputes of in1[2], in1[3] and the shared household. The last is filed under g2 yet counts
  // here too, because its household lives in 2栋.
  EXPECT_EQ(s1["disputes_total"], 3);
  // 待处理 and 处理中 are open, 已办结 is not.
  EXPECT_EQ(s1["disputes_open"], 2);
  Json s2 = entry(g2)["stats"];
  // Only 2栋 has a household; 3栋 is on the grid's list but has no house at all.
  EXPECT_EQ(s2["households"], 1);
  EXPECT_EQ(s2["visited_households"], 1);
  EXPECT_EQ(s2["visit_rate"], 100.0);
  EXPECT_EQ(s2["disputes_total"], 1);
  EXPECT_EQ(s2["disputes_open"], 1);
  // With no buildings there are no households to divide by, and the rate must come out as 0.0 and
  // not as an error or null.
  EXPECT_EQ(entry(empty)["stats"], Json({{"households", 0},
                                         {"visits_month", 0},
                                         {"visited_households", 0},
                                         {"visit_rate", 0.0},
                                         {"disputes_open", 0},
                                         {"disputes_total", 0}}));

  // One visited household out of 16 is 6.25 %, which rounds to the even 6.2.
  sql("DELETE FROM visit_records WHERE household_id = %s", {shared});
  // 1栋 is named twice on purpose: its households must still be counted once.
  std::int64_t g3 = grid("三网格", Json::array({"1栋", "2栋", "1栋"}));
  // Of the earlier visits in this grid only the one of 2024-05-31 is left, which lies before the
  // month, so the new visit to in1[5] is the single one that counts.
  sql("DELETE FROM visit_records WHERE household_id IN (%s, %s)", {in1[0], in1[2]});
  visit(in1[5], kToday);
  Json s3 = entry(g3)["stats"];
  // Joining on the repeated building would give 31 here, 15 twice plus 1.
  EXPECT_EQ(s3["households"], 16);
  // Rounding halves up would give 6.3, so this is the value that pins rounding to the even digit.
  EXPECT_EQ(s3["visit_rate"], 6.2);
}

// Guards the joins behind the figures: several households in one house, houses or households that
// lack the other side, look-alike building names and a very high household id.
TEST_P(GridRoutes, FiguresCountEveryHouseholdOfAHouseOnce) {
  std::int64_t g = grid("一网格", "1栋");
  std::int64_t first = household("1栋");
  std::int64_t house = as_int(sql("SELECT house_id FROM households WHERE id = %s", {first})[0]["house_id"]);
  sql("INSERT INTO households (house_id, household_no) VALUES (%s, 'H2')", {house});  // two households in one house
  sql("INSERT INTO households (house_id, household_no) VALUES (NULL, 'H3')");          // no house: in no grid
  sql("INSERT INTO houses (building, room_no) VALUES ('1栋', '999')");                  // a house without households
  // Spellings the stores might compare differently count on neither.
  for (const char* other : {"1栋 ", "１栋"}) household(other);
  // H2 is unambiguous because household() numbers by house id, and the house with id 2 is the one
  // without households.
  std::int64_t second = as_int(sql("SELECT id FROM households WHERE household_no = 'H2'")[0]["id"]);
  visit(second, kToday);
  dispute(second, nullptr, "处理中");
  // An id far past the others (ids are looked up apart from the dense run).
  sql("INSERT INTO households (id, house_id, household_no) VALUES (2000000000, %s, 'H4')", {house});
  visit(2000000000, kToday);
  // The three households are the first one, H2 and H4, all in the same house. H2 and H4 were
  // visited, and 2 of 3 is 66.67 %, shown as 66.7.
  Json want = {{"households", 3}, {"visits_month", 2}, {"visited_households", 2}, {"visit_rate", 66.7},
               {"disputes_open", 1}, {"disputes_total", 1}};
  EXPECT_EQ(entry(g)["stats"], want);
  // The household listing has to select the same three households as the figures do.
  Json listed = get("/api/grids/" + std::to_string(g) + "/households", viewer_);
  EXPECT_EQ(listed["total"], 3);
  // DROP INDEX without a table name is SQLite syntax, so this part runs on that store alone.
  // Indexes may change how rows are found, but not which ones.
  if (GetParam() == StoreKind::sqlite) {
    // Without the indexes the figures read by, they are the same.
    sql("DROP INDEX visit_records_date");
    sql("DROP INDEX households_house_deleted");
    EXPECT_EQ(entry(g)["stats"], want);
  }
}

// The households are created out of order so that sorting by id cannot pass for sorting by
// address.
TEST_P(GridRoutes, HouseholdsOfAGridPagedSearchedAndOrdered) {
  std::int64_t g = grid("一网格", "B栋,A栋");
  std::int64_t a2 = household("A栋", false, "202");
  std::int64_t b1 = household("B栋", true, "101");
  std::int64_t a1 = household("A栋", false, "101");
  household("C栋");
  std::string path = "/api/grids/" + std::to_string(g) + "/households";
  Json all = get(path, viewer_);
  EXPECT_EQ(all["total"], 3);
  // The request named B栋 first; the answer gives the buildings in text order.
  EXPECT_EQ(all["buildings"], Json({"A栋", "B栋"}));
  std::vector<std::int64_t> order;
  for (const Json& it : all["items"]) order.push_back(as_int(it["id"]));
  // Sorted by building and then by room: A栋 101, A栋 202, B栋 101. The creation order was a2, b1,
  // a1.
  EXPECT_EQ(order, (std::vector<std::int64_t>{a1, a2, b1}));
  Json first = all["items"][0];
  EXPECT_EQ(first["house_address"], "A栋101室");
  EXPECT_EQ(first["building"], "A栋");
  EXPECT_EQ(first["unit"], "1单元");
  EXPECT_EQ(first["room_no"], "101");
  // A soft-deleted household stays in the listing and carries its deletion time, so that a client
  // can tell it apart.
  EXPECT_EQ(all["items"][2]["deleted_at"], "2024-01-02 03:04:05");

  // total counts the matches across the pages, rows those on the requested page: with three
  // matches and two per page, page 2 holds one. A search for a single blank filters nothing and
  // returns all three.
  struct Case {
    std::string query;
    int total;
    size_t rows;
  } cases[] = {{"q=202", 1, 1},           {"q=%E6%88%B7%E4%B8%BB", 3, 3},  // 户主
               {"q=A%E6%A0%8B101", 1, 1}, {"page=2&page_size=2", 3, 1},    {"q=%20", 3, 3}};
  for (const auto& c : cases) {
    Json r = get(path + "?" + c.query, viewer_);
    EXPECT_EQ(r["total"], c.total) << c.query;
    EXPECT_EQ(r["items"].size(), c.rows) << c.query;
  }
  // % and _ in the search match themselves only.
  sql("UPDATE households SET household_no = %s WHERE id = %s", {"H50%_", a2});
  EXPECT_EQ(get(path + "?q=50%25_", viewer_)["total"], 1);
  // As a wildcard pattern H% would match each household number here. Taken literally it matches
  // none, since H50%_ has a 5 after the H.
  EXPECT_EQ(get(path + "?q=H%25", viewer_)["total"], 0);
  // An unknown grid gives an empty page with the usual fields, not a 404.
  Json unknown = get("/api/grids/9999/households", viewer_);
  EXPECT_EQ(unknown, Json({{"total", 0}, {"items", Json::array()}, {"buildings", Json::array()}}));
  std::int64_t bare = grid("无楼栋", nullptr);
  // An empty building list must select nothing; leaving out the building condition would list the
  // households of the whole register.
  EXPECT_EQ(get("/api/grids/" + std::to_string(bare) + "/households", viewer_)["total"], 0);
  // The page size may be neither 0 nor 201, and pages count from 1. Values outside are refused,
  // not clamped.
  for (const char* q : {"?page_size=201", "?page_size=0", "?page=0"}) get(path + q, viewer_, 422);
}

// Staff rows and the grid's own leader fields are kept separately: marking somebody as leader sets
// both, but taking the mark or the row away later leaves leader_user_id as it was.
TEST_P(GridRoutes, StaffLeadersAndMine) {
  std::int64_t g1 = grid("一网格", "1栋"), g2 = grid("二网格", "2栋");
  std::int64_t wang = user("wang", "王网格"), li = user("li", "");
  std::string gp = "/api/grids/" + std::to_string(g1);
  post(gp + "/staff", {{"user_id", wang}, {"is_leader", true}}, admin_);
  post(gp + "/staff", {{"user_id", staff_id_}}, admin_);
  post(gp + "/staff", {{"user_id", li}, {"is_leader", true}}, admin_);  // a second leader
  Json e = entry(g1);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(e["staff"].size(), 3u);
  EXPECT_EQ(as_int(e["staff"][0]["user_id"]), wang);  // leaders first, then by row id
  EXPECT_EQ(e["staff"][0]["is_leader"], true);
  // li was added last but is marked as leader, and therefore comes before the clerk who was added
  // earlier.
  EXPECT_EQ(as_int(e["staff"][1]["user_id"]), li);
  EXPECT_EQ(e["staff"][1]["is_leader"], true);
  EXPECT_EQ(e["staff"][2]["is_leader"], false);
  EXPECT_EQ(e["staff"][2]["username"], "staff");
  // Two people are marked, and the grid names the one marked last.
  EXPECT_EQ(as_int(e["leader_user_id"]), li);
  EXPECT_EQ(e["leader_name"], "");  // the second leader has no display name

  // Adding a pair again updates its mark; removing leaves the leader fields.
  post(gp + "/staff", {{"user_id", li}, {"is_leader", false}}, admin_);
  // Still three rows: posting a pair that exists changes its row and adds none.
  EXPECT_EQ(sql("SELECT id FROM grid_staff WHERE grid_id = %s", {g1}).size(), 3u);
  del(gp + "/staff/" + std::to_string(li), admin_);
  del(gp + "/staff/" + std::to_string(li), admin_);  // no row: no error
  EXPECT_EQ(as_int(entry(g1)["leader_user_id"]), li);
  sql("DELETE FROM users WHERE id = %s", {wang});  // staff of a gone user are not listed
  EXPECT_EQ(entry(g1)["staff"].size(), 1u);

  // mine: a clerk sees the grids he staffs; an administrator every grid.
  auto listed = [&](const std::string& token) {
    std::vector<std::int64_t> ids;
    Json list = get("/api/grids?mine=true", token);
    for (const Json& it : list["items"]) ids.push_back(as_int(it["id"]));
    return ids;
  };
  EXPECT_EQ(listed(staff_), (std::vector<std::int64_t>{g1}));
  // The viewer staffs no grid and gets an empty list; nothing falls back to the full one.
  EXPECT_EQ(listed(viewer_), (std::vector<std::int64_t>{}));
  EXPECT_EQ(listed(admin_), (std::vector<std::int64_t>{g1, g2}));
  // Without the mine condition even a viewer is shown both grids.
  EXPECT_EQ(get("/api/grids?mine=false", viewer_)["items"].size(), 2u);
  get("/api/grids?mine=maybe", viewer_, 422);

  // The grid in the path is answered with 404 when unknown, but an unknown user in the body with
  // 400, and a missing user_id with 422.
  expect_refusals({
      {"POST", "/api/grids/9999/staff", {{"user_id", li}}, admin_, 404, "网格不存在"},
      {"POST", gp + "/staff", {{"user_id", 9999}}, admin_, 400, "用户不存在"},
      {"POST", gp + "/staff", {{"is_leader", true}}, admin_, 422, nullptr},
      {"POST", gp + "/staff", {{"user_id", li}}, staff_, 403, "需要管理员权限"},
      {"DELETE", gp + "/staff/" + std::to_string(li), nullptr, staff_, 403, "需要管理员权限"},
  });
}

TEST_P(GridRoutes, GridWritesRefusalsDeletionAndLog) {
  // The order of checks shows in the cases. A clerk posting a body without a name gets 403 where
  // the administrator gets 422, so the role is checked before the body. No grid exists yet, and
  // PUT on grid 1 still answers 403 to a clerk, so the role also comes before the lookup.
  expect_refusals({
      {"POST", "/api/grids", {{"name", "x"}}, viewer_, 403, "只读账号无写权限"},
      {"POST", "/api/grids", {{"name", "x"}}, staff_, 403, "仅管理员可新建网格"},
      {"POST", "/api/grids", {{"code", "x"}}, staff_, 403, "仅管理员可新建网格"},
      {"POST", "/api/grids", {{"name", " \t"}}, admin_, 400, "请填写网格名称"},
      {"POST", "/api/grids", {{"code", "x"}}, admin_, 422, nullptr},
      {"POST", "/api/grids", {{"name", std::string(65, 'x')}}, admin_, 422, nullptr},
      {"PUT", "/api/grids/1", {{"name", "x"}}, viewer_, 403, "只读账号无写权限"},
      {"PUT", "/api/grids/1", {{"name", "x"}}, staff_, 403, "仅管理员可修改网格"},
      {"PUT", "/api/grids/9999", {{"name", "x"}}, admin_, 404, "网格不存在"},
      {"DELETE", "/api/grids/9999", nullptr, admin_, 404, "网格不存在"},
      {"DELETE", "/api/grids/1", nullptr, staff_, 403, "需要管理员权限"},
  });
  // A refused request leaves neither a grid nor a log entry.
  EXPECT_TRUE(sql("SELECT id FROM grids").empty());
  EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE target_type = 'grid'").empty());

  std::int64_t g = as_int(post("/api/grids",
                               {{"name", " 东区 "}, {"code", " D1 "}, {"leader_user_id", viewer_id_}, {"phone", " 0731 "},
                                {"buildings", "1栋"}},
                               admin_)["id"]);
  auto row = sql("SELECT * FROM grids WHERE id = %s", {g})[0];
  EXPECT_EQ(row["code"], "D1");
  EXPECT_EQ(row["phone"], "0731");
  EXPECT_EQ(as_int(row["leader_user_id"]), viewer_id_);  // an account of the register (body_references_test)
  put("/api/grids/" + std::to_string(g), {{"name", "东区二"}, {"buildings", "2栋"}}, admin_);
  post("/api/grids/" + std::to_string(g) + "/staff", {{"user_id", staff_id_}}, admin_);
  del("/api/grids/" + std::to_string(g) + "/staff/" + std::to_string(staff_id_), admin_);
  // Added once more after the removal so that the deletion below has a staff row to take with it.
  post("/api/grids/" + std::to_string(g) + "/staff", {{"user_id", staff_id_}}, admin_);
  std::int64_t hh = household("2栋");
  dispute(hh, g, "待处理");

  // A grid goes with its building and staff rows; its disputes keep grid_id.
  del("/api/grids/" + std::to_string(g), admin_);
  EXPECT_TRUE(sql("SELECT grid_id FROM grid_buildings").empty());
  EXPECT_TRUE(sql("SELECT id FROM grid_staff").empty());
  EXPECT_EQ(as_int(sql("SELECT grid_id FROM disputes")[0]["grid_id"]), g);
  Json d = get("/api/disputes", viewer_)["items"][0];
  // The dispute is still listed although its grid_id points nowhere; the name is null because the
  // grid cannot be found.
  EXPECT_TRUE(d["grid_name"].is_null());

  auto log = sql("SELECT user_id, action, target_type, target_id, detail FROM op_logs WHERE target_type = 'grid'"
                 " ORDER BY id");
  // Staff changes are logged as updates of the grid, with the user id in the detail. The create
  // entry holds the name as sent, blanks included, while the row stores it trimmed.
  std::vector<std::vector<std::string>> want = {{"create", " 东区 "},
                                                {"update", "东区二"},
                                                {"update", "staff=" + std::to_string(staff_id_)},
                                                {"update", "remove_staff=" + std::to_string(staff_id_)},
                                                {"update", "staff=" + std::to_string(staff_id_)},
                                                {"delete", ""}};
  ASSERT_EQ(log.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log[i]["action"], want[i][0]) << i;
    EXPECT_EQ(as_text(log[i]["detail"]), want[i][1]) << i;
    EXPECT_EQ(as_int(log[i]["target_id"]), g) << i;
    EXPECT_EQ(as_int(log[i]["user_id"]), admin_id_) << i;
  }
}

// The grid row, its building rows and the log entry must succeed or fail together. A failure
// halfway through the save has to undo what was already written.
TEST_P(GridRoutes, AFailedSaveLeavesNeitherGridNorBuildingRows) {
  // A test trigger refuses one building name after the grid row is written.
  if (GetParam() == StoreKind::sqlite) {
    sql("CREATE TRIGGER refuse_building BEFORE INSERT ON grid_buildings WHEN NEW.building = 'X栋' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    // The same refusal in MySQL's trigger syntax, where SIGNAL raises the error that RAISE(ABORT)
    // raises in SQLite.
    sql("CREATE TRIGGER refuse_building BEFORE INSERT ON grid_buildings FOR EACH ROW BEGIN "
        "IF NEW.building = 'X栋' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  }
  auto r = call("POST", "/api/grids", admin_, {{"name", "坏网格"}, {"buildings", Json::array({"1栋", "X栋"})}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_TRUE(sql("SELECT id FROM grids").empty());
  EXPECT_TRUE(sql("SELECT grid_id FROM grid_buildings").empty());

  std::int64_t g = grid("好网格", "1栋");
  // The rename and 2栋 are acceptable by themselves; X栋 alone makes the save fail, so any trace of
  // the other two would mean a partial write.
  r = call("PUT", "/api/grids/" + std::to_string(g), admin_, {{"name", "改名"}, {"buildings", "2栋,X栋"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(sql("SELECT name FROM grids")[0]["name"], "好网格");
  // The old building row must be back as well, since an update replaces the rows.
  EXPECT_EQ(rows_of(g), (std::vector<std::string>{"1栋"}));
  EXPECT_TRUE(sql("SELECT id FROM op_logs WHERE target_type = 'grid' AND action = 'update'").empty());
}

// Inherits the clock and the helpers. GoogleTest names a suite after its fixture class, so the
// dispute tests need a class of their own to form a separate suite.
class DisputeRoutes : public GridRoutes {};

TEST_P(DisputeRoutes, CreateUpdateDeleteWithDefaultsAndRefusals) {
  // Without a display name the handler has to fall back one step further, to the user name. The
  // administrator's dispute below shows the usual case.
  sql("UPDATE users SET display_name = '' WHERE id = %s", {staff_id_});
  std::int64_t hh = household("1栋");
  sql("INSERT INTO residents (household_id, name) VALUES (%s, %s)", {hh, "张三"});
  const std::int64_t rid = as_int(sql("SELECT MAX(id) AS id FROM residents")[0]["id"]);
  const std::int64_t gid = grid("一网格", "1栋");
  // The blank category and the missing status take their defaults, and the blank handler becomes
  // the person recording the dispute. Household, resident and grid were created first because the
  // links are checked.
  Json created = post("/api/disputes",
                      {{"title", " 邻里纠纷 "}, {"category", " "}, {"household_id", hh}, {"resident_id", rid},
                       {"grid_id", gid}, {"contact_name", " 张三 "}, {"contact_phone", "13800138000"},
                       {"occur_date", "2024-05-06"}, {"handler_name", "  "}},
                      staff_);
  std::int64_t id = as_int(created["id"]);
  auto row = sql("SELECT * FROM disputes WHERE id = %s", {id})[0];
  EXPECT_EQ(row["title"], "邻里纠纷");
  EXPECT_EQ(row["category"], "矛盾调解");
  EXPECT_EQ(row["status"], "待处理");
  EXPECT_EQ(row["handler_name"], "staff");  // no display name: the user name
  EXPECT_EQ(as_int(row["user_id"]), staff_id_);
  EXPECT_EQ(as_int(row["resident_id"]), rid);  // links must name live records (body_references_test)
  EXPECT_EQ(as_int(row["grid_id"]), gid);
  EXPECT_EQ(row["contact_name"], "张三");
  std::int64_t by_admin = as_int(post("/api/disputes", {{"title", "诉求"}}, admin_)["id"]);
  EXPECT_EQ(sql("SELECT handler_name FROM disputes WHERE id = %s", {by_admin})[0]["handler_name"], "系统管理员");

  // An update rewrites every column but user_id, with no title check and no
  // handler fallback; left-out fields take their defaults.
  put("/api/disputes/" + std::to_string(id),
      {{"title", " "}, {"status", "已办结"}, {"close_date", "2024-06-01"}, {"handler_name", " 李 "}}, admin_);
  row = sql("SELECT * FROM disputes WHERE id = %s", {id})[0];
  EXPECT_EQ(row["title"], "");
  EXPECT_EQ(row["status"], "已办结");
  EXPECT_EQ(row["category"], "矛盾调解");
  EXPECT_EQ(row["handler_name"], "李");
  EXPECT_EQ(row["contact_phone"], "");
  // The body did not mention the household, so the link is cleared. A client that wants to keep a
  // field must send it again.
  EXPECT_TRUE(row["household_id"].is_null());
  EXPECT_TRUE(row["occur_date"].is_null());
  // The administrator made the change, but the dispute still belongs to the clerk who recorded it;
  // the mine filter depends on this column.
  EXPECT_EQ(as_int(row["user_id"]), staff_id_);

  // A blank title is 400 and a missing one 422. Dates must be real ones: an empty or blank text is
  // refused rather than read as no date, and so is 30 February.
  expect_refusals({
      {"POST", "/api/disputes", {{"title", " "}}, staff_, 400, "请填写标题"},
      {"POST", "/api/disputes", {{"content", "x"}}, staff_, 422, nullptr},
      {"POST", "/api/disputes", {{"title", "x"}, {"occur_date", ""}}, staff_, 422, nullptr},
      {"POST", "/api/disputes", {{"title", "x"}, {"close_date", " "}}, staff_, 422, nullptr},
      {"POST", "/api/disputes", {{"title", "x"}, {"occur_date", "2024-02-30"}}, staff_, 422, nullptr},
      {"POST", "/api/disputes", {{"title", std::string(256, 'x')}}, staff_, 422, nullptr},
      {"POST", "/api/disputes", {{"title", "x"}}, viewer_, 403, "只读账号无写权限"},
      {"PUT", "/api/disputes/9999", {{"title", "x"}}, staff_, 404, "记录不存在"},
      {"DELETE", "/api/disputes/9999", nullptr, staff_, 404, "记录不存在"},
      {"DELETE", "/api/disputes/" + std::to_string(id), nullptr, viewer_, 403, "只读账号无写权限"},
  });
  EXPECT_EQ(sql("SELECT id FROM disputes").size(), 2u);
  del("/api/disputes/" + std::to_string(id), staff_);  // any writer may delete
  EXPECT_EQ(sql("SELECT id FROM disputes").size(), 1u);

  auto log = sql("SELECT action, target_id, detail FROM op_logs WHERE target_type = 'dispute' ORDER BY id");
  // Two creates, one update and one delete; the refused requests added nothing.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["detail"], " 邻里纠纷 ");  // the title as sent
  EXPECT_EQ(log[2]["action"], "update");
  EXPECT_EQ(log[2]["detail"], " ");
  EXPECT_EQ(log[3]["action"], "delete");
  EXPECT_EQ(as_int(log[3]["target_id"]), id);
}

// Three disputes cover the two ways into the mine list and the joins: d1 has full links, d2
// belongs to the grid the clerk staffs, and d3 was recorded by the clerk himself.
TEST_P(DisputeRoutes, ListFiltersJoinsMineAndMasking) {
  std::int64_t g1 = grid("一网格", "1栋"), g2 = grid("二网格", "2栋");
  post("/api/grids/" + std::to_string(g2) + "/staff", {{"user_id", staff_id_}}, admin_);
  std::int64_t hh = household("1栋");
  sql("INSERT INTO residents (household_id, name) VALUES (%s, %s)", {hh, "李四"});
  std::int64_t rid = as_int(sql("SELECT MAX(id) AS id FROM residents")[0]["id"]);
  auto add = [&](const std::string& token, Json body) { return as_int(post("/api/disputes", body, token)["id"]); };
  std::int64_t d1 = add(admin_, {{"title", "噪音"}, {"household_id", hh}, {"resident_id", rid}, {"grid_id", g1},
                                 {"contact_phone", "13800138000"}, {"occur_date", "2024-01-02"}});
  std::int64_t d2 = add(admin_, {{"title", "漏水"}, {"grid_id", g2}, {"status", "处理中"}, {"content", "楼上漏水50%_"}});
  // A dispute whose household has gone since lists without it.
  const std::int64_t gone = household("9栋");
  std::int64_t d3 = add(staff_, {{"title", "诉求"}, {"category", "诉求反映"}, {"household_id", gone}});
  // Deleted by SQL after the dispute was created, because the route accepts live links only. This
  // leaves d3 with a household id that leads nowhere.
  sql("DELETE FROM households WHERE id = %s", {gone});

  auto ids = [&](const std::string& query, const std::string& token) {
    std::vector<std::int64_t> out;
    Json r = get("/api/disputes" + query, token);
    for (const Json& it : r["items"]) out.push_back(as_int(it["id"]));
    // Without paging the three records fit on one page, so total must equal the number of items.
    // With paging it counts beyond the page and is checked separately below.
    if (query.find("page") == std::string::npos) {
      EXPECT_EQ(r["total"], out.size()) << query;
    }
    return out;
  };
  using V = std::vector<std::int64_t>;
  struct Case {
    std::string query;
    std::string token;
    // Ids in the order expected from the endpoint, which is highest first here.
    V want;
  } cases[] = {
      {"", viewer_, {d3, d2, d1}},                         // newest first
      {"?q=%E6%BC%8F", viewer_, {d2}},                     // 漏: title and content
      {"?q=50%25_", viewer_, {d2}},                        // % and _ match themselves only
      {"?q=5%25", viewer_, {}},
      {"?q=%E6%88%B7%E4%B8%BB", viewer_, {d1}},            // 户主: the household's head
      {"?q=%E5%BD%95%E5%85%A5", viewer_, {d3}},            // 录入: the handler
      {"?status=%E5%A4%84%E7%90%86%E4%B8%AD", viewer_, {d2}},
      {"?category=%E8%AF%89%E6%B1%82%E5%8F%8D%E6%98%A0", viewer_, {d3}},
      {"?mine=true", staff_, {d3, d2}},  // recorded by him, or of a grid he staffs
      {"?mine=true", viewer_, {}},
      {"?mine=true", admin_, {d3, d2, d1}},
      {"?page=2&page_size=2", viewer_, {d1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query, c.token), c.want) << c.query;
  EXPECT_EQ(get("/api/disputes?page=2&page_size=2", viewer_)["total"], 3);
  get("/api/disputes?page_size=201", viewer_, 422);

  Json first = get("/api/disputes?q=%E5%99%AA", staff_);  // 噪
  Json item = first["items"][0];
  // 户主1 and H1 come from the first house, whose id is 1.
  EXPECT_EQ(item["head_name"], "户主1");
  EXPECT_EQ(item["household_no"], "H1");
  EXPECT_EQ(item["grid_name"], "一网格");
  EXPECT_EQ(item["resident_name"], "李四");
  EXPECT_EQ(item["occur_date"], "2024-01-02");
  EXPECT_EQ(item["contact_phone"], "13800138000");
  // A clerk who sends no online parameter counts as online and sees the number in clear.
  EXPECT_EQ(first["online"], true);
  Json dangling = get("/api/disputes?q=%E8%AF%89", staff_)["items"][0];  // a household id that points nowhere
  EXPECT_TRUE(dangling["head_name"].is_null());
  EXPECT_TRUE(dangling["grid_name"].is_null());

  // A complainant's number never reaches a viewer, or a caller offline, in clear.
  for (const auto& [token, query] : {std::pair{viewer_, ""}, {viewer_, "&online=true"}, {staff_, "&online=false"}}) {
    Json r = get(std::string("/api/disputes?q=%E5%99%AA") + query, token);
    // Three digits, four stars and the last four digits remain of the eleven.
    EXPECT_EQ(r["items"][0]["contact_phone"], "138****8000") << query;
    // The answer reports the mode actually applied: a viewer who asks for online=true is still
    // told false.
    EXPECT_EQ(r["online"], false);
  }
}

HELIN_BOTH_STORES(GridRoutes);
// Tests declared for a base fixture are not inherited, so each of the two suites has to be
// instantiated for the stores separately.
HELIN_BOTH_STORES(DisputeRoutes);

}  // namespace
}  // namespace helin
