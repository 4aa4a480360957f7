// The finance gate, the second-PIN routes and the village ledger, over HTTP
// on both stores.
#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "api/http/validate.h"
#include "api/security/account_columns.h"
#include "api/security/passwords.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "common/money.h"
#include "tests/support/api_fixture.h"
#include "tests/support/forged_token.h"

namespace helin::test {
namespace {

using money::Cents;

// These texts are compared word for word with the reply's "detail", so a change of wording in the
// server must be made here too. The unlock route answers a missing clerk flag with a shorter text
// of its own, which its test spells out.
constexpr const char* kNoClerk = "无报账员权限，不能使用禾邻账本/报账";
constexpr const char* kLocked = "请先二次密码登录账本/报账";
constexpr const char* kReadOnly = "只读账号无写权限";
constexpr const char* kTooMany = "二次密码错误次数过多，请15分钟后再试";

// A bcrypt hash of `pin` at the lowest cost: the server checks it like any
// other, in a millisecond.
std::string cheap_hash(const std::string& pin) {
  // With a null pointer for the random bytes, libxcrypt draws the salt from the system itself, so
  // two hashes of one PIN differ. Tests must therefore compare by verifying, not by text.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_TRUE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting));
  crypt_data data{};
  // crypt_rn answers a pointer into data, which ends with this function; building the returned
  // string copies the hash out in time.
  return crypt_rn(pin.c_str(), setting, &data, sizeof data);
}

// A hash at the server's own cost, made once: checks against it take long
// enough for parallel requests to overlap.
const std::string& full_cost_hash() {
  // The function-local static is computed on the first call, and C++ makes that first call safe
  // between threads.
  static const std::string hash = hash_password("2468");
  return hash;
}

// Turns a JSON amount into whole cents so that comparisons are exact. A value that
// money::from_double refuses marks the test as failed and counts as 0, and the test carries on.
Cents cents(const Json& v) {
  auto c = money::from_double(v.get<double>());
  EXPECT_TRUE(c.has_value()) << v;
  return c.value_or(0);
}

// Base of the three suites below. It starts a test with no clerk and no PIN in the users table and
// gives helpers to seed clerks, make unlock tokens, send requests and read the log.
class FinanceTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A skip inside ApiTest::SetUp returns from that function alone, so this one has to ask before
    // it touches server_ or the database.
    if (IsSkipped()) return;
    // The upkeep flags administrators as clerks once per register: done
    // here, so the flags each test seeds stay as seeded.
    with_db(server_->services().db, [](Cursor& cur) { ensure_account_columns(cur); });
    // There is no WHERE on purpose: the administrator loses the flag that the upkeep has just set.
    // A test names its clerks itself with make_clerk.
    sql("UPDATE users SET is_reimburse_clerk = 0, portal_pin_hash = ''");
  }

  // Both columns are written on every call, so calling it without a hash also removes a PIN the
  // user had. The unlock test uses this for a clerk who has not set one yet.
  void make_clerk(std::int64_t id, const std::string& pin_hash = "") {
    sql("UPDATE users SET is_reimburse_clerk = 1, portal_pin_hash = %s WHERE id = %s", {pin_hash, id});
  }
  // Makes the token directly, without the unlock route: no PIN is checked, and only the id of the
  // user is filled in. It also works for a clerk without a PIN, which is how most ledger tests get
  // in.
  std::string unlock_token(std::int64_t id) {
    RequestUser u;
    u.id = id;
    return create_portal_unlock_token(server_->services(), u);
  }

  // Sends one request with the access token and the unlock token set separately. An empty string
  // leaves its header out altogether, which is how the tests show a caller without one. The body
  // is used for POST and PUT only, where null becomes an empty text; any method other than GET,
  // POST and PUT is sent as DELETE.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& bearer,
                       const std::string& unlock, const Json& body = nullptr) {
    auto client = server_->client();
    httplib::Headers h;
    if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
    if (!unlock.empty()) h.emplace("X-Portal-Unlock", unlock);
    std::string text = body.is_null() ? std::string() : body.dump();
    if (method == "GET") return client->Get(path, h);
    if (method == "POST") return client->Post(path, h, text, "application/json");
    if (method == "PUT") return client->Put(path, h, text, "application/json");
    return client->Delete(path, h);
  }

  // The reply's JSON after checking its status (and detail when given).
  Json expect(const httplib::Result& r, int status, const char* detail = nullptr) {
    // No reply means the connection failed, not that the server refused. It is recorded as a
    // failure of its own, because reading r->status would dereference nothing.
    if (!r) {
      ADD_FAILURE() << "no reply";
      return nullptr;
    }
    // The checks here are EXPECT and not ASSERT, since ASSERT needs a function returning void.
    EXPECT_EQ(r->status, status) << r->body;
    // Parsing with exceptions off turns a body that is not JSON, such as the CSV export, into a
    // discarded value instead of a throw.
    Json body = Json::parse(r->body, nullptr, false);
    if (detail) EXPECT_EQ(body.value("detail", Json()), detail) << r->body;
    return body;
  }

  // Rows come oldest first, so the last element belongs to the latest action. The filter is the
  // action alone: rows of every user count towards the size a test checks.
  std::vector<Json> logs(const std::string& action) {
    return sql("SELECT user_id, action, target_type, target_id, detail FROM op_logs WHERE action = %s ORDER BY id",
               {action});
  }
};

// ---- the gate ----

class FinanceGate : public FinanceTest {};

