// The village record, the caller's own password, the security status and the
// signing secret, over HTTP on both stores.
#include <gtest/gtest.h>

#include "api/security/passwords.h"
#include "api/security/tokens.h"
#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Drives the settings and password routes over HTTP and compares each reply with what reached
// app_settings, users and op_logs. Requests are made with the fixture's admin, staff and viewer
// tokens, or with an empty token for a caller who is not signed in. Changing a password or the
// signing secret ends tokens issued before, so the later steps of those tests must go on with a
// new token. Rows written with plain SQL set up states that the routes are then asked to report.
class SettingsRoutes : public test::ApiTest {
 protected:
  // The marker keeps a missing row apart from one stored as empty text, which is how a cleared
  // position is kept.
  std::string setting(const std::string& key) {
    auto rows = sql("SELECT v FROM app_settings WHERE k = %s", {key});
    return rows.empty() ? "<absent>" : as_text(rows[0]["v"]);
  }
  // Reads the newest row by id, so call it right after the request whose entry is wanted.
  std::string last_log_detail() {
    auto rows = sql("SELECT detail FROM op_logs ORDER BY id DESC LIMIT 1");
    return rows.empty() ? "" : as_text(rows[0]["detail"]);
  }
};

// Repeats a whole piece of text, since std::string's fill constructor takes a single char and 介 is
// three bytes in UTF-8. A count of zero or less gives empty text.
std::string repeat_text(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_P(SettingsRoutes, OrgRecordWithAndWithoutLogin) {
  // With no village name stored, the title falls back to the system's own name.
  sql("DELETE FROM app_settings WHERE k = %s", {"village_name"});
  Json org = get("/api/org", "");
  EXPECT_EQ(org["display_title"], "禾邻系统");
  EXPECT_EQ(org["subtitle"], "社区户籍 · 专项档案 · 内网办公");
  EXPECT_EQ(org["village_name"], "");
  EXPECT_TRUE(org["office_lat"].is_null());
  EXPECT_EQ(org["office_label"], "村委会");

  Json reply = put("/api/org",
                   {{"village_name", " 青禾村 "},
                    {"village_code", " " + repeat_text("9", 41) + " "},
                    {"village_intro", repeat_text("介", 2001)},
                    {"office_lat", 28.123456789},
                    {"office_lng", 112.987654321}},
                   admin_);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["village_name"], "青禾村");
  EXPECT_EQ(reply["office_lat"], 28.1234568);
  // Coordinates are rounded to seven decimals: 28.123456789 is stored as 28.1234568. The log entry
  // checked below keeps the digits as sent.
  EXPECT_EQ(setting("office_lat"), "28.1234568");
  EXPECT_EQ(setting("office_lng"), "112.9876543");
  // Blanks are trimmed before the cut: 41 nines between two spaces become 40 nines, not a space
  // and 39.
  EXPECT_EQ(setting("village_code"), repeat_text("9", 40));
  EXPECT_EQ(setting("village_intro"), repeat_text("介", 2000));  // cut in characters, not bytes
  EXPECT_EQ(last_log_detail(), "village_name=青禾村;office=28.123456789,112.987654321");

  for (const std::string& token : {std::string(), viewer_}) {
    Json seen = get("/api/org", token);
    // Once a village name is set it takes the title, and the system's name moves down to the
    // subtitle.
    EXPECT_EQ(seen["display_title"], "青禾村");
    EXPECT_EQ(seen["subtitle"], "禾邻系统");
    EXPECT_EQ(seen["office_lng"], 112.9876543);
  }

  // Neither coordinate clears the position; the bounds themselves are accepted.
  put("/api/org", {{"village_name", "青禾村"}}, admin_);
  // Clearing writes empty text and keeps the row; a deleted row would read as the marker here.
  EXPECT_EQ(setting("office_lat"), "");
  EXPECT_TRUE(get("/api/org", "")["office_lat"].is_null());
  EXPECT_EQ(last_log_detail(), "village_name=青禾村;office=clear");
  put("/api/org", {{"village_name", "青禾村"}, {"office_lat", 90}, {"office_lng", -180}}, admin_);
  EXPECT_EQ(setting("office_lat"), "90.0000000");
  EXPECT_EQ(setting("office_lng"), "-180.0000000");

  // A position stored by other means that is unreadable is served as none.
  sql("UPDATE app_settings SET v = %s WHERE k = %s", {"abc", "office_lat"});
  Json odd = get("/api/org", "");
  // One unreadable coordinate voids the pair: the longitude still holds -180.0000000 but is served
  // as null too.
  EXPECT_TRUE(odd["office_lat"].is_null());
  EXPECT_TRUE(odd["office_lng"].is_null());
}

