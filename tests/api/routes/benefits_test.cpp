// The benefit history over HTTP on both stores: records by hand with their
// defaults and refusals, rewrites and closing, one resident's list and the
// list of all records, and the backfill from the rosters.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/register_seed.h"

namespace helin {
namespace {

// Most cases share one pattern: the fixture fixes the date, rows are seeded either through the
// create route or straight into the tables, a route is called, and the reply is compared with the
// stored rows and the newest op_logs entries. Seeding straight into resident_benefits sets up
// states without the route's defaults, while the create route is used where those defaults are
// under test. Expected dates such as 2025-03-10 come from the fixed clock, and expected orders
// rely on ids rising with insertion. The last case runs two backfills at once to check that they
// do not double each other's records.
constexpr const char* kIdA = "430100199001011234";
constexpr const char* kIdB = "430100199202025678";

// Fixture for all cases here. Its helpers come in two kinds: create() and backfill() go through
// HTTP as staff, while record(), count(), benefit() and open_of() work on the table itself, so a
// wrong reply cannot hide a wrong row.
class BenefitRoutes : public test::SeededApiTest {
 protected:
  // The base setup must run first, because it decides whether the test is skipped. A skip there
  // does not leave this function by itself, hence the explicit return.
  void SetUp() override {
    SeededApiTest::SetUp();
    if (IsSkipped()) return;  // no MariaDB server: no register, no clock to set
    // Every default start date and closing date in the cases follows from this day, so changing it
    // means changing the expected 2025-03-10 values too.
    set_today("2025-03-10");
  }
  std::int64_t create(const Json& body) { return as_int(post("/api/benefits", body, staff_)["id"]); }
  // Gives the stored row, or a null Json when the id is gone. The delete check relies on that
  // null.
  Json record(std::int64_t id) {
    auto rows = sql("SELECT * FROM resident_benefits WHERE id = %s", {id});
    return rows.empty() ? Json() : rows[0];
  }
  std::int64_t count() { return as_int(sql("SELECT COUNT(*) AS n FROM resident_benefits")[0]["n"]); }
  // Inserts the row as given, past the route's validation, defaults and logging. Columns left out
  // stay out, which is how the undated and unlabelled rows below are made.
  std::int64_t benefit(const Json& values) { return insert("resident_benefits", values); }
  // Keeps the reply's order, so comparing the result checks sorting as well as membership.
  std::vector<std::int64_t> ids_of(const Json& reply) {
    std::vector<std::int64_t> out;
    for (const Json& item : reply["items"]) out.push_back(as_int(item["id"]));
    return out;
  }
  Json backfill() { return post("/api/benefits/backfill", Json::object(), staff_); }
  // The open records of `type`, as (resident id or null, id_card, amount) rows, by id.
  std::vector<Json> open_of(const std::string& type) {
    // Only records without an end date count as open here. Sorting by id makes index 0 the record
    // opened first, and the backfill case depends on that when it reads rows by position.
    return sql(
        "SELECT resident_id, household_id, id_card, name, benefit_label, category, amount, unit, start_date, year,"
        " source, source_ref FROM resident_benefits WHERE benefit_type = %s AND end_date IS NULL ORDER BY id",
        {type});
  }
};

TEST_P(BenefitRoutes, CreateTakesDefaultsFromTypeAndResident) {
  std::int64_t hid = household("一栋");
  std::int64_t rid = resident(hid, {{"name", "张三"}, {"id_card", kIdA}});
  std::int64_t gone = resident(hid, {{"name", "李四"}, {"id_card", kIdB}, {"deleted_at", "2025-01-01 08:00:00"}});

  // Only resident, type and amount are sent, so every other value checked below has to be filled
  // in by the route: name, number and household from the resident, label and unit from the type,
  // the start date from the clock.
  std::int64_t a = create({{"resident_id", rid}, {"benefit_type", "dibao"}, {"amount", 2.675}});
  Json row = record(a);
  EXPECT_EQ(row["name"], "张三");
  EXPECT_EQ(row["id_card"], kIdA);
  EXPECT_EQ(as_int(row["household_id"]), hid);
  EXPECT_EQ(row["benefit_label"], "低保");
  EXPECT_EQ(row["unit"], "元/月");
  // Just the first ten characters, the date part, are compared, so a time part after it would make
  // no difference.
  EXPECT_EQ(as_text(row["start_date"]).substr(0, 10), "2025-03-10");
  EXPECT_TRUE(row["end_date"].is_null());
  EXPECT_EQ(row["source"], "manual");
  EXPECT_TRUE(row["source_ref"].is_null());
  // 2.675 has no exact double; the nearest one lies slightly below it, so rounding the true value
  // to cents gives 2.67. Rounding the decimal text half up would give 2.68, which is the
  // difference this amount is chosen to expose.
  EXPECT_DOUBLE_EQ(as_double(row["amount"]), 2.67) << "rounded to cents the same way on both stores";
  Json listed = get("/api/residents/" + std::to_string(rid) + "/benefits", staff_);
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["status_text"], "享受中");
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(log[0], Json({{"action", "create"}, {"target_type", "resident_benefits"}, {"target_id", a},
                          {"detail", "张三:低保"}}));

