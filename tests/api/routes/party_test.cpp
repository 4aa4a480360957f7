// Party branches, the party roster and the excellent-member awards, over
// HTTP on both stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Exercises the party module end to end: requests go through the HTTP routes, while direct SQL
// plants rows and reads back what was stored. The fixture's helpers create branches through the
// API but insert members straight into the table, so a test can hold statuses such as null or
// unknown text. Tests compare what staff and viewer callers get, covering refusals, log entries,
// counts, filters and masking. Ids and row counts are asserted exactly, so adding a row or a
// successful write to a test shifts its later expectations.
std::int64_t this_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

class PartyRoutes : public test::ApiTest {
 protected:
  // A skip raised in the base SetUp returns from that function only, so it has to be checked again
  // here before a request is made. The summary request must come before any member() call, since
  // member() writes straight into the table it prepares.
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    get("/api/party/summary", viewer_);  // the module's tables and roster columns exist from here on
  }
  // Sends the name untouched, spaces included, so callers can test trimming. The returned id is
  // what member() and the branch paths need.
  std::int64_t branch(const std::string& name) {
    return as_int(post("/api/party-branches", {{"name", name}}, staff_)["id"]);
  }
  // Status and branch id are Json so that null can be stored. The branch name is a separate text
  // copy beside the id, so the caller must keep the two in step. Numbers derive from id: member 1
  // gets resident 501, ID 430102199001011001 and phone 13800138001, and later assertions spell
  // these out.
  void member(std::int64_t id, const std::string& name, Json status, Json branch_id, const std::string& branch_name) {
    sql("INSERT INTO party_members (id, resident_id, name, id_card, phone, party_status, party_branch_id, party_branch)"
        " VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
        {id, 500 + id, name, "43010219900101" + std::to_string(1000 + id), "1380013" + std::to_string(8000 + id),
         status, branch_id, branch_name});
  }
  struct Refusal {
    std::string method, path;
    Json body;
    int status;
    const char* detail;  // nullptr: any detail (422 field errors)
  };
  // Each request, made as the clerk, is refused with its status and detail.
  void expect_refusals(const std::vector<Refusal>& refusals) {
    // ASSERT_TRUE leaves only this helper when there is no response; the calling test carries on.
    // The streamed request body tells apart entries that share a path.
    for (const auto& c : refusals) {
      auto r = call(c.method, c.path, staff_, c.body);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body.dump() << " " << r->body;
      if (c.detail) {
        EXPECT_EQ(test::body_of(r)["detail"], c.detail) << c.path << " " << c.body.dump();
      }
    }
  }
  // Sorting makes the comparison about which rows came back, not their order.
  std::vector<std::int64_t> ids(const Json& items) {
    std::vector<std::int64_t> out;
    for (const auto& it : items) out.push_back(as_int(it["id"]));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Follows one branch through create, rename and delete, checking how its name spreads to members
// and awards. The first name is posted with spaces around it, and the duplicate check then refuses
// the bare form, which shows that names are trimmed before they are stored.
TEST_P(PartyRoutes, BranchesRenameAndDeleteRules) {
  std::int64_t b1 = branch(" 第一支部 ");
  std::int64_t b2 = branch("第二支部");
  expect_refusals({
      {"POST", "/api/party-branches", {{"name", "  "}}, 400, "请填写党支部名称"},
      {"POST", "/api/party-branches", {{"name", "第一支部"}}, 400, "党支部名称已存在"},
      {"PUT", "/api/party-branches/" + std::to_string(b2), {{"name", "第一支部"}}, 400, "党支部名称已存在"},
      {"PUT", "/api/party-branches/9999", {{"name", "无"}}, 404, "党支部不存在"},
      {"DELETE", "/api/party-branches/9999", nullptr, 404, "党支部不存在"},
      {"POST", "/api/party-branches", {{"name", std::string(101, 'x')}}, 422, nullptr},
  });
  post("/api/party-branches", {{"name", "第三支部"}}, viewer_, 403);

  member(1, "甲", "入党积极分子", b1, "第一支部");
  // The award has to be made before the rename below: it copies the branch name of that moment.
  // The rename then updates the member's copy but leaves the award's as it was.
  post("/api/party-awards", {{"party_member_id", 1}}, staff_);
  put("/api/party-branches/" + std::to_string(b1), {{"name", "青禾第一支部"}, {"secretary_name", "李书记"}}, staff_);
  EXPECT_EQ(sql("SELECT party_branch FROM party_members WHERE id = 1")[0]["party_branch"], "青禾第一支部");
  EXPECT_EQ(sql("SELECT party_branch FROM party_excellent_awards")[0]["party_branch"], "第一支部");
  put("/api/party-branches/" + std::to_string(b1), {{"name", "青禾第一支部"}, {"secretary_name", "李书记"}},
      staff_);  // its own name is free

  // Member 1 still belongs to b1, so the delete is refused; b2 has no members and can go.
  EXPECT_EQ(del("/api/party-branches/" + std::to_string(b1), staff_, 400)["detail"],
            "支部下仍有党员/积极分子，请先调整后再删除");
  del("/api/party-branches/" + std::to_string(b2), staff_);
  Json list = get("/api/party-branches?q=%E6%9D%8E", viewer_);  // by secretary
  EXPECT_EQ(list["total"], 1);
  EXPECT_EQ(list["items"][0]["name"], "青禾第一支部");
  auto log = sql("SELECT action, detail FROM op_logs WHERE target_type = %s ORDER BY id", {"party_branches"});
  // Five entries: two creates, two updates and one delete. Refused requests leave none, and the
  // award is logged under another target type.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0]["detail"], "第一支部");
  EXPECT_EQ(log[4]["action"], "delete");
  EXPECT_EQ(log[4]["detail"], "第二支部");
}

// Seven members cover the status spellings, and three places treat them differently. The summary
// counts empty, null and unknown as full members, the status filter takes the empty one but not
// null or unknown, and a branch's full_count takes none of them.
TEST_P(PartyRoutes, RosterByStatusAndBranchWithMasking) {
  std::int64_t b1 = branch("一支部"), b2 = branch("二支部");
  member(1, "正式甲", "正式", b1, "一支部");
  member(2, "正式乙", "正式党员", b1, "一支部");
  member(3, "空", "", b1, "一支部");
  member(4, "无", nullptr, b2, "二支部");
  member(5, "预备甲", "预备", b2, "二支部");
  member(6, "积极甲", "极积分子", b2, "二支部");
  member(7, "其他", "其他", b2, "二支部");

  Json sum = get("/api/party/summary", viewer_);
  // The three groups add up to the total: 5 + 1 + 1 = 7. Member 6 has the misspelt 极积分子 and still
  // counts as an activist.
  EXPECT_EQ(sum["members_total"], 7);
  EXPECT_EQ(sum["full_members"], 5);  // 正式, 正式党员, empty, null and unknown
  EXPECT_EQ(sum["probationers"], 1);
  EXPECT_EQ(sum["activists"], 1);
  EXPECT_EQ(sum["branches"], 2);
  EXPECT_EQ(sum["statuses"], Json({"正式党员", "预备党员", "入党积极分子"}));

  Json branches = get("/api/party-branches", viewer_)["items"];
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_EQ(branches[0]["member_count"], 3);
  EXPECT_EQ(branches[0]["full_count"], 2);  // the empty status counts as a member only
  EXPECT_EQ(branches[1]["member_count"], 4);
  EXPECT_EQ(branches[1]["probation_count"], 1);
  EXPECT_EQ(branches[1]["activist_count"], 1);
  EXPECT_EQ(branches[1]["full_count"], 0);

  // A branch_id that is not a number is ignored rather than refused, so all seven come back. The
  // last query, 积极, finds member 6 by name, as the stored status has those characters reversed.
  struct Case {
    std::string query;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"status=%E6%AD%A3%E5%BC%8F%E5%85%9A%E5%91%98", {1, 2, 3}},  // 正式党员: not null, not 其他
      {"status=%E9%A2%84%E5%A4%87", {5}},                          // 预备
      {"status=%E9%A2%84%E5%A4%87%E5%85%9A%E5%91%98", {5}},        // 预备党员
      {"status=%E5%85%A8%E9%83%A8", {1, 2, 3, 4, 5, 6, 7}},        // 全部
      {"branch_id=abc", {1, 2, 3, 4, 5, 6, 7}},
      {"branch_id=" + std::to_string(b1), {1, 2, 3}},
      {"q=%E7%A7%AF%E6%9E%81", {6}},
  };
  for (const auto& c : cases) {
    Json r = get("/api/party/members?" + c.query, staff_);
    EXPECT_EQ(ids(r["items"]), c.want) << c.query;
    EXPECT_EQ(r["total"], c.want.size()) << c.query;
  }
  // Seven rows at three a page put the fourth to sixth on page 2.
  Json page = get("/api/party/members?page=2&page_size=3", staff_);
  EXPECT_EQ(page["page"], 2);
  EXPECT_EQ(page["items"].size(), 3u);
  get("/api/party/members?page_size=501", staff_, 422);

  Json all = get("/api/party/members?branch_id=" + std::to_string(b2), staff_)["items"];
  // Member 7 is in this branch with 其他 stored, so the reply must show a normalised status instead
  // of the raw text.
  for (const auto& it : all) EXPECT_NE(it["party_status"], "其他");
  auto plain = get("/api/party/members?q=%E9%A2%84%E5%A4%87%E7%94%B2", staff_)["items"][0];
  EXPECT_EQ(plain["id_card"], "430102199001011005");
  EXPECT_EQ(plain["phone"], "13800138005");
  EXPECT_EQ(plain["party_status"], "预备党员");
  // A viewer gets masked values whichever way online is set. The ID keeps its first and last four
  // characters with ten stars between; the phone keeps three and four around four stars.
  for (std::string q : {"?online=true", "?online=false"}) {
    auto masked = get("/api/party/members" + q, viewer_)["items"][0];
    EXPECT_EQ(as_text(masked["id_card"]).substr(4, 10), "**********") << q;
    EXPECT_EQ(as_text(masked["phone"]).substr(3, 4), "****") << q;
  }
}

