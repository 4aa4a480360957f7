// The village teams' rosters in committee_members, over HTTP on both stores.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Exercises the committee_members routes from table creation through adding, listing, updating and
// deleting, and reads the rows back with SQL to see what was really stored. Residents and grids
// are put in by SQL, since a roster entry copies its personal data from a resident, while a
// stationed cadre is entered by name. Much of the behaviour hangs on team_type, which decides the
// default role, whether a grid is kept and which members a list shows. Lists put newer entries
// first among equal sort_order values, so the order of the add calls matters to the expected ids.
constexpr const char* kPath = "/api/committee_members";

class VillageTeams : public test::ApiTest {
 protected:
  // Writes straight to the register and takes the highest id as the new row's, which holds because
  // the test is the one adding residents.
  std::int64_t resident(const std::string& name, const std::string& id_card, const std::string& phone,
                        const std::string& gender) {
    sql("INSERT INTO residents (name, id_card, phone, gender) VALUES (%s, %s, %s, %s)", {name, id_card, phone, gender});
    return as_int(sql("SELECT MAX(id) AS id FROM residents")[0]["id"]);
  }
  // An empty token stands for the clerk here and in ids(), so neither helper can make a request
  // without signing in.
  std::int64_t add(const Json& body, const std::string& token = "") {
    return as_int(post(kPath, body, token.empty() ? staff_ : token)["id"]);
  }
  // at(0) throws if the row is gone, so a lost entry fails the test instead of giving an empty
  // value.
  Json stored(std::int64_t id) { return sql("SELECT * FROM committee_members WHERE id = %s", {id}).at(0); }
  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // members.
  std::vector<std::int64_t> ids(const std::string& query, const std::string& token = "") {
    std::vector<std::int64_t> out;
    Json list = get(kPath + query, token.empty() ? staff_ : token);
    for (const Json& it : list["items"]) out.push_back(as_int(it["id"]));
    return out;
  }
  // Each request, made as the clerk, is refused with its status and detail.
  void expect_refusals(const std::vector<std::tuple<std::string, std::string, Json, int, const char*>>& cases) {
    for (const auto& [method, path, body, status, detail] : cases) {
      auto r = call(method, path, staff_, body);
      // A fatal assertion leaves just this helper: the remaining cases are skipped, but the
      // calling test goes on.
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, status) << method << " " << path << " " << body.dump() << " " << r->body;
      if (detail) {
        EXPECT_EQ(test::body_of(r)["detail"], detail) << body.dump();
      }
    }
  }
};

TEST_P(VillageTeams, TableIsMadeWithItsColumnsDefaultsAndKeys) {
  get(kPath, viewer_);
  // Gives a name and nothing else, so the other values read below come from the column defaults.
  sql("INSERT INTO committee_members (name) VALUES (%s)", {"默认"});
  Json row = sql("SELECT * FROM committee_members")[0];
  std::vector<std::string> columns;
  for (const auto& [k, v] : row.items()) columns.push_back(k);
  std::vector<std::string> want = {"id",          "resident_id", "name",       "id_card",  "phone",      "gender",
                                   "role_title",  "duty_desc",   "grid_id",    "team_type", "term_start", "term_end",
                                   "is_current",  "address",     "remark",     "sort_order", "created_at", "updated_at"};
  // Both lists are sorted because the set of columns is under test, not their position.
  std::sort(columns.begin(), columns.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(columns, want);
  EXPECT_EQ(row["gender"], "未知");
  EXPECT_EQ(row["role_title"], "村委委员");
  EXPECT_EQ(row["team_type"], "committee");
  EXPECT_EQ(as_int(row["is_current"]), 1);
  EXPECT_EQ(as_int(row["sort_order"]), 0);
  EXPECT_TRUE(row["resident_id"].is_null());
  // 19 characters is the length of a full date and time such as 2024-01-01 08:00:00, so the
  // default fills in the time as well.
  EXPECT_EQ(as_text(row["created_at"]).size(), 19u);
  // information_schema is MySQL's; SQLite has no such tables. DISTINCT is needed because
  // statistics has one row for each column of an index.
  if (GetParam() == StoreKind::mysql) {
    std::vector<std::string> keys;
    for (const Json& k : sql("SELECT DISTINCT index_name AS k FROM information_schema.statistics WHERE table_schema ="
                             " DATABASE() AND table_name = 'committee_members'"))
      keys.push_back(as_text(k["k"]));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"PRIMARY", "idx_cm_grid", "idx_cm_resident", "idx_cm_role",
                                              "idx_cm_team"}));
  }
}

