// Sign-in, tokens, roles, masking and the account-column upkeep, over HTTP
// on both stores.
#include <algorithm>
#include <latch>
#include <thread>

#include "api/http/validate.h"
#include "api/register/op_log.h"
#include "api/security/account_columns.h"
#include "api/security/passwords.h"
#include "api/security/request_user.h"
#include "api/security/sign_in_limit.h"
#include "api/security/tokens.h"
#include "common/platform/lan_addresses.h"
#include "tests/support/api_fixture.h"
#include "tests/support/forged_token.h"

namespace helin::test {
namespace {

// Expiry claims below are built as offsets from this, so they are in whole seconds since the
// epoch.
std::int64_t now() { return epoch_seconds(); }

// A request carrying only an Authorization header, for the dependencies
// that no route of this module exercises.
struct FakeRequest {
  // An empty token leaves the Authorization header out altogether, which is how a test stands for
  // a caller who is not signed in.
  explicit FakeRequest(const std::string& token) {
    if (!token.empty()) raw.headers.emplace("Authorization", "Bearer " + token);
  }
  RawRequest raw;
  // Must stay declared after raw: members are initialised in declaration order, and this one is
  // built from raw.
  Request req{raw};
};

// Passes only if f throws an HttpError with this status and detail. A plain return is recorded as
// a failure without stopping the test, and an exception of another type goes through to the test
// framework.
void expect_refusal(const std::function<void()>& f, int status, const std::string& detail) {
  try {
    f();
    ADD_FAILURE() << "no refusal, expected " << status << " " << detail;
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, status);
    EXPECT_EQ(e.detail, detail);
  }
}

class AuthRoutes : public ApiTest {
 protected:
  // Read from the running server at each call, so a forged token is signed with the key that the
  // server holds at that moment.
  std::string secret() { return server_->services().secret->get(); }
  Json login(const std::string& username, const std::string& password, int status = 200) {
    return post("/api/login", {{"username", username}, {"password", password}}, "", status);
  }
  // Deleting first makes this work whether or not the key is already there, and leaves a single
  // row for it on either store.
  void set_setting(const std::string& k, const Json& v) {
    sql("DELETE FROM app_settings WHERE k = %s", {k});
    sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {k, v});
  }
};

TEST_P(AuthRoutes, LoginRepliesTokenUserAndOrgAndLogsIt) {
  // The spaces and the tab around the name are trimmed before the lookup, so the reply and the log
  // are those of "staff".
  Json r = login("  staff \t", kFixturePassword);
  EXPECT_EQ(r["user"], Json({{"id", staff_id_},
                             {"username", "staff"},
                             {"display_name", "录入员"},
                             {"role", "staff"},
                             {"is_reimburse_clerk", false},
                             {"has_portal_pin", false}}));
  EXPECT_EQ(r["must_change_password"], false);
  ASSERT_TRUE(r["org"].is_object());
  EXPECT_EQ(r["org"]["office_label"], "村委会");
  // The sign-in reply carries only part of the office settings; the introduction text is kept out
  // of it.
  EXPECT_FALSE(r["org"].contains("village_intro"));

  // The same user block comes back from /api/me, with neither the token nor the org block beside
  // it.
  Json me = get("/api/me", r["token"].get<std::string>());
  EXPECT_EQ(me, Json({{"user", r["user"]}}));

  // There is no WHERE here on purpose: a single row in the whole table also shows that reading
  // /api/me writes no log entry.
  auto logs = sql("SELECT user_id, action, target_type, target_id, detail FROM op_logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(as_int(logs[0]["user_id"]), staff_id_);
  EXPECT_EQ(logs[0]["action"], "login");
  EXPECT_EQ(logs[0]["target_type"], "user");
  EXPECT_EQ(as_int(logs[0]["target_id"]), staff_id_);
  EXPECT_EQ(as_text(logs[0]["detail"]), "");
}

// An unknown name, a wrong password, a disabled account and an unusable hash all give the same
// status and body, so the reply does not tell which names exist. A request that lacks a field is a
// different matter and answers 422.
TEST_P(AuthRoutes, LoginRefusalsAnswerAlikeAndLogNothing) {
  sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 0)",
      {"gone", fixture_password_hash(), "停用", "staff"});
  sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
      {"nohash", "", "无密码", "staff"});
  // The stored text is also the password tried below. A comparison of plain text would let this
  // account in; a bcrypt check must not, and must answer 400 instead of failing on the malformed
  // hash.
  sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
      {"junk", "not-a-bcrypt-hash", "坏哈希", "staff"});
  const std::pair<std::string, std::string> refused[] = {
      {"nobody", kFixturePassword},                       // no such user
      {"staff", "wrong"},                                 // wrong password
      {"staff", std::string(kFixturePassword) + " "},     // the password is not trimmed
      {"gone", kFixturePassword},                         // disabled
      {"nohash", "x"},                                    // empty hash
      {"junk", "not-a-bcrypt-hash"},                      // malformed hash
  };
  for (const auto& [user, password] : refused) {
    SCOPED_TRACE(user + "/" + password);
    // The whole body is compared, so an extra field that told one refusal from another would fail
    // here.
    EXPECT_EQ(login(user, password, 400), Json({{"detail", "账号或密码错误"}}));
  }
  Json missing = post("/api/login", {{"username", "staff"}}, "", 422);
  EXPECT_EQ(missing["detail"][0]["loc"], Json({"body", "password"}));
  // A name of spaces only is empty once trimmed, so it counts as a missing field (422) and not as
  // an unknown account (400).
  post("/api/login", {{"username", "  "}, {"password", kFixturePassword}}, "", 422);
  EXPECT_TRUE(sql("SELECT id FROM op_logs").empty());
}

