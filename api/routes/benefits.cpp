// The benefit history: every benefit period the village administers for a
// person (subsistence, extreme poverty, farm subsidy, veteran, disability
// and its allowances, party standing, one-card, other). One resident's
// periods for the person card, the list of all periods, records by hand,
// and the backfill that opens the periods the current rosters imply.
//
// ID numbers are masked for viewers; one resident's list also follows the
// request's `online` flag.
#include "api/routes/benefits.h"

#include <algorithm>

#include "api/http/ordered_reply.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/benefit_records.h"
#include "api/register/benefits_table.h"
#include "api/register/body_references.h"
#include "api/register/record_text.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/benefit_labels.h"
#include "common/text.h"

namespace helin::benefits {

namespace {

using benefit_records::NewRecord;

// Bounds follow the table's columns.
const Schema kBenefitIn = {
    integer("resident_id"),
    integer("household_id"),
    text("id_card").max_chars(32),
    text("name").max_chars(64),
    text("benefit_type").max_chars(32).defaults_to("other"),
    text("benefit_label").max_chars(64),
    text("category").max_chars(64),
    number("amount").decimal(12, 2),
    text("unit").max_chars(16),
    date("start_date"),
    date("end_date"),
    integer("year"),
    text("remark").max_chars(500),
};

// One resident's list finds household benefits by household: its index.
SchemaOnce benefit_household_index{upkeep::resident_benefits_household_index};

std::optional<std::int64_t> optional_int(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return as_int(v);
}

std::optional<std::string> optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return as_text(v);
}

// A validated body as a record: type, label and unit with their defaults,
// texts trimmed, dates as sent (null stays null).
NewRecord record_from(Json in) {
  NewRecord r;
  r.type = trim_copy(as_text(in["benefit_type"]));
  if (r.type.empty()) r.type = "other";
  const BenefitLabel defaults = benefit_label_of(r.type);
  r.label = trim_copy(as_text(in["benefit_label"]));
  if (r.label.empty()) r.label = std::string(defaults.label);
  r.unit = trim_copy(as_text(in["unit"]));
  if (r.unit.empty()) r.unit = std::string(defaults.unit);
  r.resident_id = optional_int(in["resident_id"]);
  r.household_id = optional_int(in["household_id"]);
  r.id_card = trim_copy(as_text(in["id_card"]));
  r.name = trim_copy(as_text(in["name"]));
  r.category = trim_copy(as_text(in["category"]));
  if (!in["amount"].is_null()) r.amount = as_double(in["amount"]);
  r.start_date = optional_text(in["start_date"]);
  r.end_date = optional_text(in["end_date"]);
  r.year = optional_int(in["year"]);
  r.remark = trim_copy(as_text(in["remark"]));
  return r;
}

// A stored record as served; the ID number (and those in its remark) masked unless `plain`.
Json item_of(Json row, bool plain) {
  row["start_date"] = date_text(row["start_date"]);
  row["end_date"] = date_text(row["end_date"]);
  if (row["amount"].is_string()) row["amount"] = as_double(row["amount"]);
  bool ended = !as_text(row["end_date"]).empty();
  row["status_text"] = ended ? "已结束" : "享受中";
  row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
  mask_free_text(row, plain);
  return row;
}

// --- writes ---

// The links a body gives a record. A new record's resident may also be
// one in the recycle bin (create_record's own check); a household the body
// names, and a resident a rewrite changes to, are live ones.
const std::vector<body_references::Reference> kBenefitReferences = {
    {"resident_id", body_references::Target::resident}, {"household_id", body_references::Target::household}};

Json benefit_links(const NewRecord& r) {
  return {{"resident_id", r.resident_id ? Json(*r.resident_id) : Json()},
          {"household_id", r.household_id ? Json(*r.household_id) : Json()}};
}

// Fills name, ID number and household from the resident the record names.
// 400 "居民不存在" for an unknown resident (one in the recycle bin counts).
std::int64_t create_record(Cursor& cur, NewRecord r, const std::string& today) {
  body_references::refuse_missing(cur, {{"household_id", benefit_links(r)["household_id"]}}, kBenefitReferences);
  if (r.resident_id) {
    auto row = benefits_table::resident(cur, *r.resident_id);
    if (!row) throw HttpError(400, "居民不存在");
    if (r.name.empty()) r.name = trim_copy(as_text((*row)["name"]));
    if (r.id_card.empty()) r.id_card = trim_copy(as_text((*row)["id_card"]));
    if (!r.household_id && as_int((*row)["household_id"]) != 0) r.household_id = as_int((*row)["household_id"]);
  }
  if (r.name.empty() && r.id_card.empty()) throw HttpError(400, "请填写姓名或选择居民");
  if (!r.start_date) r.start_date = today;
  r.source = "manual";
  r.source_ref.reset();
  return benefit_records::open_record(cur, r);
}

void rewrite_record(Cursor& cur, std::int64_t bid, const NewRecord& r) {
  if (!benefits_table::exists(cur, bid)) throw HttpError(404, "记录不存在");
  body_references::refuse_missing(
      cur, benefit_links(r), kBenefitReferences,
      body_references::stored_references(cur, "resident_benefits", bid, kBenefitReferences));
  benefits_table::rewrite(cur, bid, r);
}

// True when the record was current and is ended now.
bool close_record(Cursor& cur, std::int64_t bid, const std::string& today) {
  if (!benefits_table::exists(cur, bid)) throw HttpError(404, "记录不存在");
  return benefit_records::end_record(cur, bid, today);
}

// The deleted record's name.
std::string delete_record(Cursor& cur, std::int64_t bid) {
  std::optional<std::string> name = benefits_table::name_of(cur, bid);
  if (!name) throw HttpError(404, "记录不存在");
  benefits_table::remove(cur, bid);
  return *name;
}

// The rosters whose rows imply benefits, in the order they are walked.
struct RosterBenefit {
  const char* table;
  const char* type;
};
constexpr RosterBenefit kRosterBenefits[] = {
    {"dibao_households", "dibao"},  {"tekun_households", "tekun"}, {"veterans", "veteran"},
    {"disabled_persons", "disabled"}, {"party_members", "party"},  {"farm_subsidies", "farm_subsidy"},
    {"head_onecards", "head_card"},
};

// Opens the records of every roster row that has none for its person yet;
// the number of rows that opened records. Rows are looked at in their cells
// as the statement steps; a row opened may cover a later row's person.
std::int64_t backfill(Cursor& cur, const std::string& today) {
  benefit_records::RosterBook book(cur);
  std::int64_t created = 0;
  for (const RosterBenefit& roster : kRosterBenefits) {
    benefits_table::each_roster_row(cur, roster.table,
                 [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                   const benefit_records::RowFields row(names, cells);
                   benefit_records::Person person = book.resolve_resident(row);
                   if (!person.identified()) return;
                   std::int64_t year = benefit_records::parse_int(row["year"]);
                   if (book.has_open(roster.type, person, year ? std::optional<std::int64_t>(year) : std::nullopt))
                     return;
                   book.open_from_row(roster.type, row, std::string(roster.table) + ":" + as_text(row["id"]), today);
                   ++created;
                 });
  }
  book.flush(cur);
  return created;
}

// --- reads ---

Json resident_benefits(Cursor& cur, std::int64_t rid, bool plain) {
  auto person = benefits_table::resident(cur, rid);
  if (!person) throw HttpError(404, "居民不存在");
  auto rows =
      benefits_table::of_person(cur, rid, as_text((*person)["id_card"]), as_int((*person)["household_id"]));
  Json items = Json::array();
  for (Json& row : rows) items.push_back(item_of(std::move(row), plain));
  std::size_t total = items.size();
  return {{"items", std::move(items)}, {"total", total}, {"person", {{"id", rid}, {"name", (*person)["name"]}}}};
}

struct ListFilter {
  std::string q, benefit_type, status;
  bool plain = false;
};

Json list_benefits(Cursor& cur, const ListFilter& f, const Paging& pg) {
  benefits_table::ListFilter lf;
  lf.search = text_search(f.q, {"name", SearchColumn("id_card").masked(), "benefit_label", "category"}, f.plain,
                          lf.args);
  lf.benefit_type = f.benefit_type;
  lf.status = f.status;
  auto page = benefits_table::list_page(cur, lf, pg);
  Json items = Json::array();
  for (Json& row : page.rows) items.push_back(item_of(std::move(row), f.plain));
  return {{"items", std::move(items)}, {"total", page.total}};
}

// The benefit types in their table order: type to [label, unit].
OrderedJson benefit_types() {
  OrderedJson types = OrderedJson::object();
  for (const BenefitLabel& b : kBenefitLabels)
    types[std::string(b.type)] = OrderedJson::array({std::string(b.label), std::string(b.unit)});
  return types;
}

// --- routes ---

Reply resident_list_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  std::int64_t rid = req.int_param("rid");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return resident_benefits(cur, rid, plain); });
}