TEST_P(VillageTeams, AnOlderTableGetsTheLaterColumns) {
  bool sqlite = GetParam() == StoreKind::sqlite;
  sql("DROP TABLE committee_members");  // made by this version's start
  // The old layout lacks duty_desc, grid_id and team_type. The id clause is the one part that
  // differs between the stores.
  sql(std::string("CREATE TABLE committee_members (") +
      (sqlite ? "id INTEGER PRIMARY KEY AUTOINCREMENT" : "id INT NOT NULL AUTO_INCREMENT PRIMARY KEY") +
      ", resident_id INTEGER NULL,"
      " name VARCHAR(50) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL DEFAULT '',"
      " phone VARCHAR(30) NOT NULL DEFAULT '', gender VARCHAR(10) NOT NULL DEFAULT '未知',"
      " role_title VARCHAR(50) NOT NULL DEFAULT '村委委员', term_start DATE NULL, term_end DATE NULL,"
      " is_current TINYINT NOT NULL DEFAULT 1, address VARCHAR(255) NOT NULL DEFAULT '',"
      " remark VARCHAR(255) NOT NULL DEFAULT '', sort_order INT NOT NULL DEFAULT 0,"
      " created_at DATETIME NULL, updated_at DATETIME NULL)");
  // Inserted before the restart, so that the added columns are also checked on a row that already
  // existed.
  sql("INSERT INTO committee_members (name, role_title) VALUES (%s, %s)", {"老委员", "村委会主任"});
  // The missing columns are added when the server starts, so the old table has to be in place
  // before this call.
  start_server_anew();
  Json list = get(kPath, viewer_);
  ASSERT_EQ(list["total"], 1);
  EXPECT_EQ(list["items"][0]["team_type"], "committee");
  EXPECT_EQ(list["items"][0]["duty_desc"], "");
  EXPECT_TRUE(list["items"][0]["grid_id"].is_null());
}

