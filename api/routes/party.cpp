// Party building: branches (党支部), the party roster with statuses, branch
// filter and masking, the excellent-member awards (优秀党员评选) and their summary.
// The roster rows themselves are written by the core's roster routes.
#include "api/routes/party.h"

#include <ctime>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/body_references.h"
#include "api/register/party_tables.h"
#include "api/register/text_index.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "common/party_status.h"
#include "common/text.h"

namespace helin::party {

namespace {

// Text bounds follow the MySQL columns, so an over-long value is refused
// with 422 on both stores instead of failing the insert on one of them.
const Schema PartyBranchIn = {
    text("name").max_chars(100),
    text("code").max_chars(30),
    text("secretary_name").max_chars(50),
    text("phone").max_chars(30),
    text("address").max_chars(255),
    text("remark").max_chars(255),
    integer("sort_order").defaults_to(0),
};
// No field is required here, so a body with only a member id passes. Creating fills the blanks
// from the roster row; updating refuses a blank name in its route.
const Schema PartyAwardIn = {
    integer("party_member_id"),
    integer("resident_id"),
    text("name").max_chars(50),
    text("id_card").max_chars(32),
    text("party_branch").max_chars(100),
    integer("award_year").defaults_to(0),
    text("award_title").defaults_to("优秀党员").max_chars(100),
    text("award_level").max_chars(50),
    date("award_date"),
    text("remark").max_chars(255),
};

// The year by the server's local time zone. localtime_r fills the caller's own struct, so requests
// running at once share no buffer. tm_year counts from 1900: 124 gives 2024.
std::int64_t current_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Blanks alone come out as empty text, which the emptiness tests on names and titles below rely
// on.
std::string trimmed(const Json& rec, const char* field) { return trim_copy(as_text(rec[field])); }

// ---- branches ----

Json list_branches(Cursor& cur, const std::string& q) {
  Args args;
  // The branch list shows the secretary's phone plain, so it is searched for everyone.
  std::string any = text_search(q, {"b.name", "b.code", "b.secretary_name", "b.phone"}, true, args);
  auto rows = party_tables::branches_with_counts(cur, any, args);
  // The counts go out as integers, in whatever form the store returned them.
  for (Json& row : rows)
    for (const char* k : {"member_count", "full_count", "probation_count", "activist_count"}) row[k] = as_int(row[k]);
  // The list is not paged, so the total is simply the number of rows sent.
  return {{"items", rows}, {"total", rows.size()}};
}

// The branch body as stored (texts trimmed); refuses a blank name.
Args branch_values(const Json& body) {
  Json in = validate(body, PartyBranchIn);
  std::string name = trimmed(in, "name");
  // Tested after trimming, so a name of blanks is refused like an empty one.
  if (name.empty()) throw HttpError(400, "请填写党支部名称");
  // The name must stay first: the checked writes compare v[0] with other branches, a rename copies
  // it to the members, and the routes log it.
  return {name,
          trimmed(in, "code"),
          trimmed(in, "secretary_name"),
          trimmed(in, "phone"),
          trimmed(in, "address"),
          trimmed(in, "remark"),
          as_int(in["sort_order"])};
}

// Refuses a name that another branch has exactly. The comparison is made
// here, not by the store: MySQL's collation would call "A " and "a" equal.
void refuse_taken_name(Cursor& cur, const std::string& name, std::int64_t except_id) {
  // The row with except_id is passed over, so branch 7 can be saved again under its own unchanged
  // name. Callers hold the register's write lock, or two saves could both find the name free.
  for (const Json& row : party_tables::branches_named(cur, name))
    if (as_text(row["name"]) == name && as_int(row["id"]) != except_id) throw HttpError(400, "党支部名称已存在");
}

// Empty when no branch has this id; updating and deleting turn that into a 404.
std::optional<Json> find_branch(Cursor& cur, std::int64_t bid) {
  return party_tables::find_branch(cur, bid);
}

// ---- roster and awards ----

Json party_summary(Cursor& cur) {
  // The slots follow the order of PARTY_STATUSES and are read by position in the reply: 0 full
  // members, 1 probationers, 2 activists. Reordering that list would swap the figures, and it must
  // not grow past three entries without a larger array here.
  std::int64_t by_status[3] = {0, 0, 0}, total = 0;
  for (const Json& row : party_tables::members_per_status(cur)) {
    // Several stored spellings can normalize to one status, so the counts are added up, not
    // assigned: rows of 4 and 2 that both become the first status give by_status[0] = 6.
    std::string status = normalize_party_status(row["party_status"]);
    for (size_t i = 0; i < PARTY_STATUSES.size(); ++i)
      if (PARTY_STATUSES[i] == status) by_status[i] += as_int(row["n"]);
    // Added outside the status match, so a member whose status fits no slot would still count in
    // the total.
    total += as_int(row["n"]);
  }
  return {{"branches", party_tables::branch_count(cur)},
          {"members_total", total},
          {"full_members", by_status[0]},
          {"probationers", by_status[1]},
          {"activists", by_status[2]},
          {"awards_this_year", party_tables::award_count(cur, current_year())},
          {"awards_total", party_tables::award_count(cur)},
          {"statuses", PARTY_STATUSES}};
}

// One page of the roster. The search, status and branch filters are gathered in a MemberFilter,
// the store reads the page, and the rows are then normalized and masked. The same `plain` decides
// both what may be searched and what is shown.
Json party_members(Cursor& cur, const Request& req, bool plain, const Paging& pg) {
  party_tables::MemberFilter f;
  const std::string q = query_text(req, "q");
  // The members that may hold q, from the gram index, over the same columns.
  std::vector<std::string> searched = {"name", "party_branch", "duty", "introducer"};
  // The index condition is joined to the search by AND, so a column searched below but left out
  // here would lose its matches. The number columns are added only for a caller who sees them
  // plain.
  if (plain) searched.insert(searched.end(), {"id_card", "phone"});
  // This call puts its arguments into f.search_args before text_search adds its own, the same
  // order in which the two conditions are joined below. Changing one order without the other would
  // bind values to the wrong condition.
  const std::string candidates = text_index::row_candidates(cur, "party_members", searched, q, "id", f.search_args);
  f.search = text_search(q,
                         {"name", SearchColumn("id_card").masked(), SearchColumn("phone").masked(), "party_branch",
                          "duty", "introducer"},
                         plain, f.search_args);
  // With no candidates condition, the text search works alone.
  if (!candidates.empty()) f.search = candidates + " AND " + f.search;
  // "全部" means no status filter, like an empty value. Any other status is normalized and then
  // widened to its spellings, so rows stored under a different spelling of it are found too.
  if (std::string status = query_text(req, "status"); !status.empty() && status != "全部")
    f.status_spellings = party_status_spellings(normalize_party_status(status));
  f.branch_id = digits_filter("branch_id", query_text(req, "branch_id"));
  auto page = party_tables::members_page(cur, f, pg);
  for (Json& row : page.rows) {
    // The reply carries the normalized status, the same form the filter and the summary work with,
    // whatever spelling the row holds.
    row["party_status"] = normalize_party_status(row["party_status"]);
    row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
    row["phone"] = mask_phone(as_text(row["phone"]), plain);
    mask_free_text(row, plain);
  }
  return {{"items", std::move(page.rows)}, {"total", page.total}, {"page", pg.page}, {"page_size", pg.page_size}};
}

// Works like party_members, but the search has no index step and awards have no phone to search or
// mask.
Json party_awards(Cursor& cur, const Request& req, bool plain, const Paging& pg) {
  party_tables::AwardFilter f;
  f.search = text_search(query_text(req, "q"), {"name", SearchColumn("id_card").masked(), "party_branch", "award_title"},
                         plain, f.search_args);
  f.year = digits_filter("year", query_text(req, "year"));
  auto page = party_tables::awards_page(cur, f, pg);
  for (Json& row : page.rows) {
    row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
    mask_free_text(row, plain);
  }
  return {{"items", std::move(page.rows)}, {"total", page.total}, {"page", pg.page}, {"page_size", pg.page_size}};
}

// The award as stored: texts trimmed, year 0 read as this year, a blank
// title as "优秀党员".
Json award_record(const Json& body) {
  Json in = validate(body, PartyAwardIn);
  std::int64_t year = as_int(in["award_year"]);
  std::string title = trimmed(in, "award_title");
  // The ids pass through as validated, so a null still tells fill_from_member that nothing was
  // chosen. The texts are strings even when blank, which its emptiness tests need, since they read
  // them as std::string.
  return {{"party_member_id", in["party_member_id"]},
          {"resident_id", in["resident_id"]},
          {"name", trimmed(in, "name")},
          {"id_card", trimmed(in, "id_card")},
          {"party_branch", trimmed(in, "party_branch")},
          {"award_year", year != 0 ? year : current_year()},
          {"award_title", title.empty() ? "优秀党员" : title},
          {"award_level", trimmed(in, "award_level")},
          {"award_date", in["award_date"]},
          {"remark", trimmed(in, "remark")}};
}

// award_args sends bare values in this order, without their names, so the insert and update
// statements must take the columns in the same order. Each name must also be a key that
// award_record sets.
const char* kAwardColumns[] = {"party_member_id", "resident_id", "name",        "id_card",    "party_branch",
                               "award_year",      "award_title", "award_level", "award_date", "remark"};

Args award_args(const Json& rec) {
  Args out;
  for (const char* c : kAwardColumns) out.push_back(rec[c]);
  return out;
}

// Blank name, ID number and branch, and a missing resident id, come from
// the chosen roster row.
void fill_from_member(Cursor& cur, Json& rec) {
  // Without a chosen member nothing is filled in, and the name has to come from the body.
  if (rec["party_member_id"].is_null()) return;
  auto member = party_tables::member_for_award(cur, rec["party_member_id"]);
  if (!member) throw HttpError(400, "党员档案不存在");
  // Text given in the body wins over the roster: a body with a name but a blank ID number keeps
  // its name and takes only the ID number from the member.
  for (const char* f : {"name", "id_card", "party_branch"})
    if (rec[f].get<std::string>().empty()) rec[f] = trim_copy(as_text((*member)[f]));
  // Stays null if the roster row has no resident either.
  if (rec["resident_id"].is_null()) rec["resident_id"] = (*member)["resident_id"];
}

// Empty when no award has this id; updating and deleting turn that into a 404.
std::optional<Json> find_award(Cursor& cur, std::int64_t aid) {
  return party_tables::find_award(cur, aid);
}

// --- checked writes ---

std::int64_t insert_branch(Cursor& cur, const Args& v) {
  // The new branch has no id yet, so 0 is passed to exclude no existing row.
  refuse_taken_name(cur, as_text(v[0]), 0);
  return party_tables::insert_branch(cur, v);
}

void update_branch(Cursor& cur, std::int64_t bid, const Args& v) {
  // Existence comes first, so an unknown id is answered with 404 even if the name is taken as
  // well.
  if (!find_branch(cur, bid)) throw HttpError(404, "党支部不存在");
  refuse_taken_name(cur, as_text(v[0]), bid);
  party_tables::update_branch(cur, bid, v);
  // Members carry the branch name as text too; awards keep the text they were given.
  party_tables::rename_branch_members(cur, bid, v[0]);
}

// The deleted branch's name.
std::string delete_branch(Cursor& cur, std::int64_t bid) {
  // Read before the delete, because the route logs the name after the row is gone.
  auto branch = find_branch(cur, bid);
  if (!branch) throw HttpError(404, "党支部不存在");
  if (party_tables::branch_has_members(cur, bid)) throw HttpError(400, "支部下仍有党员/积极分子，请先调整后再删除");
  party_tables::delete_branch(cur, bid);
  return as_text((*branch)["name"]);
}

// An award's party member and resident are there (the resident a live one).
const std::vector<body_references::Reference> kAwardReferences = {
    {"party_member_id", body_references::Target::party_member}, {"resident_id", body_references::Target::resident}};

// Changes rec in place: whatever is filled in from the roster is both stored and seen by the
// caller, whose log line uses the name.
std::int64_t insert_award(Cursor& cur, Json& rec) {
  // The member is fill_from_member's to refuse, in its own words.
  body_references::refuse_missing(cur, {{"resident_id", rec["resident_id"]}}, kAwardReferences);
  fill_from_member(cur, rec);
  // Tested only after the fill, so a body with just a member id is accepted as long as the roster
  // row has a name.
  if (rec["name"].get<std::string>().empty()) throw HttpError(400, "请填写姓名或选择党员");
  return party_tables::insert_award(cur, award_args(rec));
}

// Unlike insert_award, this takes nothing from the roster: blank texts and null ids in rec are
// passed on as they are, replacing all ten columns.
void update_award(Cursor& cur, std::int64_t aid, const Json& rec) {
  if (!find_award(cur, aid)) throw HttpError(404, "记录不存在");
  body_references::refuse_missing(
      cur, rec, kAwardReferences,
      body_references::stored_references(cur, "party_excellent_awards", aid, kAwardReferences));
  party_tables::update_award(cur, aid, award_args(rec));
}

// The deleted award's name.
std::string delete_award(Cursor& cur, std::int64_t aid) {
  // Read first, both for the 404 and for the name to log once the row is gone.
  auto award = find_award(cur, aid);
  if (!award) throw HttpError(404, "记录不存在");
  party_tables::delete_award(cur, aid);
  return as_text((*award)["name"]);
}

// --- routes ---

RequestUser reader(const Services& s, const Request& req) { return current_user(s, req); }

// Called first in every route that changes something, so the caller's right to write is settled
// before the body is parsed or the lock taken.
RequestUser writer(const Services& s, const Request& req) { return require_write(s, req); }

Reply summary_route(const Services& s, Request& req) {
  // Called for its check alone; the summary holds only counts and status names, so there is
  // nothing to mask.
  reader(s, req);
  return with_db(s.db, party_summary);
}

Reply branches_route(const Services& s, Request& req) {
  reader(s, req);
  std::string q = query_text(req, "q");
  return with_db(s.db, [&](Cursor& cur) { return list_branches(cur, q); });
}

Reply create_branch_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  // Validated before the lock is taken, so a bad body is refused without holding up other writers.
  Args v = branch_values(req.json());
  // The name check and the insert are one step under the register's write lock.
  std::int64_t id = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_branch(cur, v); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "party_branches", id, v[0]});
}

