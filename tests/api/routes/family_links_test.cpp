// Family links over HTTP on both stores: the family view of a small
// household, links made, replaced and deleted, the two suggestion routes,
// the refusals (which write nothing) and the operation-log rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Seeds households, residents and links straight into the store, calls the family routes with a
// staff or viewer token, then checks the JSON reply, the link rows and the log rows. A link row is
// directed: its word says what the related person is to the resident, so a couple needs two rows.
// Rows made by link() pass no route, so they bring no reverse row and no log entry, and the tests
// use this to set up one-sided or duplicate links. SetUp must run first, since the tests rely on
// its fixed ids, genders and relation words.
class FamilyLinks : public test::ApiTest {
 protected:
  void SetUp() override {
    // A skip raised in the base SetUp returns only from that function, so the check after it is
    // needed to keep the inserts from running in a skipped test.
    test::ApiTest::SetUp();
    if (IsSkipped()) return;
    sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '张大'), (2, 'H002', '赵一'), "
        "(3, 'H003', '钱老')");
    // Household 1: head, wife, son, daughter, grandson, an uncle, the head's
    // father (deceased) and a member in the recycle bin.
    add_person(10, 1, "张大", "男", "户主");
    add_person(11, 1, "李芳", "女", "妻子");
    add_person(12, 1, "张小", "男", "长子");
    add_person(13, 1, "张妹", "女", "次女");
    add_person(14, 1, "张孙", "男", "孙子");
    add_person(15, 1, "王叔", "未知", "叔叔");
    add_person(16, 1, "张父", "男", "父亲", "去世");
    add_person(17, 1, "张删", "男", "子", "在世", "2024-05-01 10:00:00");
    add_person(20, nullptr, "无户", "男", "");
    // Household 2: head, wife, son. Household 3: the only head is deceased.
    add_person(30, 2, "赵一", "男", "户主");
    add_person(31, 2, "孙二", "女", "妻");
    add_person(32, 2, "赵三", "男", "子");
    add_person(40, 3, "钱老", "男", "户主", "去世");
    add_person(41, 3, "钱小", "男", "子");
  }
  // Ids must have two digits: they complete a 16-digit prefix to an 18-digit ID number and a
  // 9-digit prefix to an 11-digit phone number. Resident 10 thus has the phone 13800138010, which
  // the masking checks expect as 138****8010. A null hid makes a resident without a household, and
  // a non-null deleted_at puts one in the recycle bin.
  void add_person(int id, Json hid, const char* name, const char* gender, const char* relation,
                  const char* status = "在世", Json deleted_at = nullptr) {
    sql("INSERT INTO residents (id, household_id, name, gender, relation, life_status, id_card, phone, birth_date, "
        "deleted_at) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
        {id, hid, name, gender, relation, status, "1101011980010100" + std::to_string(id), "138001380" + std::to_string(id),
         "1980-01-01", deleted_at});
  }
  // Household 1 is fixed here, so use this only for residents of that household.
  void link(int from, int to, const char* word) {
    sql("INSERT INTO resident_links (household_id, resident_id, related_id, relation, remark) VALUES (1, %s, %s, %s, '')",
        {from, to, word});
  }
  // The words of the links (from, to), oldest first.
  std::vector<std::string> words(int from, int to) {
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT relation FROM resident_links WHERE resident_id = %s AND related_id = %s ORDER BY id",
                             {from, to}))
      out.push_back(as_text(r["relation"]));
    return out;
  }
  std::int64_t link_count() { return as_int(sql("SELECT COUNT(*) AS n FROM resident_links")[0]["n"]); }
  // Each row becomes "type#id detail". A row with an empty detail still ends in the space, which
  // the delete test relies on.
  std::vector<std::string> log_details(const std::string& action) {
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT target_type, target_id, detail FROM op_logs WHERE action = %s ORDER BY id", {action}))
      out.push_back(as_text(r["target_type"]) + "#" + as_text(r["target_id"]) + " " + as_text(r["detail"]));
    return out;
  }
  // "name:link_relation" of a group of the view.
  static std::vector<std::string> group(const Json& view, const char* name) {
    std::vector<std::string> out;
    for (const Json& p : view["groups"][name]) out.push_back(as_text(p["name"]) + ":" + as_text(p["link_relation"]));
    return out;
  }
};

using Words = std::vector<std::string>;

