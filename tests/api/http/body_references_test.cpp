// A body's reference to a household, resident or other record that is not
// there answers 422 naming its field, on both stores, and stores nothing:
// the record had been filed under a household no list, dossier or figure
// could find again. An id is a JSON number: true and "1" had been taken as
// record 1.
#include <gtest/gtest.h>

#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Seeds a live household with a live resident and a binned household with a binned resident, then
// sends references to them through the create and update routes. The first test posts and puts
// references that must be refused, and compares row counts and the residents rows from before and
// after. The second sends links that must be accepted, including a binned one its record already
// holds. Both depend on the ids that SetUp leaves in the fixture's members.
class BodyReferences : public ApiTest {
 protected:
  // A skip raised in the base SetUp returns only from that function, so IsSkipped() has to be
  // asked before any SQL is run here.
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    hid_ = insert("INSERT INTO households (household_no, head_name) VALUES ('H-1', '李梅')", "households");
    rid_ = insert("INSERT INTO residents (household_id, name, relation) VALUES (%s, '李梅', '户主')", "residents", {hid_});
    // The binned rows still exist and differ from live ones only by a set deleted_at, so a check
    // that merely finds the id would let them through. They are written by SQL to give them that
    // state from the start.
    binned_hid_ = insert("INSERT INTO households (household_no, head_name, deleted_at) VALUES ('H-2', '赵六', "
                         "'2024-01-01 00:00:00')",
                         "households");
    binned_rid_ = insert("INSERT INTO residents (household_id, name, deleted_at) VALUES (%s, '赵六', "
                         "'2024-01-01 00:00:00')",
                         "residents", {binned_hid_});
  }
  // Returns the new row's id by reading MAX(id) afterwards. That holds while ids grow and nothing
  // else inserts into the table in between, and table must be the one text inserts into.
  std::int64_t insert(const std::string& text, const std::string& table, const Args& args = {}) {
    sql(text, args);
    return as_int(sql("SELECT MAX(id) AS id FROM " + table).at(0)["id"]);
  }
  // Counts binned rows too, as there is no filter on deleted_at.
  std::int64_t count(const std::string& table) { return as_int(sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]); }
  std::int64_t hid_ = 0, rid_ = 0, binned_hid_ = 0, binned_rid_ = 0;
};

