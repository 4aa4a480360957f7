// The special rosters: the five core kinds entered into SPECIAL, and the
// generic list, create, update and delete that serve every kind.
#include "api/core/rosters.h"

#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/register/benefit_records.h"
#include "api/register/households_table.h"
#include "api/register/record_text.h"
#include "api/register/resident_rows.h"
#include "api/register/residents_table.h"
#include "api/register/roster_table.h"
#include "api/register/roster_sync.h"
#include "api/register/special_registry.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/store/schema_upkeep.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::core {

namespace {

// Bounds follow the roster tables' MySQL columns.
Field name_text(const std::string& name) { return text(name).max_chars(64); }
// Sent amounts keep two decimals and at most ten digits before the point, so 9999999999.99 is the
// largest that fits; an amount left out is stored as 0.0, not null.
Field amount(const std::string& name) { return number(name).defaults_to(0.0).decimal(12, 2); }
Field address() { return text("address").max_chars(255); }
Field remark() { return text("remark").max_chars(500); }

// The person's own fields, copied onto a per-resident row. 400 when the
// body names no resident or one the register does not have.
void take_resident(Cursor& cur, Json& values) {
  // A zero id counts as no choice, so it is refused before the register is read. The lookup then
  // separates an unknown resident from a missing one, with a different message for each.
  std::int64_t rid = as_int(values["resident_id"]);
  if (rid == 0) throw HttpError(400, "请先选择户籍居民");
  auto r = residents_table::find_person(cur, rid);
  if (!r) throw HttpError(400, "所选居民不存在");
  // From here the register's values replace what the body sent, so a create cannot list a resident
  // under another name, card number or phone.
  values["resident_id"] = rid;
  values["name"] = as_text((*r)["name"]);
  values["id_card"] = as_text((*r)["id_card"]);
  values["phone"] = as_text((*r)["phone"]);
  // The body was validated before this copy, so the schema's default no longer helps: a blank
  // gender in the register has to be turned into the default label here.
  std::string gender = as_text((*r)["gender"]);
  values["gender"] = gender.empty() ? "未知" : gender;
}

// Counterpart of take_resident for kinds that list households. Only the id and the head's name
// come from the register; card number and phone stay as the body gave them.
void take_household(Cursor& cur, Json& values) {
  std::int64_t hid = as_int(values["household_id"]);
  if (hid == 0) throw HttpError(400, "请先选择户籍户");
  auto h = households_table::head_name_of(cur, hid);
  if (!h) throw HttpError(400, "所选户籍户不存在");
  values["household_id"] = hid;
  std::string head = as_text(*h);
  // A household with no head name in the register keeps the head_name sent in the body rather than
  // having it blanked.
  if (!head.empty()) values["head_name"] = head;
}

// The values copied from the register must fit this roster's columns too:
// a civil-relief list keeps names in 50 characters, the register in 64.
// Refused as the body's own field would be, on both stores alike.
void refuse_copies_too_long(const SpecialKind& kind, const Json& values) {
  // Builds a small schema holding just the length limits of the copied fields, so validate raises
  // the same refusal it would raise for the body. With a limit of 50, a register name of 60
  // characters is refused here although the register itself accepts it.
  Schema fit;
  Json copied = Json::object();
  for (const Field& field : kind.model) {
    // These names cover both families of kinds: name for residents, head_name for households. A
    // field has to be in kind.model to be checked, so a kind without head_name skips it.
    bool copied_field = field.name == "name" || field.name == "head_name" || field.name == "id_card" ||
                        field.name == "phone";
    if (!copied_field || !field.max_length) continue;
    fit.push_back(text(field.name).max_chars(*field.max_length));
    copied[field.name] = as_text(values.value(field.name, Json()));
  }
  // The validated result is dropped; the call matters for the exception it throws.
  validate(copied, fit);
}

// Shared by the duplicate test and the insert's catch, so both paths give the same words. For
// veterans the text is 该居民已是军人，请勿重复添加.
std::string already_listed(const SpecialKind& kind) {
  return (kind.per_resident() ? "该居民已是" : "该户籍户已是") + kind.label + "，请勿重复添加";
}

// Builds the statement arguments in the order of kind.fields, starting at position from. The order
// is the contract with the roster table's statements: a field added to a kind must stand at the
// right place in its list. With from = 1 the first field is skipped and the second becomes the
// first argument.
Args stored_values(const SpecialKind& kind, const Json& values, size_t from = 0) {
  Args args;
  for (size_t i = from; i < kind.fields.size(); ++i) {
    auto it = values.find(kind.fields[i]);
    // A field missing from the values is written as null, so an update clears it rather than
    // leaving the stored value.
    args.push_back(it == values.end() ? Json() : *it);
  }
  return args;
}

// Gives updates a 404 before any preparation runs, so a request for a missing row does not reach a
// hook that may write.
void require_row(Cursor& cur, const SpecialKind& kind, std::int64_t rid) {
  if (!roster_table::exists(cur, kind, rid)) throw HttpError(404, kind.label + "不存在");
}

// Ids use zero for "none"; this turns it into an empty optional, so a zero is not passed on as a
// real resident or household id.
std::optional<std::int64_t> optional_id(const Json& v) {
  if (as_int(v) == 0) return std::nullopt;
  return as_int(v);
}

// The household of a disabled person's resident, for the subsidy records.
std::optional<std::int64_t> household_of(Cursor& cur, const Json& resident_id) {
  if (as_int(resident_id) == 0) return std::nullopt;
  auto r = residents_table::household_of(cur, as_int(resident_id));
  // Empty both when the resident is not found and when the resident has no household id; callers
  // cannot tell the two apart.
  return r ? optional_id(*r) : std::nullopt;
}


void enter_core_kinds(SpecialRegistry& registry) {
  const std::vector<std::string> person = {"resident_id", "name", "id_card", "phone", "gender"};
  // Takes head by value, so the shared person list stays unchanged and can be reused for the next
  // kind.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Puts the five shared person fields before the kind's own. On a create the register's values
  // replace these; on an update the body's values are the ones stored, so the limits here matter
  // most there.
  auto person_schema = [](std::vector<Field> own) {
    Schema s = {integer("resident_id"), name_text("name"), text("id_card").max_chars(32),
                text("phone").max_chars(64), text("gender").defaults_to("未知").among({"男", "女", "未知"})};
    s.insert(s.end(), own.begin(), own.end());
    return s;
  };

  SpecialKind veterans;
  veterans.kind = veterans.table = "veterans";
  veterans.label = "军人";
  veterans.search = {"name", "id_card", "phone", "military_type", "service_status", "address"};
  veterans.model = person_schema({text("service_status").defaults_to("退役军人").max_chars(32), date("enlist_date"),
                                  date("discharge_date"), text("military_type").max_chars(64),
                                  text("rank_title").max_chars(64), text("disability_level").max_chars(64),
                                  text("merit_info").max_chars(500), address(), remark()});
  veterans.fields = with(person, {"service_status", "enlist_date", "discharge_date", "military_type", "rank_title",
                                  "disability_level", "merit_info", "address", "remark"});
  veterans.detail_field = "name";
  // Runs after validation and before the arguments are built, on create and update alike, so the
  // normalised status is what gets stored.
  veterans.prepare = [](Cursor&, Json& v) {
    v["service_status"] = roster_sync::normalize_veteran_status(as_text(v["service_status"]));
  };
  veterans.benefit_types = {"veteran"};
  registry.add(std::move(veterans));

  SpecialKind party;
  party.kind = party.table = "party_members";
  party.label = "党员";
  party.search = {"name", "id_card", "phone", "party_branch", "duty", "introducer", "address"};
  // A branch named by text may be created, so its name fits the branch
  // table too; the introducer column is 100 wide where the upkeep added it.
  party.model = person_schema({integer("party_branch_id"), text("party_branch").max_chars(100), date("join_date"),
                               date("apply_date"), date("activist_date"), date("probation_date"),
                               date("confirmation_date"), text("party_status").defaults_to("正式党员").max_chars(32),
                               text("duty").max_chars(64), text("introducer").max_chars(100), address(), remark()});
  // Must name the columns that the preparation fills as well as those the body sends, since
  // stored_values writes nothing outside this list.
  party.fields = with(person, {"party_branch_id", "party_branch", "join_date", "apply_date", "activist_date",
                               "probation_date", "confirmation_date", "party_status", "duty", "introducer",
                               "address", "remark"});
  party.detail_field = "name";
  // Replaces the whole object with the prepared one, so a field that the preparation drops would
  // be stored as null.
  party.prepare = [](Cursor& cur, Json& v) { v = roster_sync::prepare_party_member_data(cur, v); };
  party.benefit_types = {"party"};
  registry.add(std::move(party));

  SpecialKind dibao;
  dibao.kind = dibao.table = "dibao_households";
  dibao.label = "低保户";
  dibao.search = {"head_name", "id_card", "phone", "category", "address"};
  // A household kind has no gender and uses head_name where person kinds use name; member_count
  // falls back to 1, the head alone.
  dibao.model = {integer("household_id"),   name_text("head_name"),
                 text("id_card").max_chars(32), text("phone").max_chars(64),
                 integer("member_count").defaults_to(1),
                 text("category").max_chars(64),
                 amount("monthly_amount"),
                 date("start_date"),
                 address(),
                 remark()};
  dibao.fields = {"household_id", "head_name", "id_card",    "phone",   "member_count",
                  "category",     "monthly_amount", "start_date", "address", "remark"};
  dibao.detail_field = "head_name";
  dibao.benefit_types = {"dibao"};
  registry.add(std::move(dibao));

  SpecialKind tekun;
  tekun.kind = tekun.table = "tekun_households";
  tekun.label = "特困户";
  tekun.search = {"head_name", "id_card", "phone", "support_type", "address"};
  tekun.model = {integer("household_id"),   name_text("head_name"),
                 text("id_card").max_chars(32), text("phone").max_chars(64),
                 text("support_type").max_chars(64),
                 amount("monthly_amount"),
                 date("start_date"),
                 address(),
                 remark()};
  tekun.fields = {"household_id", "head_name", "id_card",    "phone",  "support_type",
                  "monthly_amount", "start_date", "address", "remark"};
  tekun.detail_field = "head_name";
  tekun.benefit_types = {"tekun"};
  registry.add(std::move(tekun));

  SpecialKind disabled;
  disabled.kind = disabled.table = "disabled_persons";
  disabled.label = "残疾人";
  disabled.search = {"name", "id_card", "phone", "disability_type", "certificate_no", "address"};
  disabled.model = person_schema({text("disability_type").max_chars(64), text("disability_level").max_chars(64),
                                  text("certificate_no").max_chars(64), amount("nursing_amount"),
                                  amount("living_amount"), address(), remark()});
  disabled.fields = with(person, {"disability_type", "disability_level", "certificate_no", "nursing_amount",
                                  "living_amount", "address", "remark"});
  disabled.detail_field = "name";
  // Runs inside the same locked block as the save, so the subsidy records follow the row's level
  // and amounts on create and on update. The values are const here, where [] requires the key to
  // exist: each key read below must stay in disabled.model.
  disabled.after_save = [](Cursor& cur, std::int64_t row_id, const Json& v) {
    roster_sync::sync_disabled_subsidy_benefits(cur, optional_id(v["resident_id"]), as_text(v["name"]),
                                                as_text(v["id_card"]), household_of(cur, v["resident_id"]),
                                                as_text(v["disability_level"]), as_double(v["nursing_amount"]),
                                                as_double(v["living_amount"]),
                                                "disabled_persons:" + std::to_string(row_id));
  };
  // One row can stand behind several kinds of allowance, so a delete has three types to end here,
  // where the other core kinds have one.
  disabled.benefit_types = {"disabled", "disabled_nursing", "disabled_living"};
  registry.add(std::move(disabled));
}

}  // namespace

