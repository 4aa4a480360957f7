// The recycle bin: the residents and households whose soft delete stamped
// `deleted_at`, listed latest first; writers bring them back, administrators
// delete them for good together with their special-roster rows.
#include "api/routes/recycle_bin.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "api/http/id_list.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/record_text.h"
#include "api/register/recycle_bin_rows.h"
#include "api/register/households_table.h"
#include "api/register/resident_rows.h"
#include "api/register/residents_table.h"
#include "api/security/request_user.h"
#include "common/text.h"

namespace helin::recycle_bin {

namespace {

// Each kind brings at most its latest this many records into the list.
constexpr std::int64_t kLatestPerKind = 500;

// RestoreIn and PurgeIn: the type is checked by the handler in its own
// words, the ids by read_id_list.
const Schema BinIn = {
    text("entity_type").required().keep_blank(),
    list("ids").required(),
};

struct Selection {
  std::string entity_type;  // "resident" or "household"
  std::vector<std::int64_t> ids;
};

Selection read_selection(const Json& body) {
  Json in = validate(body, BinIn);
  std::string type = trim_copy(as_text(in["entity_type"]));
  if (type != "resident" && type != "household") throw HttpError(400, "entity_type 仅支持 resident/household");
  return {type, read_id_list(in["ids"], "ids")};
}

// --- listing ---
//
// The list is put together from the keys alone (id and stamp, read from the
// deleted_at index without touching the rows), and only the records of the
// requested page are read whole: a page costs at most page_size row reads
// however full the bin is.

struct Entry {
  bool resident;
  std::int64_t id;
  Json deleted_at;  // the one text form the list is sorted by
};

// One of the two kinds of record the bin holds.
struct BinKind {
  bool resident;
  const char* entity_type;
  const char* table;
  const char* columns;
};
const BinKind kResidentKind = {true, "resident", "residents", "id, name, id_card, phone, relation, household_id"};
const BinKind kHouseholdKind = {false, "household", "households", "id, household_no, head_name, house_id"};

// The latest soft-deleted records of one kind, newest first.
void latest_keys(Cursor& cur, const BinKind& kind, std::vector<Entry>& out) {
  // deleted_at, id: the order of the deleted_at index on both stores (its
  // entries end in the row id), read backwards, so no sort is needed.
  auto rows = recycle_bin_rows::latest_binned(cur, kind.table, kLatestPerKind);
  for (Json& row : rows)
    out.push_back({kind.resident, as_int(row["id"]), timestamp_text(row["deleted_at"])});
}

std::string_view stamp_of(const Entry& e) {
  return e.deleted_at.is_string() ? std::string_view(e.deleted_at.get_ref<const std::string&>()) : std::string_view();
}

// The whole records of `ids` of one kind, by id.
std::map<std::int64_t, Json> records(Cursor& cur, const BinKind& kind, const Args& ids) {
  std::map<std::int64_t, Json> out;
  if (ids.empty()) return out;
  for (Json& row : recycle_bin_rows::rows_of(cur, kind.table, kind.columns, ids))
    out.emplace(as_int(row["id"]), std::move(row));
  return out;
}

Json list_bin(Cursor& cur, const std::string& entity_type, const Paging& pg) {
  const bool all = entity_type == "all";
  std::vector<Entry> entries;
  if (all || entity_type == "resident") latest_keys(cur, kResidentKind, entries);
  if (all || entity_type == "household") latest_keys(cur, kHouseholdKind, entries);
  // Stable, so residents stay before households deleted in the same second.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return stamp_of(a) > stamp_of(b); });
  const auto total = static_cast<std::int64_t>(entries.size());
  const auto first = entries.begin() + std::min(pg.offset(), total);
  const auto last = first + std::min(pg.page_size, static_cast<std::int64_t>(entries.end() - first));

  Args resident_ids, household_ids;
  for (auto e = first; e != last; ++e) (e->resident ? resident_ids : household_ids).push_back(e->id);
  auto residents = records(cur, kResidentKind, resident_ids);
  auto households = records(cur, kHouseholdKind, household_ids);
  Json items = Json::array();
  for (auto e = first; e != last; ++e) {
    auto& found = e->resident ? residents : households;
    auto it = found.find(e->id);
    if (it == found.end()) continue;  // cannot happen inside one read transaction
    Json item = std::move(it->second);
    item["deleted_at"] = e->deleted_at;
    item["entity_type"] = e->resident ? kResidentKind.entity_type : kHouseholdKind.entity_type;
    items.push_back(std::move(item));
  }
  return {{"total", total}, {"items", std::move(items)}};
}

// --- restoring and purging ---
//
// A record comes back only when it breaks no rule the create routes keep
// (residents_table::restore, households_table::restore), and is purged only
// while it is still in the bin; the checks and the writes run under the
// register lock, so a create or an import at the same moment cannot slip
// the same number in between.

// Runs `act` on each id in order inside one block under the register lock,
// so a failure or a refusal part-way leaves every record as it was; returns
// the ids it handled.
Json handle_each(const Services& s, const std::vector<std::int64_t>& ids, bool (*act)(Cursor&, std::int64_t)) {
  return with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    Json done = Json::array();
    for (std::int64_t id : ids)
      if (act(cur, id)) done.push_back(id);
    return done;
  });
}

// The reply of a restore or purge with one log row per handled record, in
// request order; the rows are written only after the block has committed.
Reply handled_reply(const RequestUser& user, const Selection& sel, Json done, const char* count_key,
                    const char* action) {
  const size_t n = done.size();
  Reply reply(Json{{"ok", true}, {count_key, n}, {"ids", done}});
  for (const Json& id : done) reply.log({user.id, action, sel.entity_type, id, ""});
  return reply;
}

Reply list_route(const Services& s, Request& req) {
  require_write(s, req);
  const std::string entity_type = req.query_or("entity_type", "all");
  const Paging pg = paging(req, 50, 200);
  return with_db(s.db, [&](Cursor& cur) { return list_bin(cur, entity_type, pg); });
}

Reply restore_route(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const Selection sel = read_selection(req.json());
  Json done =
      handle_each(s, sel.ids, sel.entity_type == "resident" ? residents_table::restore : households_table::restore);
  return handled_reply(user, sel, std::move(done), "restored", "restore");
}

Reply purge_route(const Services& s, Request& req) {
  const RequestUser user = require_admin(s, req);
  const Selection sel = read_selection(req.json());
  Json done =
      handle_each(s, sel.ids, sel.entity_type == "resident" ? residents_table::purge : households_table::purge);
  return handled_reply(user, sel, std::move(done), "purged", "purge");
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/recycle", route_to(list_route, s));
  app.post("/api/recycle/restore", route_to(restore_route, s));
  app.post("/api/recycle/purge", route_to(purge_route, s));
}

}  // namespace helin::recycle_bin
