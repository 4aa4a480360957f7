// The reimbursement register behind the finance gate.
//
// Every record belongs to the clerk who made it: each statement names the
// caller as owner, so another user's record answers like a missing one.
// A bundle ("组合开票") is a record of its own whose children are the
// waiting records it combines; the children move with it and never alone.
//
// Each request is one transaction on both stores. Writes that look before
// they write (an expense item made on first use, a bundle's check of its
// records) take the register's write lock first, so two of them never both
// pass the look. The two stage moves instead change a record only while its
// status is still the one they read, and refuse when it is not.
//
// Amounts are whole cents (common/money.h), as in the ledger: a bundle's
// amount is the exact sum of its children's.
#include "api/routes/reimbursements.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/reimbursements_table.h"
#include "api/routes/finance_common.h"
#include "api/security/request_user.h"
#include "common/money.h"
#include "common/text.h"

namespace helin::reimburse {

using money::Cents;

namespace {

// ---- the stage table ----

struct Stage {
  const char* code;
  const char* label;
  const char* date_column;  // set on entering the stage
};

// In stage order. Date columns come only from here, never from a request.
constexpr Stage kStages[] = {
    {"pending", "待报账", "registered_at"},  {"invoiced", "已开票", "invoiced_at"},
    {"counted", "已统计", "counted_at"},     {"claimed", "已报账", "claimed_at"},
    {"paid", "已支付", "paid_at"},
};
constexpr int kStageCount = static_cast<int>(std::size(kStages));

// The stage's place in kStages, or -1 for a text that is no stage code.
int stage_index(const std::string& code) {
  for (int i = 0; i < kStageCount; ++i)
    if (code == kStages[i].code) return i;
  return -1;
}

// ---- texts and bounds ----

constexpr const char* kNotFound = "记录不存在";
constexpr const char* kStatusChanged = "状态已变更，请刷新";
constexpr const char* kBundleStale = "部分记录不是待报账或已变更，请刷新后重试";
constexpr const char* kRecordNeedsProject = "该费用项需关联项目。项目资料库尚未完善，暂不能报账。";
constexpr const char* kBundleNeedsProject = "汇总费用项需关联项目。项目资料库尚未完善，暂不能组合开票。";

constexpr size_t kItemNameChars = 64;
constexpr size_t kRecordTextChars = 255;
// A bundle names its records in one statement; a page never selects more.
constexpr size_t kMaxBundleIds = 1000;

// Reimbursement writes that look before they write take this lock.
constexpr std::string_view kReimburseLock = "reimburse";

// An expense item name as every route uses it: trimmed, its first 64 characters.
std::string item_name(const Json& v) { return utf8_prefix(trim_copy(as_text(v)), kItemNameChars); }

std::string cut_text(const Json& v) { return utf8_prefix(as_text(v), kRecordTextChars); }

// A record as served: dates and stamps as text, the amount from its cents.
Json record_json(Json row) {
  row = finance::fmt_row(std::move(row),
                         {"occur_date", "registered_at", "invoiced_at", "counted_at", "claimed_at", "paid_at"},
                         {"created_at", "updated_at"});
  row["amount"] = money::to_double(finance::stored_cents(row["amount"]));
  for (const char* c : {"id", "created_by", "is_bundle"}) row[c] = as_int(row[c]);
  for (const char* c : {"project_id", "parent_id"})
    if (!row[c].is_null()) row[c] = as_int(row[c]);
  return row;
}

// ---- expense items ----

const Schema ReimburseCatIn = {
    text("name"),
    boolean("require_project").defaults_to(false),
};

struct Item {
  std::string name;  // as stored
  bool require_project = false;
};

// The item called `name` (already trimmed and cut), made on first use with
// the caller as its maker. Runs under the reimbursement lock, so two
// requests naming the same new item both take the one row.
Item take_item(Cursor& cur, const std::string& name, std::int64_t user_id) {
  if (name.empty()) throw HttpError(400, "请选择或填写费用项");
  if (auto row = reimbursements_table::find_item(cur, name))
    return {as_text((*row)["name"]), as_int((*row)["require_project"]) == 1};
  reimbursements_table::insert_item(cur, name, false, user_id);
  return {name, false};
}

Json list_items(Cursor& cur) {
  Json items = Json::array();
  for (Json& row : reimbursements_table::list_items(cur)) {
    row = finance::fmt_row(std::move(row), {}, {"created_at", "updated_at"});
    row["id"] = as_int(row["id"]);
    row["require_project"] = as_int(row["require_project"]);
    if (!row["created_by"].is_null()) row["created_by"] = as_int(row["created_by"]);
    items.push_back(std::move(row));
  }
  return items;
}

std::int64_t add_item(Cursor& cur, const std::string& name, bool require_project, std::int64_t user_id) {
  if (reimbursements_table::item_named(cur, name)) throw HttpError(400, "该费用项已存在");
  return reimbursements_table::insert_item(cur, name, require_project, user_id);
}

// Renames and re-flags item `cid`; the top-level records of every user that
// named it follow the new name (children keep theirs).
void change_item(Cursor& cur, std::int64_t cid, const std::string& name, bool require_project) {
  std::optional<std::string> old_name = reimbursements_table::item_name_of(cur, cid);
  if (!old_name) throw HttpError(404, "费用项不存在");
  if (reimbursements_table::item_named(cur, name, cid)) throw HttpError(400, "该费用项名称已存在");
  reimbursements_table::update_item(cur, cid, name, require_project);
  if (*old_name != name) reimbursements_table::rename_item_in_records(cur, *old_name, name);
}

void delete_item(Cursor& cur, std::int64_t cid) {
  std::optional<std::string> name = reimbursements_table::item_name_of(cur, cid);
  if (!name) throw HttpError(404, "费用项不存在");
  if (reimbursements_table::item_in_use(cur, *name)) throw HttpError(400, "该费用项已有报账记录，不能删除");
  reimbursements_table::delete_item(cur, cid);
}

// ---- records ----

// Amounts are bounded by the MySQL column, so an amount too large answers
// 422 on both stores rather than failing the write on one of them.
const Schema ReimburseIn = {
    date("occur_date"),
    text("category"),
    number("amount").defaults_to(0).at_most(money::to_double(money::kColumnMax)),
    text("summary"),
    text("note"),
};

// A positive amount of a validated body, or nullopt for 0 and below (and
// for a value beyond what cents hold).
std::optional<Cents> positive_amount(const Json& v) {
  std::optional<Cents> c = finance::money_of(v);
  if (!c || *c <= 0) return std::nullopt;
  return c;
}

struct NewRecord {
  std::string occur_date;
  std::string category;  // trimmed and cut
  Cents amount = 0;
  std::string summary, note;
};

NewRecord new_record(const Json& v) {
  NewRecord r;
  if (!v["occur_date"].is_string()) throw HttpError(400, "请填写有效发生日期");
  r.occur_date = v["occur_date"].get<std::string>();
  std::optional<Cents> amount = positive_amount(v["amount"]);
  if (!amount) throw HttpError(400, "金额必须大于 0");
  r.amount = *amount;
  r.category = item_name(v["category"]);
  r.summary = cut_text(v["summary"]);
  r.note = cut_text(v["note"]);
  return r;
}

std::int64_t add_record(Cursor& cur, const NewRecord& r, std::int64_t owner, const std::string& today,
                        std::string& stored_item) {
  Item item = take_item(cur, r.category, owner);
  if (item.require_project) throw HttpError(400, kRecordNeedsProject);
  std::int64_t id = reimbursements_table::insert_pending(cur, owner, r.occur_date, item.name, money::format(r.amount),
                                                        r.summary, r.note, today);
  stored_item = item.name;
  return id;
}

// The change of a record: past "pending" only the summary and the note; a
// blank summary, note, item or date and a zero amount keep the stored value.
void change_record(Cursor& cur, std::int64_t owner, std::int64_t rid, const Json& v) {
  auto row = reimbursements_table::find_own(cur, owner, rid, true);
  if (!row) throw HttpError(404, kNotFound);
  const Json& rec = *row;
  std::string summary = cut_text(as_text(v["summary"]).empty() ? rec["summary"] : v["summary"]);
  std::string note = cut_text(as_text(v["note"]).empty() ? rec["note"] : v["note"]);
  if (as_text(rec["status"]) != "pending") {
    reimbursements_table::update_texts(cur, owner, rid, summary, note);
    return;
  }
  std::string occur_date =
      v["occur_date"].is_string() ? v["occur_date"].get<std::string>() : as_text(rec["occur_date"]).substr(0, 10);
  std::optional<Cents> amount = finance::money_of(v["amount"]);
  if (amount && *amount == 0) amount = finance::stored_cents(rec["amount"]);
  if (!amount || *amount <= 0) throw HttpError(400, "金额必须大于 0");
  std::string name = item_name(v["category"]);
  Item item = take_item(cur, name.empty() ? item_name(rec["category"]) : name, owner);
  if (item.require_project) throw HttpError(400, kRecordNeedsProject);
  // The row is held since the read (the file lock on SQLite, the row lock on
  // MySQL), so it is still pending here.
  reimbursements_table::update_pending(cur, owner, rid, occur_date, item.name, money::format(*amount), summary, note);
}

void delete_record(Cursor& cur, std::int64_t owner, std::int64_t rid) {
  Json rec = own_record(cur, owner, rid);
  if (as_text(rec["status"]) != "pending") throw HttpError(400, "仅待报账可删除");
  // Moved on since the look: it is no longer pending.
  if (reimbursements_table::delete_pending(cur, owner, rid) == 0) throw HttpError(400, "仅待报账可删除");
}

// ---- listing and the summary ----

struct ListFilters {
  int stage = 0;
  std::optional<std::pair<std::string, std::string>> occur, op;
  std::string q;
};

ListFilters list_filters(const Request& req) {
  ListFilters f;
  f.stage = std::max(stage_index(query_text(req, "status")), 0);
  f.occur = finance::month_range(query_text(req, "occur_month"));
  f.op = finance::month_range(query_text(req, "op_month"));
  f.q = query_text(req, "q");
  return f;
}

// The children of the listed bundles, each list earliest occurrence first.
std::map<std::int64_t, Json> bundle_details(Cursor& cur, std::int64_t owner, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Json> out;
  for (std::int64_t id : ids) out[id] = Json::array();
  for (Json& row : reimbursements_table::children_of(cur, owner, ids)) {
    std::int64_t parent = as_int(row["parent_id"]);
    out[parent].push_back(record_json(std::move(row)));
  }
  return out;
}

Json list_records(Cursor& cur, std::int64_t owner, const ListFilters& f) {
  const Stage& stage = kStages[f.stage];
  std::vector<Json> rows =
      reimbursements_table::list_top(cur, owner, {stage.code, stage.date_column, f.occur, f.op, f.q});

  std::vector<std::int64_t> bundles;
  for (const Json& row : rows)
    if (as_int(row["is_bundle"]) == 1) bundles.push_back(as_int(row["id"]));
  std::map<std::int64_t, Json> details = bundle_details(cur, owner, bundles);

  Json items = Json::array();
  for (Json& row : rows) {
    Json item = record_json(std::move(row));
    const Json& op = item[stage.date_column];
    item["op_date"] = op.is_string() ? op : Json("");
    if (item["is_bundle"] == 1) item["details"] = std::move(details[item["id"].get<std::int64_t>()]);
    items.push_back(std::move(item));
  }
  size_t n = items.size();
  return {{"items", std::move(items)}, {"total", n}, {"status", stage.code}};
}

// Count and sum of the caller's top-level records per stage; a bundle counts
// once and its children not at all.
Json stage_summary(Cursor& cur, std::int64_t owner) {
  std::vector<std::int64_t> counts(kStageCount, 0);
  std::vector<Cents> sums(kStageCount, 0);
  for (const Json& row : reimbursements_table::top_amounts(cur, owner)) {
    int i = stage_index(as_text(row["status"]));
    if (i < 0) continue;
    ++counts[i];
    sums[i] = money::add(sums[i], finance::stored_cents(row["amount"]));
  }
  Json statuses = Json::array(), labels = Json::object(), summary = Json::object();
  for (int i = 0; i < kStageCount; ++i) {
    statuses.push_back(kStages[i].code);
    labels[kStages[i].code] = kStages[i].label;
    summary[kStages[i].code] = {{"count", counts[i]}, {"amount", money::to_double(sums[i])}, {"label", kStages[i].label}};
  }
  return {{"statuses", std::move(statuses)}, {"labels", std::move(labels)}, {"summary", std::move(summary)}};
}

// ---- combined invoicing ----

const Schema ReimburseBundleIn = {
    list("ids").defaults_to(Json::array()),
    text("bundle_category"),
};

Json list_error(const std::string& msg, const std::string& type, Json loc, Json ctx = nullptr) {
  Json e = {{"loc", std::move(loc)}, {"msg", msg}, {"type", type}};
  if (!ctx.is_null()) e["ctx"] = std::move(ctx);
  return Json::array({std::move(e)});
}

// The ids of a bundle body: whole numbers above 0, each once, in the order
// given. Anything else in the list is a 422 field error.
std::vector<std::int64_t> bundle_ids(const Json& list) {
  if (list.size() > kMaxBundleIds)
    throw HttpError(422, list_error("ensure this value has at most " + std::to_string(kMaxBundleIds) + " items",
                                    "value_error.list.max_items", {"body", "ids"},
                                    {{"limit_value", kMaxBundleIds}}));
  std::vector<std::int64_t> ids;
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& v = list[i];
    std::optional<std::int64_t> id;
    if (v.is_number_integer()) {
      id = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
      double d = v.get<double>();
      if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d > -9e15 && d < 9e15)
        id = static_cast<std::int64_t>(d);
    } else if (v.is_string()) {
      id = read_integer(v.get<std::string>());
    }
    if (!id)
      throw HttpError(422, list_error("value is not a valid integer", "type_error.integer", {"body", "ids", i}));
    if (*id > 0 && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

// "组合开票 2 笔（2024-05-05～2024-06-20）", or one date when all are the same day.
std::string bundle_summary(size_t n, const std::string& earliest, const std::string& latest) {
  std::string s = "组合开票 " + std::to_string(n) + " 笔（" + earliest;
  if (latest != earliest) s += "～" + latest;
  return s + "）";
}

// Combines the caller's waiting records `ids` into one invoiced bundle. All
// or nothing: when any chosen record is not (or no longer) the caller's own
// waiting top-level record, nothing is written.
std::int64_t make_bundle(Cursor& cur, std::int64_t owner, const std::vector<std::int64_t>& ids,
                         const std::string& category, const std::string& today) {
  Item item = take_item(cur, category, owner);
  if (item.require_project) throw HttpError(400, kBundleNeedsProject);
  std::vector<Json> rows = reimbursements_table::waiting_records(cur, owner, ids, true);
  if (rows.size() != ids.size()) throw HttpError(400, kBundleStale);

  Cents total = 0;
  std::string earliest, latest;
  for (const Json& row : rows) {
    total = money::add(total, finance::stored_cents(row["amount"]));
    std::string d = as_text(row["occur_date"]).substr(0, 10);
    if (earliest.empty() || d < earliest) earliest = d;
    if (latest.empty() || d > latest) latest = d;
  }
  std::int64_t bundle = reimbursements_table::insert_bundle(cur, owner, latest, item.name, money::format(total),
                                                            bundle_summary(rows.size(), earliest, latest), today);
  // A record that left the waiting stage since the read: the whole bundle
  // goes, so its amount is always the sum of its children.
  if (reimbursements_table::attach_children(cur, owner, bundle, ids, today) != static_cast<std::int64_t>(ids.size())) throw HttpError(400, kBundleStale);
  return bundle;
}

// ---- routes ----

Reply summary_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_finance(s, req);
  return with_db(s.db, [&](Cursor& cur) { return stage_summary(cur, user.id); });
}

Reply items_route(const Services& s, Request& req) {
  finance::require_portal_finance(s, req);
  return Json{{"items", with_db(s.db, [&](Cursor& cur) { return list_items(cur); })}};
}

Reply add_item_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_write(s, req);
  Json v = validate(req.json(), ReimburseCatIn);
  std::string name = item_name(v["name"]);
  if (name.empty()) throw HttpError(400, "请填写费用项名称");
  bool require_project = v["require_project"].get<bool>();
  std::int64_t id = with_write_lock(s.db, kReimburseLock,
                                    [&](Cursor& cur) { return add_item(cur, name, require_project, user.id); });
  return Json{{"id", id}};
}

Reply change_item_route(const Services& s, Request& req) {
  finance::require_portal_write(s, req);
  std::int64_t cid = req.int_param("cid");
  Json v = validate(req.json(), ReimburseCatIn);
  std::string name = item_name(v["name"]);
  if (name.empty()) throw HttpError(400, "请填写费用项名称");
  bool require_project = v["require_project"].get<bool>();
  with_write_lock(s.db, kReimburseLock, [&](Cursor& cur) { change_item(cur, cid, name, require_project); });
  return Json{{"ok", true}};
}

Reply delete_item_route(const Services& s, Request& req) {
  finance::require_portal_write(s, req);
  std::int64_t cid = req.int_param("cid");
  with_write_lock(s.db, kReimburseLock, [&](Cursor& cur) { delete_item(cur, cid); });
  return Json{{"ok", true}};
}

Reply records_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_finance(s, req);
  ListFilters f = list_filters(req);
  return with_db(s.db, [&](Cursor& cur) { return list_records(cur, user.id, f); });
}

