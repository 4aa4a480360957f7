// Moves, deaths and revivals: a resident's place in the register changed
// without editing his record as a whole. One resident is moved into a
// household or out of any, or up to 200 at once; a death takes the person
// out of his household into the deceased list and remembers the household,
// so that undoing the registration can bring him back.
//
// The single routes write their change rows through the change-history
// writer (values up to 500 characters), the batches through the
// household-operation writer (200). Each route's operation-log rows are
// written after its block has closed.
#include "api/routes/moves.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/http/id_list.h"
#include "api/http/validate.h"
#include "api/register/change_log.h"
#include "api/register/households_table.h"
#include "api/register/residents_table.h"
#include "api/security/request_user.h"
#include "common/text.h"

namespace helin::moves {

namespace {

const Schema MoveIn = {
    integer("resident_id").required(),
    integer("household_id"),
    text("relation").max_chars(32),
    text("detail").max_chars(500),
};
const Schema DeceaseIn = {
    date("death_date").required(),
    text("death_cause").max_chars(255),
    text("death_remark").max_chars(500),
    text("detail").max_chars(500),
};
const Schema BatchMoveIn = {
    list("resident_ids").required(),
    integer("household_id"),
    text("relation").max_chars(32),
    text("detail").max_chars(500),
};
const Schema BatchDeceaseIn = {
    list("resident_ids").required(),
    date("death_date").required(),
    text("death_cause").max_chars(255),
    text("death_remark").max_chars(500),
    text("detail").max_chars(500),
};

// The most residents one batch handles, counted after repeats are dropped.
constexpr size_t kMaxBatch = 200;

constexpr const char* kAlive = "在世";
constexpr const char* kDeceased = "去世";
constexpr const char* kHeadWord = "户主";

using UserId = std::optional<std::int64_t>;
using HouseholdId = std::optional<std::int64_t>;

// A household id of a record or a body: none for null and for 0.
HouseholdId household_of(const Json& v) {
  if (v.is_null()) return std::nullopt;
  std::int64_t id = as_int(v);
  return id == 0 ? HouseholdId() : HouseholdId(id);
}

Json id_json(HouseholdId id) { return id ? Json(*id) : Json(); }
std::string id_text(HouseholdId id) { return id ? std::to_string(*id) : std::string(); }

// The columns of a resident these routes read and change.
struct Resident {
  std::int64_t id = 0;
  std::string name;
  HouseholdId household_id;
  std::string relation;
  std::string life_status;  // as stored; empty reads as alive
  HouseholdId last_household_id;

