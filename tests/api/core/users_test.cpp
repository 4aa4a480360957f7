// Accounts and the operation-log list, over HTTP on both stores.
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "api/security/account_columns.h"
#include "api/security/passwords.h"
#include "api/security/tokens.h"
#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Drives account management and the operation-log list over HTTP and checks the outcome twice: in
// the replies, and in the tables through direct SQL. The helpers divide along that line: create()
// and account() go through the routes, while stored() and count() read the rows, so a test can
// tell what was saved from what is shown. Refusals are checked for status and exact message,
// usually followed by a look at the row to see that nothing was written. Requests run as the
// administrator unless another token is given. Some tests change the schema or restart the server
// on the same register.
class Users : public test::ApiTest {
 protected:
  // A member of a village team; the team route makes the table.
  std::int64_t member(const std::string& name, const std::string& team = "committee", const std::string& role = "委员") {
    get("/api/committee_members", staff_);
    sql("INSERT INTO committee_members (name, team_type, role_title) VALUES (%s, %s, %s)", {name, team, role});
    // The newest row has the highest id, and nothing else adds members between the two statements.
    return as_int(sql("SELECT MAX(id) AS id FROM committee_members").at(0)["id"]);
  }
  std::int64_t create(const Json& body) { return as_int(post("/api/users", body, admin_)["id"]); }
  Json account(std::int64_t id) {
    // Kept in a named variable because the loop runs over a part of it; looping over a part of the
    // temporary reply would leave a dangling reference.
    const Json list = get("/api/users", admin_);
    for (const Json& u : list["items"])
      if (as_int(u["id"]) == id) return u;
    // A missing account is recorded as a failure and a null value returned, so the caller's
    // comparisons fail too instead of the test stopping here.
    ADD_FAILURE() << "no account " << id;
    return Json();
  }
  // Reads the raw row, including the hashes that the list route withholds. A missing row makes
  // at(0) throw, which ends the test.
  Json stored(std::int64_t id) { return sql("SELECT * FROM users WHERE id = %s", {id}).at(0); }
  std::int64_t count(const std::string& table) {
    // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
    // fixed names.
    return as_int(sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]);
  }
  void refused(const std::string& method, const std::string& path, const Json& body, int status,
               const std::string& detail, const std::string& token = "") {
    // An empty token stands for the administrator's, so this helper cannot test a request without
    // a sign-in; such tests use call() directly.
    auto r = call(method, path, token.empty() ? admin_ : token, body);
    // A fatal assertion leaves just this helper; the calling test goes on with its next line.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << method << " " << path << " " << body.dump() << " " << r->body;
    EXPECT_EQ(test::body_of(r)["detail"], detail) << body.dump();
  }
  // A second administrator, signed in.
  std::pair<std::int64_t, std::string> second_admin() {
    // The user name is fixed and names are unique, so a test can call this once.
    std::int64_t id = create({{"username", "admin2"}, {"password", "secret66"}, {"role", "admin"}});
    auto r = call("POST", "/api/login", "", {{"username", "admin2"}, {"password", "secret66"}});
    return {id, test::body_of(r)["token"].get<std::string>()};
  }
};

TEST_P(Users, RoutesAreForAdministratorsOnly) {
  for (const std::string& token : {staff_, viewer_}) {
    EXPECT_EQ(call("GET", "/api/users", token)->status, 403);
    EXPECT_EQ(call("GET", "/api/op_logs", token)->status, 403);
    EXPECT_EQ(call("POST", "/api/users", token, {{"username", "x"}, {"password", "secret66"}})->status, 403);
    // Tries a change with real effect. The status is read again at the end of the test, so a 403
    // that came after the write would be noticed.
    EXPECT_EQ(call("PUT", "/api/users/" + std::to_string(staff_id_), token, {{"status", 0}})->status, 403);
  }
  // Without a token the answer is 401, not signed in; the 403 above is for a signed-in account of
  // a lesser role.
  EXPECT_EQ(call("GET", "/api/users", "")->status, 401);
  EXPECT_EQ(as_int(stored(staff_id_)["status"]), 1);
}

