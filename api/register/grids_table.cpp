/*
 * Turns each call into parameterised statements on the given cursor and hands back rows, an id or
 * nothing. A grid's buildings are stored twice, as text in `grids.buildings` and as
 * `grid_buildings` rows, and so is its leader, in `grids` and as the `is_leader` mark in
 * `grid_staff`. No function here writes both places: insert and update touch only the `grids` row,
 * so the other table needs its own call to stay in step.
 */
#include "api/register/grids_table.h"

#include "api/register/grid_stats.h"

namespace helin::grids_table {

bool exists(Cursor& cur, std::int64_t gid) {
  return cur.execute("SELECT id FROM grids WHERE id = %s", {gid}).fetchone().has_value();
}

std::int64_t insert(Cursor& cur, const Args& values) {
  cur.execute(
      "INSERT INTO grids (name, code, buildings, remark, leader_user_id, leader_name, phone)"
      " VALUES (%s, %s, %s, %s, %s, %s, %s)",
      values);
  return cur.lastrowid();
}

void update(Cursor& cur, std::int64_t gid, const Args& values) {
  // Placeholders are filled by position and the id's is the eighth, so `values` must hold exactly
  // seven.
  Args args = values;
  args.push_back(gid);
  cur.execute(
      "UPDATE grids SET name = %s, code = %s, buildings = %s, remark = %s, leader_user_id = %s, leader_name = %s,"
      " phone = %s WHERE id = %s",
      args);
}

void write_building_rows(Cursor& cur, std::int64_t gid, const std::vector<std::string>& buildings) {
  // An empty list leaves the grid without rows, and grid_building_lists then falls back on the
  // text in `grids.buildings`.
  cur.execute("DELETE FROM grid_buildings WHERE grid_id = %s", {gid});
  for (const std::string& b : buildings) {
    // For {"1栋", "2栋", "1栋"} the third name finds the first one's row, and two rows result.
    if (cur.execute("SELECT grid_id FROM grid_buildings WHERE grid_id = %s AND building = %s", {gid, b}).fetchone())
      continue;
    cur.execute("INSERT INTO grid_buildings (grid_id, building) VALUES (%s, %s)", {gid, b});
  }
}

void remove(Cursor& cur, std::int64_t gid) {
  // Child rows go first, so none points at a missing grid between the statements.
  cur.execute("DELETE FROM grid_buildings WHERE grid_id = %s", {gid});
  cur.execute("DELETE FROM grid_staff WHERE grid_id = %s", {gid});
  cur.execute("DELETE FROM grids WHERE id = %s", {gid});
}

std::optional<std::string> user_display_name(Cursor& cur, std::int64_t uid) {
  auto user = cur.execute("SELECT id, display_name FROM users WHERE id = %s", {uid}).fetchone();
  if (!user) return std::nullopt;
  return as_text((*user)["display_name"]);
}

// Only this pair's mark changes: other staff keep theirs, and the leader in `grids` waits for
// set_leader.
void put_staff(Cursor& cur, std::int64_t gid, std::int64_t uid, bool leader) {
  try {
    cur.execute("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (%s, %s, %s)", {gid, uid, leader ? 1 : 0});
  } catch (const IntegrityError&) {
    cur.execute("UPDATE grid_staff SET is_leader = %s WHERE grid_id = %s AND user_id = %s", {leader ? 1 : 0, gid, uid});
  }
}

void set_leader(Cursor& cur, std::int64_t gid, std::int64_t uid, const std::string& display_name) {
  cur.execute("UPDATE grids SET leader_user_id = %s, leader_name = %s WHERE id = %s", {uid, display_name, gid});
}

void remove_staff(Cursor& cur, std::int64_t gid, std::int64_t uid) {
  cur.execute("DELETE FROM grid_staff WHERE grid_id = %s AND user_id = %s", {gid, uid});
}

std::vector<Json> list_rows(Cursor& cur, std::optional<std::int64_t> staff_user) {
  if (staff_user)
    return cur
        .execute("SELECT * FROM grids WHERE id IN (SELECT grid_id FROM grid_staff WHERE user_id = %s) ORDER BY id",
                 {*staff_user})
        .fetchall();
  return cur.execute("SELECT * FROM grids ORDER BY id").fetchall();
}

std::vector<Json> building_grid_names(Cursor& cur) {
  // A building listed by two grids gives two rows, the lower grid id first.
  return cur.execute("SELECT gb.building, g.name FROM grid_buildings gb JOIN grids g ON g.id = gb.grid_id ORDER BY gb.grid_id")
      .fetchall();
}

std::vector<Json> staff_rows(Cursor& cur) {
  return cur
      .execute("SELECT gs.grid_id, gs.user_id, u.username, u.display_name, gs.is_leader"
               " FROM grid_staff gs JOIN users u ON u.id = gs.user_id"
               " ORDER BY gs.grid_id, CASE WHEN gs.is_leader = 1 THEN 0 ELSE 1 END, gs.id")
      .fetchall();
}

CountedPage households_page(Cursor& cur, const std::vector<std::string>& buildings, const std::string& q,
                            const Paging& pg) {
  Args args;
  // building_in appends its names before the search patterns, matching the order in the text. Two
  // buildings and a `q` make 2 + 4 arguments on SQLite, 4 + 4 on MySQL, where the names are bound
  // twice.
  std::string where = " WHERE " + building_in(cur.kind(), buildings, args);
  if (!q.empty()) {
    where += " AND (" + like("h.household_no") + " OR " + like("h.head_name") + " OR " + like("ho.address") + " OR " +
             like("ho.room_no") + ")";
    args.insert(args.end(), 4, contains_pattern(q));
  }
  // `h.id` settles ties within a room, so households do not shift between pages.
  return count_and_page(cur, "h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no",
                        "households h JOIN houses ho ON ho.id = h.house_id", where, std::move(args),
                        "ho.building, ho.unit, ho.room_no, h.id", pg);
}

}  // namespace helin::grids_table