Reply update_branch_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t bid = req.int_param("bid");
  Args v = branch_values(req.json());
  // The name check, the branch row and its members' copy of the name change under one lock, so no
  // other save under that lock can come between them.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_branch(cur, bid, v); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "party_branches", bid, v[0]});
}

Reply delete_branch_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t bid = req.int_param("bid");
  // Its members counted and the branch gone in one step, under the lock of
  // the roster saves that put members into it.
  std::string name = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return delete_branch(cur, bid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "party_branches", bid, name});
}

Reply members_route(const Services& s, Request& req) {
  // Settled once per request, from the user and the request's online flag, and then used for every
  // row.
  bool plain = can_see_plain(reader(s, req), online_flag(req));
  Paging pg = paging(req, 50, 500);
  return with_db(s.db, [&](Cursor& cur) { return party_members(cur, req, plain, pg); });
}

Reply awards_route(const Services& s, Request& req) {
  bool plain = can_see_plain(reader(s, req), online_flag(req));
  Paging pg = paging(req, 50, 500);
  return with_db(s.db, [&](Cursor& cur) { return party_awards(cur, req, plain, pg); });
}

Reply create_award_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  Json rec = award_record(req.json());
  // rec is captured by reference, so it comes back with the name that insert_award may have filled
  // in.
  std::int64_t id = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_award(cur, rec); });
  // Year, title and name run together: 2024, "优秀党员" and "A" give "2024优秀党员:A".
  std::string detail = as_text(rec["award_year"]) + as_text(rec["award_title"]) + ":" + as_text(rec["name"]);
  return Reply(Json{{"id", id}}).log({user.id, "create", "party_excellent_awards", id, detail});
}

