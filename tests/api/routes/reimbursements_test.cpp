// The reimbursement register over HTTP on both stores: ownership, expense
// items, the stage machine, combined invoicing and its races.
#include "api/routes/reimbursements.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "api/http/config.h"
#include "api/security/account_columns.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "common/money.h"
#include "tests/support/api_fixture.h"

namespace helin::test::reimbursement {
namespace {

// Answered alike for a missing record, another clerk's record and a record inside a bundle.
constexpr const char* kNotFound = "记录不存在";
// Refuses a whole bundle when at least one chosen record cannot be taken. kChanged is its
// counterpart for a single move that lost to another one.
constexpr const char* kStale = "部分记录不是待报账或已变更，请刷新后重试";
constexpr const char* kChanged = "状态已变更，请刷新";

// `action` brings its own slash: record_path(7, "/advance") ends in /records/7/advance.
std::string record_path(std::int64_t id, const char* action = "") {
  return "/api/portal/reimburse/records/" + std::to_string(id) + action;
}

// Compares money in whole cents instead of doubles. An amount that cannot be converted becomes -1,
// which no expected total equals.
money::Cents cents_of(const Json& v) { return money::from_double(v.get<double>()).value_or(-1); }

// Fixture with three users who all hold the clerk flag, a server clock set to a known day, and
// helpers that send requests as one of them. row() and everything() read the tables directly, so a
// test can check what a request left behind and not only what it answered.
class Reimburse : public ApiTest {
 protected:
  // The credentials for one user: the login token and the unlock token that the finance routes ask
  // for on top of it. The id is used where a test goes to the tables or calls the route functions
  // directly.
  struct Clerk {
    std::string bearer, unlock;
    std::int64_t id = 0;
  };

