// The resident routes over HTTP on both stores: list filters, paging and
// masking, saves with their rosters, subsidies and change rows, and refusals
// that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "common/id_card_util.h"
#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Valid numbers: born 1950-06-15 (male), 1990-03-07 (female); a 15-digit one born 1960-01-02.
constexpr const char* kOld = "110101195006151234";
constexpr const char* kYoung = "110101199003071224";
constexpr const char* k15 = "110101600102123";

class ResidentRoutes : public ApiTest {
 protected:
  // Two groups ("2组" sorts before "10组" by number), three households, and
  // residents seeded straight into the tables.
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    g10_ = insert("INSERT INTO village_groups (name, code, sort_order) VALUES ('10组', 'G10', 1)");
    g2_ = insert("INSERT INTO village_groups (name, code, sort_order) VALUES ('2组', 'G2', 1)");
    house_ = insert("INSERT INTO houses (building, room_no, address) VALUES ('A栋', '101', '幸福路1号')");
    h_a_ = insert("INSERT INTO households (household_no, head_name, group_id, house_id) VALUES ('001', '李大', %s, %s)",
                  {g10_, house_});
    h_b_ = insert("INSERT INTO households (household_no, head_name, group_id) VALUES ('002', '王二', %s)", {g2_});
    h_c_ = insert("INSERT INTO households (household_no, head_name) VALUES ('003', '赵三')");
  }

  std::int64_t insert(const std::string& text, const Args& args = {}) {
    sql(text, args);
    return as_int(sql("SELECT MAX(id) AS id FROM " + text.substr(12, text.find(' ', 12) - 12)).at(0)["id"]);
  }

  std::int64_t resident(const std::string& name, Json household, const std::string& relation,
                        const std::string& id_card = "", const std::string& phone = "") {
    return insert(
        "INSERT INTO residents (household_id, name, relation, id_card, phone, gender, life_status) "
        "VALUES (%s, %s, %s, %s, %s, '男', '')",
        {household, name, relation, id_card, phone});
  }

  std::vector<std::string> names(const Json& reply) {
    std::vector<std::string> out;
    for (const Json& it : reply["items"]) out.push_back(it["name"]);
    return out;
  }

  std::int64_t g10_ = 0, g2_ = 0, house_ = 0, h_a_ = 0, h_b_ = 0, h_c_ = 0;
};

TEST_P(ResidentRoutes, ListOrdersByGroupHouseholdHeadFirstThenUngrouped) {
  resident("甲", nullptr, "");
  resident("李小", h_a_, "子");
  resident("李大", h_a_, "户主");
  resident("王二", h_b_, "户主");
  resident("赵三", h_c_, "户主");
  auto reply = get("/api/residents?page_size=50", admin_);
  EXPECT_EQ(reply["total"], 5);
  // 2组 before 10组 (number), head first; no-group residents last, the
  // household-less one before the ungrouped household.
  EXPECT_EQ(names(reply), (std::vector<std::string>{"王二", "李大", "李小", "甲", "赵三"}));
  // Pages cut the same order; a page past the end keeps the total.
  EXPECT_EQ(names(get("/api/residents?page=2&page_size=2", admin_)), (std::vector<std::string>{"李小", "甲"}));
  EXPECT_EQ(names(get("/api/residents?page=3&page_size=2", admin_)), (std::vector<std::string>{"赵三"}));
  auto beyond = get("/api/residents?page=9&page_size=2", admin_);
  EXPECT_TRUE(beyond["items"].empty());
  EXPECT_EQ(beyond["total"], 5);
  // Joined fields of the first item.
  auto first = reply["items"][1];
  EXPECT_EQ(first["group_name"], "10组");
  EXPECT_EQ(first["house_address"], "幸福路1号");
  EXPECT_EQ(first["building"], "A栋");
  EXPECT_EQ(first["head_name"], "李大");
  EXPECT_EQ(first["life_status"], "在世");
  EXPECT_EQ(reply["items"][3]["group_name"], "");
}