// One flag decides visibility throughout: it goes to the query, to the masking of each row and
// into the reply as online. The reply thus tells the client what it was granted, which can differ
// from the page.online it asked for.
Json list_special(const Services& s, const SpecialKind& kind, const SpecialPage& page, const RequestUser& user) {
  bool plain = can_see_plain(user, page.online);
  return with_db(s.db, [&](Cursor& cur) {
    auto found = roster_table::list_page(cur, kind, page.q, page.service_status, plain, page.paging);
    Json items = Json::array();
    for (Json& row : found.rows) {
      row = resident_rows::serialize_row(std::move(row), plain, kind.mask);
      // Only kinds that ask for it get both timestamps rewritten with a T between date and time;
      // the others keep the form serialize_row gave them.
      if (kind.iso_datetimes)
        for (const char* key : {"created_at", "updated_at"}) row[key] = timestamp_text(row[key], 'T');
      items.push_back(std::move(row));
    }
    // The total comes from the query, not from the size of items, which holds a single page.
    return Json{{"total", found.total}, {"items", std::move(items)}, {"online", plain}};
  });
}

// Order matters inside the lock: copy from the register, check lengths, test for a duplicate,
// prepare, insert, then run the follow-up. An exception at any step leaves detail untouched, as it
// is set after the block.
std::int64_t create_special(const Services& s, const SpecialKind& kind, const Json& body, std::string& detail) {
  Json values = body;
  // The duplicate test and the insert are one step under the register's
  // write lock: a concurrent create of the same person waits and is refused.
  std::int64_t id = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    // The column that ties the row to its resident or household; its value is what the duplicate
    // test looks up.
    const std::string& link = kind.link_column();
    if (kind.per_resident()) {
      take_resident(cur, values);
    } else {
      take_household(cur, values);
    }
    // Has to follow the copy, because the route validated the body before the register's values
    // took its place.
    refuse_copies_too_long(kind, values);
    // Tested before the preparation, so a refused create does not run a hook that may add a party
    // branch.
    if (roster_table::listed(cur, kind, values[link])) throw HttpError(400, already_listed(kind));
    if (kind.prepare) kind.prepare(cur, values);
    std::int64_t new_id = 0;
    // The try covers just the insert, so an integrity error raised by the preparation or the
    // follow-up is not reported as a duplicate entry.
    try {
      new_id = roster_table::insert(cur, kind, stored_values(kind, values));
    } catch (const IntegrityError&) {
      // The unique key of a civil-relief table caught a concurrent create.
      throw HttpError(400, already_listed(kind));
    }
    // Needs the new row's id, which the disabled kind writes into its source tag: row 7 gives
    // disabled_persons:7.
    if (kind.after_save) kind.after_save(cur, new_id, values);
    return new_id;
  });
  // Read from the final values, so the log names the person as the register does, not as the body
  // did. Kinds with log_label set record the label instead of a name.
  detail = kind.log_label ? kind.label : as_text(values.value(kind.detail_field, Json()));
  return id;
}