  void SetUp() override {
    ApiTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it uses server_.
    if (IsSkipped()) return;
    // The columns must exist before the UPDATE below names them.
    with_db(server_->services().db, [](Cursor& cur) { ensure_account_columns(cur); });
    // The viewer gets the flag as well, so a later refusal of the viewer comes from the read-only
    // role and not from a missing flag.
    sql("UPDATE users SET is_reimburse_clerk = 1, portal_pin_hash = ''");
    staff = clerk(staff_, staff_id_);
    admin = clerk(admin_, admin_id_);
    viewer = clerk(viewer_, viewer_id_);
    // Dates of the stages are the server clock's: 2024-07-01 at noon.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 6 mean July 2024. A tm_isdst of -1
    // lets mktime work out daylight saving.
    tm.tm_year = 124, tm.tm_mon = 6, tm.tm_mday = 1, tm.tm_hour = 12, tm.tm_isdst = -1;
    // Noon keeps the date clear of midnight. Advancing by 24 hours gives 2024-07-02 and by 48
    // hours 2024-07-03.
    server_->services().clock.set(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
  }

  // Makes the unlock token directly instead of going through a second login. Only the id of the
  // user is filled in.
  Clerk clerk(const std::string& bearer, std::int64_t id) {
    RequestUser u;
    u.id = id;
    return {bearer, create_portal_unlock_token(server_->services(), u), id};
  }

  httplib::Result send(const Clerk& c, const std::string& method, const std::string& path,
                       const Json& body = nullptr) {
    // Every call has its own client, so the parallel tests can use send() from several threads.
    auto client = server_->client();
    httplib::Headers h = {{"Authorization", "Bearer " + c.bearer}, {"X-Portal-Unlock", c.unlock}};
    // A null body is sent as empty text, not as the word null. GET and DELETE carry no body at
    // all.
    std::string text = body.is_null() ? std::string() : body.dump();
    if (method == "GET") return client->Get(path, h);
    if (method == "POST") return client->Post(path, h, text, "application/json");
    if (method == "PUT") return client->Put(path, h, text, "application/json");
    return client->Delete(path, h);
  }

  // The reply's JSON after checking its status (and detail when given).
  Json call_as(const Clerk& c, const std::string& method, const std::string& path, const Json& body = nullptr,
               int status = 200, const char* detail = nullptr) {
    auto r = send(c, method, path, body);
    // Without a reply there is nothing to read, so the failure is recorded and null returned
    // instead of dereferencing the result.
    if (!r) {
      ADD_FAILURE() << method << " " << path << ": no reply";
      return nullptr;
    }
    EXPECT_EQ(r->status, status) << method << " " << path << ": " << r->body;
    // Parsing without exceptions: a body that is not JSON gives a discarded value instead of
    // throwing out of the test.
    Json parsed = Json::parse(r->body, nullptr, false);
    if (detail) EXPECT_EQ(parsed.value("detail", Json()), detail) << method << " " << path << ": " << r->body;
    return parsed;
  }
  // Like call_as, but the status and detail must be spelled out. A null detail checks the status
  // alone.
  Json refused(const Clerk& c, const std::string& method, const std::string& path, const Json& body, int status,
               const char* detail) {
    return call_as(c, method, path, body, status, detail);
  }

  // Creates a pending record through the route and returns its id. The category is made as an
  // expense item when it is new, so tests that count items must allow for 办公用品.
  std::int64_t add(const Clerk& c, double amount, const char* date, const std::string& category = "办公用品",
                   const std::string& summary = "购纸") {
    Json body = {{"occur_date", date}, {"category", category}, {"amount", amount}, {"summary", summary}};
    return as_int(call_as(c, "POST", "/api/portal/reimburse/records", body)["id"]);
  }
  std::int64_t bundle(const Clerk& c, const Json& ids, const std::string& category = "汇总开票") {
    return as_int(call_as(c, "POST", "/api/portal/reimburse/bundle", {{"ids", ids}, {"bundle_category", category}})["id"]);
  }
  // Without a query this lists the pending stage.
  Json list(const Clerk& c, const std::string& query = "") {
    return call_as(c, "GET", "/api/portal/reimburse/records" + query);
  }
  std::vector<std::int64_t> listed_ids(const Clerk& c, const std::string& query = "") {
    std::vector<std::int64_t> out;
    // The reply is kept in a named variable because looping over a member of a temporary would
    // leave the loop with a dangling reference.
    const Json listed = list(c, query);
    for (const Json& it : listed["items"]) out.push_back(it["id"].get<std::int64_t>());
    return out;
  }
  // Gives null when the row is gone, which is how the tests check a deletion.
  Json row(std::int64_t id) {
    auto rows = sql("SELECT id, status, parent_id, is_bundle, amount, category, summary, note, occur_date,"
                    " registered_at, invoiced_at, counted_at, claimed_at, paid_at FROM reimburse_records WHERE id = %s",
                    {id});
    return rows.empty() ? Json() : record_text(rows[0]);
  }
  // Every reimbursement row and item, to show that a refusal changed nothing.
  std::vector<Json> everything() {
    // Ordered by id so that two snapshots compare equal when nothing changed.
    auto rows = sql("SELECT id, status, parent_id, is_bundle, amount, category, summary, note, invoiced_at"
                    " FROM reimburse_records ORDER BY id");
    for (Json& r : rows) r = record_text(r);
    for (Json& r : sql("SELECT id, name, require_project FROM reimburse_categories ORDER BY id")) rows.push_back(r);
    return rows;
  }
  // Brings rows into one form that can be compared with literals on either store.
  static Json record_text(Json r) {
    // Cuts times to their day, so "2024-07-01 12:00:00" becomes "2024-07-01". The test on "_at"
    // does not match occur_date, which is cut separately below.
    for (auto it = r.begin(); it != r.end(); ++it)
      if (it->is_string() && it->get<std::string>().size() > 10 && it.key().find("_at") != std::string::npos)
        *it = it->get<std::string>().substr(0, 10);
    // Goes through cents to text with two decimals: a stored 10 reads "10.00".
    if (r.contains("amount")) r["amount"] = money::format(money::from_stored(as_double(r["amount"])).value_or(0));
    if (r.contains("occur_date")) r["occur_date"] = as_text(r["occur_date"]).substr(0, 10);
    // Makes these plain integers so they compare with ids. A null parent_id stays null, since the
    // tests read it as "in no bundle".
    for (const char* c : {"id", "parent_id", "is_bundle"})
      if (r.contains(c) && !r[c].is_null()) r[c] = as_int(r[c]);
    return r;
  }
  std::vector<std::string> item_names(const Clerk& c) {
    std::vector<std::string> out;
    const Json items = call_as(c, "GET", "/api/portal/reimburse/categories");
    for (const Json& it : items["items"])
      out.push_back(it["name"].get<std::string>());
    return out;
  }

  // Filled in by SetUp for the test's store and server.
  Clerk staff, admin, viewer;
};

// ---- ownership, items, listing ----

TEST_P(Reimburse, ClerksSeeOnlyTheirOwnRecordsAndShareTheItems) {
  std::int64_t mine = add(staff, 10.10, "2024-05-05", "差旅费");
  add(admin, 3, "2024-05-06", "差旅费");
  // Each clerk lists only one record although the table holds two.
  EXPECT_EQ(listed_ids(staff), std::vector<std::int64_t>{mine});
  EXPECT_EQ(list(admin)["total"], 1);
  EXPECT_EQ(item_names(admin), std::vector<std::string>{"差旅费"});  // made once, by the first use

  // Every route answers another user's record like a missing one.
  const Json body = {{"summary", "改"}};
  // Answering 404 instead of 403 means the reply does not reveal that the id exists. The call with
  // 987654 below gets the same answer for an id that really is missing.
  refused(admin, "PUT", record_path(mine), body, 404, kNotFound);
  refused(admin, "DELETE", record_path(mine), nullptr, 404, kNotFound);
  refused(admin, "POST", record_path(mine, "/advance"), nullptr, 404, kNotFound);
  refused(admin, "POST", record_path(mine, "/retreat"), nullptr, 404, kNotFound);
  refused(admin, "POST", record_path(987654, "/advance"), nullptr, 404, kNotFound);
  Json summary = call_as(admin, "GET", "/api/portal/reimburse/summary");
  // The admin's summary counts the admin's own 3.00 and leaves out the 10.10 of staff.
  EXPECT_EQ(summary["summary"]["pending"], Json({{"count", 1}, {"amount", 3.0}, {"label", "待报账"}}));
  EXPECT_EQ(row(mine)["status"], "pending");
  EXPECT_EQ(row(mine)["summary"], "购纸");

  // Behind the finance gate: a user without the clerk flag reads and writes nothing.
  sql("UPDATE users SET is_reimburse_clerk = 0 WHERE id = %s", {admin.id});
  for (const char* path : {"/api/portal/reimburse/summary", "/api/portal/reimburse/records",
                           "/api/portal/reimburse/categories"})
    refused(admin, "GET", path, nullptr, 403, "无报账员权限，不能使用禾邻账本/报账");
  // The flag is tested before the body matters: the ids 1 and 2 are not even looked at for this
  // message.
  refused(admin, "POST", "/api/portal/reimburse/bundle", {{"ids", {1, 2}}}, 403, "无报账员权限，不能使用禾邻账本/报账");
  // A copy of staff whose login and flag still hold but whose unlock token is gone, so only the
  // second login can be what is missing.
  Clerk locked = staff;
  locked.unlock.clear();
  refused(locked, "GET", "/api/portal/reimburse/summary", nullptr, 403, "请先二次密码登录账本/报账");
}

TEST_P(Reimburse, AddingChecksInOrderRoundsAndLogsOnlyTheAdd) {
  // The requests here carry more than one mistake on purpose: this one has a category and an
  // amount but no date, so the message shows which check speaks.
  refused(staff, "POST", "/api/portal/reimburse/records", {{"category", "x"}, {"amount", 1}}, 400, "请填写有效发生日期");
  // A date that does not exist is refused as a malformed body with 422, before the missing
  // category is noticed.
  refused(staff, "POST", "/api/portal/reimburse/records", {{"occur_date", "2024-02-30"}, {"amount", 1}}, 422, nullptr);
  // 0.004 rounds to 0 cents and is refused as not positive. The category is missing too, so the
  // amount is checked before it.
  refused(staff, "POST", "/api/portal/reimburse/records", {{"occur_date", "2024-02-03"}, {"amount", 0.004}}, 400,
          "金额必须大于 0");
  refused(staff, "POST", "/api/portal/reimburse/records", {{"occur_date", "2024-02-03"}, {"amount", 1}}, 400,
          "请选择或填写费用项");
  refused(staff, "POST", "/api/portal/reimburse/records",
          {{"occur_date", "2024-02-03"}, {"amount", 1e13}, {"category", "x"}}, 422, nullptr);
  refused(viewer, "POST", "/api/portal/reimburse/records",
          {{"occur_date", "2024-02-03"}, {"amount", 1}, {"category", "x"}}, 403, "只读账号无写权限");
  // No refused request left a record, nor the item "x" that some of them named.
  EXPECT_TRUE(everything().empty());

  const std::string long_name(70, 'n');
  // The name is trimmed before it is cut: of the 70 letters 64 are kept, and no blank counts
  // towards them. The summary is cut from 300 to 255.
  std::int64_t id = add(staff, 12.345, "2024-02-03", "  " + long_name + "  ", std::string(300, 's'));
  Json r = row(id);
  // The amount is rounded to cents, 12.345 to 12.35.
  EXPECT_EQ(r["amount"], "12.35");
  EXPECT_EQ(r["category"], std::string(64, 'n'));
  EXPECT_EQ(r["summary"], std::string(255, 's'));
  EXPECT_EQ(r["registered_at"], "2024-07-01");
  EXPECT_EQ(item_names(staff), std::vector<std::string>{std::string(64, 'n')});

  std::int64_t other = add(staff, 1, "2024-02-04", long_name);  // the same item, cut alike
  EXPECT_EQ(item_names(staff).size(), 1u);
  // A change, a move and a bundle, made so that the count below can show that none of them writes
  // a log row.
  call_as(staff, "PUT", record_path(other), {{"summary", "改"}});
  call_as(staff, "POST", record_path(other, "/advance"));
  bundle(staff, {id, add(staff, 2, "2024-02-05", "y")});
  auto logs = sql("SELECT action, target_type, target_id, detail FROM op_logs WHERE target_type = 'reimburse_records'"
                  " ORDER BY id");
  ASSERT_EQ(logs.size(), 3u);  // the three adds, nothing else
  EXPECT_EQ(logs[0]["action"], "create");
  EXPECT_EQ(as_int(logs[0]["target_id"]), id);
  // The log detail is the category as stored, after trimming and cutting.
  EXPECT_EQ(logs[0]["detail"], std::string(64, 'n'));
}

TEST_P(Reimburse, ListingFiltersByStageMonthsAndText) {
  std::int64_t may = add(staff, 1, "2024-05-31", "交通费", "去镇上开会");
  std::int64_t june = add(staff, 2, "2024-06-01", "办公用品", "买墨盒");
  std::int64_t moved = add(staff, 3, "2024-06-02", "办公用品", "买纸");
  // Moves this record to invoiced, so it leaves the pending list and becomes the one hit for the
  // op_month query.
  call_as(staff, "POST", record_path(moved, "/advance"));

  EXPECT_EQ(listed_ids(staff), (std::vector<std::int64_t>{june, may}));  // highest id first
  // An unknown stage falls back to pending, and the reply names the stage that was really listed.
  Json unknown = list(staff, "?status=closed");
  EXPECT_EQ(unknown["status"], "pending");
  EXPECT_EQ(unknown["total"], 2);
  EXPECT_EQ(listed_ids(staff, "?occur_month=2024-05"), std::vector<std::int64_t>{may});
  EXPECT_EQ(listed_ids(staff, "?occur_month=2024-5"), (std::vector<std::int64_t>{june, may}));  // no month: no filter
  EXPECT_EQ(listed_ids(staff, "?q=%E5%A2%A8"), std::vector<std::int64_t>{june});               // "墨"
  EXPECT_EQ(listed_ids(staff, "?q=%E4%BA%A4%E9%80%9A"), std::vector<std::int64_t>{may});      // "交通" in the item
  EXPECT_EQ(listed_ids(staff, "?q=%25"), std::vector<std::int64_t>{});                         // "%" is no wildcard

  // op_month tests the listed stage's own date: invoiced today, 2024-07-01.
  Json invoiced = list(staff, "?status=invoiced&op_month=2024-07");
  ASSERT_EQ(invoiced["total"], 1);
  EXPECT_EQ(invoiced["items"][0]["op_date"], "2024-07-01");
  EXPECT_EQ(invoiced["items"][0]["invoiced_at"], "2024-07-01");
  EXPECT_EQ(invoiced["items"][0]["amount"], 3.0);
  // Only a bundle lists details; a single invoiced record does not have the key.
  EXPECT_FALSE(invoiced["items"][0].contains("details"));
  // The record occurred in June but was invoiced in July. June finds nothing, so op_month does not
  // look at occur_date.
  EXPECT_EQ(list(staff, "?status=invoiced&op_month=2024-06")["total"], 0);
  // An empty stage is an empty array, not null.
  EXPECT_EQ(list(staff, "?status=paid")["items"], Json::array());
}

// ---- changing and deleting ----

TEST_P(Reimburse, ChangesFollowTheStage) {
  std::int64_t id = add(staff, 10, "2024-05-05", "办公用品", "购纸");
  // Zero and empty text mean "leave as it is" in a change, while the note and category given here
  // are taken over.
  call_as(staff, "PUT", record_path(id), {{"amount", 0}, {"summary", ""}, {"note", "发票已收"}, {"category", "印刷费"}});
  Json r = row(id);
  EXPECT_EQ(r["amount"], "10.00");     // 0 keeps the stored amount
  EXPECT_EQ(r["summary"], "购纸");       // an empty summary keeps the stored one
  EXPECT_EQ(r["note"], "发票已收");
  EXPECT_EQ(r["category"], "印刷费");    // made on first use
  call_as(staff, "PUT", record_path(id), {{"amount", 8.5}, {"occur_date", "2024-05-06"}});
  EXPECT_EQ(row(id)["amount"], "8.50");
  EXPECT_EQ(row(id)["occur_date"], "2024-05-06");
  // Only 0 means "keep"; a negative amount is refused.
  refused(staff, "PUT", record_path(id), {{"amount", -1}}, 400, "金额必须大于 0");

  // Three steps from pending: invoiced, counted, claimed.
  for (int i = 0; i < 3; ++i) call_as(staff, "POST", record_path(id, "/advance"));
  ASSERT_EQ(row(id)["status"], "claimed");
  // At this stage the summary may still change. Amount, date and category are dropped without an
  // error, so the request succeeds while those fields stay.
  call_as(staff, "PUT", record_path(id),
          {{"amount", 99}, {"occur_date", "2024-01-01"}, {"category", "新项"}, {"summary", "新事由"}});
  r = row(id);
  EXPECT_EQ(r["amount"], "8.50");
  EXPECT_EQ(r["occur_date"], "2024-05-06");
  EXPECT_EQ(r["category"], "印刷费");
  EXPECT_EQ(r["summary"], "新事由");
  EXPECT_EQ(r["note"], "发票已收");
  auto names = item_names(staff);
  // Compared as a set because the order of the items is not the point here.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"办公用品", "印刷费"}));
  // The ignored category must not leave a new expense item behind.
  EXPECT_EQ(sql("SELECT id FROM reimburse_categories WHERE name = '新项'").size(), 0u);

  refused(staff, "DELETE", record_path(id), nullptr, 400, "仅待报账可删除");
  std::int64_t waiting = add(staff, 1, "2024-05-05");
  call_as(staff, "DELETE", record_path(waiting));
  // Deleting a pending record removes its row; there is no bin for it.
  EXPECT_TRUE(row(waiting).is_null());
}

// ---- the stage machine ----

TEST_P(Reimburse, StagesRunForwardAndBackWithTheirDates) {
  std::int64_t id = add(staff, 5, "2024-05-05");
  // Pending is the first stage, so there is nothing to go back to.
  refused(staff, "POST", record_path(id, "/retreat"), nullptr, 400, "已在待报账，不能再退");
  // Each pair is the code a step must return and the label that goes with it, in the order of the
  // stages.
  const std::pair<const char*, const char*> forward[] = {
      {"invoiced", "已开票"}, {"counted", "已统计"}, {"claimed", "已报账"}, {"paid", "已支付"}};
  for (auto [code, label] : forward)
    EXPECT_EQ(call_as(staff, "POST", record_path(id, "/advance")), Json({{"ok", true}, {"status", code}, {"label", label}}));
  Json r = row(id);
  for (const char* c : {"registered_at", "invoiced_at", "counted_at", "claimed_at", "paid_at"}) EXPECT_EQ(r[c], "2024-07-01");
  refused(staff, "POST", record_path(id, "/advance"), nullptr, 400, "已是最后一步");

  // Moves to 2024-07-02 so that a date written from now on can be told from the earlier ones.
  server_->services().clock.advance(std::chrono::hours(24));
  EXPECT_EQ(call_as(staff, "POST", record_path(id, "/retreat"))["status"], "claimed");
  EXPECT_TRUE(row(id)["paid_at"].is_null());  // the stage left is cleared, earlier dates stay
  EXPECT_EQ(row(id)["claimed_at"], "2024-07-01");
  // Entering a stage again stamps the new day instead of bringing back the date that was cleared.
  call_as(staff, "POST", record_path(id, "/advance"));
  EXPECT_EQ(row(id)["paid_at"], "2024-07-02");

  // A status no stage names: neither move takes it anywhere.
  sql("UPDATE reimburse_records SET status = 'archived' WHERE id = %s", {id});
  // An unknown status gets the message of the last stage when advancing and that of the first when
  // retreating.
  refused(staff, "POST", record_path(id, "/advance"), nullptr, 400, "已是最后一步");
  refused(staff, "POST", record_path(id, "/retreat"), nullptr, 400, "已在待报账，不能再退");
  Json summary = call_as(staff, "GET", "/api/portal/reimburse/summary");
  // The record counts in none of the stages, so an unknown status adds to no total.
  for (const char* code : {"pending", "invoiced", "counted", "claimed", "paid"})
    EXPECT_EQ(summary["summary"][code]["count"], 0) << code;
  // The codes are listed in the order the records pass through them.
  EXPECT_EQ(summary["statuses"], Json({"pending", "invoiced", "counted", "claimed", "paid"}));
}

// The move reads the status, then changes the record only while it still
// has that status: a move made in between wins, and this one is refused.
TEST_P(Reimburse, AMoveFromAStaleReadIsRefused) {
  std::int64_t id = add(staff, 5, "2024-05-05");
  const auto& db = server_->services().db;
  call_as(staff, "POST", record_path(id, "/advance"));
  // Read while the record is invoiced. The next call moves it to counted, which makes this copy
  // stale.
  Json seen = with_db(db, [&](Cursor& cur) { return reimburse::own_record(cur, staff.id, id); });
  call_as(staff, "POST", record_path(id, "/advance"));
  // Both directions are tried with the same stale copy, since each depends on the status it was
  // read with.
  for (auto move : {reimburse::Move::advance, reimburse::Move::retreat}) {
    try {
      // Called without the route, because a request would read the record afresh. The date
      // 2024-07-09 appears nowhere else, so a write that slipped through would show.
      with_db(db, [&](Cursor& cur) { return reimburse::move_record(cur, staff.id, seen, move, "2024-07-09"); });
      ADD_FAILURE() << "a stale move went through";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_EQ(e.detail, kChanged);
    }
  }
  EXPECT_EQ(row(id)["status"], "counted");
  EXPECT_EQ(row(id)["counted_at"], "2024-07-01");
}

TEST_P(Reimburse, ParallelAdvancesOfOneRecordEachTakeOneStep) {
  std::int64_t id = add(staff, 5, "2024-05-05");
  constexpr int kCallers = 6;
  // Each caller ends in exactly one of these: moved a step, lost to another move, found the last
  // stage reached, or something unexpected.
  std::atomic<int> moved{0}, changed{0}, last{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&] {
      auto r = send(staff, "POST", record_path(id, "/advance"));
      // No reply gives an empty detail, which falls through to `other` and fails the test.
      std::string detail = r ? Json::parse(r->body, nullptr, false).value("detail", "") : "";
      if (r && r->status == 200) ++moved;
      else if (detail == kChanged) ++changed;
      else if (detail == "已是最后一步") ++last;
      else ++other;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(other.load(), 0);
  // Only four steps exist for six callers, so at least two of them must be refused.
  EXPECT_EQ(moved.load() + changed.load() + last.load(), kCallers);
  // Every answered step is a step of the record, none lost or doubled.
  const char* codes[] = {"pending", "invoiced", "counted", "claimed", "paid"};
  // Keeps the index below within the five codes.
  ASSERT_LE(moved.load(), 4);
  // The count of 200 replies is the index of the final stage: with 3 successful moves the record
  // must be claimed.
  EXPECT_EQ(row(id)["status"], codes[moved.load()]);
}

// ---- combined invoicing ----

TEST_P(Reimburse, BundlingSumsDatesAndNamesItsRecords) {
  std::int64_t a = add(staff, 10.10, "2024-05-05");
  std::int64_t b = add(staff, 20.20, "2024-06-20");
  std::int64_t c = add(staff, 7, "2024-06-21");
  // The "0" is text and is still read as a number, then dropped like -3. What remains is b and a,
  // enough for a bundle.
  std::int64_t id = bundle(staff, {b, a, a, "0", -3});  // duplicates once, ids of 0 and below dropped
  Json top = row(id);
  // 10.10 and 20.20 add up to exactly 30.30 because the sum is made in cents.
  EXPECT_EQ(top["amount"], "30.30");
  // The bundle takes the latest date among its records. Its summary gives the count and the range
  // from earliest to latest.
  EXPECT_EQ(top["occur_date"], "2024-06-20");
  EXPECT_EQ(top["summary"], "组合开票 2 笔（2024-05-05～2024-06-20）");
  EXPECT_EQ(top["status"], "invoiced");
  EXPECT_EQ(top["is_bundle"], 1);
  EXPECT_EQ(top["category"], "汇总开票");
  EXPECT_EQ(top["registered_at"], "2024-07-01");
  EXPECT_EQ(top["invoiced_at"], "2024-07-01");
  // The children follow the bundle into its stage and point to it through parent_id.
  for (std::int64_t child : {a, b}) {
    EXPECT_EQ(row(child)["parent_id"], id);
    EXPECT_EQ(row(child)["status"], "invoiced");
    EXPECT_EQ(row(child)["registered_at"], "2024-07-01");
  }

  Json listed = list(staff, "?status=invoiced");
  ASSERT_EQ(listed["total"], 1);  // the children are not top-level
  const Json& details = listed["items"][0]["details"];
  ASSERT_EQ(details.size(), 2u);
  // The bundle was requested with b first, so this order comes from the dates and not from the
  // request.
  EXPECT_EQ(details[0]["id"], a);  // earliest occurrence first
  EXPECT_EQ(details[1]["amount"], 20.2);
  // Only c is left in pending, as a and b have moved on with their bundle.
  EXPECT_EQ(listed_ids(staff), std::vector<std::int64_t>{c});
  Json summary = call_as(staff, "GET", "/api/portal/reimburse/summary")["summary"];
  EXPECT_EQ(summary["invoiced"]["count"], 1);  // the bundle once, its children never
  EXPECT_EQ(cents_of(summary["invoiced"]["amount"]), 3030);
  EXPECT_EQ(summary["pending"]["count"], 1);

  // One day: the date once.
  std::int64_t d = add(staff, 1, "2024-06-21");
  EXPECT_EQ(row(bundle(staff, {c, d}))["summary"], "组合开票 2 笔（2024-06-21）");
}

TEST_P(Reimburse, BundleRefusalsLeaveNothingBehind) {
  // Four kinds of unusable record are set up here: the bundle itself, its child, one already
  // invoiced and one of another clerk.
  std::int64_t a = add(staff, 1, "2024-05-01"), b = add(staff, 2, "2024-05-02");
  std::int64_t top = bundle(staff, {a, b});
  std::int64_t p = add(staff, 3, "2024-05-03"), invoiced = add(staff, 4, "2024-05-04");
  call_as(staff, "POST", record_path(invoiced, "/advance"));
  std::int64_t foreign = add(admin, 5, "2024-05-05");
  // Taken once and compared after each refusal, so that a leftover from any case is noticed.
  const std::vector<Json> before = everything();

  // Each case pairs the usable record p with one that is not, so taking p alone would count as a
  // failure.
  const struct {
    const char* what;
    Json ids;
  } cases[] = {{"a bundle", {p, top}},
               {"a child", {p, a}},
               {"another user's", {p, foreign}},
               {"an invoiced record", {p, invoiced}},
               {"a missing id", {p, 987654}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The new item made on first use goes with the refusal.
    refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", c.ids}, {"bundle_category", "新汇总项"}}, 400, kStale);
    // The snapshot holds the expense items as well, so it also shows that 新汇总项 is gone again.
    EXPECT_EQ(everything(), before);
  }
  // The two ids are the same record, which counts once and is too few for a bundle.
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", {p, p}}, {"bundle_category", "x"}}, 400,
          "请至少勾选两条待报账再组合");
  // No category is given here either, so the number of ids is checked before it.
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", Json::array()}}, 400, "请至少勾选两条待报账再组合");
  // One of these records is already invoiced, yet the blank category is what gets reported: it is
  // checked before the records are.
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", {p, invoiced}}, {"bundle_category", "  "}}, 400,
          "请选择或填写费用项");
  // Text that is no number and a fraction are malformed bodies, unlike the text "0" that was
  // accepted earlier.
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", {p, "x"}}, {"bundle_category", "x"}}, 422, nullptr);
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", {p, 1.5}}, {"bundle_category", "x"}}, 422, nullptr);
  Json many = Json::array();
  // A list of 1001 ids is refused by its length, before any of them is looked up.
  for (int i = 1; i <= 1001; ++i) many.push_back(i);
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", many}, {"bundle_category", "x"}}, 422, nullptr);
  EXPECT_EQ(everything(), before);
}

TEST_P(Reimburse, ABundleMovesWithItsChildrenAndDissolvesOnTheSecondRetreat) {
  std::int64_t a = add(staff, 1.5, "2024-05-01"), b = add(staff, 2.5, "2024-05-02");
  std::int64_t top = bundle(staff, {a, b});
  // Moves the clock to 2024-07-03, so the date of the next stage differs from that of the
  // bundling.
  server_->services().clock.advance(std::chrono::hours(48));
  EXPECT_EQ(call_as(staff, "POST", record_path(top, "/advance"))["status"], "counted");
  // Bundle and children must carry the same stage and the same date after every move.
  for (std::int64_t id : {top, a, b}) {
    EXPECT_EQ(row(id)["status"], "counted");
    EXPECT_EQ(row(id)["counted_at"], "2024-07-03");
  }
  // The children never move alone: each answers like a missing record.
  refused(staff, "POST", record_path(a, "/advance"), nullptr, 404, kNotFound);
  // The children are held back from changes and deletion too, not only from moves.
  refused(staff, "PUT", record_path(a), {{"summary", "x"}}, 404, kNotFound);
  refused(staff, "DELETE", record_path(a), nullptr, 404, kNotFound);
  refused(staff, "DELETE", record_path(top), nullptr, 400, "仅待报账可删除");

  // Back from counted to invoiced: an ordinary retreat that clears the date of the stage left on
  // all three rows.
  EXPECT_EQ(call_as(staff, "POST", record_path(top, "/retreat"))["status"], "invoiced");
  for (std::int64_t id : {top, a, b}) EXPECT_TRUE(row(id)["counted_at"].is_null());
  // Retreating from invoiced dissolves the bundle. The reply says pending, which is true of the
  // children, while the row of the bundle itself is deleted.
  EXPECT_EQ(call_as(staff, "POST", record_path(top, "/retreat")),
            Json({{"ok", true}, {"status", "pending"}, {"label", "待报账"}}));
  EXPECT_TRUE(row(top).is_null());
  // The children are single records again, without a parent or an invoicing date, and can be
  // bundled anew.
  for (std::int64_t id : {a, b}) {
    EXPECT_EQ(row(id)["status"], "pending");
    EXPECT_TRUE(row(id)["parent_id"].is_null());
    EXPECT_TRUE(row(id)["invoiced_at"].is_null());
  }
  EXPECT_EQ(listed_ids(staff), (std::vector<std::int64_t>{b, a}));
}

TEST_P(Reimburse, ProjectItemsAreRefused) {
  // An item flagged this way cannot be used until projects can be linked, so all three ways of
  // naming it must be refused.
  call_as(staff, "POST", "/api/portal/reimburse/categories", {{"name", "工程款"}, {"require_project", true}});
  std::int64_t a = add(staff, 1, "2024-05-01"), b = add(staff, 2, "2024-05-02");
  const std::vector<Json> before = everything();
  refused(staff, "POST", "/api/portal/reimburse/records",
          {{"occur_date", "2024-05-01"}, {"amount", 1}, {"category", "工程款"}}, 400,
          "该费用项需关联项目。项目资料库尚未完善，暂不能报账。");
  refused(staff, "PUT", record_path(a), {{"category", "工程款"}}, 400,
          "该费用项需关联项目。项目资料库尚未完善，暂不能报账。");
  // The same rule has its own message here, because the flagged item is the one of the bundle and
  // not of a record.
  refused(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", {a, b}}, {"bundle_category", "工程款"}}, 400,
          "汇总费用项需关联项目。项目资料库尚未完善，暂不能组合开票。");
  EXPECT_EQ(everything(), before);
}

// ---- expense items ----

TEST_P(Reimburse, ItemsAreNamedOnceRenamedThroughTopLevelRecordsAndKeptWhileNamed) {
  const std::string path = "/api/portal/reimburse/categories";
  // Only blanks count as no name, since the name is trimmed first, as the next line shows with
  // 会议费.
  refused(staff, "POST", path, {{"name", "   "}}, 400, "请填写费用项名称");
  std::int64_t fee = as_int(call_as(staff, "POST", path, {{"name", " 会议费 "}})["id"]);
  // The items are shared, so a name made by staff is taken for admin as well.
  refused(admin, "POST", path, {{"name", "会议费"}}, 400, "该费用项已存在");
  std::int64_t other = as_int(call_as(staff, "POST", path, {{"name", "餐费"}})["id"]);
  refused(staff, "PUT", path + "/" + std::to_string(fee), {{"name", "餐费"}}, 400, "该费用项名称已存在");
  refused(staff, "PUT", path + "/987654", {{"name", "x"}}, 404, "费用项不存在");
  refused(staff, "DELETE", path + "/987654", nullptr, 404, "费用项不存在");

  // Two top-level records of different clerks name the item, and the two children below name it
  // from inside a bundle.
  std::int64_t mine = add(staff, 1, "2024-05-01", "会议费"), theirs = add(admin, 2, "2024-05-02", "会议费");
  std::int64_t child_a = add(staff, 3, "2024-05-03", "会议费"), child_b = add(staff, 4, "2024-05-04", "会议费");
  // The bundle itself names 餐费, which is what later keeps that item from being deleted.
  bundle(staff, {child_a, child_b}, "餐费");
  // The rename comes from admin but reaches the top-level records of both clerks.
  call_as(admin, "PUT", path + "/" + std::to_string(fee), {{"name", "会务费"}, {"require_project", 1}});
  EXPECT_EQ(row(mine)["category"], "会务费");
  EXPECT_EQ(row(theirs)["category"], "会务费");
  EXPECT_EQ(row(child_a)["category"], "会议费");  // children keep theirs
  Json items = call_as(staff, "GET", path)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "会务费");
  EXPECT_EQ(items[0]["require_project"], 1);
  // Renaming does not change who made the item.
  EXPECT_EQ(items[0]["created_by"], staff.id);