  bool deceased() const { return trim_copy(life_status) == kDeceased; }
  bool head() const { return trim_copy(relation) == kHeadWord; }
};

// The resident `rid`, soft-deleted or not.
std::optional<Resident> find_resident(Cursor& cur, std::int64_t rid) {
  auto row = residents_table::find_placement(cur, rid);
  if (!row) return std::nullopt;
  Json& r = *row;
  return Resident{as_int(r["id"]),          as_text(r["name"]),        household_of(r["household_id"]),
                  as_text(r["relation"]),   as_text(r["life_status"]), household_of(r["last_household_id"])};
}

Resident require_resident(Cursor& cur, std::int64_t rid) {
  auto r = find_resident(cur, rid);
  if (!r) throw HttpError(404, "居民不存在");
  return *r;
}

// A household row exists, soft-deleted or not.
bool household_exists(Cursor& cur, std::int64_t hid) {
  return households_table::exists(cur, hid);
}

// Writes one change row with old and new values cut to `value_chars`.
using ChangeWriter = std::function<void(const ChangeRow&)>;
ChangeWriter writer(Cursor& cur, size_t value_chars) {
  return [&cur, value_chars](const ChangeRow& row) { insert_change(cur, row, value_chars); };
}

// --- moves ---

struct Move {
  HouseholdId target;    // none: out of any household
  std::string relation;  // empty: the resident's present word
  std::string detail;    // empty: the default of the single or batch route
};

std::string move_action(HouseholdId target) { return target ? "move_in" : "move_out"; }

// Puts `r` into the move's household (or none) with the new relation and
// writes the change rows: the resident's household_id, then (when asked
// and the word changed) his relation, then the member rows of the household
// he leaves and of the one he joins. A move into the household he is in
// writes them all the same.
void apply_move(Cursor& cur, UserId user, const Resident& r, const Move& m, const std::string& detail,
                bool relation_row, const ChangeWriter& write) {
  const std::string relation = m.relation.empty() ? r.relation : m.relation;
  const std::string action = move_action(m.target);
  residents_table::move(cur, r.id, id_json(m.target), relation);
  write({user, "resident", r.id, action, "household_id", id_text(r.household_id), id_text(m.target), detail});
  if (relation_row && relation != r.relation)
    write({user, "resident", r.id, "relation_change", "relation", r.relation, relation, "与户主关系变更"});
  if (r.household_id) write({user, "household", *r.household_id, action, "member", r.name, "", detail});
  if (m.target) write({user, "household", *m.target, action, "member", "", r.name, detail});
}

void require_target(Cursor& cur, HouseholdId target) {
  if (target && !household_exists(cur, *target)) throw HttpError(400, "目标户籍户不存在");
}

// The single move; returns the log detail. A deceased resident is moved too.
std::string move_resident(Cursor& cur, UserId user, std::int64_t rid, const Move& m) {
  Resident r = require_resident(cur, rid);
  require_target(cur, m.target);
  std::string detail = !m.detail.empty() ? m.detail : m.target ? "迁入户籍户#" + id_text(m.target) : "迁出";
  apply_move(cur, user, r, m, detail, true, writer(cur, kChangeValueChars));
  return detail;
}

// --- deaths and revivals ---

struct Death {
  std::string date;  // "YYYY-MM-DD"
  std::string cause;
  std::string remark;
  std::string detail;  // trimmed; empty: the route's default
};

Death read_death(const Json& in) {
  return {as_text(in["death_date"]), trim_copy(as_text(in["death_cause"])), trim_copy(as_text(in["death_remark"])),
          trim_copy(as_text(in["detail"]))};
}

// The detail of a death registration: the given one or `lead` with the
// date, then the cause and the household he was taken from.
std::string death_detail(const Death& d, const std::string& lead, HouseholdId household) {
  std::string detail = d.detail.empty() ? lead + d.date : d.detail;
  if (!d.cause.empty()) detail += "；原因：" + d.cause;
  if (household) detail += "；已从户籍户#" + id_text(household) + "移出";
  return detail;
}

// Registers the death of `r`: out of his household into the deceased list,
// the household kept in last_household_id. The household's head name is
// left as it is. `household_id_row`: the single route also records the
// resident's household_id change.
void apply_death(Cursor& cur, UserId user, const Resident& r, const Death& d, const std::string& detail,
                 bool household_id_row, const ChangeWriter& write) {
  residents_table::register_death(cur, r.id, kDeceased, d.date, d.cause, d.remark, id_json(r.household_id));
  if (household_id_row)
    write({user, "resident", r.id, "decease", "household_id", id_text(r.household_id), "", detail});
  const std::string former = r.life_status.empty() ? kAlive : r.life_status;
  write({user, "resident", r.id, "decease", "life_status", former, kDeceased, detail});
  if (r.household_id) write({user, "household", *r.household_id, "decease", "member", r.name, "移出已故库", detail});
}

struct DeathDone {
  std::string detail;
  bool warn_head = false;
  HouseholdId last_household_id;
};

DeathDone decease_resident(Cursor& cur, UserId user, std::int64_t rid, const Death& d) {
  Resident r = require_resident(cur, rid);
  if (r.deceased()) throw HttpError(400, "该居民已登记去世");
  std::string detail = death_detail(d, "去世登记 ", r.household_id);
  apply_death(cur, user, r, d, detail, true, writer(cur, kChangeValueChars));
  return {detail, r.head(), r.household_id};
}

struct Revival {
  std::string detail;
  HouseholdId household_id;  // the household he returned to
};

// Undoes a death registration: alive again, back in the household he was
// taken from while its row exists (soft-deleted or not), else in none. His
// relation is not touched.
Revival revive_resident(Cursor& cur, UserId user, std::int64_t rid) {
  Resident r = require_resident(cur, rid);
  if (!r.deceased()) throw HttpError(400, "该居民并非去世状态");
  HouseholdId home = r.last_household_id ? r.last_household_id : r.household_id;
  if (home && !household_exists(cur, *home)) home.reset();
  residents_table::revive(cur, r.id, kAlive, id_json(home));
  std::string detail = "撤销去世登记";
  detail += home ? "；已恢复至户籍户#" + id_text(home) : "；原户籍户不存在或未记录，需重新迁入";
  ChangeWriter write = writer(cur, kChangeValueChars);
  write({user, "resident", r.id, "revive", "life_status", kDeceased, kAlive, detail});
  if (home) write({user, "household", *home, "revive", "member", "", r.name, detail});
  return {detail, home};
}

// --- batches ---
//
// A batch is one block. Each resident's steps run in a savepoint of the
// block's transaction (opened before the first one, so releasing a savepoint
// never commits): a resident whose step the store refuses is rolled back to
// just as he was and reported, and the others are committed together at
// the end.

struct BatchOutcome {
  std::vector<std::int64_t> done;    // in the order handled
  std::vector<std::string> details;  // the log detail of each one done
  Json errors = Json::array();
  Json warn_heads = Json::array();