Reply list_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  // Viewers get masked numbers whatever `online` says.
  ListFilter f{query_text(req, "q"), query_text(req, "benefit_type"), query_text(req, "status"),
               can_see_plain(user, true)};
  Paging pg = paging(req, 50, 200);
  Json page = with_db(s.db, [&](Cursor& cur) { return list_benefits(cur, f, pg); });
  OrderedJson out = OrderedJson::object();
  out["items"] = OrderedJson::parse(page["items"].dump());
  out["total"] = page["total"].get<std::int64_t>();
  out["types"] = benefit_types();
  return ordered_reply(out);
}

Reply create_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  NewRecord r = record_from(validate(req.json(), kBenefitIn));
  std::string today = s.clock.today();
  std::string name, label;
  // Every write of the allowances runs under the register's lock, as the
  // roster saves and the backfill that open and end them do.
  std::int64_t id = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    std::int64_t made = create_record(cur, r, today);
    auto row = benefits_table::name_and_label(cur, made);
    name = as_text((*row)["name"]);
    label = as_text((*row)["benefit_label"]);
    return made;
  });
  return Reply(Json{{"id", id}}).log({user.id, "create", "resident_benefits", id, name + ":" + label});
}

Reply update_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t bid = req.int_param("bid");
  Json in = validate(req.json(), kBenefitIn);
  NewRecord r = record_from(in);
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { rewrite_record(cur, bid, r); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "resident_benefits", bid, as_text(in["name"])});
}

