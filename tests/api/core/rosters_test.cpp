// Special rosters and civil-relief lists through the one registry, and the
// certificate archive, over HTTP on both stores.
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Checks the roster routes against register rows that the helpers write straight into households
// and residents. A test first makes a household, then residents in it, and posts roster entries
// that link to them by id. One loop puts all the registry's kinds through the same steps, and the
// later tests cover what differs: veteran status, subsidies that end with a row, civil-relief
// updates and the certificate archive.
class RosterRoutes : public ApiTest {
 protected:
  // Reads the new id back as MAX(id), which holds only while ids grow and nothing else inserts in
  // between.
  std::int64_t household(const std::string& head) {
    sql("INSERT INTO households (household_no, head_name) VALUES (%s, %s)", {"R-" + head, head});
    return as_int(sql("SELECT MAX(id) AS id FROM households")[0]["id"]);
  }
  // Every resident gets the same ID number and phone. Direct SQL allows this, where a second POST
  // to /api/residents with that number would be refused.
  std::int64_t resident(std::int64_t hid, const std::string& name) {
    sql("INSERT INTO residents (household_id, name, id_card, phone, gender) VALUES (%s, %s, %s, %s, '女')",
        {hid, name, "430102198001011234", "13812345678"});
    return as_int(sql("SELECT MAX(id) AS id FROM residents")[0]["id"]);
  }
  // A benefit is current while end_date is NULL; ending one sets the date and keeps the row.
  std::vector<Json> current_benefits() {
    return sql("SELECT benefit_type FROM resident_benefits WHERE end_date IS NULL ORDER BY benefit_type");
  }
};

// Every kind of the registry: create from its resident or household, the
// log detail, list with masking, change, delete and the refusals.
TEST_P(RosterRoutes, EveryKindListsCreatesChangesAndDeletes) {
  // per_resident decides which link field the body carries, resident_id or household_id, and which
  // wording the refusals use.
  struct Case {
    std::string kind, label;
    bool per_resident;
  };
  const std::vector<Case> cases = {
      {"veterans", "军人", true},          {"party_members", "党员", true},
      {"dibao_households", "低保户", false}, {"tekun_households", "特困户", false},
      {"disabled_persons", "残疾人", true}, {"only_children", "独生子女", true},
      {"two_daughter_households", "二女户", false}, {"unsupported_children", "事实无人抚养", true},
      {"shidu_elderly", "失独老人", true},  {"shinen_elderly", "失能老人", true},
  };
  // One household and one resident serve all kinds, so being on one list must not block another.
  std::int64_t hid = household("李梅");
  std::int64_t rid = resident(hid, "李梅");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string base = "/api/" + c.kind;
    // The name and ID number here differ from the register's on purpose: the log, search and
    // id_card checks below pass only if the register's values win.
    Json body = {{"name", "别人"}, {"head_name", "别人"}, {"party_branch", "第一支部"}, {"id_card", "4301"}};
    body[c.per_resident ? "resident_id" : "household_id"] = c.per_resident ? rid : hid;
    std::int64_t id = post(base, body, staff_)["id"];
    EXPECT_EQ(post(base, body, staff_, 400)["detail"],
              (c.per_resident ? "该居民已是" : "该户籍户已是") + c.label + "，请勿重复添加");
    Json no_link = Json::object();
    EXPECT_EQ(post(base, no_link, staff_, 400)["detail"], c.per_resident ? "请先选择户籍居民" : "请先选择户籍户");
    // An unknown id in the body is a 400, unlike an unknown row id in the path, which is a 404
    // below.
    body[c.per_resident ? "resident_id" : "household_id"] = 9999;
    EXPECT_EQ(post(base, body, staff_, 400)["detail"], c.per_resident ? "所选居民不存在" : "所选户籍户不存在");
    auto log = sql("SELECT detail FROM op_logs WHERE action = 'create' AND target_type = %s", {c.kind});
    // Four creates were sent for this kind and three refused, so a single row shows that refusals
    // are not logged.
    ASSERT_EQ(log.size(), 1u);
    // Core rosters log the person's name (the register's, not the body's);
    // civil-relief lists log the list's label and never the person.
    const bool civil = c.kind == "only_children" || c.kind == "two_daughter_households" ||
                       c.kind == "unsupported_children" || c.kind.find("_elderly") != std::string::npos;
    EXPECT_EQ(log[0]["detail"], civil ? c.label : "李梅");

    Json plain = get(base + "?q=%E6%9D%8E", admin_);  // 李
    ASSERT_EQ(plain["total"], 1);
    EXPECT_TRUE(plain["online"]);
    Json row = plain["items"][0];
    if (c.per_resident) EXPECT_EQ(row["id_card"], "430102198001011234");
    Json masked = get(base + "?online=true", viewer_);
    EXPECT_FALSE(masked["online"]);
    // Household kinds show an empty phone because neither the household nor the body gave one.
    EXPECT_EQ(masked["items"][0]["phone"], c.per_resident ? "138****5678" : "");
    EXPECT_EQ(get(base + "?q=nobody", viewer_)["total"], 0);

    // Sends the whole row back, since an update may blank what the body omits, as
    // CivilKindsKeepTheirOwnRules shows for shidu_elderly.
    Json change = row;
    change["remark"] = "已核实";
    change["party_branch"] = "第一支部";
    put(base + "/" + std::to_string(id), change, staff_);
    EXPECT_EQ(get(base, admin_)["items"][0]["remark"], "已核实");
    EXPECT_EQ(put(base + "/9999", change, staff_, 404)["detail"], c.label + "不存在");
    del(base + "/" + std::to_string(id), viewer_, 403);
    // Succeeds only if the viewer's refused delete left the row in place.
    del(base + "/" + std::to_string(id), staff_);
    EXPECT_EQ(del(base + "/" + std::to_string(id), staff_, 404)["detail"], c.label + "不存在");
    get(base + "?page_size=501", viewer_, 422);
  }
}