// Proves the order of the gate's answers: not signed in (401), no clerk flag, no valid unlock
// token, a viewer who tries to write (all 403), and after these the body and the entry (422, 404).
// Each caller is sent to each route, with bodies that would fail if they were read first.
TEST_P(FinanceGate, RefusesInOrderBeforeTheBody) {
  make_clerk(staff_id_);
  make_clerk(viewer_id_);  // the administrator is no clerk
  const std::string staff_unlock = unlock_token(staff_id_), viewer_unlock = unlock_token(viewer_id_);
  const std::string secret = server_->services().secret->get();
  // Builds the same claims with a chosen expiry. One forged token is signed with the server's
  // secret but ended a second ago; the other has ten minutes left but is signed with a changed
  // secret.
  auto staff_claims = [&](std::int64_t exp) {
    return Json{{"sub", std::to_string(staff_id_)}, {"typ", "portal_unlock"}, {"exp", exp}};
  };
  const std::string expired = forge(staff_claims(epoch_seconds() - 1), secret);
  const std::string other_secret = forge(staff_claims(epoch_seconds() + 600), secret + "-before");
  // A real entry is needed so that the PUT route below points at something that exists and the
  // final count has a known value of 1.
  std::int64_t id = as_int(expect(send("POST", "/api/portal/ledger/records", staff_, staff_unlock,
                                       {{"amount", 5}, {"note", "底账"}, {"record_date", "2024-05-01"}}),
                                  200)["id"]);
  const std::string entry = "/api/portal/ledger/records/" + std::to_string(id);

  struct Route {
    const char* method;
    std::string path;
    Json body;  // a body that fails validation: the gate must answer first
    bool writes;
  };
  // Both the amount and the month 13 are invalid. Were the body checked before the gate, the
  // refused callers would see 422 where the table wants 401 or 403.
  const Json bad_body = {{"amount", "abc"}, {"note", "x"}, {"record_date", "2024-13-01"}};
  // The DELETE row names an id that does not exist, so a request wrongly let through would show as
  // 404 and leave the entry alone.
  const Route routes[] = {
      {"GET", "/api/portal/ledger/summary", nullptr, false},
      {"GET", "/api/portal/ledger/records", nullptr, false},
      {"GET", "/api/portal/ledger/export.csv", nullptr, false},
      {"POST", "/api/portal/ledger/records", bad_body, true},
      {"PUT", entry, bad_body, true},
      {"DELETE", "/api/portal/ledger/records/987654", nullptr, true},
  };
  // One caller with the answers expected on reading and on writing routes; Route::writes picks the
  // pair. A null detail means that the status alone is checked.
  struct Who {
    const char* name;
    std::string bearer, unlock;
    int read_status;
    const char* read_detail;
    int write_status;
    const char* write_detail;
  };
  const Who cases[] = {
      {"administrator without the flag, own unlock token", admin_, unlock_token(admin_id_), 403, kNoClerk, 403,
       kNoClerk},
      {"administrator without the flag, no header", admin_, "", 403, kNoClerk, 403, kNoClerk},
      {"clerk without the header", staff_, "", 403, kLocked, 403, kLocked},
      {"clerk sending the access token", staff_, staff_, 403, kLocked, 403, kLocked},
      {"clerk with another clerk's token", staff_, viewer_unlock, 403, kLocked, 403, kLocked},
      {"clerk with an expired token", staff_, expired, 403, kLocked, 403, kLocked},
      {"clerk with a token of another secret", staff_, other_secret, 403, kLocked, 403, kLocked},
      {"viewer clerk reads but never writes", viewer_, viewer_unlock, 200, nullptr, 403, kReadOnly},
      {"nobody signed in", "", staff_unlock, 401, "未登录", 401, "未登录"},
  };
  // Nine callers by six routes make 54 requests; the trace names the pair that failed.
  for (const auto& c : cases) {
    for (const auto& r : routes) {
      SCOPED_TRACE(std::string(c.name) + ": " + r.method + " " + r.path);
      auto res = send(r.method, r.path, c.bearer, c.unlock, r.body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, r.writes ? c.write_status : c.read_status) << res->body;
      const char* detail = r.writes ? c.write_detail : c.read_detail;
      // The body is parsed only when a detail is expected. The viewer's successful export is CSV,
      // so it must not reach body_of's JSON reading.
      if (detail) EXPECT_EQ(body_of(res)["detail"], detail);
    }
  }
  // The same bodies from a clerk who passes the gate are the 422 and 404 they are.
  expect(send("POST", "/api/portal/ledger/records", staff_, staff_unlock, bad_body), 422);
  expect(send("PUT", entry, staff_, staff_unlock, bad_body), 422);
  expect(send("DELETE", "/api/portal/ledger/records/987654", staff_, staff_unlock), 404, "记录不存在");
  // Still the single entry made at the start: neither the refused writes nor the invalid ones
  // stored or removed anything.
  EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM ledger_records")[0]["n"], 1);
}

// An unlock token is signed with the server's secret, so rotating the secret must end it long
// before its own expiry. A token made afterwards opens the ledger again.
TEST_P(FinanceGate, ARotatedSecretEndsEveryUnlock) {
  make_clerk(staff_id_);
  std::string unlock = unlock_token(staff_id_);
  expect(send("GET", "/api/portal/ledger/summary", staff_, unlock), 200);
  post("/api/security/jwt/rotate", nullptr, admin_);
  // A new access token is made after the rotation so that the 403 that follows can only be about
  // the unlock header, and a 401 for an old sign-in cannot hide it.
  std::string bearer =
      create_token(server_->services(), {{"id", staff_id_}, {"username", "staff"}, {"role", "staff"}});
  expect(send("GET", "/api/portal/ledger/summary", bearer, unlock), 403, kLocked);
  expect(send("GET", "/api/portal/ledger/summary", bearer, unlock_token(staff_id_)), 200);
}

HELIN_BOTH_STORES(FinanceGate);

// ---- second PIN ----

class PortalPin : public FinanceTest {};

// Whole objects are compared, so an extra or missing key fails as well as a wrong value. The calls
// pass no unlock token, hence "unlocked" is false even for a clerk who has a PIN.
TEST_P(PortalPin, StatusTellsTheFlagAndWhetherAPinIsSet) {
  make_clerk(staff_id_, cheap_hash("2468"));
  EXPECT_EQ(get("/api/portal/auth/status", admin_),
            Json({{"can_access", false}, {"has_portal_pin", false}, {"unlocked", false}}));
  EXPECT_EQ(get("/api/portal/auth/status", staff_),
            Json({{"can_access", true}, {"has_portal_pin", true}, {"unlocked", false}}));
  get("/api/portal/auth/status", "", 401);
}

TEST_P(PortalPin, SetPinChecksInOrderAndStoresTheTrimmedPin) {
  post("/api/portal/auth/set-pin", {{"pin", "1357"}}, staff_, 403);  // neither administrator nor clerk
  expect(send("POST", "/api/portal/auth/set-pin", admin_, ""), 422);  // no body
  // Seven characters as sent but three once trimmed: the minimum of four applies to the trimmed
  // PIN.
  expect(call("POST", "/api/portal/auth/set-pin", admin_, {{"pin", "  123 \t"}}), 400, "二次密码至少4位");
  expect(call("POST", "/api/portal/auth/set-pin", admin_, {{"pin", std::string(73, '7')}}), 422);  // over bcrypt's 72 bytes
  // An administrator without the clerk flag may still set a PIN of their own.
  EXPECT_EQ(post("/api/portal/auth/set-pin", {{"pin", "  1357  "}}, admin_), Json({{"ok", true}}));
  std::string stored = as_text(sql("SELECT portal_pin_hash FROM users WHERE id = %s", {admin_id_})[0]["portal_pin_hash"]);
  // The stored hash must match the trimmed PIN and not the text as typed; otherwise a PIN set with
  // stray blanks could not be matched by an unlock, which trims its input too.
  EXPECT_TRUE(verify_password("1357", stored));
  EXPECT_FALSE(verify_password("  1357  ", stored));
  auto rows = logs("set_portal_pin");
  // A single row: the refused attempts above left nothing in the log.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(as_int(rows[0]["user_id"]), admin_id_);
  EXPECT_EQ(rows[0]["target_type"], "user");
  EXPECT_EQ(as_int(rows[0]["target_id"]), admin_id_);
  EXPECT_EQ(rows[0]["detail"], "设置二次密码");

  // Replacing it needs the old one.
  sql("UPDATE users SET portal_pin_hash = %s WHERE id = %s", {cheap_hash("1357"), admin_id_});
  // A missing, a blank and a wrong old PIN get the same answer. The loop makes at most three
  // failed tries, which stays below the five that would lock the administrator out and turn the
  // later change into a 429.
  for (const Json& body : {Json{{"pin", "2468"}}, Json{{"pin", "2468"}, {"old_pin", "   "}},
                           Json{{"pin", "2468"}, {"old_pin", "7531"}}})
    expect(call("POST", "/api/portal/auth/set-pin", admin_, body), 400, "请填写正确的原二次密码");
  EXPECT_EQ(logs("set_portal_pin").size(), 1u);
  // The old PIN is trimmed before it is compared, like the new one.
  post("/api/portal/auth/set-pin", {{"pin", "2468"}, {"old_pin", " 1357 "}}, admin_);
  stored = as_text(sql("SELECT portal_pin_hash FROM users WHERE id = %s", {admin_id_})[0]["portal_pin_hash"]);
  EXPECT_TRUE(verify_password("2468", stored));
  // A PIN holding a NUL character is refused, not cut short by bcrypt.
  expect(call("POST", "/api/portal/auth/set-pin", admin_, {{"pin", std::string("24\0" "68", 5)}, {"old_pin", "2468"}}),
         400);
}