  // The bundle is a top-level record that names this item, so it must stay.
  refused(staff, "DELETE", path + "/" + std::to_string(other), nullptr, 400, "该费用项已有报账记录，不能删除");
  // An item only children name may go.
  call_as(staff, "PUT", path + "/" + std::to_string(fee), {{"name", "会议费"}});
  call_as(staff, "DELETE", record_path(mine));
  // Removed by SQL because staff cannot delete a record of admin through the route.
  sql("DELETE FROM reimburse_records WHERE id = %s", {theirs});
  // Only child_a and child_b still name 会议费 now, and they do not hold the item.
  call_as(staff, "DELETE", path + "/" + std::to_string(fee));
  EXPECT_EQ(item_names(staff), std::vector<std::string>{"餐费"});
}

// Six requests by two users each find the item missing and may try to make it at the same moment.
TEST_P(Reimburse, ParallelFirstUsesOfOneNewItemShareItsRow) {
  constexpr int kCallers = 6;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      const Clerk& who = i % 2 ? staff : admin;
      auto r = send(who, "POST", "/api/portal/reimburse/records",
                    {{"occur_date", "2024-05-01"}, {"amount", 1}, {"category", "新的费用项"}});
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  // The callers that lose the race must use the winner's row rather than fail.
  EXPECT_EQ(ok.load(), kCallers);
  EXPECT_EQ(sql("SELECT id FROM reimburse_categories WHERE name = '新的费用项'").size(), 1u);
  EXPECT_EQ(sql("SELECT id FROM reimburse_records WHERE category = '新的费用项'").size(), static_cast<size_t>(kCallers));
}

// A bundle and an advance of one of its records, sent together again and
// again: the bundle holds every chosen record or nothing changed.
TEST_P(Reimburse, ABundleRacingAnAdvanceStandsOrFallsWhole) {
  // One round may happen to run the two requests one after the other, so the race is given eight
  // chances.
  for (int round = 0; round < 8; ++round) {
    std::int64_t a = add(staff, 1.1, "2024-05-01"), b = add(staff, 2.2, "2024-05-02");
    // A status of 0 stands for no reply, which neither branch below accepts.
    struct Answer {
      int status = 0;
      Json body;
    } bundled, advanced;
    auto answer = [](const httplib::Result& r) {
      return r ? Answer{r->status, Json::parse(r->body, nullptr, false)} : Answer{};
    };
    // Each thread writes only its own answer, and both are read after the joins.
    std::thread t1([&] {
      bundled = answer(send(staff, "POST", "/api/portal/reimburse/bundle", {{"ids", {a, b}}, {"bundle_category", "汇总"}}));
    });
    std::thread t2([&] { advanced = answer(send(staff, "POST", record_path(b, "/advance"))); });
    t1.join();
    t2.join();
    // If the bundle won, the advance must have been refused and both records belong to it, with
    // 1.10 + 2.20 = 3.30.
    if (bundled.status == 200) {
      std::int64_t top = as_int(bundled.body["id"]);
      EXPECT_NE(advanced.status, 200) << advanced.body;
      EXPECT_EQ(row(a)["parent_id"], top);
      EXPECT_EQ(row(b)["parent_id"], top);
      EXPECT_EQ(row(b)["status"], "invoiced");
      EXPECT_EQ(row(top)["amount"], "3.30");
    } else {
      // If the advance came first, b was no longer pending. The bundle must fail whole and leave a
      // without a parent.
      EXPECT_EQ(bundled.body["detail"], kStale) << bundled.status;
      EXPECT_EQ(advanced.status, 200) << advanced.body;
      EXPECT_EQ(row(a)["status"], "pending");
      EXPECT_TRUE(row(a)["parent_id"].is_null());
      EXPECT_TRUE(row(b)["parent_id"].is_null());
      EXPECT_EQ(sql("SELECT id FROM reimburse_records WHERE is_bundle = 1").size(), 0u);
    }
    // Clears the table because the count of bundles above looks at all rows, not just those of
    // this round.
    sql("DELETE FROM reimburse_records");
  }
}

// ---- a server killed while it bundles and moves ----

// Every bundle's amount is the sum of its children, it has at least two,
// and no child names a missing bundle.
void expect_bundles_whole(const std::function<std::vector<Json>(const std::string&)>& sql) {
  // The query function is passed in because this helper stands outside the fixture and cannot call
  // its sql().
  for (const Json& b : sql("SELECT id, amount FROM reimburse_records WHERE is_bundle = 1")) {
    std::int64_t id = as_int(b["id"]);
    money::Cents sum = 0;
    auto children = sql("SELECT amount FROM reimburse_records WHERE parent_id = " + std::to_string(id));
    // Summed in cents, the same unit as the bundle's amount below, so no rounding error can hide
    // or fake a difference.
    for (const Json& c : children) sum += money::from_stored(as_double(c["amount"])).value_or(0);
    EXPECT_GE(children.size(), 2u) << "bundle " << id;
    // An unreadable amount becomes -1 here, which cannot match a sum of children.
    EXPECT_EQ(money::from_stored(as_double(b["amount"])).value_or(-1), sum) << "bundle " << id;
  }
  // The left join yields a null p.id for a child whose bundle does not exist, so any row returned
  // is an orphan.
  EXPECT_EQ(sql("SELECT c.id FROM reimburse_records c LEFT JOIN reimburse_records p ON p.id = c.parent_id"
                " WHERE c.parent_id IS NOT NULL AND p.id IS NULL")
                .size(),
            0u);
}

// A forked child runs a second server on the same configuration and keeps bundling and moving. It
// reports every finished round through a pipe. After 40 reports the parent kills it at whatever
// point it has reached, then checks the tables through a fresh server.
TEST_P(Reimburse, KilledWhileBundlingAndMovingLeavesEveryBundleWhole) {
  // Tables first, so the child makes none.
  call_as(staff, "GET", "/api/portal/reimburse/summary");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // An exception must not leave this block, or the child would carry on running the parent's
    // tests. It ends in _exit for the same reason.
    try {
      TestServer server(config_);
      auto client = server.client();
      httplib::Headers h = {{"Authorization", "Bearer " + staff.bearer}, {"X-Portal-Unlock", staff.unlock}};
      auto post = [&](const std::string& path, const Json& body) {
        auto r = client->Post(path, h, body.is_null() ? std::string() : body.dump(), "application/json");
        // Any failure stops the child. Its end of the pipe then closes and the parent sees fewer
        // than 40 rounds.
        if (!r || r->status != 200) throw std::runtime_error(path + " failed");
        return Json::parse(r->body);
      };
      for (long i = 0;; ++i) {
        Json rec = {{"occur_date", "2024-05-01"}, {"category", "k"}};
        // The amounts vary from 1 to 7 and from 0.01 to 0.05, so a bundle with the wrong children
        // is likely to show a wrong sum.
        rec["amount"] = 1 + i % 7;
        std::int64_t a = post("/api/portal/reimburse/records", rec)["id"].get<std::int64_t>();
        rec["amount"] = 0.01 * (1 + i % 5);
        std::int64_t b = post("/api/portal/reimburse/records", rec)["id"].get<std::int64_t>();
        std::int64_t top = post("/api/portal/reimburse/bundle", {{"ids", {a, b}}, {"bundle_category", "k"}})["id"].get<std::int64_t>();
        // The step forward and back returns the bundle to invoiced, with its children moving each
        // time.
        post(record_path(top, "/advance"), nullptr);
        post(record_path(top, "/retreat"), nullptr);
        // Odd rounds go back once more and dissolve the bundle, while even rounds keep it. The
        // kill can therefore also land in the middle of a dissolution.
        if (i % 2) post(record_path(top, "/retreat"), nullptr);
        // Written only after the whole round, so the parent counts finished rounds and not started
        // ones.
        if (::write(fds[1], &i, sizeof i) != sizeof i) break;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so read returns 0 if the child dies early instead of
  // waiting forever.
  long done = 0, rounds = 0;
  while (rounds < 40 && ::read(fds[0], &done, sizeof done) == sizeof done) ++rounds;
  ASSERT_EQ(rounds, 40);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  // Confirms that the child was still working when it was killed. Had it stopped by itself, it
  // would have exited with status 3.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // A fresh server on the same register, as after a restart.
  server_ = std::make_unique<TestServer>(config_);
  // Of rounds 0 to 39 the 20 even ones kept their bundle. The child may have begun further rounds
  // before the kill, so this is a lower bound.
  EXPECT_GE(sql("SELECT id FROM reimburse_records WHERE is_bundle = 1").size(), 20u);
  expect_bundles_whole([this](const std::string& q) { return sql(q); });
  Json summary = call_as(staff, "GET", "/api/portal/reimburse/summary")["summary"];
  // The kept bundles rest in the invoiced stage, and the new server must count them there.
  EXPECT_GE(summary["invoiced"]["count"].get<int>(), 20);
}

// Runs every test above on both stores, which matters most for the races and the kill, where
// locking and recovery depend on the store.
HELIN_BOTH_STORES(Reimburse);

}  // namespace
}  // namespace helin::test::reimbursement