TEST_P(ResidentRoutes, GroupsWithEqualKeysMergeTheirHouseholdsByNumber) {
  auto twin = insert("INSERT INTO village_groups (name, sort_order) VALUES ('10组', 1)");
  auto h_d = insert("INSERT INTO households (household_no, head_name, group_id) VALUES ('000', '孙', %s)", {twin});
  resident("李大", h_a_, "户主");
  resident("孙", h_d, "户主");
  resident("王二", h_b_, "户主");
  EXPECT_EQ(names(get("/api/residents", admin_)), (std::vector<std::string>{"王二", "孙", "李大"}));
}

// Past a few thousand matches MySQL finds a page by walking the groups'
// households rather than sorting every resident: the pages must still cut
// the one list order, heads first inside households whose head has the
// larger id, households of equal numbers by id, the dead and deleted left out,
// and the ungrouped after the grouped; and so must the pages of a search or
// a roster of thousands, which are placed from their residents themselves.
TEST_P(ResidentRoutes, LargeListPagesKeepTheListOrder) {
  struct Row {
    int group_rank;
    std::string household_no;
    std::int64_t household, head_last, id;
  };
  std::vector<Row> expected;
  // g2_ ("2组") sorts before g10_ ("10组"); a third group sorts first by its sort_order.
  const auto g0 = insert("INSERT INTO village_groups (name, code, sort_order) VALUES ('5组', 'G5', 0)");
  const std::pair<std::int64_t, int> groups[] = {{g0, 0}, {g2_, 1}, {g10_, 2}};
  std::string households = "INSERT INTO households (household_no, head_name, group_id) VALUES ";
  for (int i = 0; i < 1000; ++i) {
    const std::string no = i % 7 == 0 ? "" : i % 5 == 0 ? "0042" : std::to_string(5000 - i);
    households += (i ? ", ('" : "('") + no + "', '户" + std::to_string(i) + "', " +
                  std::to_string(groups[i % 3].first) + ")";
  }
  sql(households);
  const auto hs = sql("SELECT id, household_no, group_id FROM households WHERE head_name LIKE '户%' ORDER BY id");
  ASSERT_EQ(hs.size(), 1000u);
  std::string residents = "INSERT INTO residents (household_id, name, relation, gender, life_status, deleted_at) VALUES ";
  for (std::size_t i = 0; i < hs.size(); ++i) {
    // Five members; the head is the third, one member is dead, one deleted.
    for (int m = 0; m < 5; ++m) {
      const bool head = m == 2, dead = m == 4 && i % 2 == 0, gone = m == 3 && i % 3 == 0;
      residents += std::string(i || m ? ", (" : "(") + std::to_string(as_int(hs[i]["id"])) + ", '人', '" +
                   (head ? "户主" : "子") + "', '男', '" + (dead ? "去世" : "") + "', " +
                   (gone ? "'2024-01-01 00:00:00'" : "NULL") + ")";
    }
  }
  sql(residents);
  for (int m = 0; m < 3; ++m) resident("无户人", nullptr, "");  // household-less residents close the list
  for (const Json& r : sql("SELECT r.id, r.relation, h.id AS hid, h.household_no, h.group_id FROM residents r "
                           "LEFT JOIN households h ON h.id = r.household_id "
                           "WHERE r.deleted_at IS NULL AND r.life_status = ''")) {
    const Json& g = r["group_id"];
    const int rank = g.is_null() ? 9 : g == g0 ? 0 : g == g2_ ? 1 : 2;
    expected.push_back({rank, r["household_no"].is_null() ? "" : r["household_no"].get<std::string>(),
                        r["hid"].is_null() ? 0 : as_int(r["hid"]), r["relation"] == "户主" ? 0 : 1, as_int(r["id"])});
  }
  std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
    return std::tie(a.group_rank, a.household_no, a.household, a.head_last, a.id) <
           std::tie(b.group_rank, b.household_no, b.household, b.head_last, b.id);
  });
  ASSERT_GT(expected.size(), 4000u);
  // A search of thousands of matches (every resident is a 人, the
  // household-less ones close its last page as they close the list's) and
  // a roster of thousands (every grouped resident a party member, the dead
  // and deleted too) page from their matches in the same order.
  std::vector<Row> searched;
  for (const Row& r : expected)
    if (r.household) searched.push_back(r);
  sql("INSERT INTO party_members (resident_id, name) SELECT id, name FROM residents WHERE household_id IS NOT NULL");
  for (const auto& [query, rows] : {std::pair<std::string, const std::vector<Row>*>{"", &expected},
                                    {"&q=" + percent_encode("人"), &expected},
                                    {"&special=party", &searched}}) {
    for (int size : {500, 333}) {
      SCOPED_TRACE(query + " " + std::to_string(size));
      std::vector<std::int64_t> got;
      for (int page = 1; static_cast<std::size_t>((page - 1) * size) < rows->size(); ++page) {
        Json reply = get("/api/residents?page_size=" + std::to_string(size) + "&page=" + std::to_string(page) + query,
                         admin_);
        ASSERT_EQ(reply["total"], rows->size());
        for (const Json& it : reply["items"]) got.push_back(as_int(it["id"]));
      }
      ASSERT_EQ(got.size(), rows->size());
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (*rows)[i].id) << "row " << i;
    }
  }
}