// On create, a member id fills in name, ID, resident and branch, while year 0 and a blank title
// fall back to the current year and 优秀党员. An update does no such filling, so a blank name is
// refused even with a member id given.
TEST_P(PartyRoutes, AwardsFillInsAndRefusals) {
  std::int64_t b = branch("一支部");
  member(1, "张三", "正式党员", b, "一支部");
  std::int64_t a1 = as_int(post("/api/party-awards", {{"party_member_id", 1}, {"award_year", 0}, {"award_title", " "}},
                                staff_)["id"]);
  auto row = sql("SELECT * FROM party_excellent_awards WHERE id = %s", {a1})[0];
  EXPECT_EQ(row["name"], "张三");
  EXPECT_EQ(row["id_card"], "430102199001011001");
  EXPECT_EQ(row["party_branch"], "一支部");
  EXPECT_EQ(as_int(row["resident_id"]), 501);
  EXPECT_EQ(as_int(row["award_year"]), this_year());
  EXPECT_EQ(row["award_title"], "优秀党员");
  EXPECT_EQ(as_text(sql("SELECT detail FROM op_logs ORDER BY id DESC LIMIT 1")[0]["detail"]),
            std::to_string(this_year()) + "优秀党员:张三");

  std::int64_t a2 = as_int(post("/api/party-awards",
                                {{"name", " 李四 "}, {"id_card", "430102198001012222"}, {"award_year", 2022},
                                 {"award_title", "优秀共产党员"}, {"award_date", "2022-07-01"}, {"award_level", "镇级"}},
                                staff_)["id"]);
  expect_refusals({
      {"POST", "/api/party-awards", {{"party_member_id", 999}}, 400, "党员档案不存在"},
      {"POST", "/api/party-awards", {{"award_title", "x"}}, 400, "请填写姓名或选择党员"},
      {"POST", "/api/party-awards", {{"name", "王"}, {"award_year", "二〇二四"}}, 422, nullptr},
      {"POST", "/api/party-awards", {{"name", "王"}, {"award_date", "2024-02-30"}}, 422, nullptr},
      {"PUT", "/api/party-awards/" + std::to_string(a1), {{"name", " "}, {"party_member_id", 1}}, 400, "请填写姓名"},
      {"PUT", "/api/party-awards/9999", {{"name", "王"}}, 404, "记录不存在"},
      {"DELETE", "/api/party-awards/9999", nullptr, 404, "记录不存在"},
  });
  post("/api/party-awards", {{"name", "王"}}, viewer_, 403);
  // Still only a1 and a2, so none of the refused creates left a row behind.
  EXPECT_EQ(sql("SELECT id FROM party_excellent_awards").size(), 2u);

  // A rewrite takes every column from the body; nothing is filled from the member.
  put("/api/party-awards/" + std::to_string(a1), {{"name", "张三"}, {"award_year", 2021}, {"award_date", ""}}, staff_);
  row = sql("SELECT * FROM party_excellent_awards WHERE id = %s", {a1})[0];
  EXPECT_EQ(row["id_card"], "");
  EXPECT_TRUE(row["party_member_id"].is_null());
  EXPECT_EQ(as_int(row["award_year"]), 2021);

  Json list = get("/api/party-awards", staff_);
  EXPECT_EQ(list["total"], 2);
  // Depends on the rewrite above: a1 was stored with the current year and moves behind a2 only
  // once it becomes 2021.
  EXPECT_EQ(as_int(list["items"][0]["id"]), a2);  // 2022 before 2021
  EXPECT_EQ(list["items"][0]["award_date"], "2022-07-01");
  EXPECT_EQ(list["items"][0]["id_card"], "430102198001012222");
  EXPECT_EQ(get("/api/party-awards?year=2021", staff_)["total"], 1);
  // A year that is not a number drops the filter, so both awards are counted.
  EXPECT_EQ(get("/api/party-awards?year=abc", staff_)["total"], 2);
  EXPECT_EQ(get("/api/party-awards?q=%E5%85%B1%E4%BA%A7", staff_)["total"], 1);
  EXPECT_EQ(get("/api/party-awards", viewer_)["items"][0]["id_card"], "4301**********2222");
  EXPECT_EQ(get("/api/party/summary", viewer_)["awards_total"], 2);

  del("/api/party-awards/" + std::to_string(a2), staff_);
  // The delete entry holds the name alone, trimmed from " 李四 ", whereas the create entry also
  // carried year and title.
  EXPECT_EQ(as_text(sql("SELECT detail FROM op_logs ORDER BY id DESC LIMIT 1")[0]["detail"]), "李四");
}