TEST_P(VillageTeams, TeamFiltersRolesAndDefaults) {
  std::int64_t r1 = resident("张三", "430102199001011234", "13800138000", "男");
  std::int64_t r2 = resident("李四", "430102199202022345", "13900139000", "");
  sql("INSERT INTO grids (name) VALUES ('一网格')");
  std::int64_t gid = as_int(sql("SELECT id FROM grids")[0]["id"]);

  // The five adds run in ascending id order. They cover a missing team, one with blanks and
  // capitals, and an unknown one: " FINANCE " is stored as finance and "nonsense" as committee.
  std::int64_t committee = add({{"resident_id", r1}, {"grid_id", gid}});
  std::int64_t finance = add({{"resident_id", r1}, {"team_type", " FINANCE "}, {"role_title", " "}});
  std::int64_t worker = add({{"resident_id", r2}, {"team_type", "grid"}, {"grid_id", gid}});
  std::int64_t cadre = add({{"team_type", "stationed"}, {"name", " 王驻村 "}, {"phone", " 13700137000 "}});
  std::int64_t other = add({{"resident_id", r2}, {"team_type", "nonsense"}, {"role_title", "村委会主任"}});

  // A missing or blank role takes the default of the team, while a given one is kept. The grid
  // sent for the committee member is dropped, and the grid worker's is stored.
  struct Case {
    std::int64_t id;
    const char* team;
    const char* role;
    Json grid;
  } defaults[] = {{committee, "committee", "村委委员", nullptr},  // a committee member keeps no grid
                  {finance, "finance", "理财小组成员", nullptr},
                  {worker, "grid", "网格员", gid},
                  {cadre, "stationed", "驻村干部", nullptr},
                  {other, "committee", "村委会主任", nullptr}};
  for (const auto& c : defaults) {
    Json row = stored(c.id);
    EXPECT_EQ(row["team_type"], c.team) << c.id;
    EXPECT_EQ(row["role_title"], c.role) << c.id;
    // Null is tested before the conversion, so a missing grid compares as null and not as a
    // number.
    EXPECT_EQ(row["grid_id"].is_null() ? Json() : Json(as_int(row["grid_id"])), c.grid) << c.id;
  }
  Json copied = stored(worker);
  EXPECT_EQ(copied["name"], "李四");
  // The resident's gender is empty text, and the copy stores 未知 in its place.
  EXPECT_EQ(copied["gender"], "未知");  // the resident has none
  EXPECT_EQ(copied["id_card"], "430102199202022345");
  Json outsider = stored(cadre);
  EXPECT_EQ(outsider["name"], "王驻村");
  EXPECT_EQ(outsider["phone"], "13700137000");
  EXPECT_TRUE(outsider["resident_id"].is_null());

  using V = std::vector<std::int64_t>;
  // A missing, empty or unknown team lists the committee. The words all and *, and also a value of
  // blanks alone, list all five entries, with the committee's roles offered as choices. Case and
  // surrounding blanks are ignored, as when adding.
  struct Filter {
    std::string query;
    V want;
    const char* first_role;
  } filters[] = {
      {"", {other, committee}, "村党组织书记"},
      {"?team_type=", {other, committee}, "村党组织书记"},
      {"?team_type=GRID", {worker}, "网格长"},
      {"?team_type=%20Stationed%20", {cadre}, "第一书记"},
      {"?team_type=all", {other, cadre, worker, finance, committee}, "村党组织书记"},
      {"?team_type=*", {other, cadre, worker, finance, committee}, "村党组织书记"},
      {"?team_type=%20%20", {other, cadre, worker, finance, committee}, "村党组织书记"},
      {"?team_type=nobody", {other, committee}, "村党组织书记"},
  };
  for (const auto& f : filters) {
    Json r = get(kPath + f.query, viewer_);
    V got;
    for (const Json& it : r["items"]) got.push_back(as_int(it["id"]));
    EXPECT_EQ(got, f.want) << f.query;
    // total counts the entries that match the filter; here they fit on one page, so it equals the
    // number listed.
    EXPECT_EQ(r["total"], f.want.size()) << f.query;
    EXPECT_EQ(r["roles"][0], f.first_role) << f.query;
  }
  Json grid_list = get(std::string(kPath) + "?team_type=grid", viewer_);
  EXPECT_EQ(grid_list["roles"], Json({"网格长", "网格员", "兼职网格员", "其他"}));
  EXPECT_EQ(grid_list["items"][0]["grid_name"], "一网格");
  EXPECT_EQ(get(std::string(kPath) + "?team_type=finance", viewer_)["roles"].size(), 3u);

  // Order: sort_order, then the newest first; paging bounds.
  put(std::string(kPath) + "/" + std::to_string(other), {{"sort_order", 5}}, staff_);
  // The newer entry came first while both had sort_order 0; with 5 it moves behind the older one.
  EXPECT_EQ(ids(""), (V{committee, other}));
  // With one entry to a page, page 2 holds the second of the two. The requests below show that 500
  // is still accepted as page size and 501 is not.
  EXPECT_EQ(ids("?page=2&page_size=1"), (V{other}));
  get(std::string(kPath) + "?page_size=500", viewer_);
  get(std::string(kPath) + "?page_size=501", viewer_, 422);
  get(std::string(kPath) + "?current_only=maybe", viewer_, 422);
}