Reply close_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t bid = req.int_param("bid");
  std::string today = s.clock.today();
  bool ended = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return close_record(cur, bid, today); });
  Reply reply(Json{{"ok", true}});
  if (ended) reply.log({user.id, "update", "resident_benefits", bid, "close"});
  return reply;
}

Reply delete_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t bid = req.int_param("bid");
  std::string name = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return delete_record(cur, bid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "resident_benefits", bid, name});
}

Reply backfill_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::string today = s.clock.today();
  // The register's lock: one backfill at a time, and none beside a roster
  // save whose subsidy sync opens the same allowances.
  std::int64_t created =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return backfill(cur, today); });
  return Reply(Json{{"created", created}})
      .log({user.id, "create", "resident_benefits", nullptr, "backfill=" + std::to_string(created)});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/residents/{rid:int}/benefits", route_to(resident_list_route, s));
  app.post("/api/benefits/backfill", route_to(backfill_route, s));
  app.get("/api/benefits", route_to(list_route, s));
  app.post("/api/benefits", route_to(create_route, s));
  app.put("/api/benefits/{bid:int}", route_to(update_route, s));
  app.post("/api/benefits/{bid:int}/close", route_to(close_route, s));
  app.del("/api/benefits/{bid:int}", route_to(delete_route, s));
}

}  // namespace helin::benefits