TEST_P(FamilyLinks, ShowsStoredLinksGrandchildrenAndInferredMembers) {
  // The insert order is chosen to differ from the expected order. Neither insertion order (表亲, 女,
  // 子, 妻) nor related id order (妻, 子, 女, 表亲) would give the list checked below.
  link(10, 15, "表亲");
  link(10, 13, "女");
  link(10, 12, "子");
  link(10, 11, "妻");
  link(10, 17, "子");  // in the recycle bin: hidden
  link(12, 14, "子");
  link(13, 14, "子");  // the grandson again, through the daughter
  link(12, 10, "父");  // back up to the resident: no grandchild
  Json view = get("/api/residents/10/family", staff_);

  std::vector<std::string> order;
  for (const Json& l : view["links"]) order.push_back(as_text(l["relation"]));
  EXPECT_EQ(order, (Words{"表亲", "妻", "子", "女"}));
  EXPECT_EQ(group(view, "其他"), Words{"王叔:表亲"});
  EXPECT_EQ(group(view, "配偶"), Words{"李芳:妻"});
  EXPECT_EQ(group(view, "子女"), (Words{"张小:子", "张妹:女"}));
  EXPECT_EQ(group(view, "孙子女"), Words{"张孙:孙子"});
  // Both children link to the grandson, but he appears once and via names the son, whose link was
  // stored first. There is no row from 10 to 14, hence the null link_id.
  EXPECT_EQ(view["groups"]["孙子女"][0]["via"], "张小");
  EXPECT_EQ(view["groups"]["孙子女"][0]["link_id"], nullptr);
  EXPECT_EQ(group(view, "父母"), Words{"张父:父"});  // inferred, deceased members included
  EXPECT_EQ(view["groups"]["父母"][0]["via"], "与户主关系");
  EXPECT_EQ(view["groups"]["父母"][0]["life_status"], "去世");
  EXPECT_TRUE(view["groups"]["兄弟姐妹"].empty());
  // Four stored links (uncle, wife, son, daughter) plus two derived members (grandson, father)
  // make 6. The son in the recycle bin counts in neither number.
  EXPECT_EQ(view["total_linked"], 6);
  EXPECT_EQ(view["inferred_count"], 2);
  const Json& wife = view["groups"]["配偶"][0];
  EXPECT_EQ(wife["inferred"], false);
  EXPECT_EQ(wife["remark"], "");
  EXPECT_EQ(wife["birth_date"], "1980-01-01");
  EXPECT_EQ(wife["id_card"], "110101198001010011");
  EXPECT_EQ(view["person"]["relation_to_head"], "户主");
  EXPECT_EQ(view["relation_options"],
            Json({"配偶", "夫", "妻", "子", "女", "父", "母", "兄弟", "姐妹", "其他"}));

  std::vector<std::string> candidates;
  for (const Json& c : view["candidates"])
    candidates.push_back(as_text(c["id"]) + (c["already_linked"] == true ? "+" : "-") + as_text(c["suggested_relation"]));
  // Each entry reads id, + or - for linked or not, then the suggested word. The resident and the
  // deleted 17 are left out. The uncle's 叔叔 yields no suggestion, so his entry ends after the plus
  // sign.
  EXPECT_EQ(candidates, (Words{"11+妻", "12+子", "13+女", "14-孙子", "15+", "16-父"}));

  // A grandchild also linked directly is shown once, under the stored link.
  link(10, 14, "孙子");
  view = get("/api/residents/10/family", staff_);
  EXPECT_EQ(group(view, "孙子女"), Words{"张孙:孙子"});
  EXPECT_EQ(view["groups"]["孙子女"][0]["inferred"], false);
  // The grandson has moved from the derived to the stored members, so the count falls from 2 to 1
  // and only the father is left in it.
  EXPECT_EQ(view["inferred_count"], 1);

  // Viewers never see plain ID or phone numbers; online=false masks for anyone.
  Json masked = get("/api/residents/10/family", viewer_);
  EXPECT_EQ(masked["groups"]["配偶"][0]["id_card"], "1101**********0011");
  EXPECT_EQ(masked["person"]["phone"], "138****8010");
  // The staff token got plain values above, so it is the query parameter alone that masks here.
  EXPECT_EQ(get("/api/residents/10/family?online=false", staff_)["person"]["phone"], "138****8010");
}