// The unlock route checks the clerk flag, then that there is a body, then that the PIN is not
// blank, then that one is set, and the PIN itself last. The test removes one obstacle at a time to
// reach the next answer.
TEST_P(PortalPin, UnlockChecksInOrderAndIssuesAWorkingToken) {
  expect(call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "2468"}}), 403, "无报账员权限");
  make_clerk(staff_id_);
  expect(send("POST", "/api/portal/auth/unlock", staff_, ""), 422);
  expect(call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "  "}}), 400, "请输入二次密码");
  expect(call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "2468"}}), 400,
         "尚未设置二次密码，请先由管理员设置或本人首次设置");
  make_clerk(staff_id_, cheap_hash("2468"));
  expect(call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "2467"}}), 400, "二次密码错误");
  // A failed unlock writes no log row, so the row checked at the end belongs to the success.
  EXPECT_TRUE(logs("portal_unlock").empty());

  Json r = post("/api/portal/auth/unlock", {{"pin", " 2468\t"}}, staff_);
  EXPECT_EQ(r["expires_hours"], 4);
  std::string token = r["unlock_token"];
  // The token is first checked directly against a user with nothing but the id set, then over
  // HTTP, where it opens the ledger for its owner.
  RequestUser holder;
  holder.id = staff_id_;
  EXPECT_TRUE(verify_portal_unlock_token(server_->services(), token, holder));
  expect(send("GET", "/api/portal/ledger/records", staff_, token), 200);
  // The administrator is refused for the missing clerk flag and not for the foreign token, because
  // the flag is looked at first.
  expect(send("GET", "/api/portal/ledger/records", admin_, token), 403, kNoClerk);
  auto rows = logs("portal_unlock");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(as_int(rows[0]["user_id"]), staff_id_);
  EXPECT_EQ(rows[0]["target_type"], "portal");
  EXPECT_EQ(as_int(rows[0]["target_id"]), staff_id_);
  EXPECT_EQ(rows[0]["detail"], "账本报账二次登录");
}

// Checks the count of wrong PINs, what resets it, which routes share it and when the lock ends.
// The server's clock is moved by hand, so no real time passes.
TEST_P(PortalPin, FiveWrongPinsLockTheUserOutForFifteenMinutes) {
  make_clerk(staff_id_, cheap_hash("2468"));
  make_clerk(viewer_id_, cheap_hash("1357"));
  auto unlock = [&](const char* pin) { return call("POST", "/api/portal/auth/unlock", staff_, {{"pin", pin}}); };
  for (int i = 0; i < 4; ++i) expect(unlock("0000"), 400, "二次密码错误");
  expect(unlock("2468"), 200);  // a right PIN starts the count again
  // Four more misses are still answered 400. Had the right PIN not reset the count, the first of
  // these would be the fifth miss and the second would get 429.
  for (int i = 0; i < 4; ++i) expect(unlock("0000"), 400, "二次密码错误");
  // The old PIN of set-pin counts among the same tries.
  expect(call("POST", "/api/portal/auth/set-pin", staff_, {{"pin", "9999"}, {"old_pin", "0000"}}), 400,
         "请填写正确的原二次密码");
  // The right PIN is refused too while the lock holds, on both routes that check a PIN.
  expect(unlock("2468"), 429, kTooMany);
  expect(call("POST", "/api/portal/auth/set-pin", staff_, {{"pin", "9999"}, {"old_pin", "2468"}}), 429, kTooMany);
  // Answers that need no PIN check keep their words; other users are not locked.
  expect(call("POST", "/api/portal/auth/unlock", staff_, {{"pin", ""}}), 400, "请输入二次密码");
  expect(call("POST", "/api/portal/auth/unlock", viewer_, {{"pin", "1357"}}), 200);

  Clock& clock = server_->services().clock;
  clock.advance(std::chrono::minutes(14));
  // Fourteen minutes in, the lock still holds. This refused try must not prolong it either: a
  // minute and a second later, 15:01 after the last miss, the PIN works.
  expect(unlock("2468"), 429, kTooMany);
  clock.advance(std::chrono::minutes(1) + std::chrono::seconds(1));
  expect(unlock("2468"), 200);
  expect(unlock("0000"), 400, "二次密码错误");  // a fresh allowance
}