// Unlike a create, this neither reads the register nor tests for a duplicate: the validated body,
// after the kind's preparation, is what gets stored.
void update_special(const Services& s, const SpecialKind& kind, std::int64_t rid, const Json& body) {
  Json values = body;
  // Civil-relief rows keep the person or household they were made for.
  size_t from = kind.civil_link.empty() ? 0 : 1;
  // Locked as a create is: the party preparation may add a branch by name.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    require_row(cur, kind, rid);
    if (kind.prepare) kind.prepare(cur, values);
    // The same offset goes to the statement and to its arguments; if they differed, each value
    // would land in a neighbouring column.
    roster_table::update(cur, kind, rid, from, stored_values(kind, values, from));
    if (kind.after_save) kind.after_save(cur, rid, values);
  });
}

void delete_special(const Services& s, const SpecialKind& kind, std::int64_t rid) {
  // The row read, its allowances ended and the row gone in one step under
  // the register's lock, as the saves that open them run: a save of the
  // same person at that moment never leaves an allowance open without its
  // row.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    // The whole row is fetched, not just tested for, because ending its benefits needs the row's
    // contents; it must therefore be read before the removal.
    auto row = roster_table::find(cur, kind, rid);
    if (!row) throw HttpError(404, kind.label + "不存在");
    // Taken once, so the benefit types of one row all end on the same date.
    const std::string today = id_card_util::format_date(id_card_util::local_today());
    for (const auto& type : kind.benefit_types) benefit_records::end_for_roster_row(cur, type, *row, today);
    roster_table::remove(cur, kind, rid);
  });
}

