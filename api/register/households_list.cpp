#include "api/register/households_list.h"

#include "api/http/query_params.h"
#include "api/register/live_rows.h"
#include "api/register/resident_rows.h"
#include "api/register/text_index.h"
#include "api/store/sql_text.h"
#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/residents_list_columns.h"
#include "common/text.h"

namespace helin::households_list {

namespace {

// Joins of a household with its house and villager group, either may be missing.
constexpr const char* kListJoins =
    " FROM households h LEFT JOIN houses ho ON ho.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id";
constexpr const char* kListColumns =
    "h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no, g.name AS group_name, g.code AS group_code";
// Alive: life status "在世", an empty or null one counting as "在世" (the
// resident list's status, as its indexes key it).
const std::string kListAlive = index_keys::resident_list_status("r") + " = '在世'";

// No index serves the list order whole, so the page is found by ids first
// (page_ids), and only the page's rows are read with their house and group.
//
// The walk: groups in the order of their index, each group's live households
// in the order of households_live_group_order. The store stops after offset +
// page rows instead of sorting every household. CROSS JOIN keeps SQLite from
// reordering the walk. It covers only grouped households, and is the list
// order only while no two groups share their keys (checked by the caller).
const std::string kGroupedPage = "SELECT h.id FROM village_groups g CROSS JOIN households h ON h.group_id = g.id "
                                 "LEFT JOIN houses ho ON ho.id = h.house_id%W ORDER BY " +
                                 index_keys::group_order_keys("g") + ", g.id, " + index_keys::household_no_key("h") +
                                 ", h.id LIMIT %s OFFSET %s";
// The list order in full, for pages that reach past the grouped households.
const std::string kAnyPage = "SELECT h.id FROM households h LEFT JOIN houses ho ON ho.id = h.house_id "
                             "LEFT JOIN village_groups g ON g.id = h.group_id%W ORDER BY CASE WHEN g.id IS NULL THEN 1 "
                             "ELSE 0 END, " +
                             index_keys::group_order_keys("g") + ", " + index_keys::household_no_key("h") +
                             ", h.id LIMIT %s OFFSET %s";

std::string list_with_where(std::string sql, const std::string& where) {
  sql.replace(sql.find("%W"), 2, where);
  return sql;
}

// Up to this many households a search's page is sorted from its matches
// rather than found by walking the groups.
constexpr std::int64_t kFewHouseholds = 2000;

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
    const auto rows = cur.execute(std::string("SELECT h.id") + kListJoins + where +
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

}  // namespace

namespace {

// The households that may hold q, from the gram index: by their own
// number, address and head, their house's text and their group's name; or
// empty when the index does not answer for each of them. One subquery, its
// arguments appended to `args`.
std::string households_candidates(Cursor& cur, const std::string& q, Args& args) {
  using search_grams::GramKind;
  const text_index::GramSearch grams(cur, q);
  for (GramKind k : {GramKind::household_place, GramKind::household_head, GramKind::house_place, GramKind::group_name})
    if (!grams.answers(k)) return "";
  std::string sql = "SELECT ref FROM (" + grams.candidates(GramKind::household_place, args) + ") own_text";
  sql += " UNION SELECT ref FROM (" + grams.candidates(GramKind::household_head, args) + ") head_text";
  sql += " UNION SELECT ch.id FROM households ch WHERE ch.house_id IN (" +
         grams.candidates(GramKind::house_place, args) + ")";
  sql += " UNION SELECT ch.id FROM households ch WHERE ch.group_id IN (" +
         grams.candidates(GramKind::group_name, args) + ")";
  return text_index::one_select(cur.kind(), sql);
}

}  // namespace

Where where_of(Cursor& cur, const Filter& f) {
  Where w;
  std::string& where = w.sql;
  Args& args = w.args;
  where = " WHERE " + live_condition("h");
  // Households hold no masked values: every column is searched for everyone.
  const std::string q = trim_copy(f.q);
  if (!q.empty()) {
    const std::string candidates = households_candidates(cur, q, args);
    w.indexed = !candidates.empty();
    if (w.indexed) where += " AND h.id IN (" + candidates + ")";
  }
  std::string any = text_search(
      f.q, {"h.household_no", "h.head_name", "ho.address", "ho.room_no", "h.actual_address", "g.name"}, true, args);
  w.needs_joins = !any.empty();
  if (!any.empty()) where += " AND " + any;
  if (std::string b = trim_copy(f.building); !b.empty()) {
    where += " AND " + like("ho.building");
    args.push_back(contains_pattern(b));
    w.needs_joins = true;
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
  return w;
}

std::int64_t count(Cursor& cur, const Where& w) {
  // The count joins house and group only when a filter reads them.
  std::string from = w.needs_joins ? kListJoins : " FROM households h";
  return as_int((*cur.execute("SELECT COUNT(*) AS n" + from + w.sql, w.args).fetchone())["n"]);
}

std::vector<std::int64_t> page_ids(Cursor& cur, const Where& w, std::int64_t total, const Paging& paging) {
  if (paging.offset() >= total) return {};
  Args paged = w.args;
  paged.push_back(paging.page_size);
  paged.push_back(paging.offset());
  auto ids_of = [](const std::vector<Json>& rows) {
    std::vector<std::int64_t> ids;
    for (const Json& r : rows) ids.push_back(as_int(r["id"]));
    return ids;
  };
  // A search the index serves names its few households: their page is
  // sorted from them alone, in one statement.
  if (w.indexed && total <= kFewHouseholds) return ids_of(cur.execute(list_with_where(kAnyPage, w.sql), paged).fetchall());
  if (resident_rows::group_keys_distinct(cur)) {
    std::optional<std::vector<std::int64_t>> walked;
    if (cur.kind() == StoreKind::mysql && total >= kWalkFrom) walked = walked_page_ids(cur, w.sql, w.args, paging);
    auto ids =
        walked ? std::move(*walked) : ids_of(cur.execute(list_with_where(kGroupedPage, w.sql), paged).fetchall());
    auto got = static_cast<std::int64_t>(ids.size());
    if (got == paging.page_size || paging.offset() + got == total) return ids;
  }
  return ids_of(cur.execute(list_with_where(kAnyPage, w.sql), paged).fetchall());
}

std::map<std::int64_t, Json> rows_of(Cursor& cur, const Args& ids) {
  std::map<std::int64_t, Json> rows;
  for (Json& r : cur.execute(std::string("SELECT ") + kListColumns + kListJoins + " WHERE h.id IN " +
                                 placeholders(ids.size()),
                             ids)
                     .fetchall())
    rows.emplace(as_int(r["id"]), std::move(r));
  return rows;
}

std::map<std::int64_t, std::int64_t> living_member_counts(Cursor& cur, const Args& ids) {
  std::map<std::int64_t, std::int64_t> members;
  auto count = [&](const std::string& sql) {
    for (const Json& r : cur.execute(sql, ids).fetchall()) members[as_int(r["household_id"])] = as_int(r["n"]);
  };
  const std::string in_page = " WHERE r.household_id IN " + placeholders(ids.size());
  if (cur.kind() == StoreKind::mysql) {
    // MySQL drops a unary plus, and with stale statistics MariaDB read every
    // live resident by the deletion mark for a page of households: the
    // count names the household index of the list's status
    // (residents_list_columns.h), and runs as on SQLite where the register
    // lacks it.
    namespace lc = residents_list_columns;
    try {
      count("SELECT r.household_id, COUNT(*) AS n FROM residents r" + lc::force_household_index() + in_page +
            " AND " + live_condition("r") + " AND r." + lc::kStatus + " = '在世' GROUP BY r.household_id");
      return members;
    } catch (const StoreError&) {
      members.clear();
    }
  }
  // The unary pluses keep SQLite's deleted stamp and status off their
  // indexes: the page's household ids must drive this count (a few hundred
  // residents), not an index of every live resident.
  count("SELECT r.household_id, COUNT(*) AS n FROM residents r" + in_page + " AND +" + live_condition("r") + " AND +" +
        kListAlive + " GROUP BY r.household_id");
  return members;
}

std::vector<Json> newest_with_house(Cursor& cur, std::int64_t limit) {
  return cur
      .execute("SELECT h.id, h.household_no, h.head_name, h.house_id, ho.building, ho.unit, ho.room_no, "
               "ho.address AS house_address FROM households h LEFT JOIN houses ho ON ho.id = h.house_id "
               "WHERE " + live_condition("h") + " ORDER BY h.id DESC LIMIT " + std::to_string(limit))
      .fetchall();
}

std::optional<Json> find_live_with_place(Cursor& cur, std::int64_t hid) {
  return cur
      .execute(std::string("SELECT ") + kListColumns + ", ho.remark AS house_remark" + kListJoins +
                   " WHERE h.id = %s AND " + live_condition("h"),
               {hid})
      .fetchone();
}

}  // namespace helin::households_list
