// Households: list, dossier, create, update with field history, land area,
// soft delete and the household-number check.
#include "api/core/households.h"

#include <map>
#include <optional>
#include <set>

#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/register/change_log.h"
#include "api/register/record_text.h"
#include "api/register/resident_rows.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::core {

namespace {

const Schema HouseholdIn = {
    integer("house_id"),
    text("household_no").max_chars(64),
    text("head_name").max_chars(64),
    text("remark").max_chars(500),
    integer("group_id"),
    number("land_area").defaults_to(0.0).decimal(14, 6),
};
const Schema HouseholdLandIn = {
    number("land_area").defaults_to(0.0).decimal(14, 6),
};

const std::vector<std::string> kDiffFields = {"house_id", "household_no", "head_name",
                                              "remark",   "group_id",     "land_area"};

// Joins of a household with its house and villager group, either may be missing.
constexpr const char* kJoins =
    " FROM households h LEFT JOIN houses ho ON ho.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id";
constexpr const char* kHouseColumns =
    "h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no, g.name AS group_name, g.code AS group_code";
// Alive: life status "在世", an empty or null one counting as "在世".
constexpr const char* kAlive = "COALESCE(NULLIF(r.life_status, ''), '在世') = '在世'";

// The list order: households of a villager group first, in the groups' list
// order, each group's by household number (none counting as "") and id; then
// those without a group (or whose group is gone) by number and id. No index
// serves it whole, so the page is found by ids first (page_ids), and only the
// page's rows are read with their house and group.
//
// The walk: groups in the order of their index, each group's live households
// in the order of households_live_group_order. The store stops after offset +
// page rows instead of sorting every household. CROSS JOIN keeps SQLite from
// reordering the walk. It covers only grouped households, and is the list
// order only while no two groups share their keys (checked by the caller).
constexpr const char* kGroupedPage =
    "SELECT h.id FROM village_groups g CROSS JOIN households h ON h.group_id = g.id "
    "LEFT JOIN houses ho ON ho.id = h.house_id%W ORDER BY COALESCE(g.sort_order, 999999), CAST(g.name AS UNSIGNED), "
    "g.name, g.id, COALESCE(h.household_no, ''), h.id LIMIT %s OFFSET %s";
// The list order in full, for pages that reach past the grouped households.
constexpr const char* kAnyPage =
    "SELECT h.id FROM households h LEFT JOIN houses ho ON ho.id = h.house_id "
    "LEFT JOIN village_groups g ON g.id = h.group_id%W ORDER BY CASE WHEN g.id IS NULL THEN 1 ELSE 0 END, "
    "COALESCE(g.sort_order, 999999), CAST(g.name AS UNSIGNED), g.name, COALESCE(h.household_no, ''), h.id "
    "LIMIT %s OFFSET %s";

// The household routes' schema step, once per database before a route
// opens its block: `_ensure_household_land_area` (registers made before the
// land area existed get the column), the index on
// residents.last_household_id that keeps the dossier's former-member reads
// off a full scan of the register, and on SQLite the indexes the list walks
// its page by (see page_ids).
SchemaOnce household_schema_step([](Cursor& cur) {
  bool sqlite = cur.kind() == StoreKind::sqlite;
  if (!column_exists(cur, "households", "land_area")) {
    try {
      cur.execute(sqlite ? "ALTER TABLE households ADD COLUMN land_area REAL NOT NULL DEFAULT 0"
                         : "ALTER TABLE households ADD COLUMN land_area DECIMAL(16,6) NOT NULL DEFAULT 0 "
                           "COMMENT '户主耕地面积(亩)' AFTER head_name");
    } catch (const std::exception&) {
      if (!sqlite) throw;  // on SQLite another request added it meanwhile
    }
  }
  try {
    if (sqlite) {
      cur.execute("CREATE INDEX IF NOT EXISTS residents_last_household ON residents (last_household_id)");
    } else if (!cur.execute("SELECT 1 AS x FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                            "table_name = 'residents' AND index_name = 'idx_last_household'")
                    .fetchone()) {
      cur.execute("CREATE INDEX idx_last_household ON residents (last_household_id)");
    }
  } catch (const std::exception&) {
    // A missing index slows the dossier down; it never fails it.
  }
  if (sqlite) {
    resident_rows::ensure_group_order_index(cur);
    try {
      // Live households only, so the walk never reads a table row to skip
      // a deleted one; the expression as the walk writes it.
      cur.execute(
          "CREATE INDEX IF NOT EXISTS households_live_group_order ON households "
          "(group_id, COALESCE(household_no, '')) WHERE deleted_at IS NULL");
    } catch (const std::exception&) {
      // Without it the list sorts its page, never wrong.
    }
  }
});

void ensure_household_schema(const Services& s) { household_schema_step.ensure(s.db, database_key(s)); }

// A stored land area as a number: null, blank or unreadable text read as 0.
double fmt_land(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return 0.0;
  try {
    size_t used = 0;
    std::string s = trim_copy(v.get<std::string>());
    double d = std::stod(s, &used);
    return used == s.size() ? d : 0.0;
  } catch (...) {
    return 0.0;
  }
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "" : "、") + t;
  return out;
}

std::string flag_tags(const Json& row) {
  std::vector<std::string> tags;
  if (as_int(row.value("is_vacant", Json())) == 1) tags.push_back("空挂");
  if (as_int(row.value("is_separated", Json())) == 1) tags.push_back("人户分离");
  return join_tags(tags);
}

std::string with_where(std::string sql, const std::string& where) {
  sql.replace(sql.find("%W"), 2, where);
  return sql;
}

// MySQL answers kGroupedPage by sorting every matching household (its ORDER
// BY spans two tables and expressions): 200 ms at 28,000 households. Past
// this many matches the page is found by walking the groups instead.
constexpr std::int64_t kWalkFrom = 2000;

// The grouped page on MySQL without the big sort, in kGroupedPage's order:
// the groups in their list order, each group's households in the order of
// the index on (group_id, household_no), up to the page's end. That is
// kGroupedPage's COALESCE(household_no, '') order only while no household
// number is NULL: otherwise (nullopt) the sort runs as before.
std::optional<std::vector<std::int64_t>> walked_page_ids(Cursor& cur, const std::string& where, const Args& args,
                                                         const Paging& paging) {
  const auto groups = resident_rows::groups_for_household_walk(cur);
  if (!groups) return std::nullopt;
  const std::int64_t offset = paging.offset(), end = offset + paging.page_size;
  std::int64_t pos = 0;  // rows before the group being walked
  std::vector<std::int64_t> ids;
  for (const Json& g : *groups) {
    if (pos >= end) break;
    Args walk = args;
    walk.push_back(g["id"]);
    walk.push_back(end - pos);
    const auto rows = cur.execute(std::string("SELECT h.id") + kJoins + where +
                                      " AND h.group_id = %s ORDER BY h.household_no, h.id LIMIT %s",
                                  walk)
                          .fetchall();
    for (const Json& r : rows) {
      if (pos >= offset) ids.push_back(as_int(r["id"]));
      ++pos;
    }
  }
  return ids;
}

// The ids of the page's households in list order; `args` are the WHERE
// clause's values.
std::vector<std::int64_t> page_ids(Cursor& cur, const std::string& where, const Args& args, std::int64_t total,
                                   const Paging& paging) {
  if (paging.offset() >= total) return {};
  Args paged = args;
  paged.push_back(paging.page_size);
  paged.push_back(paging.offset());
  auto ids_of = [](const std::vector<Json>& rows) {
    std::vector<std::int64_t> ids;
    for (const Json& r : rows) ids.push_back(as_int(r["id"]));
    return ids;
  };
  if (resident_rows::group_keys_distinct(cur)) {
    std::optional<std::vector<std::int64_t>> walked;
    if (cur.kind() == StoreKind::mysql && total >= kWalkFrom) walked = walked_page_ids(cur, where, args, paging);
    auto ids = walked ? std::move(*walked) : ids_of(cur.execute(with_where(kGroupedPage, where), paged).fetchall());
    auto got = static_cast<std::int64_t>(ids.size());
    if (got == paging.page_size || paging.offset() + got == total) return ids;
  }
  return ids_of(cur.execute(with_where(kAnyPage, where), paged).fetchall());
}

// Households of `ids` that have a row in the roster `table`.
std::set<std::int64_t> listed_in(Cursor& cur, const std::string& table, const Args& ids) {
  std::set<std::int64_t> out;
  for (const Json& r :
       cur.execute("SELECT household_id FROM " + table + " WHERE household_id IN " + placeholders(ids.size()), ids)
           .fetchall())
    out.insert(as_int(r["household_id"]));
  return out;
}

std::string where_clause(const HouseholdFilter& f, Args& args, bool& needs_joins) {
  std::string where = " WHERE h.deleted_at IS NULL";
  // Households hold no masked values: every column is searched for everyone.
  std::string any = text_search(
      f.q, {"h.household_no", "h.head_name", "ho.address", "ho.room_no", "h.actual_address", "g.name"}, true, args);
  needs_joins = !any.empty();
  if (!any.empty()) where += " AND " + any;
  if (std::string b = trim_copy(f.building); !b.empty()) {
    where += " AND " + like("ho.building");
    args.push_back(contains_pattern(b));
    needs_joins = true;
  }
  std::string special = trim_copy(f.special);
  if (special == "dibao") where += " AND EXISTS (SELECT 1 FROM dibao_households d WHERE d.household_id = h.id)";
  if (special == "tekun") where += " AND EXISTS (SELECT 1 FROM tekun_households t WHERE t.household_id = h.id)";
  std::string flag = trim_copy(f.flag);
  if (flag == "vacant") where += " AND h.is_vacant = 1";
  if (flag == "separated") where += " AND h.is_separated = 1";
  if (flag == "normal") where += " AND COALESCE(h.is_vacant, 0) = 0 AND COALESCE(h.is_separated, 0) = 0";
  std::string group = trim_copy(f.group_id);
  if (group == "none") {
    where += " AND h.group_id IS NULL";
  } else if (auto gid = digits_filter("group_id", group)) {
    where += " AND h.group_id = %s";
    args.push_back(*gid);
  }
  return where;
}

// Live households other than `exclude_id` whose trimmed number is the
// trimmed `household_no`; a blank number finds nothing.
std::vector<Json> find_household_no_dupes(Cursor& cur, const std::string& household_no,
                                          std::optional<std::int64_t> exclude_id) {
  std::string no = trim_copy(household_no);
  if (no.empty()) return {};
  std::string sql =
      "SELECT id, household_no, head_name, house_id FROM households WHERE deleted_at IS NULL AND TRIM(household_no) = "
      "%s";
  Args args{no};
  if (exclude_id) {
    sql += " AND id <> %s";
    args.push_back(*exclude_id);
  }
  return cur.execute(sql + " ORDER BY id", args).fetchall();
}

void refuse_duplicate_household(Cursor& cur, const Json& body, std::optional<std::int64_t> exclude_id) {
  refuse_household_no_dupe(cur, as_text(body["household_no"]), exclude_id);
}

void refuse_negative_land(double area) {
  if (area < 0) throw HttpError(400, "户主耕地面积不能为负");
}

Json with_text_stamps(Json row) {
  for (const char* key : {"created_at", "updated_at", "deleted_at"})
    if (row.contains(key)) row[key] = timestamp_text(row[key]);
  return row;
}

// Member rows as the resident list sends them: tags, age, masking.
std::vector<Json> decorated(Cursor& cur, std::vector<Json> rows, bool plain) {
  if (rows.empty()) return rows;
  std::vector<std::int64_t> ids;
  for (const Json& r : rows) ids.push_back(as_int(r["id"]));
  auto tags = resident_rows::resident_tags(cur, ids);
  for (Json& row : rows) resident_rows::decorate(row, tags[as_int(row["id"])], plain);
  return rows;
}

// The latest 80 change rows of the household and of every resident that
// is or was its member (soft-deleted ones included), with the acting user.
// ID and phone values are masked for callers who may not see plain ones.
std::vector<Json> household_changes(Cursor& cur, std::int64_t hid, bool plain) {
  auto rows = cur.execute(
                     "SELECT c.*, u.display_name, u.username FROM change_logs c LEFT JOIN users u ON u.id = c.user_id "
                     "WHERE (c.entity_type = 'household' AND c.entity_id = %s) OR (c.entity_type = 'resident' AND "
                     "c.entity_id IN (SELECT id FROM residents WHERE household_id = %s UNION "
                     "SELECT id FROM residents WHERE last_household_id = %s)) ORDER BY c.id DESC LIMIT 80",
                     {hid, hid, hid})
                  .fetchall();
  for (Json& c : rows) {
    c["created_at"] = timestamp_text(c["created_at"]);
    std::string field = as_text(c["field_name"]);
    if (field != "id_card" && field != "phone") continue;
    for (const char* key : {"old_value", "new_value"}) {
      std::string v = as_text(c[key]);
      c[key] = field == "id_card" ? mask_id_card(v, plain) : mask_phone(v, plain);
    }
  }
  return rows;
}

Json dossier(Cursor& cur, std::int64_t hid, bool plain) {
  auto found = cur.execute(std::string("SELECT ") + kHouseColumns + ", ho.remark AS house_remark" + kJoins +
                               " WHERE h.id = %s AND h.deleted_at IS NULL",
                           {hid})
                   .fetchone();
  if (!found) throw HttpError(404, "户籍户不存在");
  Json household = with_text_stamps(std::move(*found));
  household["land_area"] = fmt_land(household["land_area"]);
  household["special_tags"] = household_tags(cur, hid);

  Json house = nullptr;
  if (as_int(household["house_id"]) != 0) {
    if (auto h = cur.execute("SELECT * FROM houses WHERE id = %s", {as_int(household["house_id"])}).fetchone())
      house = std::move(*h);
  }
  auto members = decorated(cur,
                           cur.execute(std::string("SELECT r.* FROM residents r WHERE r.household_id = %s AND "
                                                   "r.deleted_at IS NULL AND ") +
                                           kAlive + " ORDER BY CASE WHEN r.relation = '户主' THEN 0 ELSE 1 END, r.id",
                                       {hid})
                               .fetchall(),
                           plain);
  auto deceased = decorated(cur,
                            cur.execute("SELECT r.* FROM residents r WHERE r.last_household_id = %s AND "
                                        "r.deleted_at IS NULL AND r.life_status = '去世' "
                                        "ORDER BY r.death_date DESC, r.id DESC",
                                        {hid})
                                .fetchall(),
                            plain);
  auto roster_row = [&](const char* table) -> Json {
    auto r = cur.execute(std::string("SELECT * FROM ") + table + " WHERE household_id = %s ORDER BY id LIMIT 1", {hid})
                 .fetchone();
    return r ? resident_rows::serialize_row(std::move(*r), plain, true) : Json();
  };
  Json visits = Json::array();
  for (Json& v : cur.execute("SELECT v.*, r.name AS resident_name, u.display_name AS operator_name "
                             "FROM visit_records v LEFT JOIN residents r ON r.id = v.resident_id "
                             "LEFT JOIN users u ON u.id = v.user_id WHERE v.household_id = %s "
                             "ORDER BY v.visit_date DESC, v.id DESC LIMIT 50",
                             {hid})
                     .fetchall())
    visits.push_back(std::move(v));
  Json attachments = Json::array();
  for (Json& a : cur.execute("SELECT a.*, u.display_name AS operator_name FROM attachments a "
                             "LEFT JOIN users u ON u.id = a.user_id "
                             "WHERE a.entity_type = 'household' AND a.entity_id = %s ORDER BY a.id DESC",
                             {hid})
                     .fetchall())
    attachments.push_back(with_text_stamps(std::move(a)));
  Json changes = Json::array();
  for (Json& c : household_changes(cur, hid, plain)) changes.push_back(std::move(c));

  household["member_count"] = members.size();
  return Json{{"household", std::move(household)},
              {"house", std::move(house)},
              {"members", std::move(members)},
              {"deceased_members", std::move(deceased)},
              {"dibao", roster_row("dibao_households")},
              {"tekun", roster_row("tekun_households")},
              {"visits", std::move(visits)},
              {"attachments", std::move(attachments)},
              {"changes", std::move(changes)}};
}

// --- statements ---

// Inserts the household and its change row; returns the new id. Runs under
// the register's write lock, so the number check and the insert are one step.
std::int64_t insert_household(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, const Json& body) {
  refuse_duplicate_household(cur, body, std::nullopt);
  refuse_negative_land(body["land_area"].get<double>());
  cur.execute(
      "INSERT INTO households (house_id, household_no, head_name, remark, group_id, land_area) "
      "VALUES (%s, %s, %s, %s, %s, %s)",
      {body["house_id"], body["household_no"], body["head_name"], body["remark"], body["group_id"], body["land_area"]});
  std::int64_t id = cur.lastrowid();
  if (changes.write_change) {
    std::string name = as_text(body["head_name"]);
    changes.write_change(
        cur, ChangeRow{user_id, "household", id, "create", "", "", "", name.empty() ? as_text(body["household_no"]) : name});
  }
  return id;
}

void update_household(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t hid,
                      const Json& body) {
  refuse_duplicate_household(cur, body, hid);
  auto old = cur.execute("SELECT * FROM households WHERE id = %s", {hid}).fetchone();
  if (!old) throw HttpError(404, "户籍户不存在");
  refuse_negative_land(body["land_area"].get<double>());
  cur.execute(
      "UPDATE households SET house_id = %s, household_no = %s, head_name = %s, remark = %s, group_id = %s, "
      "land_area = %s WHERE id = %s",
      {body["house_id"], body["household_no"], body["head_name"], body["remark"], body["group_id"], body["land_area"],
       hid});
  if (changes.diff_and_log) {
    // Compared as numbers, so a stored 3.000000 against a sent 3 is no change.
    (*old)["land_area"] = fmt_land((*old)["land_area"]);
    changes.diff_and_log(cur, user_id, "household", hid, *old, body, kDiffFields, "update");
  }
}

void set_land_area(Cursor& cur, const ChangeHooks& changes, std::int64_t user_id, std::int64_t hid, double area) {
  auto old = cur.execute("SELECT land_area FROM households WHERE id = %s AND deleted_at IS NULL", {hid}).fetchone();
  if (!old) throw HttpError(404, "户籍户不存在");
  cur.execute("UPDATE households SET land_area = %s WHERE id = %s", {area, hid});
  if (changes.write_change)
    changes.write_change(cur, ChangeRow{user_id, "household", hid, "update", "land_area",
                                        as_text(fmt_land((*old)["land_area"])), as_text(area), "户主耕地面积"});
}

// The household and its live members go to the recycle bin with one stamp,
// so the bin restores them together; members deleted earlier keep theirs.
void soft_delete_household(Cursor& cur, std::int64_t hid) {
  if (!cur.execute("SELECT id FROM households WHERE id = %s AND deleted_at IS NULL", {hid}).fetchone())
    throw HttpError(404, "户籍户不存在或已在回收站");
  std::string stamp = now_local_text();
  cur.execute("UPDATE households SET deleted_at = %s WHERE id = %s", {stamp, hid});
  cur.execute("UPDATE residents SET deleted_at = %s WHERE household_id = %s AND deleted_at IS NULL", {stamp, hid});
}

// --- routes ---

Reply household_list_route(const Services& s, Request& req) {
  current_user(s, req);
  HouseholdFilter f{req.query_or("q", ""),    req.query_or("building", ""), req.query_or("special", ""),
                    req.query_or("flag", ""), req.query_or("group_id", ""), paging(req, 20, 2000)};
  return list_households(s, f);
}

Reply household_dossier_route(const Services& s, Request& req) {
  auto user = current_user(s, req);
  bool plain = can_see_plain(user, online_flag(req));
  std::int64_t hid = req.int_param("hid");
  ensure_household_schema(s);
  return with_db(s.db, [&](Cursor& cur) { return dossier(cur, hid, plain); });
}

Reply household_create_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  Json body = validate(req.json(), HouseholdIn);
  ensure_household_schema(s);
  std::int64_t id =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_household(cur, changes, user.id, body); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "household", id, as_text(body["head_name"])});
}