TEST_P(BodyReferences, AReferenceToNoLiveRecordIsRefusedNamingItsField) {
  // The PUT cases need a record that exists, so that the refusal can only be about the reference
  // in the body and not about the record in the path.
  const std::int64_t grid = as_int(post("/api/grids", {{"name", "一网格"}}, admin_)["id"]);
  const std::int64_t dispute = as_int(post("/api/disputes", {{"title", "纠纷"}}, staff_)["id"]);
  const std::int64_t visit = as_int(post("/api/visits", {{"household_id", hid_}, {"visit_date", "2024-01-01"}}, staff_)["id"]);
  const std::int64_t card = as_int(post("/api/head-cards", {{"head_name", "李梅"}}, staff_)["id"]);
  const std::int64_t benefit = as_int(post("/api/benefits", {{"name", "李梅"}}, staff_)["id"]);
  const std::int64_t award = as_int(post("/api/party-awards", {{"name", "李梅"}}, staff_)["id"]);
  const std::string r = std::to_string(rid_), g = std::to_string(grid);
  // Far above the ids of the few rows made here.
  const Json gone = 987654;
  // field is the name expected in the error's loc, and table is the one whose row count must not
  // move. table is empty where no count is compared, as for the updates and the split. The last
  // two cases carry no reference: they hold other integer fields to the same rule, that true and
  // "3" are not numbers.
  struct Case {
    std::string method, path;
    Json body;
    std::string field, table;
  } cases[] = {
      {"POST", "/api/residents", {{"name", "甲"}, {"household_id", gone}}, "household_id", "residents"},
      {"POST", "/api/residents", {{"name", "甲"}, {"household_id", -1}}, "household_id", "residents"},
      {"POST", "/api/residents", {{"name", "甲"}, {"household_id", binned_hid_}}, "household_id", "residents"},
      {"POST", "/api/residents", {{"name", "甲"}, {"household_id", true}}, "household_id", "residents"},
      {"POST", "/api/residents", {{"name", "甲"}, {"household_id", "1"}}, "household_id", "residents"},
      {"PUT", "/api/residents/" + r, {{"name", "李梅"}, {"household_id", gone}}, "household_id", ""},
      {"POST", "/api/households", {{"head_name", "乙"}, {"house_id", gone}}, "house_id", "households"},
      {"POST", "/api/households", {{"head_name", "乙"}, {"group_id", gone}}, "group_id", "households"},
      {"PUT", "/api/households/" + std::to_string(hid_), {{"head_name", "李梅"}, {"group_id", gone}}, "group_id", ""},
      {"POST", "/api/grids", {{"name", "二网格"}, {"leader_user_id", gone}}, "leader_user_id", "grids"},
      {"PUT", "/api/grids/" + g, {{"name", "一网格"}, {"leader_user_id", gone}}, "leader_user_id", ""},
      {"POST", "/api/disputes", {{"title", "纠纷"}, {"household_id", binned_hid_}}, "household_id", "disputes"},
      {"POST", "/api/disputes", {{"title", "纠纷"}, {"resident_id", gone}}, "resident_id", "disputes"},
      {"POST", "/api/disputes", {{"title", "纠纷"}, {"grid_id", gone}}, "grid_id", "disputes"},
      {"PUT", "/api/disputes/" + std::to_string(dispute), {{"title", "纠纷"}, {"grid_id", gone}}, "grid_id", ""},
      {"POST", "/api/visits", {{"household_id", gone}, {"visit_date", "2024-01-01"}}, "household_id", "visit_records"},
      {"POST", "/api/visits", {{"resident_id", binned_rid_}, {"visit_date", "2024-01-01"}}, "resident_id",
       "visit_records"},
      {"PUT", "/api/visits/" + std::to_string(visit), {{"household_id", gone}, {"visit_date", "2024-01-01"}},
       "household_id", ""},
      {"POST", "/api/head-cards", {{"head_name", "丁"}, {"household_id", gone}}, "household_id", "head_onecards"},
      {"POST", "/api/head-cards", {{"head_name", "丁"}, {"resident_id", gone}}, "resident_id", "head_onecards"},
      {"PUT", "/api/head-cards/" + std::to_string(card), {{"head_name", "李梅"}, {"resident_id", gone}}, "resident_id",
       ""},
      {"POST", "/api/benefits", {{"name", "戊"}, {"household_id", gone}}, "household_id", "resident_benefits"},
      {"PUT", "/api/benefits/" + std::to_string(benefit), {{"name", "李梅"}, {"resident_id", gone}}, "resident_id", ""},
      {"POST", "/api/party-awards", {{"name", "庚"}, {"resident_id", gone}}, "resident_id", "party_excellent_awards"},
      {"PUT", "/api/party-awards/" + std::to_string(award), {{"name", "庚"}, {"party_member_id", gone}},
       "party_member_id", ""},
      {"POST", "/api/households/" + std::to_string(hid_) + "/split",
       {{"new_head_resident_id", rid_}, {"take_resident_ids", {rid_}}, {"group_id", gone}}, "group_id", ""},
      {"POST", "/api/notices", {{"title", "通知"}, {"status", true}}, "status", "notices"},
      {"POST", "/api/groups", {{"name", "三组"}, {"sort_order", "3"}}, "sort_order", "village_groups"},
  };
  // An update that wrote before it was refused would leave the count unchanged, so whole rows are
  // compared after the loop. Ordering by id keeps the comparison independent of the order the
  // store returns rows in.
  const std::vector<Json> residents_before = sql("SELECT * FROM residents ORDER BY id");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
    const std::int64_t before = c.table.empty() ? 0 : count(c.table);
    Json reply = c.method == "POST" ? post(c.path, c.body, admin_, 422) : put(c.path, c.body, admin_, 422);
    // Other errors carry detail as a plain string, and indexing that with 0 would throw. The
    // assertion stops the whole test with the reply printed.
    ASSERT_TRUE(reply["detail"].is_array()) << reply.dump();
    // Two plain strings in braces make a JSON array, here for example ["body", "household_id"],
    // not an object.
    EXPECT_EQ(reply["detail"][0]["loc"], Json({"body", c.field}));
    if (!c.table.empty()) EXPECT_EQ(count(c.table), before);
  }
  EXPECT_EQ(sql("SELECT * FROM residents ORDER BY id"), residents_before);
  // The loop checks only which field is named, so the wording is checked once here, with the staff
  // token in place of the admin one.
  EXPECT_EQ(post("/api/residents", {{"name", "甲"}, {"household_id", gone}}, staff_, 422)["detail"][0]["msg"],
            "户籍户不存在或已删除");
  // An attachment's record, a multipart form's text part.
  httplib::MultipartFormDataItems items = {{"entity_type", "resident", "", ""},
                                           {"entity_id", "999999", "", ""},
                                           {"file", "bytes", "a.txt", "text/plain"}};
  // A form part is always text, so entity_id arrives as "999999". Digits in a string are therefore
  // no fault here, unlike in a JSON body, and the refusal is for the missing resident.
  auto up = server_->client()->Post("/api/attachments", {{"Authorization", "Bearer " + staff_}}, items);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 422);
  EXPECT_EQ(body_of(up)["detail"][0]["loc"], Json({"body", "entity_id"}));
  EXPECT_EQ(count("attachments"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(config_.upload_dir) || !std::filesystem::exists(config_.upload_dir));
}