  // An unknown type keeps its name with the fallback label and no unit; a
  // resident in the recycle bin still lends its name and number.
  const std::int64_t other = household("二栋");
  // Household and ID number are sent along with the resident, and the sent values win over the
  // resident's own. Type and number are also trimmed: \" xyz \" is stored as \"xyz\" and \" X1 \"
  // as \"X1\".
  std::int64_t b = create({{"resident_id", gone}, {"benefit_type", " xyz "}, {"household_id", other}, {"id_card", " X1 "}});
  row = record(b);
  EXPECT_EQ(row["benefit_type"], "xyz");
  EXPECT_EQ(row["benefit_label"], "其他待遇");
  EXPECT_EQ(row["unit"], "");
  EXPECT_EQ(row["name"], "李四");
  EXPECT_EQ(row["id_card"], "X1");
  EXPECT_EQ(as_int(row["household_id"]), other);
  // With no resident and no type, a name alone is enough. The type becomes \"other\", but a label
  // and unit that were sent are kept instead of that type's defaults.
  row = record(create({{"name", "王五"}, {"benefit_label", "临时救助"}, {"unit", "元"}}));
  EXPECT_EQ(row["benefit_type"], "other");
  EXPECT_EQ(row["benefit_label"], "临时救助");
  EXPECT_EQ(row["unit"], "元");
  EXPECT_TRUE(row["resident_id"].is_null());

