// Accounts and the operation log: the account list, account creation and
// change (roles, status, passwords, reimbursement clerks with their second
// PIN, the binding to a village-team member), and the operation-log list.
// Administrators only. No password or PIN hash ever leaves the server.
#include <string>

#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/op_log.h"
#include "api/register/team_roster.h"
#include "api/register/users_table.h"
#include "api/security/account_columns.h"
#include "api/security/admin_guard.h"
#include "api/security/passwords.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "common/text.h"

namespace helin::core {

namespace {

// --- bodies ---

const Schema UserIn = {
    text("username").required().max_chars(64),
    // Taken as sent: blanks are characters of the password.
    text("password").required().keep_blank().min_chars(6),
    text("display_name").max_chars(64),
    text("role").defaults_to("staff").among({"admin", "staff", "viewer"}),
    boolean("is_reimburse_clerk").defaults_to(false),
    text("portal_pin").defaults_to(nullptr),
    integer("committee_member_id"),
};

// Every field absent (null) unless sent; a null counts as not sent.
const Schema UserUpdateIn = {
    text("display_name").defaults_to(nullptr).keep_blank().max_chars(64),
    text("role").defaults_to(nullptr).among({"admin", "staff", "viewer"}),
    integer("status"),
    text("password").defaults_to(nullptr),
    boolean("is_reimburse_clerk"),
    text("portal_pin").defaults_to(nullptr),
    integer("committee_member_id"),
};

constexpr std::size_t kMinPasswordChars = 6;
constexpr std::size_t kMinPinChars = 4;

const char* team_label(const std::string& team_type) {
  if (team_type == "committee") return "村委";
  if (team_type == "stationed") return "驻村";
  if (team_type == "finance") return "理财";
  if (team_type == "grid") return "网格员";
  return "";
}

// "村委·主任 张三", "主任 张三", "张三" or "" from a bound member's columns.
std::string cadre_label(const Json& name, const Json& role_title, const Json& team_type) {
  std::string n = trim_copy(as_text(name));
  if (n.empty()) return "";
  std::string role = trim_copy(as_text(role_title));
  std::string type = trim_copy(as_text(team_type));
  std::string team = team_label(type.empty() ? "committee" : type);
  if (!team.empty() && !role.empty()) return team + "·" + role + " " + n;
  if (!role.empty()) return role + " " + n;
  return n;
}

// A new password or PIN: what bcrypt can hash without cutting it.
std::string hash_secret(const Services& s, const std::string& secret, const std::string& field) {
  check_new_password(secret, field);
  return hash_password(secret);
}

[[noreturn]] void too_short(const std::string& field, std::size_t limit) {
  throw HttpError(422, Json::array({{{"loc", {"body", field}},
                                     {"msg", "ensure this value has at least " + std::to_string(limit) + " characters"},
                                     {"type", "value_error.any_str.min_length"},
                                     {"ctx", {{"limit_value", limit}}}}}));
}

// --- statements ---

struct CadreMember {
  std::int64_t id = 0;
  std::string name;  // trimmed
  std::string role_title;
  std::string team_type;
};

// The village-team member of `id`; nothing for an absent or zero id.
std::optional<CadreMember> resolve_committee_member(Cursor& cur, const Json& id) {
  if (id.is_null() || as_int(id) == 0) return std::nullopt;
  std::optional<Json> row;
  try {
    row = find_member_role(cur, as_int(id));
  } catch (const StoreError&) {
    throw HttpError(400, "村干部档案表未就绪，请先维护村委成员");
  }
  if (!row) throw HttpError(400, "所选村干部不存在");
  std::string type = as_text((*row)["team_type"]);
  return CadreMember{as_int((*row)["id"]), trim_copy(as_text((*row)["name"])), as_text((*row)["role_title"]),
                type.empty() ? "committee" : type};
}

// Refuses a member that an account other than `except_uid` holds.
void refuse_member_held(Cursor& cur, std::int64_t member_id, std::int64_t except_uid) {
  std::optional<std::string> holder;
  try {
    holder = users_table::member_holder(cur, member_id, except_uid);
  } catch (const StoreError&) {
    return;  // no binding column: nobody holds anyone (the write then says so)
  }
  if (holder) throw HttpError(400, "该村干部已绑定账号「" + *holder + "」");
}

Json account_record(const Json& r) {
  Json member_id = r.value("committee_member_id", Json());
  return {{"id", as_int(r["id"])},
          {"username", as_text(r["username"])},
          {"display_name", as_text(r["display_name"])},
          {"role", as_text(r["role"])},
          {"status", as_int(r["status"])},
          {"created_at", r["created_at"].is_null() ? Json() : Json(as_text(r["created_at"]))},
          {"is_reimburse_clerk", as_int(r.value("is_reimburse_clerk", Json())) == 1 ? 1 : 0},
          {"has_portal_pin", trim_copy(as_text(r.value("portal_pin_hash", Json()))).empty() ? 0 : 1},
          {"committee_member_id", member_id.is_null() ? Json() : Json(as_int(member_id))},
          {"cadre_name", r.value("cadre_name", Json())},
          {"cadre_role", r.value("cadre_role", Json())},
          {"cadre_team_type", r.value("cadre_team_type", Json())},
          {"cadre_label", cadre_label(r.value("cadre_name", Json()), r.value("cadre_role", Json()),
                                      r.value("cadre_team_type", Json()))}};
}

Json list_users(Cursor& cur) {
  Json items = Json::array();
  for (const Json& r : users_table::all_accounts(cur)) items.push_back(account_record(r));
  return {{"items", std::move(items)}};
}

using users_table::NewAccount;

std::int64_t create_user(Cursor& cur, NewAccount a) {
  std::optional<CadreMember> member = resolve_committee_member(cur, a.member_id);
  if (a.display_name.empty() && member) a.display_name = member->name;
  if (a.display_name.empty()) a.display_name = a.username;
  a.member_id = member ? Json(member->id) : Json();
  if (member) refuse_member_held(cur, member->id, 0);
  return users_table::insert(cur, a);
}

// What a change sets, in column order; the hashes are made before the block.
struct AccountChange {
  Json display_name, role, status;
  std::string password_hash, pin_hash;  // empty: unchanged
  Json clerk;                           // null: unchanged
  bool member_sent = false;
  Json member_id;  // with member_sent: null unbinds
};

// True when anything was written. Runs under kAccountsLock, which also
// makes the check-then-write of the member bindings (at most one account
// per member) one step.
bool update_user(Cursor& cur, std::int64_t uid, std::int64_t caller, const AccountChange& c) {
  // The gate ran before the lock; another administrator may have demoted
  // or disabled the caller since (admin_guard.h).
  require_active_admin(cur, caller);
  std::optional<Json> stored = users_table::find_for_change(cur, uid);
  if (!stored) throw HttpError(404, "用户不存在");
  if (uid == caller) {
    if (!c.status.is_null() && as_int(c.status) == 0) throw HttpError(400, "不能停用当前登录账号");
    if (!c.role.is_null() && c.role != "admin") throw HttpError(400, "不能取消自己的管理员角色");
  }

  users_table::AccountSets sets;
  const bool disabling = !c.status.is_null() && as_int(c.status) == 0;
  if (!c.display_name.is_null()) sets.display_name = c.display_name;
  if (!c.role.is_null()) sets.role = c.role;
  if (!c.status.is_null()) sets.status = disabling ? 0 : 1;
  if (!c.password_hash.empty()) sets.password_hash = c.password_hash;
  // A reset password or a disabled account ends the account's open
  // sessions; re-enabling it later does not bring them back.
  sets.end_sessions = !c.password_hash.empty() || disabling;
  if (!c.clerk.is_null()) {
    bool on = c.clerk.get<bool>();
    if (on && c.pin_hash.empty() && trim_copy(as_text(stored->value("portal_pin_hash", Json()))).empty())
      throw HttpError(400, "设为报账员时请填写二次密码（至少4位）");
    sets.clerk = on ? 1 : 0;
  }
  if (!c.pin_hash.empty()) sets.pin_hash = c.pin_hash;  // ends earlier unlocks
  if (c.member_sent) {
    std::optional<CadreMember> member = resolve_committee_member(cur, c.member_id);
    if (member) {
      refuse_member_held(cur, member->id, uid);
      if (c.display_name.is_null() && trim_copy(as_text((*stored)["display_name"])).empty() && !member->name.empty())
        sets.member_display_name = member->name;
    }
    sets.member_id = member ? Json(member->id) : Json();
  }
  return users_table::update(cur, uid, sets);
}

Json list_op_logs(Cursor& cur, const std::string& q, const std::string& action, const Paging& pg) {
  auto page = log_page(cur, q, action, pg);
  for (Json& row : page.rows)
    if (!row["created_at"].is_null()) row["created_at"] = as_text(row["created_at"]);
  return {{"total", page.total}, {"items", std::move(page.rows)}};
}

// --- routes ---

Reply op_logs_route(const Services& s, Request& req) {
  require_admin(s, req);
  Paging pg = paging(req, 50, 200);
  std::string q = query_text(req, "q"), action = query_text(req, "action");
  return with_db(s.db, [&](Cursor& cur) { return list_op_logs(cur, q, action, pg); });
}

Reply users_route(const Services& s, Request& req) {
  require_admin(s, req);
  return with_db(s.db, [](Cursor& cur) { return list_users(cur); });
}

Reply create_user_route(const Services& s, Request& req) {
  RequestUser caller = require_admin(s, req);
  Json in = validate(req.json(), UserIn);
  NewAccount a;
  a.clerk = in["is_reimburse_clerk"].get<bool>();
  std::string pin = in["portal_pin"].is_null() ? "" : trim_copy(in["portal_pin"].get<std::string>());
  if (!pin.empty() && utf8_length(pin) < kMinPinChars) throw HttpError(400, "二次密码至少4位");
  if (a.clerk && pin.empty()) throw HttpError(400, "报账员必须设置二次密码（至少4位）");
  const std::string sent_name = in["username"].get<std::string>();
  a.username = trim_copy(sent_name);
  a.display_name = trim_copy(in["display_name"].get<std::string>());
  a.role = in["role"].get<std::string>();
  a.member_id = in["committee_member_id"];
  // bcrypt before the block, so no connection waits on it.
  a.password_hash = hash_secret(s, in["password"].get<std::string>(), "password");
  if (!pin.empty()) a.pin_hash = hash_secret(s, pin, "portal_pin");
  std::int64_t id = with_write_lock(s.db, kAccountsLock, [&](Cursor& cur) { return create_user(cur, a); });
  return Reply(Json{{"id", id}}).log({caller.id, "create", "user", id, sent_name});
}

Reply update_user_route(const Services& s, Request& req) {
  RequestUser caller = require_admin(s, req);
  std::int64_t uid = req.int_param("uid");
  const Json& raw = req.json();
  Json in = validate(raw, UserUpdateIn);
  AccountChange c;
  c.display_name = in["display_name"];
  c.role = in["role"];
  c.status = in["status"];
  c.clerk = in["is_reimburse_clerk"];
  if (!in["password"].is_null()) {
    std::string pw = trim_copy(in["password"].get<std::string>());
    if (utf8_length(pw) < kMinPasswordChars) too_short("password", kMinPasswordChars);
    c.password_hash = hash_secret(s, pw, "password");
  }
  if (!in["portal_pin"].is_null()) {
    std::string pin = trim_copy(in["portal_pin"].get<std::string>());
    if (utf8_length(pin) < kMinPinChars) throw HttpError(400, "二次密码至少4位");
    c.pin_hash = hash_secret(s, pin, "portal_pin");
  }
  c.member_sent = raw.is_object() && raw.contains("committee_member_id");
  c.member_id = in["committee_member_id"];
  // An administrator who resets their own password ends their own other
  // sessions too; this one goes on under the token the reply carries.
  const bool own_reset = uid == caller.id && !c.password_hash.empty();
  auto [written, own_account] = with_write_lock(s.db, kAccountsLock, [&](Cursor& cur) {
    bool w = update_user(cur, uid, caller.id, c);
    std::optional<Json> account;
    if (w && own_reset) account = read_token_account(cur, uid);
    return std::pair(w, account);
  });
  Reply out(Json{{"ok", true}});
  if (own_account) out.body["token"] = create_token(s, *own_account);
  if (written) out.log({caller.id, "update", "user", uid, ""});
  return out;
}

}  // namespace

void register_user_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/op_logs", route_to(op_logs_route, s));
  app.get("/api/users", route_to(users_route, s));
  app.post("/api/users", route_to(create_user_route, s));
  app.put("/api/users/{uid:int}", route_to(update_user_route, s));
}

}  // namespace helin::core
