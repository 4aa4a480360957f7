// Notices, the to-do collector and the workbench, over HTTP on both stores.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/api_fixture.h"
#include "tests/support/register_seed.h"

namespace helin {
namespace {

// Each case seeds the tables directly with SQL or through the notices route, then reads the result
// over HTTP as viewer, clerk or administrator. The clock is frozen at 2024-06-15, so each seeded
// date has a fixed relation to today and to the current month.
class NoticesTodos : public test::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A skip raised in the base SetUp leaves only that function, so this one has to stop by itself
    // before it touches server_.
    if (IsSkipped()) return;
    server_->services().clock.set(test::noon_on(2024, 6, 15));  // today 2024-06-15
  }
  // Goes through the route instead of SQL, so title trimming, the status rule and the op_logs
  // entry are exercised too. The returned id is what the cases compare list order with.
  std::int64_t notice(const Json& body, const std::string& token) {
    return as_int(post("/api/notices", body, token)["id"]);
  }
  // A live household in a house of `building`; returns its id.
  std::int64_t household(const std::string& building = "1栋", bool deleted = false) {
    // Each call makes a house of its own, so two households in the same building still have
    // different houses. Reading MAX(id) back is enough because nothing else inserts at that
    // moment.
    sql("INSERT INTO houses (building) VALUES (%s)", {building});
    std::int64_t house = as_int(sql("SELECT MAX(id) AS id FROM houses")[0]["id"]);
    // The number and head name are built from the house id: house 3 gives H3 and 户主3. Cases that
    // build expected titles from the household id count on both tables handing out equal ids,
    // which holds while this helper is what fills them.
    sql("INSERT INTO households (house_id, household_no, head_name, deleted_at) VALUES (%s, %s, %s, %s)",
        {house, "H" + std::to_string(house), "户主" + std::to_string(house),
         deleted ? Json("2024-01-02 03:04:05") : Json()});
    return as_int(sql("SELECT MAX(id) AS id FROM households")[0]["id"]);
  }
  // The status is Json so that a case can store NULL, which the register counts as living, just
  // like 在世.
  void resident(std::int64_t hid, const std::string& relation, Json life_status) {
    sql("INSERT INTO residents (household_id, name, relation, life_status) VALUES (%s, %s, %s, %s)",
        {hid, "居民", relation, life_status});
  }
  std::vector<std::string> todo_types(const Json& reply) {
    std::vector<std::string> out;
    // One string per item, such as "visit_overdue:3", lets a single vector comparison check kind,
    // record and order together.
    for (const Json& t : reply["items"]) out.push_back(t["type"].get<std::string>() + ":" + as_text(t["ref_id"]));
    return out;
  }
};