  std::int64_t before = count();
  // Two kinds of refusal: 400 carries a message that is compared, while 422 marks a value that is
  // malformed or out of range. An empty detail here means that only the status is checked.
  struct Refusal {
    Json body;
    int status;
    std::string detail;
  } refusals[] = {
      {{{"resident_id", 999}}, 400, "居民不存在"},
      {{{"name", "  "}, {"id_card", ""}}, 400, "请填写姓名或选择居民"},
      {{{"name", "甲"}, {"amount", 10000000000.0}}, 422, ""},
      {{{"name", "甲"}, {"amount", "abc"}}, 422, ""},
      {{{"name", "甲"}, {"start_date", "2024/01/01"}}, 422, ""},
      {{{"name", "甲"}, {"year", 2024.5}}, 422, ""},
      {{{"name", std::string(65, 'x')}}, 422, ""},
  };
  for (const auto& r : refusals) {
    // The last argument is the status the call must return, so each row of the table checks its
    // own code.
    Json reply = post("/api/benefits", r.body, staff_, r.status);
    if (!r.detail.empty()) EXPECT_EQ(reply["detail"], r.detail) << r.body.dump();
  }
  post("/api/benefits", {{"name", "甲"}}, viewer_, 403);
  EXPECT_EQ(count(), before) << "a refused create stores nothing";
  // Blank numbers and dates are no value.
  row = record(create({{"name", "甲"}, {"amount", " "}, {"year", ""}, {"start_date", ""}, {"resident_id", ""}}));
  EXPECT_TRUE(row["amount"].is_null());
  EXPECT_TRUE(row["year"].is_null());
  EXPECT_EQ(as_text(row["start_date"]).substr(0, 10), "2025-03-10");
}

TEST_P(BenefitRoutes, RewriteCloseAndDelete) {
  // The record starts with a start date so that the rewrite, which sends none, can show that PUT
  // replaces the whole record instead of merging: the date becomes null rather than staying
  // 2024-01-01.
  std::int64_t id = create({{"name", "张三"}, {"benefit_type", "tekun"}, {"start_date", "2024-01-01"}});
  std::string path = "/api/benefits/" + std::to_string(id);

  // A rewrite gives no start date, and an end date ends the record.
  put(path, {{"name", " 张三丰 "}, {"benefit_type", "tekun"}, {"end_date", "2025-01-31"}}, staff_);
  Json row = record(id);
  EXPECT_TRUE(row["start_date"].is_null());
  EXPECT_EQ(as_text(row["end_date"]).substr(0, 10), "2025-01-31");
  EXPECT_EQ(row["name"], "张三丰");
  EXPECT_EQ(row["benefit_label"], "特困救助");
  EXPECT_EQ(row["source"], "manual");
  // The log keeps the name as it was sent, spaces included, while the stored row has it trimmed.
  EXPECT_EQ(sql("SELECT detail FROM op_logs ORDER BY id DESC LIMIT 1")[0]["detail"], " 张三丰 ");
  // A null end date opens it again.
  put(path, {{"name", "张三"}, {"benefit_type", "tekun"}, {"end_date", nullptr}}, staff_);
  EXPECT_TRUE(record(id)["end_date"].is_null());

  // Closing twice: one end date, one log row.
  auto logs = [&] { return as_int(sql("SELECT COUNT(*) AS n FROM op_logs WHERE detail = 'close'")[0]["n"]); };
  EXPECT_EQ(post(path + "/close", Json::object(), staff_), Json({{"ok", true}}));
  EXPECT_EQ(as_text(record(id)["end_date"]).substr(0, 10), "2025-03-10");
  // The clock moves on between the two closes. If the second one wrote again, the end date would
  // turn into 2025-04-01; it must stay 2025-03-10, with the reply still ok.
  set_today("2025-04-01");
  EXPECT_EQ(post(path + "/close", Json::object(), staff_), Json({{"ok", true}}));
  EXPECT_EQ(as_text(record(id)["end_date"]).substr(0, 10), "2025-03-10");
  EXPECT_EQ(logs(), 1);

  // An end date still to come reads as ended.
  put(path, {{"name", "张三"}, {"end_date", "2099-12-31"}}, staff_);
  Json listed = get("/api/benefits", staff_);
  ASSERT_EQ(listed["items"].size(), 1u);
  // The status depends on whether an end date is set, not on comparing it with today: 2099 is far
  // ahead of the test's clock and still reads as ended.
  EXPECT_EQ(listed["items"][0]["status_text"], "已结束");
  EXPECT_EQ(listed["items"][0]["end_date"], "2099-12-31");

  put(path, {{"name", "张三"}, {"amount", "abc"}}, staff_, 422);
  EXPECT_EQ(record(id)["name"], "张三") << "a refused rewrite changes nothing";
  // The three writing routes share one answer for an unknown id. PUT gets a body with a name, so
  // that the missing record and not the body is the reason for refusal.
  for (const char* m : {"PUT", "POST", "DELETE"}) {
    // The std::string on one side makes this compare text; two const char pointers would compare
    // addresses.
    std::string p = m == std::string("POST") ? "/api/benefits/999/close" : "/api/benefits/999";
    auto r = call(m, p, staff_, m == std::string("PUT") ? Json({{"name", "x"}}) : Json::object());
    // Stops before r is dereferenced if the call brought back no response.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << m;
    EXPECT_EQ(Json::parse(r->body)["detail"], "记录不存在") << m;
  }
  del(path, viewer_, 403);
  del(path, staff_);
  // The row is really removed, unlike a resident, who is only marked with deleted_at.
  EXPECT_TRUE(record(id).is_null());
  EXPECT_EQ(sql("SELECT action, detail FROM op_logs ORDER BY id DESC LIMIT 1")[0],
            Json({{"action", "delete"}, {"detail", "张三"}}));
}

TEST_P(BenefitRoutes, OneResidentsListMatchesHouseholdAndIdNumber) {
  std::int64_t h1 = household("一栋"), h2 = household("二栋");
  std::int64_t a = resident(h1, {{"name", "张三"}, {"id_card", kIdA}});
  std::int64_t b = resident(h1, {{"name", "张妻"}, {"id_card", kIdB}});
  std::int64_t c = resident(h2, {{"name", "无证"}, {"id_card", ""}});
  // Stored without a household, so it can reach the list only through the resident or the number.
  std::int64_t own = benefit({{"resident_id", a}, {"id_card", kIdA}, {"benefit_type", "other"}, {"start_date", "2024-01-01"}});
  // Belongs to the wife but counts for the household: a dibao record shows up for the husband in
  // the same household. The veteran record after it has the same resident and household and must
  // not, because that type is personal.
  std::int64_t wife_dibao = benefit({{"resident_id", b}, {"household_id", h1}, {"benefit_type", "dibao"}, {"start_date", "2024-06-01"}});
  benefit({{"resident_id", b}, {"household_id", h1}, {"benefit_type", "veteran"}, {"start_date", "2024-06-01"}});
  // The resident id 999 matches nobody, so this record is found by the ID number alone.
  std::int64_t by_number = benefit({{"resident_id", 999}, {"id_card", kIdA}, {"benefit_type", "party"}, {"start_date", "2024-06-01"}});
  std::int64_t ended = benefit({{"resident_id", a}, {"benefit_type", "veteran"}, {"start_date", "2025-01-01"}, {"end_date", "2025-02-01"}});
  std::int64_t undated = benefit({{"resident_id", a}, {"benefit_type", "head_card"}});
  benefit({{"resident_id", 555}, {"id_card", ""}, {"benefit_type", "other"}});
  // Pairs with the row before it, which also has an empty number but another resident. If empty
  // numbers matched each other, this resident would be shown that stranger's record too.
  std::int64_t c_own = benefit({{"resident_id", c}, {"id_card", ""}, {"benefit_type", "other"}});

  Json reply = get("/api/residents/" + std::to_string(a) + "/benefits", admin_);
  // Open records come first, newest start date first, and undated ones after the dated. The two
  // from 2024-06-01 tie and the higher id leads. The ended record has the latest start,
  // 2025-01-01, yet comes last.
  EXPECT_EQ(ids_of(reply), (std::vector<std::int64_t>{by_number, wife_dibao, own, undated, ended}));
  EXPECT_EQ(reply["total"], 5);
  EXPECT_EQ(reply["person"], Json({{"id", a}, {"name", "张三"}}));
  EXPECT_EQ(reply["items"][0]["id_card"], kIdA);
  EXPECT_EQ(reply["items"][4]["status_text"], "已结束");
  EXPECT_EQ(reply["items"][4]["start_date"], "2025-01-01");
  EXPECT_EQ(ids_of(get("/api/residents/" + std::to_string(c) + "/benefits", staff_)), std::vector<std::int64_t>{c_own})
      << "a resident without ID number matches no record by ID number";

  // The first four and last four of the 18 digits stay readable, and the ten between become stars.
  const std::string masked = "4301**********1234";
  // On this route either condition is enough to mask: online=false masks even for an admin, and
  // the viewer role masks even with online=true.
  EXPECT_EQ(get("/api/residents/" + std::to_string(a) + "/benefits?online=false", admin_)["items"][0]["id_card"], masked);
  EXPECT_EQ(get("/api/residents/" + std::to_string(a) + "/benefits?online=true", viewer_)["items"][0]["id_card"], masked);
  EXPECT_EQ(get("/api/residents/999/benefits", staff_, 404)["detail"], "居民不存在");
  sql("UPDATE residents SET deleted_at = '2025-01-01 00:00:00' WHERE id = %s", {a});
  EXPECT_EQ(get("/api/residents/" + std::to_string(a) + "/benefits", staff_)["total"], 5)
      << "a resident in the recycle bin still has its history";
}

TEST_P(BenefitRoutes, ListFiltersPagesAndMasks) {
  benefit({{"name", "张三"}, {"id_card", kIdA}, {"benefit_type", "dibao"}, {"benefit_label", "低保"}, {"category", "A类"}});
  benefit({{"name", "李四"}, {"id_card", kIdB}, {"benefit_type", "tekun"}, {"benefit_label", "特困救助"},
           {"end_date", "2024-12-31"}});
  benefit({{"name", "王五"}, {"id_card", ""}, {"benefit_type", "dibao"}, {"benefit_label", "低保"}, {"category", "50%_B"}});

  // Returns the names in list order for one query string, so each filter can be checked in a line.
  // The queries are already percent-encoded.
  auto names = [&](const std::string& query, const std::string& token) {
    std::vector<std::string> out;
    const Json reply = get("/api/benefits?" + query, token);
    for (const Json& item : reply["items"]) out.push_back(as_text(item["name"]));
    return out;
  };
  using V = std::vector<std::string>;
  // Without filters the newest id comes first, the reverse of insertion. The paging and masking
  // checks below rely on this when they pick rows by index.
  EXPECT_EQ(names("", staff_), (V{"王五", "李四", "张三"}));
  EXPECT_EQ(names("q=A%E7%B1%BB", staff_), V{"张三"});
  // %25 is an encoded percent sign, so the search text is %_ and matches only the category 50%_B.
  // Taken as LIKE wildcards it would match any non-empty text and return more rows.
  EXPECT_EQ(names("q=%25_", staff_), V{"王五"}) << "LIKE characters are literal";
  // The search covers the ID number, here the last four digits of the second one. The viewer's
  // identical search finds nothing, since a hit would reveal digits the mask hides.
  EXPECT_EQ(names("q=5678", staff_), V{"李四"});
  EXPECT_TRUE(names("q=5678", viewer_).empty()) << "a viewer never searches masked numbers";
  EXPECT_EQ(names("benefit_type=dibao", staff_), (V{"王五", "张三"}));
  EXPECT_EQ(names("benefit_type=%E5%85%A8%E9%83%A8", staff_).size(), 3u);
  EXPECT_EQ(names("status=%E4%BA%AB%E5%8F%97%E4%B8%AD", staff_), (V{"王五", "张三"}));
  EXPECT_EQ(names("status=%E5%B7%B2%E7%BB%93%E6%9D%9F", staff_), V{"李四"});
  // A status that is not recognised is ignored rather than refused or matched to nothing, so all
  // three rows come back.
  EXPECT_EQ(names("status=other", staff_).size(), 3u);

  Json page = get("/api/benefits?page=2&page_size=2", staff_);
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["items"].size(), 1u);
  // Three rows at two per page leave one on page 2, and with newest first that is the earliest
  // insert. The total still counts all matches, not the page.
  EXPECT_EQ(page["items"][0]["name"], "张三");
  get("/api/benefits?page_size=201", staff_, 422);
  get("/api/benefits?page=0", staff_, 422);
  // 200 is the largest page size accepted; 201 was refused just above.
  EXPECT_EQ(get("/api/benefits?page_size=200", staff_)["total"], 3);