// Any web page may post text/plain to another origin without a preflight,
// and with CORS open to "*" it may read the reply: such a body is never
// read as a login, so a page cannot try passwords or take a token.
TEST_P(AuthRoutes, CrossOriginTextPlainLoginIsRefused) {
  // The name and password are right, so the content type is the only thing that can cause the
  // refusals in the loop.
  const std::string body = Json{{"username", "admin"}, {"password", kFixturePassword}}.dump();
  const httplib::Headers page = {{"Origin", "http://evil.example"}};
  for (const char* type : {"text/plain", "text/plain;charset=UTF-8", "application/x-www-form-urlencoded"}) {
    auto r = server_->client()->Post("/api/login", page, body, type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, 415) << type;
    EXPECT_EQ(r->body.find("token"), std::string::npos) << type;
    // httplib gives an empty string for a header that is absent, so this checks that the reply
    // does not allow credentials.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Credentials"), "") << type;
  }
  EXPECT_TRUE(sql("SELECT id FROM op_logs").empty());
  // The same origin and body pass once the type is JSON, with a charset parameter allowed. A
  // browser sends this type across origins only after a preflight.
  auto ok = server_->client()->Post("/api/login", page, body, "application/json; charset=utf-8");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(body_of(ok).contains("token"));
}

TEST_P(AuthRoutes, MustChangePasswordWhileThePasswordIsTheInitialOne) {
  const std::string initial = config_.admin_initial_password;
  // Only the hash is changed, no mark is set on the account. The flag in the reply therefore has
  // to come from the password itself being the configured initial one.
  sql("UPDATE users SET password_hash = %s WHERE id = %s", {hash_password(initial), staff_id_});
  EXPECT_EQ(login("staff", initial)["must_change_password"], true);
  EXPECT_EQ(login("viewer", kFixturePassword)["must_change_password"], false);
}

TEST_P(AuthRoutes, LoginOrgBlockFollowsTheSettings) {
  struct Case {
    Json name, lat, lng;
    Json want;  // display_title, subtitle, village_name, office_lat, office_lng
  };
  // With no village name the system name is the title and the tagline the subtitle; with one, the
  // village becomes the title and the system name moves down. Coordinates go out as a pair or not
  // at all: " 28.25 " with "112.9" gives 28.25 and 112.9, but "28.25" with "" or "east" gives null
  // for both. The text "nan" is refused too, although common number parsers accept it.
  const Case cases[] = {
      {"", nullptr, nullptr, {"禾邻系统", "社区户籍 · 专项档案 · 内网办公", "", nullptr, nullptr}},
      {nullptr, nullptr, nullptr, {"禾邻系统", "社区户籍 · 专项档案 · 内网办公", "", nullptr, nullptr}},
      {" 青山村 ", " 28.25 ", "112.9", {"青山村", "禾邻系统", "青山村", 28.25, 112.9}},
      {"青山村", "28.25", "", {"青山村", "禾邻系统", "青山村", nullptr, nullptr}},
      {"青山村", "28.25", "east", {"青山村", "禾邻系统", "青山村", nullptr, nullptr}},
      {"青山村", "nan", "112.9", {"青山村", "禾邻系统", "青山村", nullptr, nullptr}},
  };
  // Stored with spaces around it and expected without them in each case below.
  set_setting("village_code", " 430100 ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump() + c.lat.dump() + c.lng.dump());
    set_setting("village_name", c.name);
    set_setting("office_lat", c.lat);
    set_setting("office_lng", c.lng);
    // A new sign-in for each case, because the org block is part of the login reply. The settings
    // are changed under a running server, so they must be read again each time.
    Json org = login("admin", kFixturePassword)["org"];
    EXPECT_EQ(org["display_title"], c.want[0]);
    EXPECT_EQ(org["subtitle"], c.want[1]);
    EXPECT_EQ(org["village_name"], c.want[2]);
    EXPECT_EQ(org["office_lat"], c.want[3]);
    EXPECT_EQ(org["office_lng"], c.want[4]);
    EXPECT_EQ(org["village_code"], "430100");
  }
}