TEST_P(VillageTeams, MaskingAndSearchForCallersWhoGetMaskedValues) {
  std::int64_t r = resident("张三", "430102199001011234", "13800138000", "男");
  std::int64_t id = add({{"resident_id", r}, {"address", "青禾路"}});
  Json admin = get(kPath, admin_);
  EXPECT_EQ(admin["online"], true);
  EXPECT_EQ(admin["items"][0]["id_card"], "430102199001011234");
  EXPECT_EQ(admin["items"][0]["phone"], "13800138000");
  // online can lower what an administrator sees but not raise what a viewer sees: the viewer who
  // asks for true is still answered false and gets masked values.
  for (const auto& [token, query] :
       {std::pair{viewer_, ""}, {viewer_, "?online=true"}, {admin_, "?online=false"}}) {
    Json v = get(kPath + std::string(query), token);
    EXPECT_EQ(v["online"], false) << query;
    EXPECT_EQ(v["items"][0]["id_card"], "4301**********1234") << query;
    EXPECT_EQ(v["items"][0]["phone"], "138****8000") << query;
  }
  // Digits of a masked number find nothing; the other columns still match.
  EXPECT_EQ(ids("?q=0101123", viewer_), (std::vector<std::int64_t>{}));
  // These digits occur in 13800138000 from the fourth to the tenth, across the masked part. A
  // match would tell the caller digits that the reply hides.
  EXPECT_EQ(ids("?q=0013800", viewer_), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids("?q=0013800&online=false", admin_), (std::vector<std::int64_t>{}));
  // The same search finds the member when the caller is shown plain values, so the empty results
  // above come from the masking.
  EXPECT_EQ(ids("?q=0013800", admin_), (std::vector<std::int64_t>{id}));
  EXPECT_EQ(ids("?q=%E9%9D%92%E7%A6%BE", viewer_), (std::vector<std::int64_t>{id}));  // 青禾: address
}

TEST_P(VillageTeams, DuplicatesWhileCurrentAndRefusals) {
  std::int64_t r = resident("张三", "430102199001011234", "13800138000", "男");
  sql("INSERT INTO grids (name) VALUES ('一网格')");
  std::int64_t first = add({{"resident_id", r}});
  add({{"resident_id", r}, {"team_type", "finance"}});  // another team: allowed
  std::int64_t cadre = add({{"team_type", "stationed"}, {"name", "王驻村"}});
  std::string p = kPath;
  // A resident may be current once in each team, and the team is compared after its case is
  // normalised. A stationed cadre has no resident behind the entry, so the trimmed name is
  // compared instead. A resident_id of 0 or blank text counts as none chosen, while -1 fails
  // validation with 422.
  expect_refusals({
      {"POST", p, {{"resident_id", r}}, 400, "该居民已是在任成员，请勿重复添加"},
      {"POST", p, {{"resident_id", r}, {"team_type", "Committee"}}, 400, "该居民已是在任成员，请勿重复添加"},
      {"POST", p, {{"team_type", "stationed"}, {"name", " 王驻村 "}}, 400, "该驻村干部已在任，请勿重复添加"},
      {"POST", p, {{"team_type", "stationed"}, {"name", " "}}, 400, "请填写姓名"},
      {"POST", p, {{"team_type", "stationed"}, {"resident_id", 0}}, 400, "请填写姓名"},
      {"POST", p, {{"name", "无居民"}}, 400, "请先选择户籍居民"},
      {"POST", p, {{"resident_id", ""}, {"team_type", "grid"}}, 400, "请先选择户籍居民"},
      {"POST", p, {{"resident_id", 9999}}, 400, "所选居民不存在"},
      {"POST", p, {{"resident_id", r}, {"team_type", "grid"}, {"grid_id", 9999}}, 400, "所选网格不存在"},
      {"POST", p, {{"resident_id", r}, {"term_start", "2024-13-01"}}, 422, nullptr},
      {"POST", p, {{"resident_id", -1}}, 422, nullptr},
      {"POST", p, {{"resident_id", r}, {"role_title", std::string(51, 'x')}}, 422, nullptr},
      {"PUT", p + "/9999", {{"role_title", "x"}}, 404, "记录不存在"},
      {"DELETE", p + "/9999", nullptr, 404, "记录不存在"},
  });
  post(kPath, {{"resident_id", r}}, viewer_, 403);
  // The three adds made before the refusals are still the only rows.
  EXPECT_EQ(sql("SELECT id FROM committee_members").size(), 3u);

  // Once former, the resident may be added again; a former cadre's name too.
  put(p + "/" + std::to_string(first), {{"is_current", false}}, staff_);
  // The flag is also accepted as the text 0, not just as a boolean.
  put(p + "/" + std::to_string(cadre), {{"is_current", "0"}}, staff_);
  std::int64_t again = add({{"resident_id", r}});
  add({{"team_type", "stationed"}, {"name", "王驻村"}});
  // Former members are listed beside current ones here. The finance entry is absent because the
  // list without a team shows the committee.
  EXPECT_EQ(ids("?current_only=false"), (std::vector<std::int64_t>{again, first}));
  // Index 1 is the older entry, the one set to former above.
  Json former = get(p + "?current_only=false", staff_)["items"][1];
  EXPECT_EQ(former["is_current"], 0);
  EXPECT_EQ(former["is_current_label"], "卸任");

  del(p + "/" + std::to_string(first), staff_);
  auto log = sql("SELECT action, target_id, detail FROM op_logs WHERE target_type = 'committee_members' ORDER BY id");
  // The refused requests left no entry, so the positions are fixed: 0 to 2 are the first adds, 3
  // and 4 the updates, 5 and 6 the later adds and 7 the delete.
  ASSERT_EQ(log.size(), 8u);  // three adds, two updates, two adds, one delete
  EXPECT_EQ(log[0]["action"], "create");
  EXPECT_EQ(log[0]["detail"], "张三");
  EXPECT_EQ(log[4]["detail"], "王驻村");
  EXPECT_EQ(log[7]["action"], "delete");
  EXPECT_EQ(as_int(log[7]["target_id"]), first);
}