Reply add_record_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_write(s, req);
  NewRecord r = new_record(validate(req.json(), ReimburseIn));
  std::string today = s.clock.today(), item;
  std::int64_t id = with_write_lock(s.db, kReimburseLock,
                                    [&](Cursor& cur) { return add_record(cur, r, user.id, today, item); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "reimburse_records", id, item});
}

Reply change_record_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_write(s, req);
  std::int64_t rid = req.int_param("rid");
  Json v = validate(req.json(), ReimburseIn);
  with_write_lock(s.db, kReimburseLock, [&](Cursor& cur) { change_record(cur, user.id, rid, v); });
  return Json{{"ok", true}};
}

Reply delete_record_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_write(s, req);
  std::int64_t rid = req.int_param("rid");
  with_write_lock(s.db, kReimburseLock, [&](Cursor& cur) { delete_record(cur, user.id, rid); });
  return Json{{"ok", true}};
}

Reply move_route(const Services& s, Request& req, Move move) {
  RequestUser user = finance::require_portal_write(s, req);
  std::int64_t rid = req.int_param("rid");
  std::string today = s.clock.today();
  // The stage read and the move are one step: a bundle's record and its
  // children move together, and a bundle being made meanwhile waits.
  std::string status = with_write_lock(s.db, kReimburseLock, [&](Cursor& cur) {
    return move_record(cur, user.id, own_record(cur, user.id, rid), move, today);
  });
  return Json{{"ok", true}, {"status", status}, {"label", kStages[stage_index(status)].label}};
}

