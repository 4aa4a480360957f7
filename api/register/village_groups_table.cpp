/*
 * Keeps the villager groups and the households' group_id that points at them. Household counts and
 * lists take live rows only, through live_condition. remove issues its delete on village_groups
 * alone, so a caller that must not strand households asks live_households first. Group lists sort
 * by sort_order with id as the tie-break, which keeps pages stable when many groups share order 0.
 */
#include "api/register/village_groups_table.h"

#include "api/register/live_rows.h"
#include "api/store/schema_upkeep.h"

namespace helin::village_groups_table {

std::optional<Json> find(Cursor& cur, std::int64_t gid) {
  return cur.execute("SELECT id, name FROM village_groups WHERE id = %s", {gid}).fetchone();
}

// Names may repeat in the table, so the lowest id wins: of groups 3 and 8 with one name, 3 is
// returned. An empty name gets no special treatment.
std::int64_t named_or_new(Cursor& cur, const std::string& name) {
  auto row = cur.execute("SELECT id FROM village_groups WHERE name = %s ORDER BY id LIMIT 1", {name}).fetchone();
  return row ? as_int((*row)["id"])
             : cur.execute("INSERT INTO village_groups (name, code, sort_order) VALUES (%s, %s, 0)", {name, name})
                   .lastrowid();
}

CountedPage list_page(Cursor& cur, const std::string& search, Args args, const Paging& pg) {
  std::string where = search.empty() ? "" : " WHERE " + search;
  // The count is a subquery per group, so a group without live households stays in the list with
  // 0.
  return count_and_page(cur,
                        "g.*, (SELECT COUNT(*) FROM households h WHERE h.group_id = g.id AND " + live_condition("h") +
                            ") AS household_count",
                        "village_groups g", where, std::move(args), "g.sort_order, g.id", pg);
}

std::vector<Json> options(Cursor& cur) {
  return cur.execute("SELECT id, name, code FROM village_groups ORDER BY sort_order, id").fetchall();
}

CountedPage households_page(Cursor& cur, std::int64_t gid, const Paging& pg) {
  // The LEFT JOIN keeps households without a house, their house fields null.
  return count_and_page(cur,
                        "h.id, h.household_no, h.head_name, ho.building, ho.unit, ho.room_no,"
                        " ho.address AS house_address",
                        "households h LEFT JOIN houses ho ON ho.id = h.house_id",
                        " WHERE h.group_id = %s AND " + live_condition("h"), {gid}, "h.id DESC", pg);
}

std::int64_t live_households(Cursor& cur, std::int64_t gid) {
  // A COUNT without GROUP BY yields one row even when nothing matches, so the row is read without
  // a test.
  return as_int(
      (*cur.execute("SELECT COUNT(*) AS n FROM households WHERE group_id = %s AND " + live_condition(""), {gid})
            .fetchone())["n"]);
}

std::int64_t insert(Cursor& cur, const Args& values) {
  cur.execute(
      "INSERT INTO village_groups (name, code, leader_name, phone, remark, sort_order) "
      "VALUES (%s, %s, %s, %s, %s, %s)",
      values);
  return cur.lastrowid();
}

void update(Cursor& cur, std::int64_t gid, const Args& values) {
  // Copied so that `gid` can follow as the last placeholder; `values` must therefore hold exactly
  // the six fields.
  Args args = values;
  args.push_back(gid);
  cur.execute(
      "UPDATE village_groups SET name = %s, code = %s, leader_name = %s, phone = %s, remark = %s, sort_order = %s,"
      " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
}

void remove(Cursor& cur, std::int64_t gid) { cur.execute("DELETE FROM village_groups WHERE id = %s", {gid}); }

// No row means the household is missing or not live; a row with a null group_id means it is live
// but in no group.
std::optional<Json> live_household_group(Cursor& cur, std::int64_t hid) {
  return cur.execute("SELECT id, group_id FROM households WHERE id = %s AND " + live_condition(""), {hid}).fetchone();
}

// Does not test that the household is live; live_household_group answers that beforehand.
void set_household_group(Cursor& cur, std::int64_t hid, const Json& group_id) {
  cur.execute("UPDATE households SET group_id = %s, updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {group_id, hid});
}

std::vector<Json> leaders(Cursor& cur) {
  return cur.execute("SELECT name, leader_name, phone FROM village_groups ORDER BY sort_order, id").fetchall();
}

}  // namespace helin::village_groups_table