// An unlock token holds only under the PIN that made it: a new PIN of the
// user's own, an administrator's reset and a lock-out each end it (someone
// who saw one PIN, or is guessing, keeps no open ledger).
TEST_P(PortalPin, UnlockTokensEndWithThePinThatMadeThem) {
  make_clerk(staff_id_, cheap_hash("2468"));
  std::string pin = "2468";
  auto unlock = [&](const std::string& p) { return call("POST", "/api/portal/auth/unlock", staff_, {{"pin", p}}); };
  auto ledger = [&](const std::string& token) { return send("GET", "/api/portal/ledger/summary", staff_, token); };
  struct Case {
    const char* name;
    std::function<std::string()> end;  // ends the PIN's tokens; answers the PIN from then on
  };
  // The three ways run in order and share pin, captured by reference: it goes from 2468 to 1357,
  // then to 8642, and the lock-out leaves it at 8642. A case moved elsewhere still works, as the
  // first one sends whatever PIN is current.
  const Case cases[] = {
      {"the user's new PIN",
       [&] {
         post("/api/portal/auth/set-pin", {{"pin", "1357"}, {"old_pin", pin}}, staff_);
         return std::string("1357");
       }},
      {"an administrator's reset",
       [&] {
         put("/api/users/" + std::to_string(staff_id_), {{"portal_pin", "8642"}}, admin_);
         return std::string("8642");
       }},
      {"a lock-out",
       [&] {
         // The unlock at the start of the loop's round reset the count, so it takes five misses to
         // lock the user out.
         for (int i = 0; i < 5; ++i) expect(unlock("0000"), 400, "二次密码错误");
         // Waiting out the lock shows that the token is refused because it was ended, not because
         // the user is still locked. A quarter of an hour is far below the token's four hours, so
         // expiry cannot explain the refusal.
         server_->services().clock.advance(std::chrono::minutes(15) + std::chrono::seconds(1));
         return pin;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string token = expect(unlock(pin), 200)["unlock_token"];
    expect(ledger(token), 200);
    pin = c.end();
    expect(ledger(token), 403, kLocked);
    // A new unlock with the current PIN opens the ledger, so the refusal above concerned the old
    // token and not the user.
    expect(ledger(expect(unlock(pin), 200)["unlock_token"].get<std::string>()), 200);
  }
}

// Twenty wrong guesses arrive at once against a slow hash. If a guess were counted only after its
// check, many could start before the count reached five. Exactly five may be checked and answer
// 400; the other fifteen must get 429.
TEST_P(PortalPin, ParallelGuessesGetNoMoreThanFiveChecks) {
  make_clerk(staff_id_, full_cost_hash());
  constexpr int kGuesses = 20;
  std::vector<int> statuses(kGuesses, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes its own element of a vector that does not grow, so no lock is needed.
    threads.emplace_back([&, i] {
      auto r = call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "0000"}});
      // A transport error is stored as a negative number, which cannot be taken for an HTTP
      // status, and still shows the error code in the failure message.
      statuses[i] = r ? r->status : -100 - static_cast<int>(r.error());
    });
  }
  for (auto& t : threads) t.join();
  // A guess that got no reply at all (its connection failed under the load
  // of twenty at once) is sent again: the count is of checks, not sockets.
  for (int& status : statuses)
    if (status < 0) {
      auto r = call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "0000"}});
      status = r ? r->status : status;
    }
  // Every 400 is one bcrypt check; the rest were turned away before one.
  std::string seen;
  for (int s : statuses) seen += std::to_string(s) + " ";
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 5) << seen;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kGuesses - 5) << seen;
  // After five misses the right PIN is turned away as well, so the parallel guesses did lock the
  // user.
  expect(call("POST", "/api/portal/auth/unlock", staff_, {{"pin", "2468"}}), 429, kTooMany);
}

HELIN_BOTH_STORES(PortalPin);

// ---- the ledger ----

class Ledger : public FinanceTest {
 protected:
  // Makes all three users clerks without a PIN and prepares unlock tokens for staff and the
  // administrator. Helpers below act as staff; the administrator stands for a second clerk who
  // touches entries of the first.
  void SetUp() override {
    FinanceTest::SetUp();
    if (IsSkipped()) return;
    for (std::int64_t id : {admin_id_, staff_id_, viewer_id_}) make_clerk(id);
    staff_unlock_ = unlock_token(staff_id_);
    admin_unlock_ = unlock_token(admin_id_);
  }

  // Reads as the staff clerk and parses the reply as JSON. The export goes through csv() instead,
  // which keeps the raw bytes.
  Json read(const std::string& path, int status = 200) {
    return expect(send("GET", path, staff_, staff_unlock_), status);
  }
  // Adds an entry as staff through the API, so the usual checks and the log row apply, and returns
  // its id. The type is passed on as given, which lets a test send a misspelt one.
  std::int64_t add(const char* type, Json amount, const char* date, const std::string& note) {
    Json body = {{"type", type}, {"amount", std::move(amount)}, {"record_date", date}, {"note", note}};
    return as_int(expect(send("POST", "/api/portal/ledger/records", staff_, staff_unlock_, body), 200)["id"]);
  }
  // (id, running balance in cents) of each listed item, in order.
  std::vector<std::pair<std::int64_t, Cents>> balances(const std::string& query = "") {
    std::vector<std::pair<std::int64_t, Cents>> out;
    Json list = read("/api/portal/ledger/records" + query);
    for (const Json& it : list["items"])
      out.emplace_back(as_int(it["id"]), cents(it["running_balance"]));
    return out;
  }
  std::string csv(const std::string& query = "") {
    auto r = send("GET", "/api/portal/ledger/export.csv" + query, staff_, staff_unlock_);
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : "";
  }
  // The object the server is expected to send for a set of entries, built from cents: tally(400,
  // 200, 2) is income 4.0, expense 2.0, balance 2.0 and count 2.
  Json tally(Cents income, Cents expense, std::int64_t count) {
    return {{"income", money::to_double(income)},
            {"expense", money::to_double(expense)},
            {"balance", money::to_double(income - expense)},
            {"count", count}};
  }

  std::string staff_unlock_, admin_unlock_;
};

TEST_P(Ledger, AnEmptyBook) {
  EXPECT_EQ(read("/api/portal/ledger/records"), Json({{"items", Json::array()}, {"total", 0}}));
  EXPECT_EQ(read("/api/portal/ledger/summary?month=2024-05&type=income&q=x"),
            Json({{"total", tally(0, 0, 0)}, {"month", tally(0, 0, 0)}, {"filtered", tally(0, 0, 0)}}));
  // An empty export still has its UTF-8 byte order mark and the header line, ended by CR LF.
  EXPECT_EQ(csv(), "\xEF\xBB\xBF编号,类型,日期,摘要,金额,流水结余\r\n");
}