  void refuse(std::int64_t id, const char* why) { errors.push_back({{"id", id}, {"error", why}}); }
  Json reply() const {
    return {{"ok", true},
            {"success", done.size()},
            {"failed", errors.size()},
            {"success_ids", done},
            {"errors", errors}};
  }
};

std::vector<std::int64_t> read_batch_ids(const Json& in) {
  std::vector<std::int64_t> ids = read_id_list(in["resident_ids"], "resident_ids");
  if (ids.size() > kMaxBatch) throw HttpError(400, "单次最多 200 人");
  return ids;
}

// The store's refusal of one resident, in our words (never the store's).
constexpr const char* kStepFailed = "保存失败";

// Runs one resident's step in a savepoint: the step's statements stay when
// it succeeds and are undone when the store refuses one of them, which is
// reported as kStepFailed. Any other failure ends the whole batch.
bool run_resident_step(Cursor& cur, const std::function<void()>& step) {
  cur.execute("SAVEPOINT helin_batch_resident");
  bool ok = false;
  try {
    step();
    ok = true;
  } catch (const IntegrityError&) {
  } catch (const DataError&) {
  } catch (const StoreError&) {
  }
  if (!ok) cur.execute("ROLLBACK TO SAVEPOINT helin_batch_resident");
  cur.execute("RELEASE SAVEPOINT helin_batch_resident");
  return ok;
}

BatchOutcome batch_move(Cursor& cur, UserId user, const std::vector<std::int64_t>& ids, const Move& m) {
  require_target(cur, m.target);
  const std::string detail = !m.detail.empty() ? m.detail
                             : m.target        ? "批量迁入户籍户#" + id_text(m.target)
                                               : "批量迁出";
  const ChangeWriter write = writer(cur, kHouseholdOpValueChars);
  BatchOutcome out;
  for (std::int64_t id : ids) {
    auto r = find_resident(cur, id);
    if (!r) {
      out.refuse(id, "不存在");
      continue;
    }
    if (r->deceased()) {
      out.refuse(id, "已故人员不可迁入迁出");
      continue;
    }
    if (!run_resident_step(cur, [&] { apply_move(cur, user, *r, m, detail, false, write); })) {
      out.refuse(id, kStepFailed);
      continue;
    }
    out.done.push_back(id);
    out.details.push_back(detail);
  }
  return out;
}

BatchOutcome batch_decease(Cursor& cur, UserId user, const std::vector<std::int64_t>& ids, const Death& d) {
  const ChangeWriter write = writer(cur, kHouseholdOpValueChars);
  BatchOutcome out;
  for (std::int64_t id : ids) {
    auto r = find_resident(cur, id);
    if (!r) {
      out.refuse(id, "不存在");
      continue;
    }
    if (r->deceased()) {
      out.refuse(id, "已登记去世");
      continue;
    }
    std::string detail = death_detail(d, "批量去世登记 ", r->household_id);
    if (!run_resident_step(cur, [&] { apply_death(cur, user, *r, d, detail, false, write); })) {
      out.refuse(id, kStepFailed);
      continue;
    }
    out.done.push_back(id);
    out.details.push_back(std::move(detail));
    if (r->head()) out.warn_heads.push_back({{"id", id}, {"name", r->name}, {"household_id", id_json(r->household_id)}});
  }
  return out;
}

// --- handlers ---

Move read_move(const Json& in) {
  return {household_of(in["household_id"]), as_text(in["relation"]), as_text(in["detail"])};
}

Reply move_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  Json in = validate(req.json(), MoveIn);
  std::int64_t rid = as_int(in["resident_id"]);
  Move m = read_move(in);
  // Each move reads the household it takes him from under the register's
  // lock, so two moves of one person at once are written one after the
  // other and the history never shows him leaving one household twice.
  std::string detail =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return move_resident(cur, user.id, rid, m); });
  return Reply(Json{{"ok", true}}).log({user.id, move_action(m.target), "resident", rid, detail});
}