TEST_P(RosterRoutes, VeteranStatusIsNormalisedAndFiltered) {
  std::int64_t hid = household("周");
  std::int64_t a = resident(hid, "周一"), b = resident(hid, "周二");
  post("/api/veterans", {{"resident_id", a}, {"service_status", "现役"}}, staff_);
  post("/api/veterans", {{"resident_id", b}, {"service_status", ""}}, staff_);
  auto statuses = sql("SELECT service_status FROM veterans ORDER BY resident_id");
  EXPECT_EQ(statuses[0]["service_status"], "现役军人");
  EXPECT_EQ(statuses[1]["service_status"], "退役军人");
  EXPECT_EQ(get("/api/veterans?service_status=%E7%8E%B0%E5%BD%B9%E5%86%9B%E4%BA%BA", viewer_)["total"], 1);  // 现役军人
  // The short form is normalised on saving but not in the filter: 现役 matches no stored status, and
  // the list comes back unfiltered with both rows.
  EXPECT_EQ(get("/api/veterans?service_status=%E7%8E%B0%E5%BD%B9", viewer_)["total"], 2);               // 现役
  // This resident is already on the list, so a 422 rather than the duplicate's 400 shows that the
  // body is checked first.
  post("/api/veterans", {{"resident_id", a}, {"gender", "other"}}, staff_, 422);
  post("/api/veterans", {{"resident_id", a}, {"enlist_date", "2024-02-30"}}, staff_, 422);
}

TEST_P(RosterRoutes, DeletesEndTheRowsCurrentBenefits) {
  // The empty head name leaves the register nothing to supply, so the body's 陈户 is kept below.
  std::int64_t hid = household("");
  std::int64_t rid = resident(hid, "陈");
  std::int64_t dis = post("/api/disabled_persons", {{"resident_id", rid}, {"disability_level", "一级"}}, staff_)["id"];
  EXPECT_EQ(current_benefits().size(), 2u) << "grade 1 draws both subsidies, amount 0 included";
  std::int64_t dibao = post("/api/dibao_households", {{"household_id", hid}, {"head_name", "陈户"}}, staff_)["id"];
  EXPECT_EQ(sql("SELECT head_name FROM dibao_households")[0]["head_name"], "陈户") << "the household has no head name";
  // Linked to the household alone, this makes three current records; the next insert is already
  // ended and does not count.
  sql("INSERT INTO resident_benefits (household_id, benefit_type) VALUES (%s, 'dibao')", {hid});
  sql("INSERT INTO resident_benefits (resident_id, benefit_type, end_date) VALUES (%s, 'disabled', '2020-01-01')", {rid});

  del("/api/disabled_persons/" + std::to_string(dis), staff_);
  // The two disability subsidies ended with their roster row, leaving the dibao record.
  EXPECT_EQ(current_benefits().size(), 1u);
  EXPECT_EQ(as_text(sql("SELECT end_date FROM resident_benefits WHERE benefit_type = 'disabled'")[0]["end_date"]),
            "2020-01-01") << "ended records keep their date";
  del("/api/dibao_households/" + std::to_string(dibao), staff_);
  EXPECT_TRUE(current_benefits().empty()) << "a row without ID number ends its household's dibao records";
}