// A running balance is summed in the order of entry, not by date, and over the whole book even
// when a filter hides part of it.
TEST_P(Ledger, BalancesFollowTheOrderOfEntryWhateverTheFilter) {
  std::int64_t a = add("income", 100, "2024-05-10", "上级拨款");
  std::int64_t b = add("expense", 30, "2024-05-12", "购买办公用品");
  std::int64_t c = add("income", 50, "2024-04-10", "补助");  // dated a month before the first
  using B = std::vector<std::pair<std::int64_t, Cents>>;
  // Newest first, in cents: 100, then 100 - 30 = 70, then 70 + 50 = 120. The last entry has the
  // earliest date but still builds on the other two.
  EXPECT_EQ(balances(), (B{{c, 12000}, {b, 7000}, {a, 10000}}));
  // The expense keeps the 70 it has in the whole book; summed over the filtered rows alone it
  // would be -30.
  EXPECT_EQ(balances("?type=expense"), (B{{b, 7000}}));
  EXPECT_EQ(balances("?month=2024-04"), (B{{c, 12000}}));
  EXPECT_EQ(balances("?q=%E6%8B%A8"), (B{{a, 10000}}));  // "拨"

  Json items = read("/api/portal/ledger/records")["items"];
  EXPECT_EQ(read("/api/portal/ledger/records")["total"], 3);
  // The list is newest first, so the third item is the first entry made.
  const Json& first = items[2];
  EXPECT_EQ(first["type"], "income");
  EXPECT_EQ(first["category"], "");
  EXPECT_EQ(first["amount"], 100.0);
  EXPECT_EQ(first["record_date"], "2024-05-10");
  EXPECT_EQ(first["note"], "上级拨款");
  EXPECT_EQ(as_int(first["created_by"]), staff_id_);
  // The times differ from run to run, so only their length is checked.
  EXPECT_EQ(as_text(first["created_at"]).size(), 19u);
  EXPECT_EQ(as_text(first["updated_at"]).size(), 19u);

  // A change or a delete moves every later balance; balances may go below zero.
  expect(send("PUT", "/api/portal/ledger/records/" + std::to_string(a), admin_, admin_unlock_,
              {{"type", "expense"}, {"amount", 150}, {"record_date", "2024-05-10"}, {"note", "退回拨款"}}),
         200);
  expect(send("DELETE", "/api/portal/ledger/records/" + std::to_string(b), staff_, staff_unlock_), 200);
  // The first entry now counts -150 and the second is gone, so the third stands at -150 + 50 =
  // -100.
  EXPECT_EQ(balances(), (B{{c, -10000}, {a, -15000}}));
  // Any clerk may change any entry; its writer stays.
  EXPECT_EQ(as_int(sql("SELECT created_by FROM ledger_records WHERE id = %s", {a})[0]["created_by"]), staff_id_);
}

// The amounts 1, 2, 4 and 8 give a different sum for every subset, so a wrong total also tells
// which entries were taken. The dates sit on the edges of months and of the year.
TEST_P(Ledger, SummariesByMonthTypeAndText) {
  add("income", 1, "2024-11-30", "十一月末");
  add("expense", 2, "2024-12-01", "电费_12月");
  add("income", 4, "2024-12-31", "完成100%");
  add("income", 8, "2025-01-01", "元旦");
  // Income 1 + 4 + 8 = 13.00, expense 2.00, four entries.
  const Json all = tally(1300, 200, 4);
  struct Case {
    const char* month;
    Json month_tally;  // null: no month filter
  };
  // A month that is not four digits, a dash and a valid two-digit month is dropped instead of
  // refused, and the whole book is counted. A valid month without entries gives zeros.
  const Case cases[] = {
      {"2024-12", tally(400, 200, 2)},  // both ends of December, not 1 January
      {"2024-11", tally(100, 0, 1)},
      {"2025-01", tally(800, 0, 1)},
      {"2024-02", tally(0, 0, 0)},      // a month without entries
      {"%202024-12%20", tally(400, 200, 2)},  // surrounding blanks
      {"", nullptr},
      {"2024-1", nullptr},   // one-digit month
      {"2024/12", nullptr},
      {"2024-13", nullptr},
      {"2024-00", nullptr},
      {"0000-12", nullptr},
      {"24-12-1", nullptr},
      {"abcd-ef", nullptr},
  };
  // With no type or text in the query, "month" and "filtered" must agree, and the list has to keep
  // as many entries as the summary counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.month);
    Json s = read(std::string("/api/portal/ledger/summary?month=") + c.month);
    Json want = c.month_tally.is_null() ? all : c.month_tally;
    EXPECT_EQ(s["total"], all);
    EXPECT_EQ(s["month"], want);
    EXPECT_EQ(s["filtered"], want);
    EXPECT_EQ(read(std::string("/api/portal/ledger/records?month=") + c.month)["total"], want["count"]);
  }
  Json s = read("/api/portal/ledger/summary?month=2024-12&type=income");
  // The type narrows "filtered" but not "month": December keeps its expense of 2.00 in one and
  // loses it in the other.
  EXPECT_EQ(s["month"], tally(400, 200, 2));
  EXPECT_EQ(s["filtered"], tally(400, 0, 1));
  // The type: the summary drops blanks around the two words; the list and
  // the export read it exactly. Any other text filters nothing.
  struct TypeCase {
    const char* type;
    std::int64_t summary, listed;  // entries each one keeps
  };
  const TypeCase type_cases[] = {
      {"expense", 1, 1}, {"income", 3, 3},     {"%20expense%20", 1, 4}, {"income%20", 3, 4},
      {"INCOME", 4, 4},  {"expenses", 4, 4},   {"", 4, 4},
  };
  for (const TypeCase& c : type_cases) {
    SCOPED_TRACE(c.type);
    const std::string query = std::string("?type=") + c.type;
    EXPECT_EQ(read("/api/portal/ledger/summary" + query)["filtered"]["count"], c.summary);
    EXPECT_EQ(read("/api/portal/ledger/records" + query)["total"], c.listed);
    const std::string lines = csv(query);
    // Lines are counted by their line feeds, less one for the header. This works because no note
    // in this test holds a line break.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n') - 1, c.listed) << "export";
  }
  // Text: % and _ are plain characters of the search.
  EXPECT_EQ(read("/api/portal/ledger/summary?q=%25")["filtered"], tally(400, 0, 1));
  EXPECT_EQ(read("/api/portal/ledger/summary?q=_")["filtered"], tally(0, 200, 1));
  EXPECT_EQ(read("/api/portal/ledger/records?q=%E5%85%83%E6%97%A6")["total"], 1);  // "元旦"
}