  EXPECT_EQ(get("/api/benefits?online=true", viewer_)["items"][2]["id_card"], "4301**********1234");
  EXPECT_EQ(get("/api/benefits?online=false", admin_)["items"][2]["id_card"], kIdA)
      << "the list masks by role alone";

  // The plain Json type sorts object keys by name, which would lose the order of the types. The
  // ordered variant keeps them as sent, so the sequence itself can be checked.
  nlohmann::ordered_json raw = get_ordered("/api/benefits", staff_);
  std::vector<std::string> order;
  for (const auto& [k, v] : raw["types"].items()) order.push_back(k);
  EXPECT_EQ(order, (V{"dibao", "tekun", "farm_subsidy", "veteran", "disabled", "disabled_nursing", "disabled_living",
                      "party", "head_card", "other"}));
  // Each type maps to a pair of label and unit; the unit is empty where no amount period applies.
  EXPECT_EQ(raw["types"]["farm_subsidy"], nlohmann::ordered_json::array({"种田补贴", "元/年"}));
  EXPECT_EQ(raw["types"]["veteran"], nlohmann::ordered_json::array({"退役军人优待", ""}));
}

TEST_P(BenefitRoutes, BackfillOpensWhatTheRostersImply) {
  std::int64_t h1 = household("一栋"), h2 = household("二栋");
  std::int64_t a = resident(h1, {{"name", "张三"}, {"id_card", kIdA}});
  // An empty life_status counts as living, so the wife gets a dibao record, while the father
  // marked 去世 in the same household gets none.
  std::int64_t b = resident(h1, {{"name", "张妻"}, {"id_card", kIdB}, {"life_status", ""}});
  resident(h1, {{"name", "张父"}, {"id_card", "D1"}, {"life_status", "去世"}});
  // The only resident of the second household, also marked 去世. He still receives that household's
  // record, as the resident whose number the roster row carries.
  std::int64_t lone = resident(h2, {{"name", "孤老"}, {"id_card", "D2"}, {"life_status", "去世"}});

  add_row("dibao_households", {{"household_id", h1}, {"head_name", "张三"}, {"id_card", kIdA}, {"category", "A类"},
                               {"monthly_amount", 300}, {"start_date", "2023-05-01"}});
  add_row("dibao_households", {{"household_id", h2}, {"head_name", "孤老"}, {"id_card", "D2"}});
  // Neither household 4040 nor number X9 belongs to a seeded resident. The record is still opened
  // with a null resident, using the roster's own name and number.
  add_row("tekun_households", {{"household_id", 4040}, {"head_name", "外来"}, {"id_card", "X9"}, {"support_type", "集中"}});
  add_row("tekun_households", {{"head_name", "无证无户"}, {"id_card", ""}});
  // With military_type empty the category falls back to rank_title, and the start date is taken
  // from the discharge, not the enlistment.
  add_row("veterans", {{"resident_id", a}, {"name", "张三"}, {"id_card", kIdA}, {"military_type", ""},
                       {"rank_title", "上士"}, {"enlist_date", "2001-12-01"}, {"discharge_date", "2006-12-01"}});
  // Grade two opens three records from one roster row: the disability itself, nursing and living.
  // Only the living amount is given, so nursing is stored as 0.
  add_row("disabled_persons", {{"resident_id", b}, {"name", "张妻"}, {"id_card", kIdB}, {"disability_type", "肢体"},
                               {"disability_level", "二级"}, {"living_amount", 80}});
  // Grade three opens only the disability record, even though a nursing amount of 100 is on the
  // row.
  add_row("disabled_persons", {{"resident_id", a}, {"name", "张三"}, {"id_card", kIdA}, {"disability_type", "视力"},
                               {"disability_level", "三级"}, {"nursing_amount", 100}});
  add_row("party_members", {{"resident_id", a}, {"name", "张三"}, {"id_card", kIdA}, {"party_status", ""},
                            {"join_date", "2010-07-01"}});
  add_row("farm_subsidies", {{"household_id", h1}, {"year", 2024}, {"household_name", "张三"}, {"id_card", kIdA},
                             {"subsidy_amount", 512.5}});
  // With card_no empty the bank account serves as the category and the label says so. The record
  // goes to the wife, whose number is on the row, and not to everyone in the household.
  add_row("head_onecards", {{"household_id", h1}, {"head_name", "张妻"}, {"id_card", kIdB}, {"card_no", ""},
                            {"bank_account", "6230001"}});
  // An open record of the same type but an earlier year. It must neither block the 2024 record nor
  // be closed by it, because the year is part of what makes a subsidy period distinct.
  std::int64_t old_farm = benefit({{"resident_id", a}, {"id_card", kIdA}, {"benefit_type", "farm_subsidy"}, {"year", 2023}});

  // The figure counts roster rows that opened something, not records: dibao 2, tekun 1, veterans
  // 1, disabled 2, party 1, farm 1 and head card 1 make 9. The records number 12, as one dibao row
  // opens two and one disabled row opens three.
  EXPECT_EQ(backfill(), Json({{"created", 9}}));

  auto dibao = open_of("dibao");
  ASSERT_EQ(dibao.size(), 3u) << "every living member of the household, then the lone resident of the empty one";
  EXPECT_EQ(as_int(dibao[0]["resident_id"]), a);
  EXPECT_EQ(as_int(dibao[1]["resident_id"]), b);
  EXPECT_EQ(dibao[1]["name"], "张妻");
  EXPECT_EQ(dibao[1]["category"], "A类");
  EXPECT_DOUBLE_EQ(as_double(dibao[1]["amount"]), 300);
  EXPECT_EQ(as_text(dibao[1]["start_date"]).substr(0, 10), "2023-05-01");
  EXPECT_EQ(as_int(dibao[1]["household_id"]), h1);
  EXPECT_EQ(dibao[1]["source"], "import");
  // source_ref starts with the roster's table name and a colon, 17 characters in this case; what
  // follows is not checked.
  EXPECT_EQ(as_text(dibao[1]["source_ref"]).substr(0, 17), "dibao_households:");
  EXPECT_EQ(as_int(dibao[2]["resident_id"]), lone);
  EXPECT_TRUE(dibao[2]["amount"].is_null()) << "no amount is no amount, not 0";
  EXPECT_EQ(as_text(dibao[2]["start_date"]).substr(0, 10), "2025-03-10");

  auto tekun = open_of("tekun");
  ASSERT_EQ(tekun.size(), 1u) << "the row without resident or ID number is skipped";
  EXPECT_TRUE(tekun[0]["resident_id"].is_null());
  EXPECT_EQ(tekun[0]["name"], "外来");
  EXPECT_EQ(tekun[0]["id_card"], "X9");
  EXPECT_EQ(tekun[0]["category"], "集中");

  auto veteran = open_of("veteran");
  ASSERT_EQ(veteran.size(), 1u);
  EXPECT_EQ(veteran[0]["category"], "上士");
  EXPECT_EQ(as_text(veteran[0]["start_date"]).substr(0, 10), "2006-12-01");

  auto disabled = open_of("disabled");
  ASSERT_EQ(disabled.size(), 2u);
  // The order follows the roster rows, so the wife's record precedes her husband's. Type and grade
  // are joined with a space.
  EXPECT_EQ(disabled[0]["category"], "肢体 二级");
  EXPECT_EQ(disabled[1]["category"], "视力 三级");
  auto nursing = open_of("disabled_nursing"), living = open_of("disabled_living");
  ASSERT_EQ(nursing.size(), 1u) << "grade 3 opens no allowance";
  ASSERT_EQ(living.size(), 1u);
  EXPECT_EQ(as_int(nursing[0]["resident_id"]), b);
  EXPECT_EQ(nursing[0]["category"], "二级");
  EXPECT_EQ(nursing[0]["benefit_label"], "护理补贴");
  EXPECT_FALSE(nursing[0]["amount"].is_null());
  EXPECT_DOUBLE_EQ(as_double(nursing[0]["amount"]), 0) << "an absent allowance amount is 0";
  EXPECT_DOUBLE_EQ(as_double(living[0]["amount"]), 80);
  EXPECT_EQ(living[0]["unit"], "元/月");

  auto party = open_of("party");
  ASSERT_EQ(party.size(), 1u);
  // An empty party_status is read as 正式党员, for the label as well as the category.
  EXPECT_EQ(party[0]["benefit_label"], "正式党员");
  EXPECT_EQ(party[0]["category"], "正式党员");
  EXPECT_EQ(as_text(party[0]["start_date"]).substr(0, 10), "2010-07-01");

  auto farm = open_of("farm_subsidy");
  ASSERT_EQ(farm.size(), 2u) << "the 2023 record stays open";
  EXPECT_EQ(farm[0]["year"], 2023);
  EXPECT_EQ(farm[1]["year"], 2024);
  EXPECT_EQ(farm[1]["category"], "2024年度种田补贴");
  EXPECT_EQ(farm[1]["unit"], "元/年");
  // The roster has only a year, so the period starts on its first of January.
  EXPECT_EQ(as_text(farm[1]["start_date"]).substr(0, 10), "2024-01-01");
  EXPECT_DOUBLE_EQ(as_double(farm[1]["amount"]), 512.5);
  EXPECT_TRUE(record(old_farm)["end_date"].is_null());

  auto card = open_of("head_card");
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0]["benefit_label"], "一卡通（银行账号）");
  EXPECT_EQ(card[0]["category"], "6230001");
  EXPECT_EQ(as_int(card[0]["resident_id"]), b);

  std::int64_t made = count();
  // A second run over unchanged rosters must find every period already open and add nothing.
  EXPECT_EQ(backfill(), Json({{"created", 0}}));
  EXPECT_EQ(count(), made);
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 2");
  // Both runs are logged, the one that created nothing included. Newest comes first, so index 1 is
  // the first run. No single record is the target, hence the null target_id.
  EXPECT_EQ(log[1]["detail"], "backfill=9");
  EXPECT_EQ(log[0], Json({{"action", "create"}, {"target_type", "resident_benefits"}, {"target_id", nullptr},
                          {"detail", "backfill=0"}}));
  post("/api/benefits/backfill", Json::object(), viewer_, 403);
}