Reply household_update_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  Json body = validate(req.json(), HouseholdIn);
  std::int64_t hid = req.int_param("hid");
  ensure_household_schema(s);
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_household(cur, changes, user.id, hid, body); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "household", hid, ""});
}

Reply household_land_area_route(const Services& s, const ChangeHooks& changes, Request& req) {
  auto user = require_write(s, req);
  double area = validate(req.json(), HouseholdLandIn)["land_area"].get<double>();
  refuse_negative_land(area);
  std::int64_t hid = req.int_param("hid");
  ensure_household_schema(s);
  with_db(s.db, [&](Cursor& cur) { set_land_area(cur, changes, user.id, hid, area); });
  return Reply(Json{{"ok", true}, {"land_area", area}}).log({user.id, "update", "household_land", hid, as_text(area)});
}

Reply household_delete_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  with_db(s.db, [&](Cursor& cur) { soft_delete_household(cur, hid); });
  return Reply(Json{{"ok", true}, {"soft", true}}).log({user.id, "soft_delete", "household", hid, ""});
}

Reply household_check_number_route(const Services& s, Request& req) {
  current_user(s, req);
  auto exclude = query_optional_int(req, "exclude_id");
  std::string no = req.query_or("household_no", "");
  auto items = with_db(s.db, [&](Cursor& cur) { return find_household_no_dupes(cur, no, exclude); });
  return Json{{"exists", !items.empty()}, {"items", items}};
}

}  // namespace