TEST_P(Ledger, AmountsAreRoundedToCentsAndBoundedByTheColumn) {
  struct Case {
    Json amount;
    int status;
    const char* stored;  // the amount as stored, or the refusal's detail
  };
  read("/api/portal/ledger/summary");  // the tables exist from here on
  // Rounding comes before the test for a positive amount: 0.004 becomes 0.00 and is refused like
  // 0. It also comes before the upper bound: 9999999999.995 rounds to 10000000000.00, one cent
  // above the largest amount the column holds.
  const Case cases[] = {
      {nullptr, 400, "金额必须大于 0"},
      {"", 400, "金额必须大于 0"},
      {0, 400, "金额必须大于 0"},
      {0.004, 400, "金额必须大于 0"},
      {-5, 400, "金额必须大于 0"},
      {-1e300, 400, "金额必须大于 0"},
      {"abc", 422, nullptr},
      {10000000000.0, 422, nullptr},  // beyond DECIMAL(12,2), on either store
      {9999999999.995, 422, nullptr},
      {0.005, 200, "0.01"},
      {0.125, 200, "0.12"},   // a tie to the even cent
      {2.675, 200, "2.67"},   // just below the tie in binary
      {12.345, 200, "12.35"}, // just above it
      {"12.345", 200, "12.35"},
      {7, 200, "7.00"},
      {9999999999.99, 200, "9999999999.99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount.dump());
    // Emptying the table each round means that a refusal must leave no row, and that an accepted
    // income is the whole book, so its running balance equals its amount.
    sql("DELETE FROM ledger_records");
    Json body = {{"type", "income"}, {"amount", c.amount}, {"record_date", "2024-05-01"}, {"note", "金额"}};
    // In a refused case the stored column holds the expected detail; for the 422 cases it is null
    // and the wording is left unchecked.
    Json r = expect(send("POST", "/api/portal/ledger/records", staff_, staff_unlock_, body), c.status,
                    c.status == 200 ? nullptr : c.stored);
    auto rows = sql("SELECT amount FROM ledger_records");
    if (c.status != 200) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    // The amount is compared as formatted text in the table, in the list and in the running
    // balance, so both stores must give the same cents.
    EXPECT_EQ(money::format(money::from_stored(as_double(rows[0]["amount"])).value()), c.stored);
    Json item = read("/api/portal/ledger/records")["items"][0];
    EXPECT_EQ(money::format(cents(item["amount"])), c.stored);
    EXPECT_EQ(money::format(cents(item["running_balance"])), c.stored);
  }
}

// Amount, note and date are checked in that order, and the entry is looked up last. The first body
// has three faults and must be refused for its amount; a PUT to a missing id with amount 0 gives
// 400 and not 404.
TEST_P(Ledger, EntryChecksComeInOrderAndChangeNothing) {
  std::int64_t id = add("income", 10, "2024-05-01", "原账");
  const std::string missing = "/api/portal/ledger/records/987654";
  struct Case {
    const char* method;
    std::string path;
    Json body;
    int status;
    const char* detail;
  };
  const std::string entry = "/api/portal/ledger/records/" + std::to_string(id);
  // A missing or empty date is a 400 with a text for the user, while one that is there but
  // impossible (30 February) or written with slashes is a 422.
  const Case cases[] = {
      {"POST", "/api/portal/ledger/records", {{"amount", 0}, {"note", " "}}, 400, "金额必须大于 0"},
      {"POST", "/api/portal/ledger/records", {{"amount", 5}, {"note", " \t"}}, 400, "请填写摘要"},
      {"POST", "/api/portal/ledger/records", {{"amount", 5}, {"note", "x"}}, 400, "请填写有效日期"},
      {"POST", "/api/portal/ledger/records", {{"amount", 5}, {"note", "x"}, {"record_date", ""}}, 400, "请填写有效日期"},
      {"POST", "/api/portal/ledger/records", {{"amount", 5}, {"note", "x"}, {"record_date", "2024-02-30"}}, 422, nullptr},
      {"POST", "/api/portal/ledger/records", {{"amount", 5}, {"note", "x"}, {"record_date", "2024/05/01"}}, 422, nullptr},
      {"POST", "/api/portal/ledger/records", nullptr, 422, nullptr},
      {"PUT", entry, {{"amount", 5}, {"note", ""}, {"record_date", "2024-05-01"}}, 400, "请填写摘要"},
      {"PUT", missing, {{"amount", 0}, {"note", "x"}, {"record_date", "2024-05-01"}}, 400, "金额必须大于 0"},
      {"PUT", missing, {{"amount", 5}, {"note", "x"}, {"record_date", "2024-05-01"}}, 404, "记录不存在"},
      {"DELETE", missing, nullptr, 404, "记录不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.dump());
    expect(send(c.method, c.path, staff_, staff_unlock_, c.body), c.status, c.detail);
  }
  // After all the refusals the original entry stands alone and unchanged, and no update or delete
  // was logged.
  auto rows = sql("SELECT type, amount, record_date, note FROM ledger_records");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["note"], "原账");
  EXPECT_EQ(as_double(rows[0]["amount"]), 10.0);
  EXPECT_TRUE(logs("update").empty());
  EXPECT_TRUE(logs("delete").empty());
  // Rewriting an entry with its own values is still a change of an entry that exists.
  Json same = {{"type", "income"}, {"amount", 10}, {"record_date", "2024-05-01"}, {"note", "原账"}};
  // A database may report zero changed rows when the new values equal the old. A route that took
  // that for "not found" would answer 404 here, so the same body is sent twice to make sure that
  // the second finds nothing to change.
  expect(send("PUT", entry, staff_, staff_unlock_, same), 200);
  expect(send("PUT", entry, staff_, staff_unlock_, same), 200);
}

// Only the exact word "income" is stored as income; a misspelt or capitalised one becomes an
// expense. The rest follows the trimming and cutting of notes and the log rows of all three kinds
// of change.
TEST_P(Ledger, TypesNotesAndTheirLogRows) {
  std::int64_t a = add("incme", 1, "2024-05-01", "拼错的收入");
  std::int64_t b = add("Income", 1, "2024-05-01", "大写的收入");
  std::string long_note;
  // One-byte and three-byte characters alternate, 600 bytes in all. A plain cut at 255 bytes would
  // split one: 63 pairs take 252 bytes, and the remaining three are an "a" and two thirds of the
  // next character.
  for (int i = 0; i < 300; ++i) long_note += i % 2 ? "账" : "a";
  // The blanks around the note must go before the cut, or the stored prefix would begin with them.
  std::int64_t c = add("income", 1, "2024-05-01", "  " + long_note + "  ");
  auto type_of = [&](std::int64_t id) {
    return as_text(sql("SELECT type FROM ledger_records WHERE id = %s", {id})[0]["type"]);
  };
  EXPECT_EQ(type_of(a), "expense");
  EXPECT_EQ(type_of(b), "expense");
  EXPECT_EQ(type_of(c), "income");
  std::string stored = as_text(sql("SELECT note FROM ledger_records WHERE id = %s", {c})[0]["note"]);
  EXPECT_EQ(stored, utf8_prefix(long_note, 255));

  expect(send("PUT", "/api/portal/ledger/records/" + std::to_string(c), admin_, admin_unlock_,
              {{"type", "expense"}, {"amount", 2}, {"record_date", "2024-06-01"}, {"note", long_note}}),
         200);
  expect(send("DELETE", "/api/portal/ledger/records/" + std::to_string(a), admin_, admin_unlock_), 200);
  auto created = logs("create");
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(as_int(created[2]["user_id"]), staff_id_);
  EXPECT_EQ(created[2]["target_type"], "ledger_records");
  EXPECT_EQ(as_int(created[2]["target_id"]), c);
  // The log keeps a shorter prefix of the note than the entry does, 80 against 255.
  EXPECT_EQ(created[2]["detail"], utf8_prefix(long_note, 80));
  auto updated = logs("update"), deleted = logs("delete");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(as_int(updated[0]["user_id"]), admin_id_);
  EXPECT_EQ(as_int(updated[0]["target_id"]), c);
  EXPECT_EQ(updated[0]["detail"], utf8_prefix(long_note, 80));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(as_int(deleted[0]["target_id"]), a);
  EXPECT_EQ(deleted[0]["detail"], "");
  auto row = sql("SELECT type, amount, record_date, created_by FROM ledger_records WHERE id = %s", {c})[0];
  EXPECT_EQ(row["type"], "expense");
  EXPECT_EQ(row["record_date"], "2024-06-01");
  // The administrator changed this entry, yet it still belongs to the staff clerk who made it; who
  // changed it is found in the log.
  EXPECT_EQ(as_int(row["created_by"]), staff_id_);
}

// Compares the whole file. The balances run 1234.50, then 1234.50 - 2000.00 = -765.50, then
// -765.51. Notes holding a comma, a quote or a line break are put in quotes, with inner quotes
// doubled; other fields stay bare.
TEST_P(Ledger, CsvExportByteForByte) {
  std::int64_t a = add("income", 1234.5, "2024-05-01", "拨款,第一笔");
  std::int64_t b = add("expense", 2000, "2024-05-02", "他说\"买\"");
  std::int64_t c = add("expense", 0.01, "2024-05-03", "换行\n摘要");
  auto r = send("GET", "/api/portal/ledger/export.csv", staff_, staff_unlock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment; filename=\"ledger.csv\""), std::string::npos);
  const std::string head = "\xEF\xBB\xBF编号,类型,日期,摘要,金额,流水结余\r\n";
  const std::string row_a = std::to_string(a) + ",收入,2024-05-01,\"拨款,第一笔\",1234.50,1234.50\r\n";
  EXPECT_EQ(r->body, head + std::to_string(c) + ",支出,2024-05-03,\"换行\n摘要\",0.01,-765.51\r\n" +
                         std::to_string(b) + ",支出,2024-05-02,\"他说\"\"买\"\"\",2000.00,-765.50\r\n" + row_a);
  // A filtered export repeats the row unchanged, including its balance from the whole book.
  EXPECT_EQ(csv("?type=income"), head + row_a);
}