TEST_P(BenefitRoutes, ParallelBackfillsOpenEachPeriodOnce) {
  std::int64_t hid = household("一栋");
  for (int i = 1; i <= 30; ++i) {
    // Starting from 10000 keeps the suffix at five digits for every i, so each number has 13 + 5 =
    // 18 characters and all are different.
    std::string idc = "4301001990010" + std::to_string(10000 + i);
    std::int64_t rid = resident(hid, {{"name", "村民" + std::to_string(i)}, {"id_card", idc}});
    add_row("veterans", {{"resident_id", rid}, {"name", "村民"}, {"id_card", idc}});
    // Grade one also opens all three disability records. With the veteran record that makes four
    // types for each of the 30 residents.
    add_row("disabled_persons", {{"resident_id", rid}, {"name", "村民"}, {"id_card", idc}, {"disability_level", "一级"}});
  }
  // Each thread writes its own element, and neither is read until both joins are done.
  Json replies[2];
  std::thread t1([&] { replies[0] = backfill(); });
  std::thread t2([&] { replies[1] = backfill(); });
  t1.join();
  t2.join();
  // The split between the two replies depends on timing, so only the sum is fixed: 30 veteran rows
  // plus 30 disabled rows, each counted by just one run.
  EXPECT_EQ(as_int(replies[0]["created"]) + as_int(replies[1]["created"]), 60);
  // 30 residents with four records each. A period opened by both runs would push this above 120.
  EXPECT_EQ(count(), 120);
  // Counts distinct pairs of resident and type. Equal to the row count, it shows that no pair
  // occurs twice, which the total alone could hide if one record were doubled and another lost.
  EXPECT_EQ(as_int(sql("SELECT COUNT(*) AS n FROM (SELECT resident_id, benefit_type FROM resident_benefits"
                       " GROUP BY resident_id, benefit_type) t")[0]["n"]),
            120);
}

// TEST_P cases run only once their suite is instantiated, so this line is needed for any of the
// above to execute.
HELIN_BOTH_STORES(BenefitRoutes);

}  // namespace
}  // namespace helin