TEST_P(SettingsRoutes, VillageUpdateRefusalsWriteNothing) {
  put("/api/org", {{"village_name", "原村"}}, admin_);
  // A null detail means that just the status is compared. The name of three blanks gets past the
  // length check and is refused with 400 after trimming, while the empty one already fails
  // validation with 422.
  struct Case {
    Json body;
    int status;
    const char* detail;
  } cases[] = {
      {{{"village_name", "   "}}, 400, "请填写村名"},
      {{{"village_name", repeat_text("村", 81)}}, 422, nullptr},
      {{{"village_name", ""}}, 422, nullptr},
      {{{"village_code", "x"}}, 422, nullptr},
      {{{"village_name", "新村"}, {"office_lat", 28.1}}, 400, "村委会经纬度需同时填写或同时清空"},
      {{{"village_name", "新村"}, {"office_lng", 112.0}}, 400, "村委会经纬度需同时填写或同时清空"},
      {{{"village_name", "新村"}, {"office_lat", 90.01}, {"office_lng", 0}}, 400, "村委会坐标无效"},
      {{{"village_name", "新村"}, {"office_lat", 0}, {"office_lng", -180.5}}, 400, "村委会坐标无效"},
      {{{"village_name", "新村"}, {"office_lat", "北纬"}, {"office_lng", 1}}, 422, nullptr},
  };
  for (const auto& c : cases) {
    Json r = put("/api/org", c.body, admin_, c.status);
    if (c.detail) EXPECT_EQ(r["detail"], c.detail) << c.body.dump();
  }
  put("/api/org", {{"village_name", "新村"}}, staff_, 403);
  put("/api/org", {{"village_name", "新村"}}, "", 401);
  // The refused bodies carrying 新村 have valid names, so this also shows that a bad coordinate or a
  // missing right stops the whole update, not just the position.
  EXPECT_EQ(setting("village_name"), "原村");
}

