// The statements of the `grids`, `grid_buildings` and `grid_staff` tables:
// finding a grid, its insert, update and delete with its building and staff
// rows, the staff's add and removal, the rows of the grid list and the
// households of one grid's buildings. The grid figures are grid_stats.h's.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::grids_table {

// A grid row `gid` exists.
bool exists(Cursor& cur, std::int64_t gid);

// The form's values, in the order insert and update take them: name, code,
// buildings (the ","-joined copy), remark, leader_user_id, leader_name, phone.
std::int64_t insert(Cursor& cur, const Args& values);
void update(Cursor& cur, std::int64_t gid, const Args& values);

// The grid's building rows rewritten from `buildings`: every row deleted,
// then one per name. A name the grid already has (a duplicate in the list,
// or one the store compares equal) is skipped; the check comes before the
// insert, so any other refusal of a row fails the save whole.
void write_building_rows(Cursor& cur, std::int64_t gid, const std::vector<std::string>& buildings);

// The grid with its building and staff rows.
void remove(Cursor& cur, std::int64_t gid);

// The display name of user `uid`; none when there is no such user.
std::optional<std::string> user_display_name(Cursor& cur, std::int64_t uid);

// Adds the user to the grid's staff, or sets the mark of the pair that
// exists (the unique key settles two adds at once: the loser updates).
void put_staff(Cursor& cur, std::int64_t gid, std::int64_t uid, bool leader);
// Makes the user the grid's leader (leader_user_id and leader_name).
void set_leader(Cursor& cur, std::int64_t gid, std::int64_t uid, const std::string& display_name);
// A missing pair is no error.
void remove_staff(Cursor& cur, std::int64_t gid, std::int64_t uid);

// Every grid with every column, by id; with `staff_user`, only the grids
// that user is staff of.
std::vector<Json> list_rows(Cursor& cur, std::optional<std::int64_t> staff_user);

// The staff of every grid whose user still exists: grid_id, user_id,
// username, display_name, is_leader; by grid, leaders first, then in the
// order they were added.
std::vector<Json> staff_rows(Cursor& cur);
// building and grid name of every building row whose grid still exists,
// by grid id: the population report's grid of a building.
std::vector<Json> building_grid_names(Cursor& cur);

// One page of the households whose house's building is one of `buildings`
// (at least one; compared as building_in compares), those in the recycle
// bin too: h.* with house_address, building, unit and room_no, by building,
// unit, room and id. A non-empty `q` keeps those whose number, head name,
// address or room contains it.
CountedPage households_page(Cursor& cur, const std::vector<std::string>& buildings, const std::string& q,
                            const Paging& pg);

}  // namespace helin::grids_table