TEST_P(ResidentRoutes, PagingBoundsAreRefused) {
  for (const char* q : {"page=0", "page_size=0", "page_size=2001", "page=x"}) {
    SCOPED_TRACE(q);
    get(std::string("/api/residents?") + q, admin_, 422);
  }
  get("/api/residents?page_size=2000", admin_);
}

TEST_P(ResidentRoutes, EachFilterKeepsItsResidents) {
  auto li = resident("李大", h_a_, "户主", kOld, "13812345678");
  auto son = resident("李小", h_a_, "儿子", kYoung);
  auto wang = resident("王二", h_b_, "户主", k15);
  resident("孤", nullptr, "");  // of no household: no filter of a household keeps him
  auto dead = resident("故", h_b_, "父亲");
  sql("UPDATE residents SET life_status = '去世', death_date = '2020-05-01' WHERE id = %s", {dead});
  sql("UPDATE residents SET gender = '女' WHERE id = %s", {son});
  sql("INSERT INTO party_members (resident_id, name) VALUES (%s, '王二')", {wang});
  sql("INSERT INTO veterans (resident_id, name, service_status) VALUES (%s, '李大', '现役')", {li});
  sql("INSERT INTO disabled_persons (resident_id, name) VALUES (%s, '李大')", {li});
  struct Case {
    std::string query;
    std::vector<std::string> expect;
  } cases[] = {
      {"q=%E6%9D%8E", {"李大", "李小"}},                 // 李: names and the head's name
      {"q=%E5%B9%B8%E7%A6%8F", {"李大", "李小"}},        // 幸福: the house address
      {"q=1381234", {"李大"}},                              // phone
      {"q=2%E7%BB%84", {"王二"}},                           // 2组: the group name
      {"gender=%E5%A5%B3", {"李小"}},
      {"gender=other", {"王二", "李大", "李小", "孤"}},
      {"building=A", {"李大", "李小"}},
      {"relation=%E5%84%BF", {"李小"}},
      {"group_id=" + std::to_string(g2_), {"王二"}},
      {"group_id=none", {"孤"}},
      {"life_status=%E5%8E%BB%E4%B8%96", {"故"}},
      {"life_status=%E5%85%A8%E9%83%A8", {"王二", "故", "李大", "李小", "孤"}},
      {"life_status=", {"王二", "李大", "李小", "孤"}},
      {"special=party", {"王二"}},
      {"special=veteran", {"李大"}},
      {"special=disabled", {"李大"}},
      {"special=other", {"王二", "李大", "李小", "孤"}},
      {"age_min=60", {"王二", "李大"}},           // the 15-digit number reads 1960-01-02
      {"age_min=60&age_max=62", {}},               // aged 66 and 75 or so
      {"age_max=40", {"李小"}},
      {"age_min=6x", {"王二", "李大", "李小", "孤"}},
      {"life_status=all&death_from=2020-01-01&death_to=2020-12-31", {"故"}},
      {"life_status=all&death_from=2021-01-01", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = get("/api/residents?page_size=100&" + c.query, admin_);
    EXPECT_EQ(names(reply), c.expect);
    EXPECT_EQ(reply["total"], c.expect.size());
  }
  auto row = get("/api/residents?special=veteran", admin_)["items"][0];
  EXPECT_EQ(row["special_tags"], "现役军人、残疾人");
  EXPECT_EQ(as_int(row["age"]), *id_card_util::age_from_id_card(kOld));
  EXPECT_EQ(get("/api/residents?group_id=none", admin_)["items"][0]["age"], "");
}

TEST_P(ResidentRoutes, AgeBandUsesBirthDateBeforeIdNumber) {
  auto a = resident("甲", h_a_, "户主", kYoung);  // ID says about 36
  sql("UPDATE residents SET birth_date = '1950-01-01' WHERE id = %s", {a});
  EXPECT_EQ(names(get("/api/residents?age_min=70", admin_)), (std::vector<std::string>{"甲"}));
  EXPECT_TRUE(get("/api/residents?age_max=40", admin_)["items"].empty());
}

TEST_P(ResidentRoutes, ViewersGetMaskedValuesWhateverOnlineSays) {
  resident("李大", h_a_, "户主", kOld, "13812345678");
  struct Case {
    std::string token, query;
    bool plain;
  } cases[] = {{admin_, "", true}, {staff_, "?online=true", true}, {admin_, "?online=false", false},
               {viewer_, "?online=true", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = get("/api/residents" + c.query, c.token);
    EXPECT_EQ(reply["online"], c.plain);
    auto item = reply["items"][0];
    EXPECT_EQ(item["id_card"], c.plain ? kOld : "1101**********1234");
    EXPECT_EQ(item["phone"], c.plain ? "13812345678" : "138****5678");
    EXPECT_EQ(as_int(item["age"]), *id_card_util::age_from_id_card(kOld));  // from the plain number
  }
}

Json body_for(const std::string& name, Json household, const std::string& id_card = "") {
  return {{"name", name}, {"household_id", household}, {"id_card", id_card}, {"relation", "户主"}};
}

TEST_P(ResidentRoutes, DuplicateIdNumberIsRefusedWithTheOtherResident) {
  auto first = as_int(post("/api/residents", body_for("张三", h_a_, kOld), staff_)["id"]);
  auto r = post("/api/residents", body_for("张四", h_b_, kOld), staff_, 400);
  EXPECT_EQ(r["detail"], "身份证号已存在：#" + std::to_string(first) + " 张三");
  auto other = as_int(post("/api/residents", body_for("张四", h_b_, kYoung), staff_)["id"]);
  put("/api/residents/" + std::to_string(other), body_for("张四", h_b_, kOld), staff_, 400);
  put("/api/residents/" + std::to_string(first), body_for("张三", h_a_, kOld), staff_);  // itself is no duplicate
  // Blank numbers never collide; a deleted resident's number is free again.
  post("/api/residents", body_for("无号1", h_c_), staff_);
  post("/api/residents", body_for("无号2", h_c_), staff_);
  del("/api/residents/" + std::to_string(first), staff_);
  post("/api/residents", body_for("张五", h_c_, kOld), staff_);
  auto check = get("/api/check/id_card?id_card=" + std::string(kYoung), staff_);
  EXPECT_EQ(check["exists"], true);
  EXPECT_EQ(check["items"][0]["id_card"], kYoung);
  // A viewer could name the one filed number among the few a masked number
  // and a birth date leave: the check is the writing forms' alone.
  EXPECT_EQ(get("/api/check/id_card?id_card=" + std::string(kYoung), viewer_, 403),
            Json({{"detail", "只读账号无写权限"}}));
  EXPECT_EQ(get("/api/check/id_card?id_card=" + std::string(kYoung) + "&exclude_id=" + std::to_string(other),
                admin_)["exists"],
            false);
}

TEST_P(ResidentRoutes, SavesKeepTheRostersSubsidiesAndChangeRows) {
  Json body = body_for("刘一", h_a_, kOld);
  body.update({{"is_veteran", true}, {"veteran_service_status", "现役"}, {"is_party_member", true},
               {"party_branch", "第一支部"}, {"party_status", "积极分子"}, {"is_disabled", true},
               {"disability_level", "二级"}, {"disability_nursing_amount", "80"}, {"disability_living_amount", 60}});
  auto rid = as_int(post("/api/residents", body, staff_)["id"]);
  auto rs = std::to_string(rid);
  EXPECT_EQ(sql("SELECT service_status FROM veterans WHERE resident_id = %s", {rid}).at(0)["service_status"], "现役军人");
  auto member = sql("SELECT party_status, party_branch, party_branch_id FROM party_members WHERE resident_id = %s", {rid});
  ASSERT_EQ(member.size(), 1u);
  EXPECT_EQ(member[0]["party_status"], "入党积极分子");
  auto branch = sql("SELECT id FROM party_branches WHERE name = '第一支部'");
  ASSERT_EQ(branch.size(), 1u);
  EXPECT_EQ(as_int(member[0]["party_branch_id"]), as_int(branch[0]["id"]));
  auto benefits = [&] {
    return sql("SELECT benefit_type, amount, unit, end_date, source_ref FROM resident_benefits WHERE resident_id = %s "
               "ORDER BY benefit_type", {rid});
  };
  auto b = benefits();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["benefit_type"], "disabled_living");
  EXPECT_DOUBLE_EQ(as_double(b[0]["amount"]), 60);
  EXPECT_DOUBLE_EQ(as_double(b[1]["amount"]), 80);
  EXPECT_EQ(b[1]["unit"], "元/月");
  EXPECT_TRUE(b[1]["end_date"].is_null());
  EXPECT_EQ(b[1]["source_ref"], "residents:" + rs);
  auto created = sql("SELECT entity_type, action, new_value FROM change_logs ORDER BY id");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["action"], "create");
  EXPECT_EQ(created[1]["action"], "move_in");
  EXPECT_EQ(created[1]["new_value"], "刘一");

  auto one = get("/api/residents/" + rs, viewer_);
  EXPECT_EQ(one["item"]["special_tags"], "现役军人、党员、残疾人");
  EXPECT_EQ(one["specials"]["veteran"]["id_card"], "1101**********1234");
  EXPECT_DOUBLE_EQ(one["specials"]["disabled"]["nursing_amount"].get<double>(), 80);

  // Same branch name again reuses it; 三级 ends both subsidies; the veteran row goes.
  body.update({{"is_veteran", false}, {"disability_level", "三级"}, {"household_id", h_b_}, {"relation", "儿子"}});
  put("/api/residents/" + rs, body, staff_);
  EXPECT_TRUE(sql("SELECT id FROM veterans WHERE resident_id = %s", {rid}).empty());
  EXPECT_EQ(sql("SELECT id FROM party_branches").size(), 1u);
  b = benefits();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["end_date"], id_card_util::format_date(id_card_util::local_today()));
  auto moved = sql("SELECT entity_type, entity_id, action, field_name, old_value, new_value FROM change_logs "
                   "WHERE id > 2 ORDER BY id");
  std::vector<std::string> actions;
  for (const Json& c : moved) actions.push_back(as_text(c["action"]) + ":" + as_text(c["field_name"]));
  EXPECT_EQ(actions, (std::vector<std::string>{"update:household_id", "update:relation", "move_in:member",
                                               "move_in:member", "relation_change:relation"}));
  // Back to 二级: new current records; not disabled: ended again and the roster row removed.
  body.update({{"disability_level", "2"}});
  put("/api/residents/" + rs, body, staff_);
  EXPECT_EQ(sql("SELECT id FROM resident_benefits WHERE end_date IS NULL").size(), 2u);
  body.update({{"is_disabled", false}, {"is_party_member", false}});
  put("/api/residents/" + rs, body, staff_);
  EXPECT_TRUE(sql("SELECT id FROM resident_benefits WHERE end_date IS NULL").empty());
  EXPECT_TRUE(sql("SELECT id FROM disabled_persons").empty());
  EXPECT_TRUE(sql("SELECT id FROM party_members").empty());

  del("/api/residents/" + rs, staff_);
  EXPECT_EQ(del("/api/residents/" + rs, staff_, 404)["detail"], "居民不存在或已在回收站");
  EXPECT_EQ(get("/api/residents/" + rs, admin_)["item"]["name"], "刘一");  // still readable from the bin
  EXPECT_EQ(get("/api/residents", admin_)["total"], 0);
  auto logs = sql("SELECT action FROM op_logs WHERE target_type = 'resident' ORDER BY id");
  EXPECT_EQ(logs.size(), 5u);
}