TEST_P(RosterRoutes, CivilKindsKeepTheirOwnRules) {
  std::int64_t hid = household("吴");
  std::int64_t rid = resident(hid, "吴");
  // A blank cert_date is stored as NULL, while an impossible date such as 2024-02-30 is refused.
  std::int64_t id = post("/api/shidu_elderly", {{"resident_id", rid}, {"cert_date", " "}}, staff_)["id"];
  post("/api/shinen_elderly", {{"resident_id", rid}}, staff_);  // the same resident on another list
  post("/api/only_children", {{"resident_id", rid}, {"cert_date", "2024-02-30"}}, staff_, 422);

  Json row = get("/api/shidu_elderly", admin_)["items"][0];
  EXPECT_TRUE(row["cert_date"].is_null());
  EXPECT_EQ(row["gender"], "女");
  // Index 10 is the character right after YYYY-MM-DD, so the time follows a T and not a space.
  EXPECT_EQ(row["created_at"].get<std::string>().substr(10, 1), "T");

  // An update sets every stored field from the body but keeps the link.
  put("/api/shidu_elderly/" + std::to_string(id), {{"remark", "只改备注"}, {"resident_id", 77}}, staff_);
  row = get("/api/shidu_elderly", admin_)["items"][0];
  EXPECT_EQ(row["name"], "");
  // An omitted gender falls back to 未知 instead of keeping 女 or going empty like the name.
  EXPECT_EQ(row["gender"], "未知");
  EXPECT_EQ(row["resident_id"], rid);
  EXPECT_EQ(row["remark"], "只改备注");
}

TEST_P(RosterRoutes, CertificateArchiveListsResidentAndHouseholdFiles) {
  std::int64_t h12 = household("户主甲");
  std::int64_t member = resident(h12, "成员乙"), other = resident(h12, "成员丙");
  // Deleted before any file is attached, so the archive must find the name of someone already in
  // the bin.
  sql("UPDATE residents SET deleted_at = '2024-01-01 00:00:00' WHERE id = %s", {member});
  auto file = [&](const std::string& type, std::int64_t id, const std::string& category) {
    sql("INSERT INTO attachments (entity_type, entity_id, category, file_name, remark) VALUES (%s, %s, %s, %s, '')",
        {type, id, category, category + ".jpg"});
  };
  file("resident", member, "身份证");
  file("household", h12, "户口本");
  file("resident", other, "残疾证");
  // A dispute's file is no part of the archive: four are stored, three are listed.
  file("dispute", 1, "身份证");

  Json all = get("/api/cert-archive?category=%E5%85%A8%E9%83%A8%E7%B1%BB%E5%88%AB", viewer_);  // 全部类别
  EXPECT_EQ(all["total"], 3);
  // The files here use three categories, so the eight come from a set list and not from the rows.
  EXPECT_EQ(all["categories"].size(), 8u);
  Json id_cards = get("/api/cert-archive?category=%E8%BA%AB%E4%BB%BD%E8%AF%81", viewer_);  // 身份证
  ASSERT_EQ(id_cards["total"], 1);
  EXPECT_EQ(id_cards["items"][0]["person_name"], "成员乙") << "soft-deleted residents keep their name";
  Json mine = get("/api/cert-archive?resident_id=" + std::to_string(member), viewer_);
  // A resident's files include those of the household: the ID card and the 户口本, but not the other
  // member's 残疾证.
  ASSERT_EQ(mine["total"], 2);
  // The household's file was added after the ID card and comes first, under the head's name.
  EXPECT_EQ(mine["items"][0]["person_name"], "户主甲");
  Json none = get("/api/cert-archive?q=nothing", viewer_);
  EXPECT_TRUE(none["items"].empty());
  // The categories are sent even when no file matches.
  EXPECT_EQ(none["categories"][0], "身份证");
  get("/api/cert-archive?page_size=201", viewer_, 422);
}

HELIN_BOTH_STORES(RosterRoutes);

}  // namespace
}  // namespace helin::test