namespace {

// Reading needs a signed-in user, while the three writing routes below call require_write.
Reply roster_list_route(const Services& s, const SpecialKind& kind, Request& req) {
  auto user = current_user(s, req);
  // The values follow the member order of SpecialPage, so reordering that struct breaks this line.
  // A service_status sent for another kind is ignored.
  SpecialPage page{req.query_or("q", ""), online_flag(req), paging(req, 20, 500),
                   kind.kind == "veterans" ? req.query_or("service_status", "") : ""};
  return list_special(s, kind, page, user);
}

// Permission is checked before the body is validated. The log entry is attached after
// create_special returns, so a refused create leaves no entry.
Reply roster_create_route(const Services& s, const SpecialKind& kind, Request& req) {
  auto user = require_write(s, req);
  Json body = validate(req.json(), kind.model);
  std::string detail;
  std::int64_t id = create_special(s, kind, body, detail);
  return Reply(Json{{"id", id}}).log({user.id, "create", kind.kind, id, detail});
}

// Validates against the same model as a create, so defaults apply here too: an amount left out of
// the body overwrites the stored one with 0.0.
Reply roster_update_route(const Services& s, const SpecialKind& kind, Request& req) {
  auto user = require_write(s, req);
  Json body = validate(req.json(), kind.model);
  std::int64_t rid = req.int_param("rid");
  update_special(s, kind, rid, body);
  return Reply(Json{{"ok", true}}).log({user.id, "update", kind.kind, rid, ""});
}

// The log keeps the kind and row id with an empty detail, since the deleted row's name is not
// handed back by delete_special.
Reply roster_delete_route(const Services& s, const SpecialKind& kind, Request& req) {
  auto user = require_write(s, req);
  std::int64_t rid = req.int_param("rid");
  delete_special(s, kind, rid);
  return Reply(Json{{"ok", true}}).log({user.id, "delete", kind.kind, rid, ""});
}

}  // namespace

void register_special_routes(App& app, const Services& s, const SpecialKind& kind) {
  // The registry keeps its records in place, so the handlers hold `kind`.
  const std::string base = "/api/" + kind.kind;
  // The kind's own name is the path, so veterans are listed at /api/veterans and row 12 is changed
  // at /api/veterans/12. The rid in the pattern must match the name the handlers pass to
  // int_param.
  app.get(base, route_to(roster_list_route, s, kind));
  app.post(base, route_to(roster_create_route, s, kind));
  app.put(base + "/{rid:int}", route_to(roster_update_route, s, kind));
  app.del(base + "/{rid:int}", route_to(roster_delete_route, s, kind));
}

// The core kinds must be entered before the loop, which registers routes for whatever the registry
// holds at that moment. A kind entered later needs its own call to register_special_routes.
void register_roster_routes(App& app, Services& services) {
  SpecialRegistry& special = special_registry(app);
  enter_core_kinds(special);
  for (const SpecialKind& kind : special.kinds()) register_special_routes(app, services, kind);
}

}  // namespace helin::core