// What is there is taken as before; an update that keeps a link it already
// had (a resident of a household since put in the recycle bin) files
// nothing anew and passes; 0 still stands for "none" where it did.
TEST_P(BodyReferences, LiveRecordsAndKeptLinksPass) {
  post("/api/residents", {{"name", "甲"}, {"household_id", hid_}}, staff_);
  // An id of 1 goes out as 1.0, which must count as the integer 1.
  post("/api/residents", {{"name", "乙"}, {"household_id", static_cast<double>(hid_)}}, staff_);  // a whole real
  // The first test has this same binned household refused for a new resident; here it equals the
  // value already stored.
  put("/api/residents/" + std::to_string(binned_rid_), {{"name", "赵六改"}, {"household_id", binned_hid_}}, staff_);
  // Reading the name back shows that the update was written and not just answered.
  EXPECT_EQ(sql("SELECT name FROM residents WHERE id = %s", {binned_rid_}).at(0)["name"], "赵六改");
  // A household_id of 0 is not looked up, so the live resident alone carries the visit.
  post("/api/visits", {{"household_id", 0}, {"resident_id", rid_}, {"visit_date", "2024-01-01"}}, staff_);
  // With both at 0 no reference is wrong, but the visit belongs to nobody. That is a rule of its
  // own, answered with 400 and a plain string instead of a 422 list.
  EXPECT_EQ(post("/api/visits", {{"household_id", 0}, {"resident_id", 0}, {"visit_date", "2024-01-01"}}, staff_, 400),
            Json({{"detail", "请选择户籍户或居民"}}));
  httplib::MultipartFormDataItems items = {{"entity_type", "household", "", ""},
                                           {"entity_id", std::to_string(hid_), "", ""},
                                           {"file", "bytes", "a.txt", "text/plain"}};
  // The same form as in the first test, now with an id that exists, so the 422 there came from the
  // id and not from the form's shape.
  auto up = server_->client()->Post("/api/attachments", {{"Authorization", "Bearer " + staff_}}, items);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200) << up->body;
}

HELIN_BOTH_STORES(BodyReferences);

}  // namespace
}  // namespace helin::test