TEST_P(Users, CreationRefusalsLeaveNoAccount) {
  std::int64_t m = member("李干部");
  create({{"username", "holder"}, {"password", "secret66"}, {"committee_member_id", m}});
  // Counted after the holder account is made, so the number must be exactly the same once all
  // refusals are through.
  std::int64_t before = count("users");
  struct Case {
    Json body;
    int status;
    const char* detail;
  };
  // The PIN is trimmed before its length is checked: three blanks count as none given, and " 12 "
  // as two characters, too short even for an account that is no clerk. The user name is trimmed
  // before the duplicate check, so " staff " collides with the existing account. The last case
  // needs the member already bound to holder.
  const Case cases[] = {
      {{{"username", "c1"}, {"password", "secret66"}, {"is_reimburse_clerk", true}}, 400,
       "报账员必须设置二次密码（至少4位）"},
      {{{"username", "c2"}, {"password", "secret66"}, {"is_reimburse_clerk", true}, {"portal_pin", "   "}}, 400,
       "报账员必须设置二次密码（至少4位）"},
      {{{"username", "c3"}, {"password", "secret66"}, {"is_reimburse_clerk", true}, {"portal_pin", "123"}}, 400,
       "二次密码至少4位"},
      {{{"username", "c4"}, {"password", "secret66"}, {"portal_pin", " 12 "}}, 400, "二次密码至少4位"},
      {{{"username", " staff "}, {"password", "secret66"}}, 400, "用户名已存在"},
      {{{"username", "c5"}, {"password", "secret66"}, {"committee_member_id", 9999}}, 400, "所选村干部不存在"},
      {{{"username", "c6"}, {"password", "secret66"}, {"committee_member_id", m}}, 400, "该村干部已绑定账号「holder」"},
  };
  for (const Case& c : cases) refused("POST", "/api/users", c.body, c.status, c.detail);
  // Body rules: 422.
  for (const Json& body : {Json{{"username", "c7"}, {"password", "12345"}}, Json{{"password", "secret66"}},
                           Json{{"username", "c8"}, {"password", "secret66"}, {"role", "root"}}})
    EXPECT_EQ(call("POST", "/api/users", admin_, body)->status, 422) << body.dump();
  EXPECT_EQ(count("users"), before);
}

