// The duplicate search and the data checkup over HTTP on both stores.
#include <gtest/gtest.h>

#include "api/security/masking.h"
#include "tests/support/register_seed.h"

namespace helin {
namespace {

// Checks the duplicate search and the data checkup by planting residents and households with known
// faults next to near misses that must stay unreported. Ids returned by the inserts are carried
// into the expected values, and results are compared in the order returned, so the expected lists
// fix sorting as well as content. The same data is then fetched with another account to see which
// numbers are masked.
class DataQualityRoutes : public test::SeededApiTest {
 protected:
  void SetUp() override {
    SeededApiTest::SetUp();
    if (IsSkipped()) return;
    set_today("2024-06-15");
  }
  // Puts a household in an existing house, so that two can share an address; extra overrides the
  // defaults.
  std::int64_t household_at(std::int64_t house_id, const Json& extra = Json::object()) {
    Json v = {{"house_id", house_id}, {"household_no", "H"}, {"head_name", ""}};
    v.update(extra);
    return insert("households", v);
  }
  // Keeps the response's order, so comparing with a list of ids also checks how members are
  // sorted.
  static std::vector<std::int64_t> member_ids(const Json& group) {
    std::vector<std::int64_t> out;
    for (const Json& m : group["items"]) out.push_back(as_int(m["id"]));
    return out;
  }
};

TEST_P(DataQualityRoutes, DuplicateRulesGroupsAndOrder) {
  // The blanks around the address are trimmed in the group's key but kept in the house_address
  // shown for a member.
  std::int64_t house = insert("houses", {{"building", "1栋"}, {"address", " 幸福路一号院 "}});
  std::int64_t hg1 = household_at(house, {{"household_no", "G1"}}), hg2 = household_at(house, {{"household_no", "G2"}});
  auto person = [&](Json extra) { return resident(nullptr, extra); };
  std::int64_t a1 = person({{"name", "张 三"}, {"id_card", "110101199001011234"}});
  // The blank inside the number is dropped before comparing, so this equals the number of a1.
  std::int64_t a2 = person({{"name", "张三"}, {"id_card", "1101011990 01011234"}});
  std::int64_t b1 = person({{"name", "李四"}, {"id_card", "11010119850202123x"}});
  // x and X count as the same check character, and the key shows the capital. The names match as
  // well, yet the pair is expected in the ID group alone.
  std::int64_t b2 = person({{"name", "李四"}, {"id_card", "11010119850202123X"}});
  person({{"name", "王五"}, {"id_card", "11010119800101"}});  // 14 characters: no group
  person({{"name", "王五"}, {"id_card", "11010119800101"}});
  std::int64_t d1 = person({{"name", "赵六"}, {"birth_date", "1970-03-03"}, {"id_card", "110101197003031111"}});
  // A missing ID number does not keep a pair out of the name and birth date rule, unlike the phone
  // rule below.
  std::int64_t d2 = person({{"name", "赵六"}, {"birth_date", "1970-03-03"}, {"id_card", nullptr}});
  // Both phones end in 5678, so it is the missing second ID number that keeps this pair out.
  person({{"name", "钱七"}, {"phone", "138-0000-5678"}, {"id_card", "110101196001012222"}});
  person({{"name", "钱七"}, {"phone", "13900005678"}, {"id_card", ""}});  // one ID among them: no group
  std::int64_t f1 = person({{"name", "孙八"}, {"phone", "13800001111"}, {"id_card", "110101196101013333"}});
  // Both have ID numbers and phones ending in 1111, so they group; being dead does not exclude
  // anyone here, as it does at an address.
  std::int64_t f2 = person(
      {{"name", "孙八"}, {"phone", "13700001111"}, {"id_card", "110101196202024444"}, {"life_status", "去世"}});
  std::int64_t g1 = resident(hg1, {{"name", "周九"}});
  std::int64_t g2 = resident(hg2, {{"name", "周九"}});
  resident(hg1, {{"name", "周九"}, {"life_status", "去世"}});  // the dead take no part at an address
  resident(hg1, {{"name", "吴十"}});
  resident(hg1, {{"name", "吴十"}});  // one household: no group
  resident(hg2, {{"name", "郑一"}, {"deleted_at", "2024-01-01 00:00:00"}});
  resident(hg1, {{"name", "郑一"}});

  auto body = get_ordered("/api/quality/duplicates", admin_);
  EXPECT_EQ(body["total_groups"], 5);
  EXPECT_EQ(body["summary"].dump(), R"({"exact_id_card":2,"name_birth":1,"name_phone_tail":1,"same_addr_name":1})");
  Json groups = Json::parse(body["groups"].dump());
  ASSERT_EQ(groups.size(), 5u);
  struct Want {
    const char* type;
    int severity;
    const char* title;
    const char* key;
    std::vector<std::int64_t> members;
  };
  // Ordered by severity, ID groups first; within severity 3 the phone rule comes before the
  // address rule.
  const std::vector<Want> want = {
      {"exact_id_card", 1, "身份证完全相同（2人）", "110101199001011234", {a1, a2}},
      {"exact_id_card", 1, "身份证完全相同（2人）", "11010119850202123X", {b1, b2}},
      {"name_birth", 2, "同名同生日疑似同一人（2人）", "赵六|1970-03-03", {d1, d2}},
      {"name_phone_tail", 3, "同名且手机尾号相同（2人）", "孙八|1111", {f1, f2}},
      {"same_addr_name", 3, "同址不同户同名：周九", "幸福路一号院|周九", {g1, g2}},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(groups[i]["type"], want[i].type) << i;
    EXPECT_EQ(groups[i]["severity"], want[i].severity) << i;
    EXPECT_EQ(groups[i]["title"], want[i].title) << i;
    EXPECT_EQ(groups[i]["key"], want[i].key) << i;
    EXPECT_EQ(member_ids(groups[i]), want[i].members) << i;
  }
  std::vector<std::string> keys;
  for (const auto& [k, v] : body["groups"][4]["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "id_card", "phone", "gender", "birth_date", "relation",
                                            "household_id", "household_no", "house_address", "life_status"}));
  Json g = groups[4]["items"][0];
  EXPECT_EQ(g["household_no"], "G1");
  EXPECT_EQ(g["house_address"], " 幸福路一号院 ");
  EXPECT_EQ(g["life_status"], "在世");
  EXPECT_EQ(groups[0]["items"][0]["birth_date"], "1990-01-01");  // from the ID number
  EXPECT_EQ(groups[3]["items"][1]["life_status"], "去世");