TEST_P(SettingsRoutes, OwnPasswordChangeAndMustChangeFlag) {
  const std::string initial = config_.admin_initial_password;
  // Replacing the hash is enough to raise the flag: must_change_password is true while the stored
  // hash matches the configured first-run password.
  sql("UPDATE users SET password_hash = %s WHERE id = %s", {hash_password(initial), staff_id_});
  EXPECT_EQ(get("/api/security/status", staff_)["must_change_password"], true);

  // The c_str() pointers in the table stay valid because initial is const and outlives it.
  struct Case {
    const char* old_pw;
    const char* new_pw;
    int status;
    const char* detail;
  } refusals[] = {
      {"wrong-password", "Fresh#2024", 400, "原密码不正确"},
      {initial.c_str(), initial.c_str(), 400, "新密码不能与原密码相同"},
      {initial.c_str(), "12345", 422, nullptr},
  };
  for (const auto& c : refusals) {
    Json r = post("/api/me/password", {{"old_password", c.old_pw}, {"new_password", c.new_pw}}, staff_, c.status);
    if (c.detail) EXPECT_EQ(r["detail"], c.detail) << c.old_pw;
  }
  // bcrypt reads 72 bytes: 25 Chinese characters (75 bytes) would be cut to
  // 24 and any password sharing those would sign in; refused instead.
  Json cut = post("/api/me/password", {{"old_password", initial}, {"new_password", repeat_text("密", 25)}}, staff_, 422);
  // A validation error carries a list of entries whose loc names the field, unlike the plain text
  // detail of a 400.
  EXPECT_EQ(cut["detail"][0]["loc"], Json({"body", "new_password"}));
  EXPECT_EQ(get("/api/security/status", staff_)["must_change_password"], true);  // nothing changed
  Json changed = post("/api/me/password", {{"old_password", initial}, {"new_password", "Fresh#2024"}}, staff_);
  // The change ends the tokens of the old password; the session goes on with the reply's.
  EXPECT_EQ(get("/api/security/status", staff_, 401)["detail"], "登录已失效");
  // staff_ is refused from here on, so the rest of the test signs its requests with this token.
  const std::string staff = changed["token"];
  EXPECT_EQ(get("/api/security/status", staff)["must_change_password"], false);
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["detail"], "change_password");
  EXPECT_EQ(as_int(log[0]["target_id"]), staff_id_);

  // Back to the first-run password is refused; the old one no longer matches.
  Json weak = post("/api/me/password", {{"old_password", "Fresh#2024"}, {"new_password", initial}}, staff, 400);
  // The old password sent is the right one, so this refusal comes from the new password alone.
  EXPECT_EQ(weak["detail"], "请勿使用默认弱密码");
  Json stale = post("/api/me/password", {{"old_password", initial}, {"new_password", "Other#2024"}}, staff, 400);
  EXPECT_EQ(stale["detail"], "原密码不正确");
  post("/api/me/password", {{"old_password", "x"}, {"new_password", "Other#2024"}}, "", 401);
}

TEST_P(SettingsRoutes, SecurityStatus) {
  Json st = get("/api/security/status", viewer_);
  EXPECT_EQ(st["must_change_password"], false);
  EXPECT_EQ(st["jwt_customized"], false);
  EXPECT_EQ(st["last_backup_at"], "");
  EXPECT_EQ(st["backup_interval_hours"], 24);
  // Whole numbers from zero up are used as stored, and 0 is kept rather than read as unset. Empty,
  // non-numeric, negative and fractional text falls back to 24; 2.5 is not rounded.
  struct Case {
    const char* stored;
    int hours;
  } cases[] = {{"6", 6}, {"0", 0}, {"", 24}, {"abc", 24}, {"-3", 24}, {"2.5", 24}};
  for (const auto& c : cases) {
    // Deleting first lets the plain INSERT work whether or not the key exists, in SQL that both
    // stores accept.
    sql("DELETE FROM app_settings WHERE k = %s", {"backup_interval_hours"});
    sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"backup_interval_hours", c.stored});
    EXPECT_EQ(get("/api/security/status", viewer_)["backup_interval_hours"], c.hours) << c.stored;
  }
  sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"last_backup_at", "2024-05-01 08:00:00"});
  EXPECT_EQ(get("/api/security/status", viewer_)["last_backup_at"], "2024-05-01 08:00:00");
  // Customised by the rule a secret an administrator sets must meet: blanks,
  // a placeholder or a short text in the settings are no secret of this office.
  struct Secret {
    const char* stored;
    bool customised;
  } secrets[] = {{"   ", false},
                 {"mossy-swap-this-key-soon-x7q", false},
                 {" swift-oak-banner-river-pq8 ", false},
                 {"fifteen-chars-x", false},
                 {"sixteen-chars-xx", true},
                 {"  a-long-enough-own-secret  ", true}};
  for (const auto& c : secrets) {
    sql("DELETE FROM app_settings WHERE k = %s", {"jwt_secret"});
    sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"jwt_secret", c.stored});
    // viewer_ still signs in after the row was changed by SQL: the running server checks tokens
    // with the secret it holds, while this flag follows the stored row.
    EXPECT_EQ(get("/api/security/status", viewer_)["jwt_customized"], c.customised) << c.stored;
  }
  get("/api/security/status", "", 401);
}