TEST_P(AuthRoutes, TokenChecks) {
  const std::string s = secret();
  const std::string sub = std::to_string(staff_id_);
  // The base claims, which are accepted as they stand (see "valid"). The cases that alter a claim
  // alter just one, so that claim is what the refusal is about. There is no version claim here,
  // and the token is still good for an account whose versions were never raised.
  const Json good = {{"sub", sub}, {"username", "staff"}, {"role", "staff"}, {"exp", now() + 600}};
  // Gives a copy of the base claims with one key replaced, or removed when the value is the
  // discarded one.
  auto with = [&](const char* key, Json value) {
    Json c = good;
    if (value.is_discarded()) c.erase(key);
    else c[key] = std::move(value);
    return c;
  };
  // A marker for "remove this key". JSON null would not do, since it would leave the key in the
  // token with a null value.
  const Json gone(Json::value_t::discarded);
  struct Case {
    std::string name;
    std::string authorization;  // the whole header; empty: none
    int status;
    std::string detail;
  };
  // The detail tells how far a request got: 未登录 when there is no usable Bearer token, 登录已失效 when
  // the token or its claims do not hold, and 账号不可用 when the token holds but no usable account has
  // that id. An expiry one second back is already refused, so no leeway is given. The id must be
  // text made up of digits only: a number, a minus sign or a trailing "x" all fail.
  const Case cases[] = {
      {"no header", "", 401, "未登录"},
      {"Basic scheme", "Basic c3RhZmY6eA==", 401, "未登录"},
      {"empty bearer", "Bearer ", 401, "未登录"},
      {"other secret", "Bearer " + forge(good, s + "-old"), 401, "登录已失效"},
      {"expired by one second", "Bearer " + forge(with("exp", now() - 1), s), 401, "登录已失效"},
      {"no exp", "Bearer " + forge(with("exp", gone), s), 401, "登录已失效"},
      {"exp as text", "Bearer " + forge(with("exp", std::to_string(now() + 600)), s), 401, "登录已失效"},
      {"alg none", "Bearer " + forge(good, "", JWT_ALG_NONE), 401, "登录已失效"},
      {"alg HS512", "Bearer " + forge(good, s, JWT_ALG_HS512), 401, "登录已失效"},
      {"typ present", "Bearer " + forge(with("typ", "portal_unlock"), s), 401, "登录已失效"},
      {"sub not a number", "Bearer " + forge(with("sub", "abc"), s), 401, "登录已失效"},
      {"sub with a tail", "Bearer " + forge(with("sub", sub + "x"), s), 401, "登录已失效"},
      {"sub negative", "Bearer " + forge(with("sub", "-" + sub), s), 401, "登录已失效"},
      {"sub as a number", "Bearer " + forge(with("sub", staff_id_), s), 401, "登录已失效"},
      {"no sub", "Bearer " + forge(with("sub", gone), s), 401, "登录已失效"},
      {"garbage", "Bearer abc.def.ghi", 401, "登录已失效"},
      {"no such user", "Bearer " + forge(with("sub", "999999"), s), 401, "账号不可用"},
      // The id must still name the account the token was issued to (a
      // restore or a clear hands ids to other accounts).
      {"another account's name", "Bearer " + forge(with("username", "admin"), s), 401, "登录已失效"},
      {"no username", "Bearer " + forge(with("username", gone), s), 401, "登录已失效"},
      {"username in another case", "Bearer " + forge(with("username", "Staff"), s), 401, "登录已失效"},
      {"valid", "Bearer " + forge(good, s), 200, ""},
      {"scheme in any case", "bearer " + forge(good, s), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers h;
    if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
    auto r = server_->client()->Get("/api/me", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // The accepted cases leave the detail empty, and for them only the status is checked.
    if (!c.detail.empty()) EXPECT_EQ(body_of(r), Json({{"detail", c.detail}}));
  }
}

// A token proves who the caller is, but role and status come from the users table on each request.
// A demotion, a disabling or a deletion therefore takes effect at once, without waiting for the
// token to expire.
TEST_P(AuthRoutes, TheUserIsReReadOnEveryRequest) {
  get("/api/me", staff_);
  FakeRequest staff(staff_);
  EXPECT_EQ(require_write(server_->services(), staff.req).role, "staff");
  // The token still says "staff"; the register says otherwise now.
  sql("UPDATE users SET role = %s WHERE id = %s", {"viewer", staff_id_});
  // The reply shows the role in the table, although the token sent is still the one made for
  // "staff".
  EXPECT_EQ(get("/api/me", staff_)["user"]["role"], "viewer");
  expect_refusal([&] { require_write(server_->services(), staff.req); }, 403, "只读账号无写权限");
  sql("UPDATE users SET status = 0 WHERE id = %s", {staff_id_});
  EXPECT_EQ(get("/api/me", staff_, 401), Json({{"detail", "账号不可用"}}));
  // A deleted account answers just like a disabled one, so a caller cannot tell the two apart.
  sql("DELETE FROM users WHERE id = %s", {viewer_id_});
  EXPECT_EQ(get("/api/me", viewer_, 401), Json({{"detail", "账号不可用"}}));
}

TEST_P(AuthRoutes, RoleDependencies) {
  const Services& sv = server_->services();
  FakeRequest admin(admin_), staff(staff_), viewer(viewer_), none("");
  EXPECT_EQ(require_admin(sv, admin.req).id, admin_id_);
  EXPECT_EQ(require_write(sv, admin.req).id, admin_id_);
  EXPECT_EQ(require_write(sv, staff.req).id, staff_id_);
  EXPECT_EQ(current_user(sv, viewer.req).id, viewer_id_);
  expect_refusal([&] { require_admin(sv, staff.req); }, 403, "需要管理员权限");
  expect_refusal([&] { require_admin(sv, viewer.req); }, 403, "需要管理员权限");
  expect_refusal([&] { require_write(sv, viewer.req); }, 403, "只读账号无写权限");
  // With no token at all the answer is 401 and not 403: the caller has to be known before a role
  // is looked at.
  expect_refusal([&] { require_write(sv, none.req); }, 401, "未登录");
  expect_refusal([&] { require_admin(sv, none.req); }, 401, "未登录");
}

// Every access token is signed with the server's secret, so replacing the secret is enough to end
// them; no list of issued tokens is needed. The change works on the running server, without a
// restart.
TEST_P(AuthRoutes, ASecretChangeEndsEveryEarlierToken) {
  Services& sv = server_->services();
  const std::string before = sv.secret->get();
  sv.secret->set("rotated-secret-value");
  EXPECT_EQ(get("/api/me", staff_, 401), Json({{"detail", "登录已失效"}}));
  std::string fresh = create_token(sv, {{"id", staff_id_}, {"username", "staff"}, {"role", "staff"}});
  get("/api/me", fresh);
  // Putting the first secret back turns the refusal round: the token made under the rotated one
  // now fails, since only the current secret is tried.
  sv.secret->set(before);
  get("/api/me", fresh, 401);
}

// An unlock token is accepted only with the right signature and algorithm, a future expiry, the
// portal_unlock type, and the id and PIN version of the user who presents it. A token that fails
// any of these gives false and does not throw, even when it is empty or garbage.
TEST_P(AuthRoutes, PortalUnlockTokenRules) {
  const Services& sv = server_->services();
  RequestUser five;
  // Filled in by hand and not read from the users table: making and checking an unlock token works
  // from the user passed in.
  five.id = 5;
  const std::string s = secret();
  const std::string unlock = create_portal_unlock_token(sv, five);
  struct Case {
    std::string name;
    std::string token;
    std::int64_t user_id;
    bool ok;
  };
  const Case cases[] = {
      {"own token", unlock, 5, true},
      {"another user's", unlock, 6, false},
      {"empty", "", 5, false},
      {"access token (no typ)", forge({{"sub", "5"}, {"exp", now() + 600}}, s), 5, false},
      {"other typ", forge({{"sub", "5"}, {"typ", "access"}, {"exp", now() + 600}}, s), 5, false},
      {"expired by one second", forge({{"sub", "5"}, {"typ", "portal_unlock"}, {"exp", now() - 1}}, s), 5, false},
      {"no exp", forge({{"sub", "5"}, {"typ", "portal_unlock"}}, s), 5, false},
      {"other secret", forge({{"sub", "5"}, {"typ", "portal_unlock"}, {"exp", now() + 600}}, s + "x"), 5, false},
      {"alg HS512", forge({{"sub", "5"}, {"typ", "portal_unlock"}, {"exp", now() + 600}}, s, JWT_ALG_HS512), 5,
       false},
      {"alg none", forge({{"sub", "5"}, {"typ", "portal_unlock"}, {"exp", now() + 600}}, "", JWT_ALG_NONE), 5,
       false},
      {"no sub is user 0", forge({{"typ", "portal_unlock"}, {"exp", now() + 600}}, s), 5, false},
      {"sub not a number", forge({{"sub", "five"}, {"typ", "portal_unlock"}, {"exp", now() + 600}}, s), 5, false},
      {"garbage", "abc", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestUser holder;
    holder.id = c.user_id;
    EXPECT_EQ(verify_portal_unlock_token(sv, c.token, holder), c.ok);
  }
  // A token holds only while the user's PIN version is the one it was made under.
  RequestUser five_later = five;
  // Raising the version is what ends earlier unlock tokens: the one made above is refused from
  // here on, while one made under version 1 is accepted.
  five_later.portal_pin_version = 1;
  EXPECT_FALSE(verify_portal_unlock_token(sv, unlock, five_later));
  EXPECT_TRUE(verify_portal_unlock_token(sv, create_portal_unlock_token(sv, five_later), five_later));
  // The version is the right one but written as text. It has to be a JSON number, so "1" does not
  // match 1.
  const Json pv_text = {{"sub", "5"}, {"typ", "portal_unlock"}, {"pv", "1"}, {"exp", now() + 600}};
  EXPECT_FALSE(verify_portal_unlock_token(sv, forge(pv_text, s), five_later));
  // Neither kind stands in for the other.
  RequestUser staff = current_user(sv, FakeRequest(staff_).req);
  // This token has the same secret and the same user id as the access token, so the type claim is
  // what keeps the two kinds apart in the checks below.
  std::string staff_unlock = create_portal_unlock_token(sv, staff);
  EXPECT_EQ(get("/api/me", staff_unlock, 401), Json({{"detail", "登录已失效"}}));
  EXPECT_FALSE(verify_portal_unlock_token(sv, staff_, staff));
  EXPECT_TRUE(verify_portal_unlock_token(sv, staff_unlock, staff));
}

TEST_P(AuthRoutes, FinanceGateFollowsTheClerkFlagNotTheRole) {
  const Services& sv = server_->services();
  // Has to run before the flags are set by hand. The first upkeep flags the administrators, so
  // running it afterwards could undo the cleared flag on the next line.
  with_db(sv.db, [](Cursor& cur) { ensure_account_columns(cur); });
  sql("UPDATE users SET is_reimburse_clerk = 0 WHERE id = %s", {admin_id_});
  // Not a complete bcrypt hash, and it need not be: has_portal_pin only says whether some hash is
  // stored.
  sql("UPDATE users SET is_reimburse_clerk = 1, portal_pin_hash = %s WHERE id = %s", {"$2b$12$x", staff_id_});
  Json admin = get("/api/me", admin_)["user"];
  EXPECT_EQ(admin["is_reimburse_clerk"], false);
  EXPECT_EQ(admin["has_portal_pin"], false);
  // The temporary request lives until the end of the full expression, which is long enough because
  // current_user returns the user it found.
  EXPECT_FALSE(user_can_portal_finance(current_user(sv, FakeRequest(admin_).req)));
  Json staff = get("/api/me", staff_)["user"];
  EXPECT_EQ(staff["is_reimburse_clerk"], true);
  EXPECT_EQ(staff["has_portal_pin"], true);
  RequestUser u = current_user(sv, FakeRequest(staff_).req);
  EXPECT_TRUE(user_can_portal_finance(u));
  EXPECT_EQ(u.portal_pin_hash, "$2b$12$x");
}

TEST_P(AuthRoutes, WriteLogCutsTheDetailAndNeverFails) {
  const Services& sv = server_->services();
  std::string detail;
  // Each of these characters takes three bytes in UTF-8, so the text is 600 characters but 1800
  // bytes. The log keeps 500 characters; a cut at 500 bytes would keep about 166 and could split
  // one in the middle.
  for (int i = 0; i < 600; ++i) detail += "录";
  write_log(sv, {.user_id = staff_id_, .action = "update", .target_type = "resident", .target_id = 7,
                .detail = detail});
  write_log(sv, {.user_id = std::nullopt, .action = "backup"});
  auto rows = sql("SELECT user_id, action, target_type, target_id, detail FROM op_logs ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(utf8_length(as_text(rows[0]["detail"])), 500u);
  EXPECT_EQ(as_int(rows[0]["target_id"]), 7);
  // An entry with no user or target stores NULL for their ids, not 0, while a target type left out
  // is stored as empty text.
  EXPECT_TRUE(rows[1]["user_id"].is_null());
  EXPECT_TRUE(rows[1]["target_id"].is_null());
  EXPECT_EQ(as_text(rows[1]["target_type"]), "");
  // From here each log insert fails. Logging must not break the action being logged, so neither
  // call below may throw or be refused.
  sql("DROP TABLE op_logs");
  write_log(sv, {.user_id = staff_id_, .action = "login"});  // lost, silently
  login("staff", kFixturePassword);                          // and the login still succeeds
}

// --- the guessing limit ----------------------------------------------------

class SignInGuessing : public AuthRoutes {
 protected:
  // The status and detail of a sign-in sent from `source`.
  std::pair<int, Json> login_from(const std::string& source, const std::string& username,
                                  const std::string& password) {
    auto r = call_from(source, "POST", "/api/login", "", {{"username", username}, {"password", password}});
    // No reply at all becomes a number of -100 or lower that carries httplib's error code. It
    // cannot be taken for an HTTP status, and a failed check prints which error it was.
    if (!r) return {-100 - static_cast<int>(r.error()), nullptr};
    // Parsing without exceptions turns a body that is not JSON into a discarded value, and the
    // next line then gives null for the detail. A successful sign-in has no detail and gives null
    // as well.
    Json body = Json::parse(r->body, nullptr, false);
    return {r->status, body.is_object() ? body.value("detail", Json()) : Json()};
  }
  // The clock the server itself uses. Moving it forward lets the tests pass a window of minutes
  // without sleeping.
  Clock& clock() { return server_->services().clock; }
};

// Failures are counted for each pair of source address and account name. The tests send from
// different 127.0.0.x addresses so that each source has a count of its own.
TEST_P(SignInGuessing, TenWrongPasswordsOfAPairWaitOutTheWindowAndOthersGoOn) {
  const std::string guesser = "127.0.0.2";
  for (int i = 0; i < kPairFailures; ++i) EXPECT_EQ(login_from(guesser, "staff", "wrong").first, 400) << i;
  // Spent: even the right password is turned away, with the wait.
  EXPECT_EQ(login_from(guesser, " staff ", kFixturePassword),
            std::make_pair(429, Json("登录失败次数过多，请15分钟后再试")));
  // The guesser locks nobody out: the owner at another address, and the
  // guesser's other accounts, still sign in.
  login("staff", kFixturePassword);
  EXPECT_EQ(login_from("127.0.0.3", "staff", kFixturePassword).first, 200);
  EXPECT_EQ(login_from(guesser, "viewer", kFixturePassword).first, 200);

  // 14 of the 15 minutes have gone, so the reply names 1. The attempts turned away meanwhile do
  // not lengthen the wait: the sign-in just after minute 15 succeeds.
  clock().advance(std::chrono::minutes(14));
  EXPECT_EQ(login_from(guesser, "staff", kFixturePassword),
            std::make_pair(429, Json("登录失败次数过多，请1分钟后再试")));
  clock().advance(std::chrono::minutes(1) + std::chrono::seconds(1));
  EXPECT_EQ(login_from(guesser, "staff", kFixturePassword).first, 200);
  // A success clears its pair: a whole allowance again, and no more.
  for (int i = 0; i < kPairFailures - 1; ++i) EXPECT_EQ(login_from(guesser, "staff", "wrong").first, 400) << i;
  // One failure short of the limit, the right password still works. It also clears the count,
  // otherwise only one more wrong password would get a 400 and the next loop would fail.
  EXPECT_EQ(login_from(guesser, "staff", kFixturePassword).first, 200);
  for (int i = 0; i < kPairFailures; ++i) EXPECT_EQ(login_from(guesser, "staff", "wrong").first, 400) << i;
  EXPECT_EQ(login_from(guesser, "staff", "wrong").first, 429);
}

TEST_P(SignInGuessing, FiftyFailuresOfAnAddressStopItForEveryAccount) {
  const std::string guesser = "127.0.0.4";
  // Names that exist and names that do not count alike.
  for (int i = 0; i < kAddressFailures; ++i) {
    // Of fifty attempts, every fifth (0, 5, up to 45) is for admin, which makes ten and just fills
    // that pair's allowance without going past it. The other forty names fail once each. So all
    // fifty answer 400, and what stops the next attempt is the address total.
    std::string name = i % 5 == 0 ? "admin" : "nobody" + std::to_string(i);
    EXPECT_EQ(login_from(guesser, name, "wrong").first, 400) << name;
  }
  // This pair has no failures and the password is right, so only the limit on the address can
  // refuse it.
  EXPECT_EQ(login_from(guesser, "viewer", kFixturePassword).first, 429);
  EXPECT_EQ(login_from(guesser, "somebody-new", "wrong").first, 429);
  login("viewer", kFixturePassword);  // from this machine's own address
  // One second past the window, so that the last of the failures has dropped out too.
  clock().advance(kFailureWindow + std::chrono::seconds(1));
  EXPECT_EQ(login_from(guesser, "viewer", kFixturePassword).first, 200);
}

// If the limit were read first and the failure added only after the slow password check, guesses
// sent together could all pass while the count was still low. The place has to be taken before the
// check.
TEST_P(SignInGuessing, ParallelGuessesGetNoMoreChecksThanThePairAllows) {
  constexpr int kGuesses = 30;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<int> statuses(kGuesses, 0);
  std::latch start(kGuesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all of them have arrived, so the requests go out together. The
      // latch count must equal the number of threads, or they would wait for ever.
      start.arrive_and_wait();
      statuses[i] = login_from("127.0.0.5", "staff", "wrong").first;
    });
  }
  // The results may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  // A guess that got no reply at all (its connection failed under the load
  // of thirty at once) is sent again: the count is of checks, not sockets.
  for (int& status : statuses)
    if (status < 0) status = login_from("127.0.0.5", "staff", "wrong").first;
  std::string seen;
  for (int st : statuses) seen += std::to_string(st) + " ";
  // Every 400 is one password check; the rest were turned away before one.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), kPairFailures) << seen;
  // With ten allowed, thirty guesses give ten times 400 and twenty times 429.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kGuesses - kPairFailures) << seen;
}

// --- the initial password ---------------------------------------------------

TEST_P(AuthRoutes, TheInitialPasswordSignsInOnlyOnThisMachine) {
  const std::string initial = config_.admin_initial_password;
  sql("UPDATE users SET password_hash = %s WHERE id = %s", {hash_password(initial), staff_id_});
  // On this machine the clerk signs in and is asked to change it, as ever.
  EXPECT_EQ(login("staff", initial)["must_change_password"], true);
  // Another address of the loopback range counts as this machine as well, not just 127.0.0.1.
  auto other_loopback = call_from("127.0.0.9", "POST", "/api/login", "", {{"username", "staff"}, {"password", initial}});
  ASSERT_TRUE(other_loopback);
  EXPECT_EQ(other_loopback->status, 200);

  std::vector<std::string> lan = platform::lan_ipv4_addresses();
  // The loopback checks above have already run by now; only the rest needs an address outside
  // loopback.
  if (lan.empty()) GTEST_SKIP() << "this machine has no LAN address to sign in from";
  auto from_lan = [&](const std::string& user, const std::string& password) {
    // Sent from the machine's own LAN address, so the server sees a peer that is not loopback,
    // just as with another computer in the office.
    return call_from(lan[0], "POST", "/api/login", "", {{"username", user}, {"password", password}});
  };
  auto refused = from_lan("staff", initial);
  ASSERT_TRUE(refused);
  // The refusal is a 403 and not the usual 400: the password was right, and the detail tells the
  // user where it can be changed.
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(body_of(refused), Json({{"detail", "初始密码只能在本机登录，请先在本机修改密码"}}));
  EXPECT_EQ(from_lan("staff", "wrong")->status, 400);        // a wrong one says no more than before
  EXPECT_EQ(from_lan("viewer", kFixturePassword)->status, 200);  // any other password signs in from there

  // Changed on this machine, the account signs in from the network too.
  std::string token = login("staff", initial)["token"];
  // The token comes from a sign-in on this machine, the only place where the initial password
  // still gives one.
  post("/api/me/password", {{"old_password", initial}, {"new_password", "Changed#2024"}}, token);
  EXPECT_EQ(from_lan("staff", "Changed#2024")->status, 200);
}

// A page of any web site, open in a browser on the office PC, reaches the
// server from loopback as well: its Origin says where it comes from.
TEST_P(AuthRoutes, AnUnlistedOriginSignsInWithTheInitialPasswordAsFromAfar) {
  const std::string initial = config_.admin_initial_password;
  sql("UPDATE users SET password_hash = %s WHERE id = %s", {hash_password(initial), staff_id_});
  auto sign_in_with_origin = [&](const std::string& origin, const std::string& password) {
    httplib::Headers headers;
    if (!origin.empty()) headers.emplace("Origin", origin);
    const Json body = {{"username", "staff"}, {"password", password}};
    auto r = server_->client()->Post("/api/login", headers, body.dump(), "application/json");
    // A request with no reply gives -1 and null, which matches none of the expectations below.
    return r ? std::make_pair(r->status, body_of(r)) : std::make_pair(-1, Json());
  };
  // The same answer as a sign-in from the LAN gets, although these requests come from loopback.
  const std::pair<int, Json> afar = {403, {{"detail", "初始密码只能在本机登录，请先在本机修改密码"}}};
  // With every origin allowed (the default), every page's is foreign.
  for (const char* origin : {"http://evil.test", "null", "http://127.0.0.1:8088"})
    EXPECT_EQ(sign_in_with_origin(origin, initial), afar) << origin;
  EXPECT_EQ(sign_in_with_origin("", initial).first, 200);  // the desktop client sends none

  config_.http.cors_origins = {"http://office.test:5173"};
  // The list of origins is given to a server when it is built, so a new one is needed. The
  // accounts stay in the store, and staff still has the initial password.
  server_ = std::make_unique<TestServer>(config_);
  EXPECT_EQ(sign_in_with_origin("http://office.test:5173", initial).first, 200);
  // Scheme and host are compared without regard to case, but the port must match exactly: 5174 is
  // refused when 5173 is listed.
  EXPECT_EQ(sign_in_with_origin("HTTP://Office.test:5173", initial).first, 200);
  EXPECT_EQ(sign_in_with_origin("http://office.test:5174", initial), afar);
  // Another password signs in from any page, as from any address.
  sql("UPDATE users SET password_hash = %s WHERE id = %s", {fixture_password_hash(), staff_id_});
  EXPECT_EQ(sign_in_with_origin("http://evil.test", kFixturePassword).first, 200);
}

// --- tokens and the account's versions --------------------------------------

TEST_P(AuthRoutes, PasswordChangesResetsAndDisablingEndEarlierTokens) {
  const Json gone = {{"detail", "登录已失效"}};
  // The account's own change ends every session but the one that made it.
  std::string before = login("staff", kFixturePassword)["token"];
  std::string elsewhere = login("staff", kFixturePassword)["token"];
  // The change raises the account's token version, which ends all three tokens made earlier,
  // including the one that sent this request. The reply carries a new token so that this session
  // can go on.
  Json changed = post("/api/me/password", {{"old_password", kFixturePassword}, {"new_password", "Changed#2024"}}, before);
  const std::string after = changed["token"];
  for (const std::string& old : {before, elsewhere, staff_}) EXPECT_EQ(get("/api/me", old, 401), gone);
  get("/api/me", after);

  // An administrator's reset.
  Json reset = put("/api/users/" + std::to_string(staff_id_), {{"password", "Reset#2024"}}, admin_);
  EXPECT_FALSE(reset.contains("token"));  // no token of another account leaves the server
  EXPECT_EQ(get("/api/me", after, 401), gone);
  std::string fresh = login("staff", "Reset#2024")["token"];

  // A name or a role changes no version.
  put("/api/users/" + std::to_string(staff_id_), {{"display_name", "新名"}, {"role", "viewer"}}, admin_);
  get("/api/me", fresh);

  // Disabling: refused while disabled, and still after the account is back.
  put("/api/users/" + std::to_string(staff_id_), {{"status", 0}}, admin_);
  // While the account is disabled its status is what refuses the token. After it is enabled again
  // the detail changes to 登录已失效: disabling raised the version as well, so an old session does not
  // come back to life.
  EXPECT_EQ(get("/api/me", fresh, 401), Json({{"detail", "账号不可用"}}));
  put("/api/users/" + std::to_string(staff_id_), {{"status", 1}}, admin_);
  EXPECT_EQ(get("/api/me", fresh, 401), gone);
  get("/api/me", login("staff", "Reset#2024")["token"].get<std::string>());

  // An administrator resetting their own password goes on with the reply's token.
  Json own = put("/api/users/" + std::to_string(admin_id_), {{"password", "Own#Reset2024"}}, admin_);
  // The old token ends here as in any reset. Only because the account reset is the caller's own
  // does the reply hold a new one.
  EXPECT_EQ(get("/api/me", admin_, 401), gone);
  get("/api/me", own["token"].get<std::string>());
}

// --- account columns -------------------------------------------------------

class AccountColumns : public AuthRoutes {
 protected:
  // Turns the register into one from before the three columns existed.
  void make_legacy() {
    for (const char* col :
         {"committee_member_id", "is_reimburse_clerk", "portal_pin_hash", "token_version", "portal_pin_version"}) {
      // Dropping a column that is not there throws. Each column has its own try, so one missing
      // column does not keep the others from being dropped.
      try {
        sql(std::string("ALTER TABLE users DROP COLUMN ") + col);
      } catch (const std::exception&) {
        // not there to begin with
      }
    }
    // Without the marker the next upkeep takes the flagging as not yet done. Left in place, it
    // would keep the administrators from being flagged after the columns are added again.
    sql("DELETE FROM app_settings WHERE k = %s", {"reimburse_clerk_flag_v1"});
  }
  void upkeep() {
    with_db(server_->services().db, [](Cursor& cur) { ensure_account_columns(cur); });
  }
  std::int64_t add_admin(const std::string& name) {
    // Names only columns that an older register has too, so it works both before and after the
    // upkeep.
    sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
        {name, fixture_password_hash(), name, "admin"});
    return as_int(sql("SELECT id FROM users WHERE username = %s", {name}).at(0)["id"]);
  }
  // Needs the flag column, so after make_legacy it can be called only once the upkeep has run.
  std::int64_t clerk_flag(std::int64_t id) {
    return as_int(sql("SELECT is_reimburse_clerk FROM users WHERE id = %s", {id}).at(0)["is_reimburse_clerk"]);
  }
  std::vector<Json> marker() { return sql("SELECT v FROM app_settings WHERE k = %s", {"reimburse_clerk_flag_v1"}); }
};

TEST_P(AccountColumns, AnOlderRegisterStillServesItsUsers) {
  make_legacy();
  // No upkeep runs between dropping the columns and this request, so the user has to be read
  // without them: no clerk flag and no PIN.
  Json me = get("/api/me", admin_)["user"];
  EXPECT_EQ(me["is_reimburse_clerk"], false);
  EXPECT_EQ(me["has_portal_pin"], false);
}

TEST_P(AccountColumns, TheStartAfterAnUpgradeAddsTheColumnsAndFlagsAdministratorsOnce) {
  make_legacy();
  std::int64_t second_admin = add_admin("admin2");
  // Nothing here calls the upkeep directly; it is the server's start that must run it.
  start_server_anew();
  Json r = login("admin", kFixturePassword);
  EXPECT_EQ(r["user"]["is_reimburse_clerk"], true);
  EXPECT_EQ(r["user"]["has_portal_pin"], false);
  EXPECT_EQ(clerk_flag(admin_id_), 1);
  EXPECT_EQ(clerk_flag(second_admin), 1);
  EXPECT_EQ(clerk_flag(staff_id_), 0);
  ASSERT_EQ(marker().size(), 1u);
  EXPECT_EQ(as_text(marker()[0]["v"]), "1");
  auto cols = sql("SELECT committee_member_id, portal_pin_hash, token_version, portal_pin_version FROM users "
                  "WHERE id = %s",
                  {staff_id_});
  // What existing accounts get for the added columns: no committee member, no PIN, and both
  // versions at 0. Version 0 is also what a token without a version is taken to mean, so sessions
  // from before the upgrade go on.
  EXPECT_TRUE(cols.at(0)["committee_member_id"].is_null());
  EXPECT_EQ(cols.at(0)["portal_pin_hash"], "");
  EXPECT_EQ(as_int(cols.at(0)["token_version"]), 0);
  EXPECT_EQ(as_int(cols.at(0)["portal_pin_version"]), 0);
  // Tokens made before the upgrade (no version in them) go on working.
  get("/api/me", staff_);

  // The flagging ran: a later administrator and a cleared flag stay as they are.
  std::int64_t later = add_admin("admin3");
  sql("UPDATE users SET is_reimburse_clerk = 0 WHERE id = %s", {second_admin});
  // With the marker stored, a second run must leave the flags alone. Otherwise each start would
  // give back a right that an administrator had taken away.
  upkeep();
  EXPECT_EQ(clerk_flag(later), 0);
  EXPECT_EQ(clerk_flag(second_admin), 0);
  EXPECT_EQ(clerk_flag(admin_id_), 1);
}

TEST_P(AccountColumns, UpkeepOnACurrentRegisterChangesNothingOnceMarked) {
  upkeep();  // columns in place, marker stored
  // Clears the flag for everyone, so any flagging by the next two runs would show on the
  // administrator.
  sql("UPDATE users SET is_reimburse_clerk = 0");
  upkeep();
  upkeep();
  EXPECT_EQ(clerk_flag(admin_id_), 0);
  EXPECT_EQ(marker().size(), 1u);
}

TEST_P(AccountColumns, NeverFailsItsCaller) {
  sql("DROP TABLE app_settings");
  upkeep();  // no settings table: nothing to record the flagging in, nothing flagged
  // Flagging without being able to store the marker would be repeated at each start, so nobody is
  // flagged at all.
  EXPECT_EQ(clerk_flag(admin_id_), 0);
  get("/api/me", admin_);
}

}  // namespace

// Each fixture needs its own line: the derived ones inherit the helpers of AuthRoutes but not its
// tests, and a parameterised test runs only for fixtures that are instantiated.
HELIN_BOTH_STORES(AuthRoutes);
HELIN_BOTH_STORES(SignInGuessing);
HELIN_BOTH_STORES(AccountColumns);

}  // namespace helin::test