std::string household_tags(Cursor& cur, std::int64_t household_id) {
  std::vector<std::string> tags;
  if (cur.execute("SELECT 1 AS x FROM dibao_households WHERE household_id = %s LIMIT 1", {household_id}).fetchone())
    tags.push_back("低保户");
  if (cur.execute("SELECT 1 AS x FROM tekun_households WHERE household_id = %s LIMIT 1", {household_id}).fetchone())
    tags.push_back("特困户");
  return join_tags(tags);
}

Json list_households(const Services& s, const HouseholdFilter& f) {
  Args args;
  bool needs_joins = false;
  std::string where = where_clause(f, args, needs_joins);
  ensure_household_schema(s);
  return with_db(s.db, [&](Cursor& cur) {
    // The count joins house and group only when a filter reads them.
    std::string from = needs_joins ? kJoins : " FROM households h";
    auto total = as_int((*cur.execute("SELECT COUNT(*) AS n" + from + where, args).fetchone())["n"]);
    std::vector<std::int64_t> page = page_ids(cur, where, args, total, f.paging);
    Json items = Json::array();
    if (page.empty()) return Json{{"total", total}, {"items", std::move(items)}};

    // The page's rows, then their counts and tags, one statement each.
    Args ids(page.begin(), page.end());
    std::map<std::int64_t, Json> rows;
    for (Json& r :
         cur.execute(std::string("SELECT ") + kHouseColumns + kJoins + " WHERE h.id IN " + placeholders(ids.size()), ids)
             .fetchall())
      rows.emplace(as_int(r["id"]), std::move(r));
    // The unary pluses keep the deleted stamp and the status off their
    // indexes: the page's household ids must drive this count (a few hundred
    // residents), not an index of every live resident.
    std::map<std::int64_t, std::int64_t> members;
    for (const Json& r : cur.execute("SELECT r.household_id, COUNT(*) AS n FROM residents r WHERE r.household_id IN " +
                                         placeholders(ids.size()) + " AND +r.deleted_at IS NULL AND +" + kAlive +
                                         " GROUP BY r.household_id",
                                     ids)
                             .fetchall())
      members[as_int(r["household_id"])] = as_int(r["n"]);
    auto dibao = listed_in(cur, "dibao_households", ids);
    auto tekun = listed_in(cur, "tekun_households", ids);

    for (std::int64_t id : page) {
      auto found = rows.find(id);
      if (found == rows.end()) continue;
      Json row = with_text_stamps(std::move(found->second));
      std::vector<std::string> tags;
      if (dibao.count(id)) tags.push_back("低保户");
      if (tekun.count(id)) tags.push_back("特困户");
      row["member_count"] = members.count(id) ? members[id] : 0;
      row["special_tags"] = join_tags(tags);
      row["flag_tags"] = flag_tags(row);
      row["land_area"] = fmt_land(row["land_area"]);
      items.push_back(std::move(row));
    }
    return Json{{"total", total}, {"items", std::move(items)}};
  });
}

void register_household_routes(App& app, Services& services) {
  const Services& s = services;
  const ChangeHooks& changes = change_hooks(app);  // published later, by the change-history module
  app.get("/api/households", route_to(household_list_route, s));
  app.get("/api/households/{hid:int}/dossier", route_to(household_dossier_route, s));
  app.post("/api/households", route_to(household_create_route, s, changes));
  app.put("/api/households/{hid:int}", route_to(household_update_route, s, changes));
  app.put("/api/households/{hid:int}/land-area", route_to(household_land_area_route, s, changes));
  app.del("/api/households/{hid:int}", route_to(household_delete_route, s));
  app.get("/api/check/household_no", route_to(household_check_number_route, s));
}

void refuse_household_no_dupe(Cursor& cur, const std::string& household_no, std::optional<std::int64_t> exclude_id) {
  auto dupes = find_household_no_dupes(cur, household_no, exclude_id);
  if (!dupes.empty())
    throw HttpError(400, "户号已存在：#" + std::to_string(as_int(dupes[0]["id"])) + " " +
                             as_text(dupes[0]["head_name"]));
}

}  // namespace helin::core