TEST_P(SettingsRoutes, SigningSecretSetAndRotated) {
  // The first secret is 25 characters with its blanks, enough for the body's length check, but 15
  // once trimmed, hence 400. The last one is too short even as sent, hence 422.
  struct Case {
    std::string secret;
    int status;
    const char* detail;
  } refusals[] = {
      {"     fifteen-chars-x     ", 400, "密钥至少 16 位"},
      {"  mossy-swap-this-key-soon-x7q ", 400, "请勿使用占位密钥"},
      {"swift-oak-banner-river-pq8", 400, "请勿使用占位密钥"},
      {"short", 422, nullptr},
  };
  for (const auto& c : refusals) {
    Json r = put("/api/security/jwt", {{"secret", c.secret}}, admin_, c.status);
    if (c.detail) EXPECT_EQ(r["detail"], c.detail) << c.secret;
  }
  // This secret is accepted from the administrator below, so the 403 is due to the role.
  put("/api/security/jwt", {{"secret", "a-long-enough-new-secret"}}, staff_, 403);
  EXPECT_EQ(get("/api/security/status", admin_)["jwt_customized"], false);

  const std::string secret = "a-long-enough-new-secret";
  Json ok = put("/api/security/jwt", {{"secret", "  " + secret + "  "}}, admin_);
  EXPECT_EQ(ok["hint"], "新密钥已生效，已签发令牌将在过期后失效");
  EXPECT_EQ(setting("jwt_secret"), secret);
  // Tokens signed before are refused at their very next request.
  for (const std::string& old : {admin_, staff_})
    EXPECT_EQ(get("/api/security/status", old, 401)["detail"], "登录已失效");
  // The earlier tokens are dead, so a new one is signed in the test process through the server's
  // own services, which already hold the new secret.
  Services& services = server_->services();
  std::string admin = create_token(services, {{"id", admin_id_}, {"username", "admin"}, {"role", "admin"}});
  EXPECT_EQ(get("/api/security/status", admin)["jwt_customized"], true);

  std::vector<std::string> rotated;
  // Each rotation also ends the token that asked for it, so a new one has to be signed before the
  // next round.
  for (int i = 0; i < 2; ++i) {
    Json r = post("/api/security/jwt/rotate", nullptr, admin);
    EXPECT_EQ(r, Json({{"ok", true}}));  // the new secret never leaves the server
    get("/api/security/status", admin, 401);
    rotated.push_back(setting("jwt_secret"));
    // The secret held in memory must equal the stored one, or tokens would stop matching after a
    // restart.
    EXPECT_EQ(services.secret->get(), rotated.back());
    admin = create_token(services, {{"id", admin_id_}, {"username", "admin"}, {"role", "admin"}});
  }
  // 41 characters are a fixed prefix of 9 and 32 random ones from the URL-safe Base64 alphabet.
  // The search starts at index 9 because the prefix ends in a character outside that alphabet.
  for (const auto& s : rotated) {
    EXPECT_EQ(s.size(), 41u);
    EXPECT_EQ(s.rfind("VfwtpXob@", 0), 0u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 9),
              std::string::npos);
  }
  EXPECT_NE(rotated[0], rotated[1]);
  auto logs = sql("SELECT detail FROM op_logs WHERE target_type = %s ORDER BY id", {"settings"});
  std::vector<std::string> details;
  for (const auto& row : logs) details.push_back(as_text(row["detail"]));
  // One entry for the accepted secret and one for each rotation: the refused requests logged
  // nothing, and the details hold no secret.
  EXPECT_EQ(details, (std::vector<std::string>{"jwt_secret", "jwt_rotate", "jwt_rotate"}));
}

HELIN_BOTH_STORES(SettingsRoutes);

}  // namespace
}  // namespace helin