Reply advance_route(const Services& s, Request& req) { return move_route(s, req, Move::advance); }
Reply retreat_route(const Services& s, Request& req) { return move_route(s, req, Move::retreat); }

Reply bundle_route(const Services& s, Request& req) {
  RequestUser user = finance::require_portal_write(s, req);
  Json v = validate(req.json(), ReimburseBundleIn);
  std::vector<std::int64_t> ids = bundle_ids(v["ids"]);
  if (ids.size() < 2) throw HttpError(400, "请至少勾选两条待报账再组合");
  std::string category = item_name(v["bundle_category"]);
  std::string today = s.clock.today();
  std::int64_t id = with_write_lock(s.db, kReimburseLock,
                                    [&](Cursor& cur) { return make_bundle(cur, user.id, ids, category, today); });
  return Json{{"id", id}};
}

}  // namespace

Json own_record(Cursor& cur, std::int64_t owner, std::int64_t rid) {
  auto row = reimbursements_table::find_own(cur, owner, rid);
  if (!row) throw HttpError(404, kNotFound);
  return *row;
}

std::string move_record(Cursor& cur, std::int64_t owner, const Json& record, Move move, const std::string& today) {
  const std::int64_t rid = as_int(record["id"]);
  const std::string from = as_text(record["status"]);
  const bool bundle = as_int(record["is_bundle"]) == 1;
  const int at = stage_index(from);

  if (move == Move::retreat && at == 1 && bundle) {
    // Sent back from "已开票" a bundle dissolves: its children wait again.
    if (reimbursements_table::delete_at_status(cur, owner, rid, from) == 0) throw HttpError(400, kStatusChanged);
    reimbursements_table::release_children(cur, owner, rid);
    return "pending";
  }

  int to = 0;
  reimbursements_table::StageChange change;
  if (move == Move::advance) {
    if (at < 0 || at + 1 >= kStageCount) throw HttpError(400, "已是最后一步");
    to = at + 1;
    change.date_column = kStages[to].date_column;  // entered on `today`
    change.date = today;
  } else {
    if (at <= 0) throw HttpError(400, "已在待报账，不能再退");
    to = at - 1;
    change.date_column = kStages[at].date_column;  // the stage left is cleared
  }
  change.to = kStages[to].code;
  // The status changes with every move, so MySQL counts the row as well.
  if (reimbursements_table::move_top(cur, owner, rid, from, change) == 0) throw HttpError(400, kStatusChanged);
  if (bundle) reimbursements_table::move_children(cur, owner, rid, change);
  return kStages[to].code;
}

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/portal/reimburse/summary", route_to(summary_route, s));
  app.get("/api/portal/reimburse/categories", route_to(items_route, s));
  app.post("/api/portal/reimburse/categories", route_to(add_item_route, s));
  app.put("/api/portal/reimburse/categories/{cid:int}", route_to(change_item_route, s));
  app.del("/api/portal/reimburse/categories/{cid:int}", route_to(delete_item_route, s));
  app.get("/api/portal/reimburse/records", route_to(records_route, s));
  app.post("/api/portal/reimburse/records", route_to(add_record_route, s));
  app.put("/api/portal/reimburse/records/{rid:int}", route_to(change_record_route, s));
  app.del("/api/portal/reimburse/records/{rid:int}", route_to(delete_record_route, s));
  app.post("/api/portal/reimburse/records/{rid:int}/advance", route_to(advance_route, s));
  app.post("/api/portal/reimburse/records/{rid:int}/retreat", route_to(retreat_route, s));
  app.post("/api/portal/reimburse/bundle", route_to(bundle_route, s));
}

}  // namespace helin::reimburse