Reply update_award_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t aid = req.int_param("aid");
  Json rec = award_record(req.json());
  // An update fills nothing from the roster, so a blank name can be refused here, before the lock.
  if (rec["name"].get<std::string>().empty()) throw HttpError(400, "请填写姓名");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_award(cur, aid, rec); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "party_excellent_awards", aid, as_text(rec["name"])});
}

Reply delete_award_route(const Services& s, Request& req) {
  RequestUser user = writer(s, req);
  std::int64_t aid = req.int_param("aid");
  std::string name = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return delete_award(cur, aid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "party_excellent_awards", aid, name});
}

}  // namespace

// The names in braces must match the int_param calls of the handlers: "bid" for branches, "aid"
// for awards.
void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/party/summary", route_to(summary_route, s));
  app.get("/api/party-branches", route_to(branches_route, s));
  app.post("/api/party-branches", route_to(create_branch_route, s));
  app.put("/api/party-branches/{bid:int}", route_to(update_branch_route, s));
  app.del("/api/party-branches/{bid:int}", route_to(delete_branch_route, s));
  app.get("/api/party/members", route_to(members_route, s));
  app.get("/api/party-awards", route_to(awards_route, s));
  app.post("/api/party-awards", route_to(create_award_route, s));
  app.put("/api/party-awards/{aid:int}", route_to(update_award_route, s));
  app.del("/api/party-awards/{aid:int}", route_to(delete_award_route, s));
}

}  // namespace helin::party