  // A viewer: numbers masked, the key of an ID group too.
  Json seen = get("/api/quality/duplicates", viewer_);
  EXPECT_EQ(seen["groups"][0]["key"], mask_id_card("110101199001011234", false));
  // A member's number is masked from the stored text with its blank, while the group key is masked
  // from the cleaned number.
  EXPECT_EQ(seen["groups"][0]["items"][1]["id_card"], mask_id_card("1101011990 01011234", false));
  EXPECT_EQ(seen["groups"][3]["items"][0]["phone"], mask_phone("13800001111", false));
  // This key holds a name and a birth date but no ID or phone number, so a viewer sees it whole.
  EXPECT_EQ(seen["groups"][2]["key"], "赵六|1970-03-03");
  EXPECT_EQ(get("/api/quality/duplicates", staff_)["groups"][0]["key"], "110101199001011234");
}

TEST_P(DataQualityRoutes, CheckupFindsEachFaultInOrder) {
  // 18 characters long, so it raises no ID issue; several people share it, which the checkup does
  // not report.
  const std::string ok_id = "110101199001011234";
  // The trailing blank in the member's relation leaves K1 without a head. Its head_name then has
  // no member head to be compared with, so no mismatch is expected.
  std::int64_t no_head = household("1栋", {{"household_no", "K1"}, {"head_name", "某"}});
  resident(no_head, {{"relation", "户主 "}, {"id_card", ok_id}});  // not exactly 户主
  // Nobody living is registered here, so no head is reported missing; as a vacant household it
  // gets the vacant_ok entry instead.
  std::int64_t dead_only = household("2栋", {{"is_vacant", 1}});
  resident(dead_only, {{"relation", "户主"}, {"life_status", "去世"}, {"id_card", ok_id}});
  std::int64_t fine = household("3栋", {{"head_name", "刘一"}});
  resident(fine, {{"name", "刘一"}, {"relation", "户主"}, {"id_card", ok_id}});
  std::int64_t no_id = resident(fine, {{"name", "无证"}, {"id_card", "  "}});
  // Six digits once the blank is gone, so it counts as filled in but of the wrong length.
  std::int64_t bad_id = resident(fine, {{"name", "错证"}, {"id_card", "12345 6"}});
  resident(fine, {{"name", "空格证"}, {"id_card", "110101 199001011234"}});  // 18 once blanks are gone
  std::int64_t orphan = resident(nullptr, {{"name", "无户"}, {"id_card", ok_id}});
  // An actual_address of blanks counts as not filled in. With no members, the household is not
  // reported for a missing head either.
  std::int64_t separated = household("4栋", {{"is_separated", 1}, {"actual_address", " "}, {"household_no", "K4"}});
  household("5栋", {{"is_separated", 1}, {"actual_address", "县城"}});
  // Both member heads differ from the registered 陈一, so this household yields two mismatch items,
  // one for each.
  std::int64_t two_heads = household("6栋", {{"head_name", "陈一"}});
  std::int64_t h2 = resident(two_heads, {{"name", "陈二"}, {"relation", "户主"}, {"id_card", ok_id}});
  std::int64_t h3 = resident(two_heads, {{"name", "陈三"}, {"relation", "户主"}, {"id_card", ok_id}});
  std::int64_t vet = insert("veterans", {{"name", "老兵"}, {"resident_id", nullptr}});
  insert("veterans", {{"name", "有主"}, {"resident_id", orphan}});
  // Household 0 counts as no link, just like the null resident_id of the veteran above.
  std::int64_t dibao = insert("dibao_households", {{"head_name", "低保户主"}, {"household_id", 0}});
  (void)h2;
  (void)h3;

  auto body = get_ordered("/api/quality/checkup", viewer_);
  Json items = Json::parse(body["items"].dump());
  std::vector<std::string> titles;
  for (const Json& i : items) titles.push_back(i["type"].get<std::string>() + " " + i["title"].get<std::string>());
  auto n = [](std::int64_t id) { return std::to_string(id); };
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "missing_head 户籍户#" + n(no_head) + " 缺少在世户主关系",
                        "head_name_mismatch 户#" + n(two_heads) + " 登记户主「陈一」与成员户主「陈二」不一致",
                        "head_name_mismatch 户#" + n(two_heads) + " 登记户主「陈一」与成员户主「陈三」不一致",
                        "invalid_id_card 居民#" + n(bad_id) + " 错证 身份证位数异常",
                        "missing_id_card 居民#" + n(no_id) + " 无证 未填身份证",
                        "orphan_resident 居民#" + n(orphan) + " 无户 未挂户籍户",
                        "separated_no_address 户#" + n(separated) + " 已标人户分离但未填实际住址",
                        "special_unlinked 军人#" + n(vet) + " 老兵 未关联居民",
                        "special_unlinked 低保户#" + n(dibao) + " 低保户主 未关联户籍户",
                        "vacant_ok 空挂户#" + n(dead_only) + " 无在世成员（状态正常可忽略）",
                    }));
  // total leaves out the vacant_ok entry and info_total includes it. The score loses 2 points per
  // issue: 100 - 2 * 9 = 82.
  EXPECT_EQ(body["total"], 9);
  EXPECT_EQ(body["info_total"], 10);
  EXPECT_EQ(body["score"], 82);
  EXPECT_EQ(body["items"][0].dump(),
            R"({"type":"missing_head","severity":1,"title":"户籍户#)" + n(no_head) +
                R"( 缺少在世户主关系","ref_type":"household","ref_id":)" + n(no_head) +
                R"(,"extra":{"household_no":"K1","head_name":"某"},"goto":"households"})");
  // Item 3 is the number of the wrong length: masked for a viewer here, shown as stored to an
  // admin further down.
  EXPECT_EQ(items[3]["extra"]["id_card"], mask_id_card("12345 6", false));
  EXPECT_EQ(items[4]["extra"], Json({{"household_id", fine}}));
  EXPECT_EQ(items[6]["extra"], Json({{"household_no", "K4"}}));
  EXPECT_EQ(items[7]["ref_type"], "veterans");
  EXPECT_EQ(items[7]["goto"], "veterans");
  EXPECT_EQ(items[8]["goto"], "dibao_households");
  EXPECT_EQ(items[9]["severity"], 4);
  EXPECT_EQ(get("/api/quality/checkup", admin_)["items"][3]["extra"]["id_card"], "12345 6");
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "info_total", "summary", "items", "score"}));
  EXPECT_EQ(body["summary"]["head_name_mismatch"], 2);
}