TEST_P(ResidentRoutes, RefusedSaveLeavesNothingBehind) {
  Json body = body_for("钱七", h_a_, kOld);
  body.update({{"is_veteran", true}, {"is_disabled", true}, {"disability_level", "一级"}, {"is_party_member", true}});
  EXPECT_EQ(post("/api/residents", body, staff_, 400)["detail"], "请选择所属党支部");
  body["party_branch_id"] = 999;
  EXPECT_EQ(post("/api/residents", body, staff_, 400)["detail"], "党支部不存在");
  for (const char* table : {"residents", "veterans", "disabled_persons", "party_members", "resident_benefits",
                            "change_logs", "op_logs"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(sql(std::string("SELECT id FROM ") + table).empty());
  }
  // An update refused the same way keeps the stored row as it was.
  auto rid = as_int(post("/api/residents", body_for("钱七", h_a_, kOld), staff_)["id"]);
  body.erase("party_branch_id");
  body["name"] = "改名";
  put("/api/residents/" + std::to_string(rid), body, staff_, 400);
  EXPECT_EQ(sql("SELECT name FROM residents WHERE id = %s", {rid}).at(0)["name"], "钱七");
  EXPECT_TRUE(sql("SELECT id FROM veterans").empty());
  EXPECT_EQ(sql("SELECT id FROM change_logs").size(), 2u);
}

TEST_P(ResidentRoutes, BodiesAndGatesAreChecked) {
  post("/api/residents", {{"gender", "男"}}, staff_, 422);
  post("/api/residents", {{"name", "甲"}, {"gender", "X"}}, staff_, 422);
  post("/api/residents", {{"name", "甲"}, {"birth_date", "1990-02-30"}}, staff_, 422);
  post("/api/residents", body_for("甲", nullptr), viewer_, 403);
  put("/api/residents/999", body_for("甲", nullptr), staff_, 404);
  get("/api/residents/999", viewer_, 404);
  // The ID step fills gender and birth date from a valid number.
  auto rid = as_int(post("/api/residents", body_for("甲", nullptr, " 11010119900307122x "), staff_)["id"]);
  auto row = sql("SELECT id_card, gender, birth_date FROM residents WHERE id = %s", {rid}).at(0);
  EXPECT_EQ(row["id_card"], "11010119900307122X");
  EXPECT_EQ(row["gender"], "女");
  EXPECT_EQ(as_text(row["birth_date"]).substr(0, 10), "1990-03-07");
}

HELIN_BOTH_STORES(ResidentRoutes);

}  // namespace
}  // namespace helin::test