// A note a spreadsheet would run as a formula is opened with "'" inside its
// quotes; the same characters later in a note, and the amounts' own minus
// signs, stay as they are. Tab and CR cannot come through the form (notes
// are trimmed), so they are stored directly.
TEST_P(Ledger, CsvFormulaNotesAreOpenedWithAQuote) {
  struct Case {
    std::string note, field;
  } cases[] = {
      {"=1+1", "\"'=1+1\""},
      {"+8613800000000", "\"'+8613800000000\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a=1", "a=1"},
      {"备注-1", "备注-1"},
  };
  for (const Case& c : cases) {
    std::int64_t id = add("expense", 1, "2024-05-01", "x");
    sql("UPDATE ledger_records SET note = %s WHERE id = %s", {c.note, id});
  }
  const std::string body = csv();
  // The search includes the commas and fields on both sides, so the note's field must match from
  // end to end; a stray quote before or after it would not be found.
  for (const Case& c : cases)
    EXPECT_NE(body.find(",支出,2024-05-01," + c.field + ",1.00,"), std::string::npos) << c.note << "\n" << body;
  // Nine expenses of 1.00 bring the last balance to -9.00, written without the quote that a note
  // starting with a minus gets.
  EXPECT_NE(body.find(",1.00,-9.00\r\n"), std::string::npos) << body;  // a balance keeps its sign
}

// Entries of up to 999,999,999.99: sums and balances far beyond what a sum
// of doubles keeps to the cent.
TEST_P(Ledger, ExactToTheCentOverTwentyThousandEntries) {
  read("/api/portal/ledger/summary");  // the tables exist from here on
  constexpr int kEntries = 20000, kPerStatement = 500;
  // A fixed seed gives the same book on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240601);
  // Even at the top of this range the 20,000 entries add up to about 2 x 10^15 cents. That fits
  // the integer sums here, and a single figure sent as a double still rounds back to the right
  // cent; it is repeated addition of doubles that would drift.
  std::uniform_int_distribution<Cents> amount(1, 99'999'999'999);
  struct Entry {
    bool income;
    Cents amount;
    std::string date, note;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    char date[16];
    // Days stop at 28 so that every month drawn has the date.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2023 + static_cast<int>(rng() % 2),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    entries.push_back({rng() % 2 == 0, amount(rng), date, "款项" + std::to_string(i % 10)});
  }
  // Rows go in through SQL, 500 to a statement, so 40 statements replace 20,000 requests. kEntries
  // must stay a multiple of kPerStatement, because the inner loop does not check for the end of
  // the vector.
  for (int from = 0; from < kEntries; from += kPerStatement) {
    std::string sql_text = "INSERT INTO ledger_records (type, amount, record_date, note, created_by) VALUES ";
    Args args;
    for (int i = from; i < from + kPerStatement; ++i) {
      sql_text += i == from ? "(%s, %s, %s, %s, %s)" : ", (%s, %s, %s, %s, %s)";
      const Entry& e = entries[static_cast<size_t>(i)];
      args.insert(args.end(), {e.income ? "income" : "expense", money::format(e.amount), e.date, e.note, staff_id_});
    }
    sql(sql_text, args);
  }
  // The test's own integer sums.
  auto matches = [](const Entry& e, bool by_month, bool by_all) {
    bool in_month = e.date.compare(0, 7, "2023-07") == 0;
    if (by_month && !in_month) return false;
    return !by_all || (e.income && e.note == "款项7");
  };
  auto expected = [&](bool by_month, bool by_all) {
    Cents in = 0, out = 0;
    std::int64_t n = 0;
    for (const Entry& e : entries)
      if (matches(e, by_month, by_all)) {
        (e.income ? in : out) += e.amount;
        ++n;
      }
    return std::make_tuple(in, out, n);
  };
  auto check = [&](const Json& t, std::tuple<Cents, Cents, std::int64_t> want) {
    auto [in, out, n] = want;
    EXPECT_EQ(cents(t["income"]), in);
    EXPECT_EQ(cents(t["expense"]), out);
    EXPECT_EQ(cents(t["balance"]), in - out);
    EXPECT_EQ(t["count"], n);
  };
  Json s = read("/api/portal/ledger/summary?month=2023-07&type=income&q=%E9%A1%B97");  // "项7"
  // The whole book ignores the three filters, "month" applies the first, and "filtered" applies
  // all of them.
  check(s["total"], expected(false, false));
  check(s["month"], expected(true, false));
  check(s["filtered"], expected(true, true));

  std::vector<Cents> running;
  Cents balance = 0;
  // Keeps the balance after each entry in the order of insertion, so running[i] belongs to
  // entries[i].
  for (const Entry& e : entries) running.push_back(balance += e.income ? e.amount : -e.amount);
  Json items = read("/api/portal/ledger/records")["items"];
  ASSERT_EQ(items.size(), static_cast<size_t>(kEntries));
  std::int64_t first_id = as_int(items.back()["id"]);
  for (size_t k = 0; k < items.size(); ++k) {
    // An item is matched to its entry by how far its id lies from the oldest one. The check below
    // also requires consecutive ids, newest first: item 0 must be entry 19,999.
    size_t i = static_cast<size_t>(as_int(items[k]["id"]) - first_id);
    ASSERT_EQ(i, items.size() - 1 - k);
    ASSERT_EQ(cents(items[k]["amount"]), entries[i].amount);
    ASSERT_EQ(cents(items[k]["running_balance"]), running[i]) << "entry " << i;
  }
  // A filtered list carries the same balances as the whole book.
  Json filtered = read("/api/portal/ledger/records?month=2023-07&type=income&q=%E9%A1%B97");
  // Without this an empty reply would pass, as the loop would have nothing to compare.
  ASSERT_FALSE(filtered["items"].empty());
  for (const Json& it : filtered["items"])
    ASSERT_EQ(cents(it["running_balance"]), running[static_cast<size_t>(as_int(it["id"]) - first_id)]);

  std::istringstream lines(csv());
  std::string line;
  std::getline(lines, line);  // the header
  size_t k = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    line.pop_back();  // the CR of CR LF
    std::vector<std::string> f;
    std::stringstream fields(line);
    // Splitting at plain commas is enough here: the generated notes hold no comma, quote or line
    // break, so no field is quoted.
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    ASSERT_EQ(f.size(), 6u) << line;
    size_t i = static_cast<size_t>(std::stoll(f[0]) - first_id);
    ASSERT_EQ(i, entries.size() - 1 - k++);
    ASSERT_EQ(f[4], money::format(entries[i].amount));
    ASSERT_EQ(f[5], money::format(running[i]));
  }
  // The loop checks the rows that are there; this makes sure that none is missing at the end.
  EXPECT_EQ(k, entries.size());
}