TEST_P(DataQualityRoutes, ScoreFromTheIssueCount) {
  // Vacant households are information, not issues, so three of them leave the score at 100.
  for (int i = 0; i < 3; ++i) household("空" + std::to_string(i), {{"is_vacant", 1}});
  Json vacant_only = get("/api/quality/checkup", admin_);
  EXPECT_EQ(vacant_only["total"], 0);
  EXPECT_EQ(vacant_only["info_total"], 3);
  EXPECT_EQ(vacant_only["score"], 100);
  std::string values;
  // 25 people without a household but with a well-formed ID give one issue each: 100 - 2 * 25 =
  // 50.
  for (int i = 0; i < 25; ++i) values += std::string(values.empty() ? "" : ", ") + "('无户', '110101199001011234', '在世')";
  sql("INSERT INTO residents (name, id_card, life_status) VALUES " + values);
  Json issues = get("/api/quality/checkup", admin_);
  EXPECT_EQ(issues["total"], 25);
  EXPECT_EQ(issues["score"], 50);
  // The same 25 rows again make 50 issues, which brings the score to exactly 0.
  sql("INSERT INTO residents (name, id_card, life_status) VALUES " + values);
  EXPECT_EQ(get("/api/quality/checkup", admin_)["score"], 0);
  EXPECT_EQ(get("/api/quality/checkup", "", 401)["detail"], "未登录");
}

HELIN_BOTH_STORES(DataQualityRoutes);

}  // namespace
}  // namespace helin