TEST_P(FamilyLinks, AResidentWithoutHouseholdOrInTheBin) {
  // With no household there is nobody to offer or derive from, yet the view still answers with
  // every group present and empty rather than with an error.
  Json view = get("/api/residents/20/family", viewer_);
  EXPECT_TRUE(view["candidates"].empty());
  EXPECT_EQ(view["total_linked"], 0);
  for (const char* g : {"配偶", "父母", "子女", "孙子女", "兄弟姐妹", "其他"}) EXPECT_TRUE(view["groups"][g].empty()) << g;
  // A deleted resident and an id that never existed get the same status and text.
  EXPECT_EQ(get("/api/residents/17/family", staff_, 404)["detail"], "居民不存在");
  EXPECT_EQ(get("/api/residents/999/family", staff_, 404)["detail"], "居民不存在");
}

TEST_P(FamilyLinks, CreatesALinkWithItsReverseReplacingThePairsLinks) {
  // Two rows one way and one the other: after the request exactly one row must remain in each
  // direction, which shows that all the old rows of the pair went, not just the newest.
  link(10, 11, "其他");
  link(10, 11, "配偶");
  link(11, 10, "其他");
  Json made = post("/api/residents/10/family-links", {{"related_id", 11}, {"relation", " 妻 "}, {"remark", "婚"}}, staff_);
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(words(10, 11), Words{"妻"});
  // The reverse word follows the gender of the person it describes. Resident 10 is 男, so the row
  // from 11 back to 10 says 夫.
  EXPECT_EQ(words(11, 10), Words{"夫"});
  EXPECT_EQ(as_int(sql("SELECT id FROM resident_links WHERE resident_id = 11")[0]["id"]), as_int(made["reverse_id"]));
  EXPECT_EQ(sql("SELECT remark, household_id FROM resident_links WHERE id = %s", {made["id"]})[0],
            Json({{"remark", "婚"}, {"household_id", 1}}));
  // The two rows written make one log entry, under the id of the forward link and with the trimmed
  // word.
  EXPECT_EQ(log_details("create"), Words{"resident_link#" + as_text(made["id"]) + " 10->11:妻"});

  // A resident of gender 未知 gets 配偶 back; a typed word outside the
  // offered ones is kept, its reverse is 其他.
  post("/api/residents/10/family-links", {{"related_id", 15}, {"relation", "妻"}}, staff_);
  EXPECT_EQ(words(15, 10), Words{"夫"});
  post("/api/residents/15/family-links", {{"related_id", 10}, {"relation", "夫"}}, staff_);
  EXPECT_EQ(words(10, 15), Words{"配偶"});
  post("/api/residents/10/family-links", {{"related_id", 14}, {"relation", "孙子"}}, staff_);
  EXPECT_EQ(words(14, 10), Words{"其他"});

  // Without the reverse only the given direction is replaced.
  made = post("/api/residents/11/family-links", {{"related_id", 10}, {"relation", "配偶"}, {"create_reverse", false}},
              staff_);
  EXPECT_EQ(made["reverse_id"], nullptr);
  // The 夫 written as a reverse by the first request is replaced, while the row from 10 to 11 keeps
  // its 妻.
  EXPECT_EQ(words(11, 10), Words{"配偶"});
  EXPECT_EQ(words(10, 11), Words{"妻"});
  // The link household falls back to the related person's.
  post("/api/residents/20/family-links", {{"related_id", 30}, {"relation", "兄弟"}}, staff_);
  // Resident 20 has no household, so the row takes household 2 from resident 30.
  EXPECT_EQ(as_int(sql("SELECT household_id FROM resident_links WHERE resident_id = 20")[0]["household_id"]), 2);
  EXPECT_EQ(words(30, 20), Words{"兄弟"});
}