TEST_P(VillageTeams, UpdatesKeepWhatTheBodyLeavesOutOnlyWhereTheyShould) {
  std::int64_t r = resident("张三", "430102199001011234", "13800138000", "男");
  sql("INSERT INTO grids (name) VALUES ('一网格')");
  std::int64_t gid = as_int(sql("SELECT id FROM grids")[0]["id"]);
  std::int64_t cadre = add({{"team_type", "stationed"}, {"name", "王驻村"}, {"phone", "13700137000"},
                            {"gender", "女"}, {"id_card", "430102198001010000"}, {"duty_desc", "扶贫"},
                            {"address", "村部"}, {"sort_order", 3}});
  std::int64_t worker = add({{"resident_id", r}, {"team_type", "grid"}, {"grid_id", gid}, {"role_title", "网格长"}});
  std::string cp = std::string(kPath) + "/" + std::to_string(cadre);
  std::string wp = std::string(kPath) + "/" + std::to_string(worker);

  // Toggling to former with only the role, duty, grid, term, address,
  // remark and the flag keeps the cadre's phone and gender.
  put(cp, {{"role_title", "第一书记"}, {"duty_desc", "驻村"}, {"grid_id", gid}, {"term_start", "2024-01-01"},
           {"term_end", nullptr}, {"address", "村部"}, {"remark", ""}, {"is_current", false}},
      staff_);
  // name, phone, gender and id_card were not in the body, and an update that leaves out name,
  // phone or gender keeps the stored value.
  Json c = stored(cadre);
  EXPECT_EQ(c["phone"], "13700137000");
  EXPECT_EQ(c["gender"], "女");
  EXPECT_EQ(c["name"], "王驻村");
  EXPECT_EQ(c["role_title"], "第一书记");
  EXPECT_TRUE(c["grid_id"].is_null());  // not a grid worker
  EXPECT_EQ(as_int(c["is_current"]), 0);
  // It was 3 when the cadre was added: unlike the phone, a sort_order left out is reset, so a
  // caller must send it again to keep it.
  EXPECT_EQ(as_int(c["sort_order"]), 0);  // left out: 0

  // The cases run in order on the same two rows, and each starts from what the earlier ones left.
  // The blank name expects 王驻村, so it must come before the case that stores fifty x; the omitted
  // grid expects gid, so it must come before 9999 is written.
  struct Case {
    std::string path;
    Json body;
    const char* column;
    Json want;
  } cases[] = {
      {cp, {{"role_title", " "}}, "role_title", "第一书记"},          // blank: the stored role
      {cp, Json::object(), "duty_desc", "驻村"},                      // left out: the stored duty
      {cp, {{"duty_desc", " 帮扶 "}}, "duty_desc", "帮扶"},
      {cp, Json::object(), "address", ""},                            // left out: emptied
      {cp, {{"phone", nullptr}}, "phone", ""},                        // sent as null: emptied
      {cp, {{"phone", " 13600136000 "}}, "phone", "13600136000"},
      {cp, {{"gender", " "}}, "gender", "女"},                         // blank: the stored gender
      {cp, {{"name", " "}}, "name", "王驻村"},                          // blank: the stored name
      {cp, {{"name", std::string(60, 'x')}}, "name", std::string(50, 'x')},
      {cp, {{"id_card", "1"}}, "id_card", "430102198001010000"},      // never changed by an update
      {cp, {{"team_type", "grid"}}, "team_type", "stationed"},        // never changes team
      {cp, Json::object(), "is_current", 1},                          // left out: current
      {wp, {{"name", "改名"}, {"phone", "1"}}, "name", "张三"},          // a resident's copies stay
      {wp, Json::object(), "grid_id", gid},                           // left out: the stored grid
      {wp, {{"grid_id", 9999}}, "grid_id", 9999},                     // not checked on update
      {wp, {{"grid_id", ""}}, "grid_id", nullptr},                    // blank: none
      {wp, Json::object(), "role_title", "网格长"},
  };
  for (const auto& k : cases) {
    put(k.path, k.body, staff_);
    Json row = stored(k.path == cp ? cadre : worker);
    // Numbers go through as_int so that integer columns compare alike on both stores; text and
    // null are compared as they are.
    Json got = row[k.column].is_number() ? Json(as_int(row[k.column])) : row[k.column];
    EXPECT_EQ(got, k.want) << k.path << " " << k.body.dump();
  }
  // The update that sent phone 1 for the grid worker changed nothing, because an entry linked to a
  // resident keeps its copied phone.
  EXPECT_EQ(stored(worker)["phone"], "13800138000");

  // An outside cadre's name cannot become blank when none is stored.
  sql("UPDATE committee_members SET name = '' WHERE id = %s", {cadre});
  EXPECT_EQ(put(cp, {{"name", " "}}, staff_, 400)["detail"], "请填写姓名");
  put(cp, {{"name", "新名"}}, staff_);
  // The newest entry belongs to the accepted update and carries the new name, not the blank one it
  // replaced.
  auto log = sql("SELECT detail FROM op_logs WHERE target_type = 'committee_members' ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(log[0]["detail"], "新名");
}

TEST_P(VillageTeams, CopiesAreCutToTheRosterColumns) {
  // The register's phone column is wider than the roster's.
  std::int64_t r = resident(std::string(60, 'n'), "430102199001011234", "13800138000/13900139000/0731-8888888",
                            "男");
  // The name sent is ignored in favour of the resident's. Copies and the duty text are shortened
  // without an error, whereas a role_title of 51 characters is refused with 422.
  std::int64_t id = add({{"resident_id", r}, {"name", "忽略"}, {"duty_desc", std::string(300, 'd')}});
  Json row = stored(id);
  EXPECT_EQ(row["name"], std::string(50, 'n'));
  // Cut at 30 characters: two numbers of 11 and two slashes make 24, leaving six for 0731-8.
  // SQLite does not enforce VARCHAR lengths, so there the cut has to be made before the row is
  // stored.
  EXPECT_EQ(row["phone"], "13800138000/13900139000/0731-8");
  EXPECT_EQ(as_text(row["duty_desc"]).size(), 255u);
}

TEST_P(VillageTeams, AFlagStoredAsTextTrueIsCurrent) {
  // SQLite keeps text that is not a number as text even in an integer column, so this state can
  // arise there alone.
  if (GetParam() == StoreKind::mysql) GTEST_SKIP() << "MySQL's TINYINT column holds no text";
  get(kPath, viewer_);
  sql("INSERT INTO committee_members (name, is_current) VALUES (%s, %s)", {"文本", "true"});
  Json list = get(kPath, viewer_);
  ASSERT_EQ(list["total"], 1);
  // The stored text is served as the number 1, so a client sees the same type as for other rows.
  EXPECT_EQ(list["items"][0]["is_current"], 1);
  EXPECT_EQ(list["items"][0]["is_current_label"], "在任");
}

HELIN_BOTH_STORES(VillageTeams);

}  // namespace
}  // namespace helin