TEST_P(NoticesTodos, NoticesDraftsByRoleAndStoredValues) {
  std::int64_t pub = notice({{"title", " 停水通知 "}, {"content", "周三停水"}}, staff_);
  std::int64_t draft = notice({{"title", "草稿"}, {"status", 0}}, staff_);
  std::int64_t pinned = notice({{"title", "置顶"}, {"is_pinned", true}, {"status", 5}}, admin_);
  // A title of blanks reaches the handler and is refused with 400 after trimming, while the body
  // without a title below is refused with 422.
  EXPECT_EQ(post("/api/notices", {{"title", "  "}}, staff_, 400)["detail"], "标题不能为空");
  post("/api/notices", {{"content", "无标题"}}, staff_, 422);
  post("/api/notices", {{"title", "x"}}, viewer_, 403);

  Json stored = sql("SELECT title, content, status, is_pinned, user_id FROM notices WHERE id = %s", {pinned})[0];
  EXPECT_EQ(as_int(stored["status"]), 1);  // any non-zero status is stored as published
  EXPECT_EQ(as_int(stored["user_id"]), admin_id_);
  EXPECT_EQ(sql("SELECT title FROM notices WHERE id = %s", {pub})[0]["title"], "停水通知");

  auto ids = [](const Json& list) {
    std::vector<std::int64_t> out;
    for (const Json& it : list["items"]) out.push_back(as_int(it["id"]));
    return out;
  };
  using Ids = std::vector<std::int64_t>;
  // Drafts only for a writer who asks; pinned first, then newest.
  EXPECT_EQ(ids(get("/api/notices?include_draft=true", viewer_)), (Ids{pinned, pub}));
  EXPECT_EQ(ids(get("/api/notices", staff_)), (Ids{pinned, pub}));
  Json clerk = get("/api/notices?include_draft=true", staff_);
  // The clerk who asks gets all three, the pinned one leading and the other two by falling age:
  // draft was created after pub.
  EXPECT_EQ(ids(clerk), (Ids{pinned, draft, pub}));
  EXPECT_EQ(clerk["total"], 3);
  EXPECT_EQ(clerk["items"][0]["author_name"], sql("SELECT display_name FROM users WHERE id = %s", {admin_id_})[0]["display_name"]);
  EXPECT_EQ(clerk["items"][0]["author_username"], "admin");
  EXPECT_EQ(clerk["items"][0]["status"], 1);
  EXPECT_EQ(clerk["items"][1]["status"], 0);
  EXPECT_EQ(clerk["items"][0]["is_pinned"], 1);
  // Nineteen characters is the length of "YYYY-MM-DD HH:MM:SS"; only the length is checked, as the
  // value depends on the clock.
  EXPECT_EQ(clerk["items"][0]["created_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(ids(get("/api/notices?q=%E5%81%9C%E6%B0%B4", viewer_)), (Ids{pub}));  // 停水, in the title and content
  // %25 decodes to a single "%". Passed unescaped into a LIKE pattern it would match every notice,
  // so the empty list proves that it is escaped.
  EXPECT_EQ(ids(get("/api/notices?q=%25", viewer_)), Ids{});  // "%" matches literally
  get("/api/notices?page_size=101", viewer_, 422);

  // Any writer rewrites any notice; saving a draft with status 1 publishes it.
  put("/api/notices/" + std::to_string(draft), {{"title", "已发布"}, {"status", 1}}, staff_);
  EXPECT_EQ(ids(get("/api/notices", viewer_)), (Ids{pinned, draft, pub}));
  EXPECT_EQ(put("/api/notices/9999", {{"title", "x"}}, staff_, 404)["detail"], "通知不存在");
  EXPECT_EQ(put("/api/notices/" + std::to_string(draft), {{"title", ""}}, staff_, 400)["detail"], "标题不能为空");
  put("/api/notices/" + std::to_string(draft), {{"title", "x"}}, viewer_, 403);

  del("/api/notices/" + std::to_string(pub), admin_);
  // The second delete of the same id must answer 404, and it must not add a log row, which the
  // count below relies on.
  EXPECT_EQ(del("/api/notices/" + std::to_string(pub), admin_, 404)["detail"], "通知不存在");
  del("/api/notices/" + std::to_string(draft), viewer_, 403);
  auto log = sql("SELECT action, target_type, target_id FROM op_logs WHERE target_type = 'notice' ORDER BY id");
  // Five rows are three creates, one update and one delete. The refused requests above, whether
  // 400, 403, 404 or 422, leave no trace, so log[3] is the update and log[4] the delete.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3]["action"], "update");
  EXPECT_EQ(log[4]["action"], "delete");
  EXPECT_EQ(as_int(log[4]["target_id"]), pub);
}

TEST_P(NoticesTodos, TodosOfEachKindInPriorityOrder) {
  // Households: a deceased head with a living member needs a head; all
  // members deceased does not; a living "户主" does not; a soft-deleted one does not.
  std::int64_t widowed = household();
  resident(widowed, "户主", "去世");
  // A NULL status makes the spouse a living member, which is what turns this household into one
  // that needs a head.
  resident(widowed, "配偶", Json());
  std::int64_t gone = household();
  resident(gone, "户主", "去世");
  resident(gone, "子女", "去世");
  std::int64_t headed = household();
  resident(headed, "户主", "在世");
  resident(headed, "子女", "在世");
  // It has a living child and no head, so it would be reported if the deletion mark were not
  // looked at.
  std::int64_t binned = household("1栋", true);
  resident(binned, "子女", "在世");
  std::int64_t spaced = household();
  // MySQL collations that pad with spaces treat "户主 " and "户主" as equal, so this row shows whether
  // both stores compare the relation exactly.
  resident(spaced, "户主 ", "在世");  // not exactly "户主"

  // Follow-ups: today's is not overdue, yesterday's is; the earliest first.
  sql("INSERT INTO visit_records (id, household_id, visit_date, next_follow_date, visit_type, reason) VALUES"
      " (1, %s, '2024-06-01', '2024-06-15', '入户', '今日'), (2, %s, '2024-06-01', '2024-06-14', '电话', '昨日'),"
      " (3, NULL, '2024-06-01', '2024-06-10', '入户', '更早'), (4, %s, '2024-06-01', NULL, '', '')",
      {widowed, headed, headed});
  // Two open disputes with different statuses and one closed. The open ones get different
  // priorities, and the empty title of the second forces the fallback title checked below.
  sql("INSERT INTO disputes (id, title, status, occur_date) VALUES (1, '邻里噪音', '处理中', '2024-05-02'),"
      " (2, '', '待处理', NULL), (3, '已结', '已办结', NULL)");

  Json reply = get("/api/todos", viewer_);
  // Households come first, newest id leading, then overdue visits by date (06-10 before 06-14),
  // then disputes by priority: 待处理 before 处理中. Visit 1 is due today and visit 4 has no follow-up
  // date, so neither appears.
  EXPECT_EQ(todo_types(reply), (std::vector<std::string>{
                                   "need_head:" + std::to_string(spaced), "need_head:" + std::to_string(widowed),
                                   "visit_overdue:3", "visit_overdue:2", "dispute:2", "dispute:1"}));
  EXPECT_EQ(reply["total"], 6);
  EXPECT_EQ(reply["summary"], Json({{"need_head", 2}, {"visit_overdue", 2}, {"dispute", 2}}));
  const Json& items = reply["items"];
  EXPECT_EQ(items[1]["title"], "待指定户主：户#" + std::to_string(widowed) + " H" + std::to_string(widowed) +
                                   "（登记户主 户主" + std::to_string(widowed) + "）");
  EXPECT_EQ(items[1]["goto"], "households");
  EXPECT_EQ(items[1]["priority"], 1);
  // Visit 3 belongs to no household, so there is no head name to show and the title falls back to
  // the record's number.
  EXPECT_EQ(items[2]["title"], "走访跟进逾期：#3");
  EXPECT_EQ(items[3]["title"], "走访跟进逾期：户主" + std::to_string(headed));
  EXPECT_EQ(items[3]["extra"], Json({{"next_follow_date", "2024-06-14"}, {"visit_type", "电话"}, {"reason", "昨日"}}));
  EXPECT_EQ(items[3]["goto"], "visits");
  EXPECT_EQ(items[4]["title"], "调解诉求未办结：#2");
  EXPECT_EQ(items[4]["priority"], 2);
  EXPECT_EQ(items[5]["title"], "调解诉求未办结：邻里噪音");
  EXPECT_EQ(items[5]["extra"], Json({{"status", "处理中"}, {"occur_date", "2024-05-02"}}));
  EXPECT_EQ(items[5]["priority"], 3);

  // A day later today's follow-up is overdue too, until its date is moved.
  server_->services().clock.set(test::noon_on(2024, 6, 16));
  // Visit 1, due on 06-15, now lies before today and raises the count from 2 to 3. No record was
  // touched in between, so the figure is worked out from the clock at each request.
  EXPECT_EQ(get("/api/todos", viewer_)["summary"]["visit_overdue"], 3);
  sql("UPDATE visit_records SET next_follow_date = '2024-07-01' WHERE id = 1");
  EXPECT_EQ(get("/api/todos", viewer_)["summary"]["visit_overdue"], 2);
  get("/api/todos", "", 401);
}

TEST_P(NoticesTodos, SixtyOpenDisputesGiveFiftyTodosAndThirtyWorkbenchItems) {
  for (int i = 1; i <= 60; ++i) sql("INSERT INTO disputes (id, title, status) VALUES (%s, 'x', '待处理')", {i});
  sql("INSERT INTO visit_records (household_id, visit_date, next_follow_date) VALUES (NULL, '2024-05-01', '2024-06-01')");
  Json todos = get("/api/todos", viewer_);
  // The disputes are capped at fifty before they are counted: 50 plus 1 overdue visit gives 51,
  // not 61.
  EXPECT_EQ(todos["total"], 51);
  EXPECT_EQ(todos["summary"]["dispute"], 50);
  EXPECT_EQ(todos["items"][1]["ref_id"], 60);  // newest dispute first, after the overdue visit
  // Index 0 is the visit, so indexes 1 to 50 hold disputes 60 down to 11, and the ten oldest are
  // dropped.
  EXPECT_EQ(todos["items"][50]["ref_id"], 11);
  Json wb = get("/api/workbench", viewer_)["todos"];
  EXPECT_EQ(wb["total"], 51);
  EXPECT_EQ(wb["summary"], todos["summary"]);
  // The workbench shortens only the item list. Its total and summary still describe the 51
  // collected to-dos, of which the first thirty, one visit and 29 disputes, are sent.
  EXPECT_EQ(wb["items"].size(), 30u);
  EXPECT_EQ(wb["items"][0]["type"], "visit_overdue");
}

TEST_P(NoticesTodos, WorkbenchFiguresGridsNoticesWithoutTeamTable) {
  std::int64_t a = household("1栋");
  resident(a, "户主", "在世");
  resident(a, "子女", Json());
  resident(a, "配偶", "去世");
  std::int64_t b = household("2栋");
  resident(b, "户主", "在世");
  household("1栋", true);
  sql("UPDATE households SET is_vacant = 1 WHERE id = %s", {a});
  // NULL flags must count as "no": household b may add neither to the vacant nor to the separated
  // figure.
  sql("UPDATE households SET is_separated = NULL, is_vacant = NULL WHERE id = %s", {b});
  // With today at 06-15, the visit of 06-28 still counts and the one of 05-31 does not, so the
  // figure covers the whole calendar month, not only the days up to today.
  sql("INSERT INTO visit_records (visit_date) VALUES ('2024-05-31'), ('2024-06-01'), ('2024-06-28')");
  sql("INSERT INTO disputes (status) VALUES ('待处理'), ('处理中'), ('已办结')");
  // Ten grids; the clerk is on the staff of grid 3 only.
  for (int i = 1; i <= 10; ++i) sql("INSERT INTO grids (id, name) VALUES (%s, %s)", {i, "网格" + std::to_string(i)});
  // The empty building name must vanish from the grid's list. 1栋 is put in two grids, so its live
  // household is counted in both.
  sql("INSERT INTO grid_buildings (grid_id, building) VALUES (3, '1栋'), (3, '2栋'), (3, ''), (4, '1栋')");
  sql("INSERT INTO grid_staff (grid_id, user_id) VALUES (3, %s)", {staff_id_});
  for (int i = 1; i <= 10; ++i) notice({{"title", "通知" + std::to_string(i)}, {"is_pinned", i == 2}}, staff_);
  // This draft is the newest notice of all. If it leaked into the workbench it would take the
  // second place, where 通知10 is expected.
  notice({{"title", "草稿"}, {"status", 0}}, staff_);

  Json wb = get("/api/workbench", staff_);
  EXPECT_EQ(wb["as_of"], "2024-06-15");
  // Living residents are the head and child of a and the head of b, 2 + 1 = 3, the deceased spouse
  // left out. The soft-deleted household is missing from the households figure.
  EXPECT_EQ(wb["stats"], Json({{"living_residents", 3},
                               {"households", 2},
                               {"visits_month", 2},
                               {"disputes_open", 2},
                               {"vacant_households", 1},
                               {"separated_households", 0}}));
  ASSERT_EQ(wb["my_grids"].size(), 1u);
  EXPECT_EQ(wb["my_grids"][0], Json({{"id", 3}, {"name", "网格3"}, {"buildings", {"1栋", "2栋"}}, {"households", 2}}));
  ASSERT_EQ(wb["notices"].size(), 8u);
  EXPECT_EQ(wb["notices"][0]["title"], "通知2");
  EXPECT_EQ(wb["notices"][1]["title"], "通知10");
  EXPECT_EQ(wb["notices"][0]["is_pinned"], 1);
  EXPECT_TRUE(wb["notices"][0].contains("author_name"));
  // No team table yet: empty team lists, and the workbench still answers.
  for (const char* team : {"committee", "stationed", "finance", "grid", "group_leaders"})
    EXPECT_EQ(wb["roster"][team], Json::array()) << team;

  Json admin = get("/api/workbench", admin_)["my_grids"];
  // The administrator is on no grid's staff and still gets grids, cut to the first eight of ten by
  // id. The viewer below, on no staff either, gets none.
  ASSERT_EQ(admin.size(), 8u);
  EXPECT_EQ(admin[0]["id"], 1);
  EXPECT_EQ(admin[0]["buildings"], Json::array());
  EXPECT_EQ(admin[3]["households"], 1);  // grid 4: 1栋, the soft-deleted household left out
  EXPECT_EQ(admin[7]["id"], 8);
  EXPECT_EQ(get("/api/workbench", viewer_)["my_grids"], Json::array());
  get("/api/workbench", "", 401);
}

TEST_P(NoticesTodos, WorkbenchRosterOfTeamsAndGroupLeaders) {
  // A stationed cadre needs no resident; adding one makes the team table.
  post("/api/committee_members", {{"name", "赵驻村"}, {"team_type", "stationed"}, {"is_current", false}}, staff_);
  // An empty team_type is filed under the committee. The row with a blank name has the lowest
  // sort_order and would come first if it were not dropped.
  sql("INSERT INTO committee_members (name, role_title, duty_desc, team_type, is_current, sort_order) VALUES"
      " (' 张主任 ', '村委会主任', ' 全面工作 ', '', 1, 2), ('李网格', '', '', 'grid', 1, 1),"
      " ('  ', '村委委员', '', 'committee', 1, 0)");
  // The groups are inserted out of order, so sort_order has to put 一组 first; the nameless group is
  // left out.
  sql("INSERT INTO village_groups (name, leader_name, phone, sort_order) VALUES"
      " ('二组', ' 王五 ', '13800000000', 2), ('一组', '', '', 1), ('', '', '', 0)");
  Json roster = get("/api/workbench", viewer_)["roster"];
  ASSERT_EQ(roster["committee"].size(), 1u);
  EXPECT_EQ(roster["committee"][0]["name"], "张主任");
  EXPECT_EQ(roster["committee"][0]["duty_desc"], "全面工作");
  ASSERT_EQ(roster["grid"].size(), 1u);
  EXPECT_EQ(roster["grid"][0], Json({{"name", "李网格"}, {"role_title", ""}, {"duty_desc", ""}}));
  EXPECT_EQ(roster["stationed"], Json::array());  // a former member is left out
  // For a viewer the phone keeps its first three and last four digits: 13800000000 becomes
  // 138****0000. An empty phone stays empty instead of turning into asterisks.
  EXPECT_EQ(roster["group_leaders"], Json::parse(R"([{"group":"一组","leader":"","phone":""},
                                                     {"group":"二组","leader":"王五","phone":"138****0000"}])"));
  // A writer reads the leader's phone as it was typed.
  EXPECT_EQ(get("/api/workbench", staff_)["roster"]["group_leaders"][1]["phone"], "13800000000");
}

}  // namespace

// TEST_P only declares the cases; none of them runs until the suite is instantiated with its
// parameter.
HELIN_BOTH_STORES(NoticesTodos);

}  // namespace helin