Reply decease_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t rid = req.int_param("rid");
  Death d = read_death(validate(req.json(), DeceaseIn));
  DeathDone done =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return decease_resident(cur, user.id, rid, d); });
  std::string message = "已登记去世，并移出户籍户，进入已故人员库";
  if (done.warn_head) message += "；该人为原户主，请及时更新户籍户户主姓名";
  return Reply(Json{{"ok", true},
                    {"warn_head", done.warn_head},
                    {"last_household_id", id_json(done.last_household_id)},
                    {"message", message}})
      .log({user.id, "decease", "resident", rid, done.detail});
}

Reply revive_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t rid = req.int_param("rid");
  Revival back = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return revive_resident(cur, user.id, rid); });
  return Reply(Json{{"ok", true}, {"household_id", id_json(back.household_id)}, {"message", back.detail}})
      .log({user.id, "revive", "resident", rid, back.detail});
}

// The batch reply, carrying one log row per resident done, in order.
Reply batch_reply(const BatchOutcome& out, std::int64_t user, const std::string& action, Json body) {
  Reply reply(std::move(body));
  for (size_t i = 0; i < out.done.size(); ++i) reply.log({user, action, "resident", out.done[i], out.details[i]});
  return reply;
}

Reply batch_move_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  Json in = validate(req.json(), BatchMoveIn);
  std::vector<std::int64_t> ids = read_batch_ids(in);
  Move m = read_move(in);
  BatchOutcome out = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return batch_move(cur, user.id, ids, m); });
  return batch_reply(out, user.id, move_action(m.target), out.reply());
}

Reply batch_decease_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  Json in = validate(req.json(), BatchDeceaseIn);
  std::vector<std::int64_t> ids = read_batch_ids(in);
  Death d = read_death(in);
  BatchOutcome out =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return batch_decease(cur, user.id, ids, d); });
  Json body = out.reply();
  body["warn_heads"] = out.warn_heads;
  return batch_reply(out, user.id, "decease", std::move(body));
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.post("/api/residents/move", route_to(move_route, s));
  app.post("/api/residents/batch-move", route_to(batch_move_route, s));
  app.post("/api/residents/batch-decease", route_to(batch_decease_route, s));
  app.post("/api/residents/{rid:int}/decease", route_to(decease_route, s));
  app.post("/api/residents/{rid:int}/revive", route_to(revive_route, s));
}

}  // namespace helin::moves