TEST_P(FamilyLinks, RefusesBadLinksBeforeAnyWrite) {
  // The one row that must survive all the refusals. The counts at the end compare against it.
  link(10, 11, "妻");
  struct Case {
    int rid;
    Json body;
    int status;
    const char* detail;
  };
  // The cases cover a blank word, a link to oneself, an unknown id, a deleted resident on either
  // side, missing fields and an overlong word. A null detail marks the 422 replies, where only the
  // status is checked.
  const Case cases[] = {
      {10, {{"related_id", 12}, {"relation", "  "}}, 400, "请选择关系"},
      {10, {{"related_id", 10}, {"relation", "子"}}, 400, "不能关联自己"},
      {10, {{"related_id", 999}, {"relation", "子"}}, 404, "居民不存在"},
      {10, {{"related_id", 17}, {"relation", "子"}}, 404, "居民不存在"},
      {17, {{"related_id", 10}, {"relation", "父"}}, 404, "居民不存在"},
      {10, {{"relation", "子"}}, 422, nullptr},
      {10, {{"related_id", 12}}, 422, nullptr},
      {10, {{"related_id", 12}, {"relation", std::string(33, 'x')}}, 422, nullptr},
  };
  for (const Case& c : cases) {
    Json reply = post("/api/residents/" + std::to_string(c.rid) + "/family-links", c.body, staff_, c.status);
    if (c.detail) {
      EXPECT_EQ(reply["detail"], c.detail) << c.body.dump();
    }
  }
  // The viewer's requests are otherwise able to write: the body is valid and both suggestion
  // routes carry apply=true. Only the role can be what stops them.
  post("/api/residents/10/family-links", {{"related_id", 12}, {"relation", "子"}}, viewer_, 403);
  del("/api/family-links/1", viewer_, 403);
  post("/api/residents/10/family-links/smart-suggest?apply=true", Json::object(), viewer_, 403);
  post("/api/households/1/family-links/suggest-from-relations?apply=true", Json::object(), viewer_, 403);
  // Checked once after all requests, so a write by any of them, refused on input or on role, shows
  // up here.
  EXPECT_EQ(link_count(), 1);
  EXPECT_EQ(words(10, 11), Words{"妻"});
  EXPECT_TRUE(log_details("create").empty());
}

TEST_P(FamilyLinks, DeletesALinkWithOrWithoutItsReverse) {
  link(10, 11, "妻");
  link(11, 10, "夫");
  link(10, 12, "子");
  link(12, 10, "父");
  // Both ids are read before the deletions, because the rows are gone when the paths and the log
  // check need them.
  const Json first = sql("SELECT id FROM resident_links WHERE resident_id = 10 AND related_id = 11")[0]["id"];
  const Json second = sql("SELECT id FROM resident_links WHERE resident_id = 10 AND related_id = 12")[0]["id"];
  // Without a parameter the reverse row goes too; with also_reverse=false the father link of the
  // second pair stays.
  EXPECT_EQ(del("/api/family-links/" + as_text(first), staff_)["ok"], true);
  EXPECT_TRUE(words(10, 11).empty());
  EXPECT_TRUE(words(11, 10).empty());
  del("/api/family-links/" + as_text(second) + "?also_reverse=false", staff_);
  EXPECT_TRUE(words(10, 12).empty());
  EXPECT_EQ(words(12, 10), Words{"父"});
  EXPECT_EQ(del("/api/family-links/" + as_text(second), staff_, 404)["detail"], "关联不存在");
  // Two entries for three successful effects: the reverse deletion adds none of its own, and the
  // repeated delete that answered 404 leaves none.
  EXPECT_EQ(log_details("delete"), (Words{"resident_link#" + as_text(first) + " ", "resident_link#" + as_text(second) + " "}));
}