// A search that matched hidden digits would reveal them through its hit count, so callers who see
// masked values must get no hits on ID or phone. Staff lose such hits when online=false, and a
// name search still works for a viewer.
TEST_P(PartyRoutes, MaskedCallersSearchNoIdOrPhoneDigits) {
  std::int64_t b = branch("一支部");
  member(1, "张三", "正式党员", b, "一支部");  // ID 430102199001011001, phone 13800138001
  post("/api/party-awards", {{"party_member_id", 1}, {"award_title", "优秀党员"}}, staff_);
  struct Case {
    std::string path;
    std::string who;
    std::size_t found;
  };
  // 19900101 lies wholly within the ten masked ID characters. 0138001 starts in the masked part of
  // the phone and runs on into its visible last four.
  const std::string id_part = "q=19900101", phone_part = "q=0138001", name = "q=%E5%BC%A0%E4%B8%89";  // 张三
  const std::vector<Case> cases = {
      {"/api/party/members?online=true&" + id_part, admin_, 1},
      {"/api/party/members?online=true&" + id_part, staff_, 1},
      {"/api/party/members?online=true&" + phone_part, staff_, 1},
      {"/api/party/members?online=true&" + id_part, viewer_, 0},
      {"/api/party/members?online=true&" + phone_part, viewer_, 0},
      {"/api/party/members?online=false&" + id_part, staff_, 0},
      {"/api/party/members?online=true&" + name, viewer_, 1},
      {"/api/party-awards?online=true&" + id_part, admin_, 1},
      {"/api/party-awards?online=true&" + id_part, staff_, 1},
      {"/api/party-awards?online=true&" + id_part, viewer_, 0},
      {"/api/party-awards?online=false&" + id_part, staff_, 0},
      {"/api/party-awards?online=true&" + name, viewer_, 1},
  };
  for (const auto& c : cases) {
    // Turns the caller into a role name, so a failure message says who asked.
    const std::string who = c.who == admin_ ? "admin" : c.who == staff_ ? "staff" : "viewer";
    EXPECT_EQ(get(c.path, c.who)["items"].size(), c.found) << c.path << " as " << who;
  }
}

// TEST_P bodies run only through an instantiation, so without this line none of the tests above
// would execute.
HELIN_BOTH_STORES(PartyRoutes);

}  // namespace
}  // namespace helin
