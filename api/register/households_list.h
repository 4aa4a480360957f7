// The household list's statements: the filters as one WHERE clause, the
// count, the page's ids in list order (walked group by group where that
// is cheaper than the store's sort), the page's rows with their house and
// group, and the page's live-and-alive member counts; and the dossier's
// read of one live household with its house and group.
//
// The list order: households of a villager group first, in the groups' list
// order, each group's by household number (none counting as "") and id; then
// those without a group (or whose group is gone) by number and id.
//
// Each function runs on the caller's cursor inside the caller's block. The
// households' schema step (core/households.cpp: the indexes the walk reads
// by) runs at the server's start; the household routes shape the rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::households_list {

// The list's filters as given: q over the household number, head name,
// address, room, actual address and group name; building contains; special
// "dibao" / "tekun"; flag "vacant" / "separated" / "normal"; group_id a
// group's id or "none". Blank (after trimming) filters nothing.
struct Filter {
  std::string q, building, special, flag, group_id;
};

// The filter as a WHERE clause over households h (with houses ho and
// village_groups g where it reads them) and its values.
struct Where {
  std::string sql;  // " WHERE ..."
  Args args;
  bool needs_joins = false;  // reads ho or g
  bool indexed = false;      // q's households come from the gram index (text_index.h)
};
// 400 for a group_id that is neither digits nor "none" (digits_filter).
// Reads the gram index's state for a q (api/register/text_index.h).
Where where_of(Cursor& cur, const Filter& f);

// The number of live households the filter keeps.
std::int64_t count(Cursor& cur, const Where& w);
// The ids of the page's households in list order; `total` is count().
std::vector<std::int64_t> page_ids(Cursor& cur, const Where& w, std::int64_t total, const Paging& paging);
// The households of `ids` (not empty) with every column, house_address,
// building, unit, room_no, group_name and group_code, by id.
std::map<std::int64_t, Json> rows_of(Cursor& cur, const Args& ids);
// The live residents alive (life status "在世", empty or null) of each
// household of `ids` (not empty); a household without any is left out.
std::map<std::int64_t, std::int64_t> living_member_counts(Cursor& cur, const Args& ids);

// The newest `limit` live households (highest id first): id, household_no,
// head_name, house_id, and their house's building, unit, room_no and
// house_address.
std::vector<Json> newest_with_house(Cursor& cur, std::int64_t limit);

// The live household `hid` with the columns of rows_of and house_remark.
std::optional<Json> find_live_with_place(Cursor& cur, std::int64_t hid);

}  // namespace helin::households_list
