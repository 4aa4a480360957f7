/*
 * Gathers the workbench's figures and short lists from disputes, households, residents and grids,
 * with reads only. What counts as live, living or open comes from shared conditions and the shared
 * status list, so these numbers follow the same definitions as the code that uses them elsewhere.
 * The single figures go through workbench_count; the lists take a limit from the caller, except
 * the per-building counts, which are bounded by the names given.
 */
#include "api/register/workbench_reads.h"

#include "api/register/grid_stats.h"
#include "api/register/live_rows.h"
#include "api/register/residents_table.h"
#include "api/store/sql_text.h"

namespace helin::workbench_reads {

namespace {

// `sql` must name its count `n`, the one column read here.
std::int64_t workbench_count(Cursor& cur, const std::string& sql, const Args& args = {}) {
  auto row = cur.execute(sql, args).fetchone();
  return row ? as_int((*row)["n"]) : 0;
}

}  // namespace

std::vector<Json> open_disputes(Cursor& cur, std::int64_t limit) {
  // The statuses fill the IN list and the limit follows, matching the placeholders from left to
  // right.
  Args args(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end());
  args.push_back(limit);
  return cur
      .execute("SELECT id, title, status, occur_date FROM disputes WHERE status IN " +
                   placeholders(kOpenDisputeStatuses.size()) + " ORDER BY id DESC LIMIT %s",
               args)
      .fetchall();
}

// The first EXISTS leaves out households with nobody living; the second leaves out those with a
// living head. A household of a living spouse and child is listed, also when its head is on record
// but no longer living. A null relation does not count as head.
std::vector<Json> headless_households(Cursor& cur, std::int64_t limit) {
  const std::string living = living_resident_condition();
  // MySQL compares text by the column's collation, so both sides are cast to compare bytes, as
  // SQLite's default `=` does.
  const std::string head =
      cur.kind() == StoreKind::sqlite ? "r.relation = '户主'" : "CAST(r.relation AS BINARY) = CAST('户主' AS BINARY)";
  return cur
      .execute("SELECT h.id, h.household_no, h.head_name FROM households h"
               " WHERE " + live_condition("h") +
                   " AND EXISTS (SELECT 1 FROM residents r WHERE r.household_id = h.id AND " + living +
                   ")"
                   " AND NOT EXISTS (SELECT 1 FROM residents r WHERE r.household_id = h.id AND " +
                   living + " AND " + head + ") ORDER BY h.id DESC LIMIT %s",
               {limit})
      .fetchall();
}

std::int64_t living_residents(Cursor& cur) {
  return workbench_count(cur, std::string("SELECT COUNT(*) AS n FROM residents r WHERE ") + living_resident_condition());
}

std::int64_t live_households(Cursor& cur) {
  return workbench_count(cur, "SELECT COUNT(*) AS n FROM households WHERE " + live_condition(""));
}

std::int64_t open_dispute_count(Cursor& cur) {
  Args open(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end());
  return workbench_count(
      cur, "SELECT COUNT(*) AS n FROM disputes WHERE status IN " + placeholders(kOpenDisputeStatuses.size()), open);
}

// A null flag is read as 0, so a household never marked is not counted as vacant.
std::int64_t vacant_households(Cursor& cur) {
  return workbench_count(
      cur, "SELECT COUNT(*) AS n FROM households WHERE " + live_condition("") + " AND COALESCE(is_vacant, 0) = 1");
}

std::int64_t separated_households(Cursor& cur) {
  return workbench_count(
      cur, "SELECT COUNT(*) AS n FROM households WHERE " + live_condition("") + " AND COALESCE(is_separated, 0) = 1");
}

// Without `staff_user` all grids qualify; a user assigned to none gets an empty list. IN, unlike a
// join, returns a grid once even if grid_staff names the user twice for it.
std::vector<Json> first_grids(Cursor& cur, std::optional<std::int64_t> staff_user, std::int64_t limit) {
  if (!staff_user)
    return cur.execute("SELECT id, name, buildings FROM grids ORDER BY id LIMIT %s", {limit}).fetchall();
  return cur
      .execute("SELECT id, name, buildings FROM grids"
               " WHERE id IN (SELECT grid_id FROM grid_staff WHERE user_id = %s) ORDER BY id LIMIT %s",
               {*staff_user, limit})
      .fetchall();
}

// A building without live households has no row in the result, so the caller must take a missing
// name as 0. Row order is not fixed.
std::vector<std::pair<std::string, std::int64_t>> households_per_building(Cursor& cur,
                                                                         const std::vector<std::string>& names) {
  Args args;
  std::string in = building_in(cur.kind(), names, args);
  // Grouping by bytes on MySQL keeps apart names that a collation holds equal, such as "a1" and
  // "A1" under a case-insensitive one. The same key is selected and grouped by.
  std::string key = cur.kind() == StoreKind::sqlite ? "ho.building" : "CAST(ho.building AS BINARY)";
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Json& row : cur.execute("SELECT " + key + " AS b, COUNT(*) AS n FROM households h"
                                     " JOIN houses ho ON ho.id = h.house_id WHERE " + live_condition("h") + " AND " +
                                         in + " GROUP BY " + key,
                                     args)
                             .fetchall())
    out.emplace_back(as_text(row["b"]), as_int(row["n"]));
  return out;
}

}  // namespace helin::workbench_reads