TEST_P(Users, CreationFillsNamesAndStoresNoSecretInTheReply) {
  std::int64_t m = member("  王书记 ", "committee", "书记");
  // The name is trimmed, the password is not: six blanks satisfy the minimum of six characters and
  // are hashed as they stand. Changing a password later follows another rule, where blanks mean no
  // change.
  std::int64_t plain = create({{"username", "  zhang  "}, {"password", "      "}});
  std::int64_t bound = create({{"username", "bound"}, {"password", "secret66"}, {"committee_member_id", m}});
  std::int64_t named = create({{"username", "named"}, {"password", "secret66"}, {"display_name", " 小李 "},
                               {"role", "viewer"}, {"is_reimburse_clerk", true}, {"portal_pin", " 4321 "}});
  // An empty string for the member means no binding, the same as leaving it out, and is stored as
  // null.
  std::int64_t blank_member = create({{"username", "blank"}, {"password", "secret66"}, {"committee_member_id", ""}});

  EXPECT_EQ(stored(plain)["username"], "zhang");
  EXPECT_EQ(stored(plain)["display_name"], "zhang");
  EXPECT_EQ(as_text(stored(plain)["role"]), "staff");
  EXPECT_EQ(as_int(stored(plain)["status"]), 1);
  // With no display name given, a bound account takes the member's name, trimmed; the unbound one
  // above took its user name.
  EXPECT_EQ(stored(bound)["display_name"], "王书记");
  EXPECT_EQ(stored(named)["display_name"], "小李");
  EXPECT_TRUE(stored(blank_member)["committee_member_id"].is_null());
  // The log keeps the user name as sent.
  auto log = sql("SELECT action, target_type, target_id, detail, user_id FROM op_logs WHERE target_id = %s "
                 "AND target_type = 'user'",
                 {plain});
  // Exactly one entry must exist for the creation. The assertion also protects the log[0] reads
  // that follow.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["action"], "create");
  EXPECT_EQ(log[0]["detail"], "  zhang  ");
  EXPECT_EQ(as_int(log[0]["user_id"]), admin_id_);
  // The six blanks are the password.
  EXPECT_TRUE(verify_password("      ", as_text(stored(plain)["password_hash"])));

  Json list = get("/api/users", admin_);
  EXPECT_FALSE(list.contains("total"));
  // Searching the whole reply as text covers every account and key at once, including any field
  // added later.
  EXPECT_EQ(list.dump().find("hash"), std::string::npos);
  EXPECT_EQ(list.dump().find("$2"), std::string::npos);
  Json n = account(named), b = account(bound), p = account(plain);
  EXPECT_EQ(n["is_reimburse_clerk"], 1);
  EXPECT_EQ(n["has_portal_pin"], 1);
  EXPECT_EQ(n["role"], "viewer");
  EXPECT_TRUE(n["committee_member_id"].is_null());
  // Without a bound member the label is an empty string, not null, while the member id is null.
  EXPECT_EQ(n["cadre_label"], "");
  EXPECT_EQ(p["has_portal_pin"], 0);
  EXPECT_EQ(as_int(b["committee_member_id"]), m);
  // The label is made of the team's short name, a middle dot, the role title, a blank and the
  // member's name.
  EXPECT_EQ(b["cadre_label"], "村委·书记 王书记");
  EXPECT_EQ(b["cadre_role"], "书记");
  EXPECT_EQ(b["cadre_team_type"], "committee");
  EXPECT_TRUE(std::regex_match(p["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << p["created_at"];
  // In id order.
  std::int64_t last = 0;
  for (const Json& u : list["items"]) {
    // Strictly greater also rules out an account listed twice.
    EXPECT_GT(as_int(u["id"]), last);
    last = as_int(u["id"]);
  }
}

TEST_P(Users, CadreLabelsOfEachTeam) {
  struct Case {
    const char* name;
    const char* team;
    const char* role;
    const char* label;
  };
  const Case cases[] = {
      {"甲", "stationed", "第一书记", "驻村·第一书记 甲"},
      {"乙", "finance", "组长", "理财·组长 乙"},
      {"丙", "grid", "网格长", "网格员·网格长 丙"},
  };
  for (const Case& c : cases) {
    std::int64_t m = member(c.name, c.team, c.role);
    // User names must be unique, so each is built from its team, such as ugrid.
    std::int64_t id = create({{"username", std::string("u") + c.team}, {"password", "secret66"},
                              {"committee_member_id", m}});
    EXPECT_EQ(account(id)["cadre_label"], c.label);
  }
  // A role title of blanks and a null team type: the name alone, or with the committee's label.
  std::int64_t m = member("丁", "committee", " ");
  std::int64_t id = create({{"username", "ding"}, {"password", "secret66"}, {"committee_member_id", m}});
  // A role title of blanks drops the team part of the label too, leaving the bare name.
  EXPECT_EQ(account(id)["cadre_label"], "丁");
}

TEST_P(Users, AdministratorsCannotDisableOrDemoteThemselves) {
  std::string self = "/api/users/" + std::to_string(admin_id_);
  refused("PUT", self, {{"status", 0}}, 400, "不能停用当前登录账号");
  // The harmless display name travels in the same request to show that a refusal applies to the
  // whole change; the name is checked below.
  refused("PUT", self, {{"role", "staff"}, {"display_name", "新名"}}, 400, "不能取消自己的管理员角色");
  Json row = stored(admin_id_);
  EXPECT_EQ(as_int(row["status"]), 1);
  EXPECT_EQ(row["role"], "admin");
  EXPECT_NE(row["display_name"], "新名");
  // Sending the values the account already has is no demotion, so it passes.
  put(self, {{"status", 1}, {"role", "admin"}}, admin_);

  auto [other_id, other] = second_admin();
  // The ban covers one's own account alone. Another administrator may do both at once, and from
  // here on admin_ is no longer a working token.
  put(self, {{"role", "staff"}, {"status", 0}}, other);
  EXPECT_EQ(stored(admin_id_)["role"], "staff");
  EXPECT_EQ(as_int(stored(admin_id_)["status"]), 0);
  EXPECT_EQ(call("GET", "/api/users", admin_)->status, 401);  // the disabled account's token stops working
  // A status other than 0 is stored as 1, so 7 enables the account again.
  put("/api/users/" + std::to_string(admin_id_), {{"status", 7}}, other);
  EXPECT_EQ(as_int(stored(admin_id_)["status"]), 1);
  // Sent with the second administrator's token, since the first account is now staff and would be
  // stopped before the lookup.
  refused("PUT", "/api/users/99999", {{"status", 1}}, 404, "用户不存在", other);
}

// Two administrators who demote or disable each other, or one who clears
// the register while the other demotes them, at the same moment: whichever
// change is written first stands, the other finds its caller no longer an
// administrator, and the register keeps one. Many rounds: a round shows the
// fault only when both requests pass their gate before either is written.
TEST_P(Users, RacingAdministratorsAlwaysLeaveOne) {
  std::int64_t a = admin_id_;
  std::int64_t b = second_admin().first;
  // A token of the account as it stands (its version moves when disabled).
  auto token_of = [&](std::int64_t id) {
    // The account is read afresh from the database at each call, so the token carries its present
    // version and role. One kept from an earlier round would be turned away at the gate, and the
    // round would test nothing.
    auto row = with_db(server_->services().db, [&](Cursor& cur) { return read_token_account(cur, id); });
    return create_token(server_->services(), row.value());
  };
  struct Race {
    const char* name;
    std::string a_path, b_path;  // what each of the two sends
    Json a_body, b_body;
    int rounds;
  };
  const std::string to_a = "/api/users/" + std::to_string(a), to_b = "/api/users/" + std::to_string(b);
  const Json clear = {{"confirm_text", "清空数据库"}, {"backup_first", false}};
  // In the first two races each administrator changes the other. In the third, a clears the
  // register while b demotes a, so a's success may remove b's account and b's success takes away
  // a's right to clear.
  const Race races[] = {
      {"demote each other", to_b, to_a, {{"role", "staff"}}, {{"role", "staff"}}, 30},
      {"disable each other", to_b, to_a, {{"status", 0}}, {{"status", 0}}, 30},
      {"clear against a demotion", "/api/security/clear-database", to_a, clear, {{"role", "viewer"}}, 10},
  };
  for (const Race& race : races) {
    for (int round = 0; round < race.rounds; ++round) {
      SCOPED_TRACE(std::string(race.name) + ", round " + std::to_string(round));
      sql("DELETE FROM users WHERE id = %s", {b});  // a clear may have taken it
      // The same id is inserted again, so the paths built before the loop still point at this
      // account.
      sql("INSERT INTO users (id, username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, %s, 1)",
          {b, "admin2", test::fixture_password_hash(), "admin2", "admin"});
      sql("UPDATE users SET role = 'admin', status = 1 WHERE id = %s", {a});
      // Made after both rows are reset, as the tokens have to match the accounts as they now
      // stand.
      const std::string ta = token_of(a), tb = token_of(b);
      int sa = 0, sb = 0;
      // Both threads wait here until the other has arrived, which brings the two requests as close
      // together as possible.
      std::latch start(2);
      std::thread first([&] {
        start.arrive_and_wait();
        // The first sender's method follows from its path: a change to the other account is a PUT,
        // clearing the register a POST.
        auto r = call(race.a_path == to_b ? "PUT" : "POST", race.a_path, ta, race.a_body);
        // Each thread writes its own variable, and both are read after the joins, so no lock is
        // needed. A request without a reply is marked -1 and cannot pass for a success.
        sa = r ? r->status : -1;
      });
      std::thread second([&] {
        start.arrive_and_wait();
        auto r = call("PUT", race.b_path, tb, race.b_body);
        sb = r ? r->status : -1;
      });
      first.join();
      second.join();
      auto left = sql("SELECT COUNT(*) AS n FROM users WHERE role = 'admin' AND status = 1");
      EXPECT_GE(as_int(left.at(0)["n"]), 1) << "both went through: " << sa << " " << sb;
      // Exactly one request may succeed. Two would mean both passed on outdated rights, none would
      // mean they blocked each other.
      EXPECT_EQ((sa == 200) + (sb == 200), 1) << sa << " " << sb;
    }
  }
}

TEST_P(Users, BindingNullUnbindsAbsentKeepsHeldRefused) {
  std::int64_t m1 = member("张一"), m2 = member("张二");
  std::int64_t a = create({{"username", "a"}, {"password", "secret66"}, {"committee_member_id", m1}});
  std::int64_t b = create({{"username", "b"}, {"password", "secret66"}});
  std::string pa = "/api/users/" + std::to_string(a), pb = "/api/users/" + std::to_string(b);

  // The check for a held member must leave out the account being changed, or saving an unchanged
  // form would be refused.
  put(pa, {{"committee_member_id", m1}}, admin_);  // its own member again
  // The refusal has to come before any write: neither the binding nor the display name sent with
  // it may reach the row.
  refused("PUT", pb, {{"committee_member_id", m1}, {"display_name", "乙"}}, 400, "该村干部已绑定账号「a」");
  EXPECT_TRUE(stored(b)["committee_member_id"].is_null());
  EXPECT_EQ(stored(b)["display_name"], "b");
  refused("PUT", pb, {{"committee_member_id", 4242}}, 400, "所选村干部不存在");

  put(pa, {{"display_name", "甲"}}, admin_);  // absent keeps
  EXPECT_EQ(as_int(stored(a)["committee_member_id"]), m1);
  put(pa, {{"committee_member_id", nullptr}}, admin_);  // null unbinds
  EXPECT_TRUE(stored(a)["committee_member_id"].is_null());
  // Once the other account has let go, the same request that was refused above goes through.
  put(pb, {{"committee_member_id", m1}}, admin_);  // now free
  put(pa, {{"committee_member_id", m2}}, admin_);
  // On a change, too, an empty string unbinds, just like null. The other account's binding must
  // stay untouched.
  put(pa, {{"committee_member_id", ""}}, admin_);
  EXPECT_TRUE(stored(a)["committee_member_id"].is_null());
  EXPECT_EQ(as_int(stored(b)["committee_member_id"]), m1);

  // A blank display name takes the member's name; a set one stays.
  sql("UPDATE users SET display_name = ' ' WHERE id = %s", {a});
  // The blank name was written straight to the table above. Binding then fills it from the member,
  // whereas b was bound while it had a name and keeps that.
  put(pa, {{"committee_member_id", m2}}, admin_);
  EXPECT_EQ(stored(a)["display_name"], "张二");
  EXPECT_EQ(stored(b)["display_name"], "b");
}

TEST_P(Users, ClerkFlagNeedsAPinOnceAndNeverLosesIt) {
  std::int64_t c = create({{"username", "clerk"}, {"password", "secret66"}, {"is_reimburse_clerk", true},
                           {"portal_pin", "9876"}});
  std::int64_t s = create({{"username", "plain"}, {"password", "secret66"}});
  std::string pc = "/api/users/" + std::to_string(c), ps = "/api/users/" + std::to_string(s);
  std::string pin_hash = as_text(stored(c)["portal_pin_hash"]);
  // The later checks compare against this hash; if it were empty they could match without a PIN
  // ever having been stored.
  ASSERT_FALSE(pin_hash.empty());

  // Taking the flag away leaves the PIN in place, which lets the next request set the flag again
  // without a new one.
  put(pc, {{"is_reimburse_clerk", false}}, admin_);
  EXPECT_EQ(as_int(stored(c)["is_reimburse_clerk"]), 0);
  EXPECT_EQ(as_text(stored(c)["portal_pin_hash"]), pin_hash);
  put(pc, {{"is_reimburse_clerk", true}, {"portal_pin", "  "}}, admin_);  // the stored PIN serves
  EXPECT_EQ(as_int(stored(c)["is_reimburse_clerk"]), 1);
  EXPECT_EQ(as_text(stored(c)["portal_pin_hash"]), pin_hash);

  // This account never had a PIN, so there is nothing to fall back on and the flag is refused. The
  // same request worked for the other account above.
  refused("PUT", ps, {{"is_reimburse_clerk", true}}, 400, "设为报账员时请填写二次密码（至少4位）");
  refused("PUT", ps, {{"is_reimburse_clerk", true}, {"portal_pin", "123"}}, 400, "二次密码至少4位");
  EXPECT_EQ(as_int(stored(s)["is_reimburse_clerk"]), 0);
  put(ps, {{"is_reimburse_clerk", true}, {"portal_pin", " 5555 "}}, admin_);
  EXPECT_EQ(account(s)["has_portal_pin"], 1);

  // Passwords: blank changes nothing, short after trimming is 422, a new one signs in.
  std::string hash = as_text(stored(s)["password_hash"]);
  // A password field left blank in a form must not replace the stored one, so the hash stays the
  // same.
  put(ps, {{"password", "   "}}, admin_);
  EXPECT_EQ(as_text(stored(s)["password_hash"]), hash);
  // Seven characters as sent but one after trimming, so the length is measured on the trimmed
  // text.
  EXPECT_EQ(call("PUT", ps, admin_, {{"password", "      a"}})->status, 422);
  // The new password is stored without its outer blanks; the sign-in below uses the bare form.
  put(ps, {{"password", " newpass1 "}}, admin_);
  EXPECT_EQ(call("POST", "/api/login", "", {{"username", "plain"}, {"password", "newpass1"}})->status, 200);
}

TEST_P(Users, EmptyChangeWritesAndLogsNothing) {
  std::int64_t before = count("op_logs");
  put("/api/users/" + std::to_string(staff_id_), Json::object(), admin_);
  // A null role and an unknown key both count as nothing to change, so this request must not leave
  // a log entry either.
  put("/api/users/" + std::to_string(staff_id_), {{"role", nullptr}, {"unknown", 1}}, admin_);
  EXPECT_EQ(count("op_logs"), before);
  // An empty display name is a real change, unlike a null: it is stored, and logged with an empty
  // detail.
  put("/api/users/" + std::to_string(staff_id_), {{"display_name", ""}}, admin_);
  EXPECT_EQ(stored(staff_id_)["display_name"], "");
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(log.at(0)["action"], "update");
  EXPECT_EQ(as_int(log.at(0)["target_id"]), staff_id_);
  EXPECT_EQ(as_text(log.at(0)["detail"]), "");
}

TEST_P(Users, AdministratorsAreFlaggedOnceAfterAnUpgrade) {
  // Puts the table back to its shape before the upgrade. A drop that throws is passed over, so a
  // column that cannot be removed does not end the test.
  for (const char* col : {"committee_member_id", "is_reimburse_clerk", "portal_pin_hash"}) {
    try {
      sql(std::string("ALTER TABLE users DROP COLUMN ") + col);
    } catch (const std::exception&) {
    }
  }
  // This setting is the mark that the one-time flagging has been done; without deleting it the new
  // start would skip the step.
  sql("DELETE FROM app_settings WHERE k = %s", {"reimburse_clerk_flag_v1"});
  sql("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, %s, %s, %s, 1)",
      {"admin2", test::fixture_password_hash(), "二号", "admin"});
  std::int64_t second = as_int(sql("SELECT id FROM users WHERE username = 'admin2'").at(0)["id"]);
  // The missing columns and the missing mark are already in place here, so the start meets the
  // register as an older program would have left it.
  start_server_anew();  // the upgraded program's first start on the register
  EXPECT_EQ(account(admin_id_)["is_reimburse_clerk"], 1);
  EXPECT_EQ(account(second)["is_reimburse_clerk"], 1);
  EXPECT_EQ(account(staff_id_)["is_reimburse_clerk"], 0);
  // An administrator's choice must outlast the upgrade: the account is listed twice afterwards, as
  // a flagging repeated on reading would show at the second look.
  put("/api/users/" + std::to_string(second), {{"is_reimburse_clerk", false}}, admin_);
  EXPECT_EQ(account(second)["is_reimburse_clerk"], 0);
  EXPECT_EQ(account(second)["is_reimburse_clerk"], 0);
}

// A register whose `users` cannot take the newer columns (a view over the
// old table here): a creation asking for what it cannot store is refused.
TEST_P(Users, CreationAskingForColumnsTheRegisterLacksIsRefused) {
  const char* cols = "id, username, password_hash, display_name, role, status, created_at";
  // The table becomes a view, to which no column can be added. SQLite views take no inserts of
  // their own and need the trigger below, while MySQL can write through a simple view like this
  // one.
  if (GetParam() == StoreKind::sqlite) {
    sql("CREATE TABLE users_base (id INTEGER PRIMARY KEY AUTOINCREMENT, username VARCHAR(64) NOT NULL UNIQUE,"
        " password_hash VARCHAR(255) DEFAULT '', display_name VARCHAR(64) DEFAULT '', role VARCHAR(16),"
        " status INTEGER DEFAULT 1, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
    // Ids are copied along with the rows, so the accounts behind the existing tokens are still
    // found.
    sql("INSERT INTO users_base SELECT " + std::string(cols) + " FROM users");
    sql("DROP TABLE users");
    sql("CREATE VIEW users AS SELECT " + std::string(cols) + " FROM users_base");
    // The trigger passes on the five old columns, sets the status to 1 and leaves the id and the
    // creation time to the table's defaults.
    sql("CREATE TRIGGER users_add INSTEAD OF INSERT ON users BEGIN INSERT INTO users_base (username, "
        "password_hash, display_name, role, status) VALUES (NEW.username, NEW.password_hash, NEW.display_name, "
        "NEW.role, 1); END");
  } else {
    sql("RENAME TABLE users TO users_base");
    sql("CREATE VIEW users AS SELECT " + std::string(cols) + " FROM users_base");
  }
  std::int64_t m = member("赵干部");
  refused("POST", "/api/users", {{"username", "k1"}, {"password", "secret66"}, {"is_reimburse_clerk", true},
                                 {"portal_pin", "1234"}},
          400, "请先执行数据库升级（报账员字段）");
  // A PIN alone is enough to be refused, even without the clerk flag, since it would have nowhere
  // to be stored.
  refused("POST", "/api/users", {{"username", "k2"}, {"password", "secret66"}, {"portal_pin", "1234"}}, 400,
          "请先执行数据库升级（报账员字段）");
  refused("POST", "/api/users", {{"username", "k3"}, {"password", "secret66"}, {"committee_member_id", m}}, 400,
          "请先执行数据库升级（村干部绑定字段）");
  // Looks in the table under the view, to be sure that none of the three refused names was half
  // created.
  EXPECT_TRUE(sql("SELECT id FROM users_base WHERE username LIKE 'k%'").empty());
  // Without them the account is made, and listed from the base columns.
  post("/api/users", {{"username", "k4"}, {"password", "secret66"}}, admin_);
  ASSERT_EQ(sql("SELECT id FROM users_base WHERE username = 'k4'").size(), 1u);
  // The loop checks nothing when the account is not in the list, so finding it is asserted
  // separately.
  bool listed = false;
  const Json list = get("/api/users", admin_);
  for (const Json& u : list["items"]) {
    if (u["username"] != "k4") continue;
    listed = true;
    // For columns the register lacks, the list still answers their keys with 0 and null, so a
    // reader of the reply sees the same fields on old and new registers.
    EXPECT_EQ(u["is_reimburse_clerk"], 0);
    EXPECT_TRUE(u["committee_member_id"].is_null());
  }
  EXPECT_TRUE(listed);
}

// --- the operation-log list ---

TEST_P(Users, LogListSearchesActorsAndDetailsNotActionWords) {
  sql("UPDATE users SET display_name = '王会计' WHERE id = %s", {staff_id_});
  // Signing in and setting up may have logged entries of their own; the exact totals below need an
  // empty log.
  sql("DELETE FROM op_logs");
  // Writes entries straight to the table, which allows an actor without an account and keeps the
  // routes from adding entries of their own.
  auto add = [&](Json user, const char* action, const char* type, const char* detail) {
    sql("INSERT INTO op_logs (user_id, action, target_type, target_id, detail) VALUES (%s, %s, %s, 5, %s)",
        {user, action, type, detail});
  };
  add(staff_id_, "update", "resident", "改了电话");
  add(admin_id_, "create", "user", "zhang");
  add(4711, "delete", "house", "旧房");  // an account that no longer exists
  add(staff_id_, "export", "resident", "导出100%");

  Json all = get("/api/op_logs", admin_);
  EXPECT_EQ(as_int(all["total"]), 4);
  ASSERT_EQ(all["items"].size(), 4u);
  EXPECT_EQ(all["items"][0]["action"], "export");  // newest first
  // Second from the top, so the third one added. Its actor has no account, and the entry must
  // still be listed, with null names, rather than drop out of the join.
  Json gone = all["items"][1];
  EXPECT_EQ(gone["detail"], "旧房");
  EXPECT_TRUE(gone["username"].is_null());
  EXPECT_TRUE(gone["display_name"].is_null());
  EXPECT_EQ(all["items"][0]["display_name"], "王会计");
  EXPECT_EQ(all["items"][0]["username"], "staff");
  EXPECT_TRUE(std::regex_match(all["items"][0]["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  // Returns the details in reply order, so each comparison checks both which entries were found
  // and that the newest comes first.
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    const Json list = get("/api/op_logs" + query, admin_);
    for (const Json& it : list["items"]) out.push_back(as_text(it["detail"]));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids("?q=%E7%8E%8B%E4%BC%9A%E8%AE%A1"), (V{"导出100%", "改了电话"}));  // 王会计
  EXPECT_EQ(ids("?q=staff"), (V{"导出100%", "改了电话"}));
  // One entry has exactly this action, and still the free search finds nothing: actions are
  // reached through their own parameter.
  EXPECT_EQ(ids("?q=update"), V{});
  // The target type is searched too, and this entry is found although its account is gone.
  EXPECT_EQ(ids("?q=house"), V{"旧房"});
  // %25 arrives as a single percent sign. Taken as a wildcard it would match all four entries; as
  // plain text it matches the one that contains it.
  EXPECT_EQ(ids("?q=%25"), V{"导出100%"});  // a literal %
  // The action must match as a whole, which is why the shortened upd in the next check finds
  // nothing.
  EXPECT_EQ(ids("?action=update"), V{"改了电话"});
  EXPECT_EQ(ids("?action=upd"), V{});
  // The action is trimmed first, and both conditions must hold: the search alone would also return
  // the export entry.
  EXPECT_EQ(ids("?action=%20update%20&q=resident"), V{"改了电话"});

  // Four entries at three to a page leave one for page 2, the oldest. The total still counts all
  // four, not the page.
  Json page = get("/api/op_logs?page=2&page_size=3", admin_);
  EXPECT_EQ(as_int(page["total"]), 4);
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["detail"], "改了电话");
  // Sizes from 1 to 200 and pages from 1 are allowed. Values outside are refused rather than
  // adjusted, and the request below shows that 200 itself still passes.
  for (const char* bad : {"?page_size=201", "?page_size=0", "?page=0", "?page=x"})
    EXPECT_EQ(call("GET", std::string("/api/op_logs") + bad, admin_)->status, 422) << bad;
  EXPECT_EQ(call("GET", "/api/op_logs?page_size=200", admin_)->status, 200);
}

}  // namespace

HELIN_BOTH_STORES(Users);

}  // namespace helin