TEST_P(FamilyLinks, SuggestsForOneResidentAndWritesWithoutOverwriting) {
  link(10, 12, "其他");  // the head's link to the son has another word: it stays
  Json listed = post("/api/residents/12/family-links/smart-suggest", Json::object(), staff_);
  std::vector<std::string> got;
  for (const Json& s : listed["suggestions"]) got.push_back(as_text(s["related_id"]) + ":" + as_text(s["relation"]));
  // Seen from the son, the head is 父, the head's wife 母 and the head's daughter 姐妹. The grandson,
  // the uncle and the head's father are not suggested.
  EXPECT_EQ(got, (Words{"10:父", "11:母", "13:姐妹"}));
  EXPECT_EQ(listed["count"], 3);
  EXPECT_EQ(listed["created"], 0);
  EXPECT_EQ(listed["applied"], false);
  const Json& first = listed["suggestions"][0];
  EXPECT_EQ(first["reason"], "与户主关系推断");
  EXPECT_EQ(first["my_relation_to_head"], "长子");
  EXPECT_EQ(first["relation_to_head"], "户主");
  // Only the direction from 12 counts. The stored row from 10 to 12 neither removes the suggestion
  // nor marks it as linked.
  EXPECT_EQ(first["already_linked"], false);
  EXPECT_EQ(link_count(), 1);

  Json applied = post("/api/residents/12/family-links/smart-suggest?apply=true", Json::object(), staff_);
  // created counts suggestions, not rows: the reverse rows from 11 and 13 are written as well but
  // are not included in the 3.
  EXPECT_EQ(applied["created"], 3);
  EXPECT_EQ(applied["applied"], true);
  EXPECT_EQ(words(12, 10), Words{"父"});
  EXPECT_EQ(words(10, 12), Words{"其他"});
  EXPECT_EQ(words(11, 12), Words{"子"});
  EXPECT_EQ(words(13, 12), Words{"兄弟"});
  EXPECT_EQ(as_text(sql("SELECT remark FROM resident_links WHERE resident_id = 12 AND related_id = 11")[0]["remark"]),
            "智能关联（与户主关系）");
  Json again = post("/api/residents/12/family-links/smart-suggest?apply=true", Json::object(), staff_);
  // The applied links now exist, so the same residents are no longer suggested and a repeated
  // apply does nothing.
  EXPECT_EQ(again["count"], 0);
  EXPECT_EQ(again["created"], 0);
  // The request that only listed left no entry, but the apply that created nothing did. The target
  // id is the resident's, not a link's.
  EXPECT_EQ(log_details("create"), (Words{"resident_link#12 smart-suggest apply=3", "resident_link#12 smart-suggest apply=0"}));

  Json none = post("/api/residents/20/family-links/smart-suggest?apply=true", Json::object(), staff_);
  EXPECT_TRUE(none["suggestions"].empty());
  EXPECT_EQ(none["created"], 0);
  EXPECT_EQ(post("/api/residents/17/family-links/smart-suggest", Json::object(), staff_, 404)["detail"], "居民不存在");
}

TEST_P(FamilyLinks, SuggestsForAWholeHousehold) {
  auto pairs = [](const Json& reply) {
    std::vector<std::string> out;
    for (const Json& s : reply["suggestions"])
      out.push_back(as_text(s["resident_id"]) + ">" + as_text(s["related_id"]) + ":" + as_text(s["relation"]));
    return out;
  };
  Json listed = post("/api/households/2/family-links/suggest-from-relations", Json::object(), staff_);
  // Three members give six directed pairs, grouped by member in id order. Nothing is written yet,
  // so both directions of each pair are listed.
  EXPECT_EQ(pairs(listed), (Words{"30>31:妻", "30>32:子", "31>30:夫", "31>32:子", "32>30:父", "32>31:母"}));
  EXPECT_EQ(listed["suggestions"][0]["from_name"], "赵一");
  EXPECT_EQ(link_count(), 0);

  // Pairs written in one member's pass are not listed in the next.
  Json applied = post("/api/households/2/family-links/suggest-from-relations?apply=1", Json::object(), staff_);
  // The head's pass writes 30>31 and 30>32 with their reverses. That leaves the wife only 31>32,
  // whose reverse covers the son's last pair. So 3 are listed and 6 rows stored.
  EXPECT_EQ(pairs(applied), (Words{"30>31:妻", "30>32:子", "31>32:子"}));
  EXPECT_EQ(applied["created"], 3);
  EXPECT_EQ(link_count(), 6);
  EXPECT_EQ(words(32, 31), Words{"母"});
  EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM resident_links WHERE household_id = 2 AND remark = '由与户主关系生成'")[0]["n"]), 6);
  Json again = post("/api/households/2/family-links/suggest-from-relations?apply=true", Json::object(), staff_);
  EXPECT_EQ(again["count"], 0);
  EXPECT_EQ(again["created"], 0);
  EXPECT_EQ(log_details("create"), (Words{"resident_link#2 suggest-hh apply=3", "resident_link#2 suggest-hh apply=0"}));

  // A deceased head does not count as one, so household 3 gets the same refusal as a household
  // that does not exist.
  for (const char* hid : {"3", "999"})
    EXPECT_EQ(post(std::string("/api/households/") + hid + "/family-links/suggest-from-relations?apply=true",
                   Json::object(), staff_, 400)["detail"],
              "本户未找到关系为户主的成员");
  EXPECT_EQ(link_count(), 6);
}

// A TEST_P body runs only once its suite is instantiated with parameters, so without this line
// none of the tests above would run.
HELIN_BOTH_STORES(FamilyLinks);

}  // namespace
}  // namespace helin