// The balances of a whole book, newest entry first, follow from its own
// amounts: false when one does not.
bool balances_hold(const std::vector<std::tuple<bool, Cents, Cents>>& newest_first) {
  Cents balance = 0;
  // Walks from the oldest entry up and adds as it goes. For 100 in and then 30 out the shown
  // balances must be 100 and 70. If amounts and balances came from different moments of the book,
  // the sum would break; an empty book holds.
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    auto [income, amount, shown] = *it;
    balance += income ? amount : -amount;
    if (shown != balance) return false;
  }
  return true;
}

// Three writers change the book while two readers list, export and sum it. Any single reply must
// agree with itself, though two replies may show different states.
TEST_P(Ledger, ParallelWritersNeverSplitAReadFromItsBalances) {
  read("/api/portal/ledger/summary");
  for (int i = 0; i < 10; ++i) add(i % 2 ? "income" : "expense", 1 + i, "2024-05-01", "起始");
  // This must equal the number of writer threads started below: the readers stop when it reaches
  // zero and would otherwise run on or end early.
  std::atomic<int> writers_left{3};
  std::atomic<int> reads{0};
  auto writer = [&](std::string bearer, std::string unlock, unsigned seed) {
    std::mt19937 rng(seed);
    // A writer changes and deletes only entries it made itself, so none can vanish under it and
    // each request is expected to answer 200.
    std::vector<std::int64_t> mine;
    for (int i = 0; i < 24; ++i) {
      Json body = {{"type", rng() % 2 ? "income" : "expense"},
                   {"amount", money::to_double(1 + static_cast<Cents>(rng() % 100000))},
                   {"record_date", "2024-05-0" + std::to_string(1 + rng() % 9)},
                   {"note", "并发"}};
      // Every third step changes an entry, and steps 4, 9 and 19 delete one; step 14 is a change,
      // as that test comes first. The 24 steps are 13 additions, 8 changes and 3 deletions.
      if (i % 3 == 2 && !mine.empty()) {
        expect(send("PUT", "/api/portal/ledger/records/" + std::to_string(mine[rng() % mine.size()]), bearer, unlock,
                    body),
               200);
      } else if (i % 5 == 4 && !mine.empty()) {
        expect(send("DELETE", "/api/portal/ledger/records/" + std::to_string(mine.back()), bearer, unlock), 200);
        mine.pop_back();
      } else {
        mine.push_back(as_int(expect(send("POST", "/api/portal/ledger/records", bearer, unlock, body), 200)["id"]));
      }
    }
    --writers_left;
  };
  auto reader = [&] {
    // The body runs before the condition is tested, so a reader that starts after the writers have
    // finished still makes one pass.
    do {
      std::vector<std::tuple<bool, Cents, Cents>> listed;
      Json list = read("/api/portal/ledger/records");
      for (const Json& it : list["items"])
        listed.emplace_back(it["type"] == "income", cents(it["amount"]), cents(it["running_balance"]));
      EXPECT_TRUE(balances_hold(listed));

      std::vector<std::tuple<bool, Cents, Cents>> exported;
      std::istringstream lines(csv());
      std::string line;
      std::getline(lines, line);
      while (std::getline(lines, line)) {
        std::vector<std::string> f;
        // The last character is the CR left over from CR LF; kept, it would end up in the balance
        // field.
        std::stringstream fields(line.substr(0, line.size() - 1));
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        if (f.size() != 6) break;
        exported.emplace_back(f[1] == "收入", money::parse(f[4]).value_or(0), money::parse(f[5]).value_or(0));
      }
      EXPECT_TRUE(balances_hold(exported));

      // One read: the income-only figures are the whole book's income.
      Json s = read("/api/portal/ledger/summary?type=income");
      // No month is given, so both figures cover the whole book. Were they read by separate
      // queries outside one snapshot, a writer in between could make them differ.
      EXPECT_EQ(s["month"], s["total"]);
      EXPECT_EQ(s["filtered"]["income"], s["total"]["income"]);
      EXPECT_EQ(s["filtered"]["expense"], 0.0);
      EXPECT_LE(s["filtered"]["count"].get<std::int64_t>(), s["total"]["count"].get<std::int64_t>());
      EXPECT_EQ(cents(s["total"]["balance"]), cents(s["total"]["income"]) - cents(s["total"]["expense"]));
      ++reads;
    } while (writers_left > 0);
  };
  std::vector<std::thread> threads;
  threads.emplace_back(writer, staff_, staff_unlock_, 1u);
  threads.emplace_back(writer, admin_, admin_unlock_, 2u);
  threads.emplace_back(writer, staff_, staff_unlock_, 3u);
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  for (auto& t : threads) t.join();
  EXPECT_GT(reads.load(), 0);
  // Once the threads are joined the book is at rest; this last look shows that the writers left it
  // consistent.
  std::vector<std::tuple<bool, Cents, Cents>> last;
  Json list = read("/api/portal/ledger/records");
  for (const Json& it : list["items"])
    last.emplace_back(it["type"] == "income", cents(it["amount"]), cents(it["running_balance"]));
  EXPECT_TRUE(balances_hold(last));
}

HELIN_BOTH_STORES(Ledger);

}  // namespace
}  // namespace helin::test
