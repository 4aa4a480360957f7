// Resident rows as the server sends them, and the resident list query.
//
// The list's order (residents of grouped households first, by the group's
// sort order, number and name, then household number and id, the head first,
// then id) cannot be served by one index, so the list never sorts all live
// residents: the count reads only the residents table (joins appear only
// inside the filters that need them), and the page walks groups, households
// and residents in index order and stops after the page (see list_residents).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/security/services.h"
#include "api/store/store.h"

namespace helin::resident_rows {

// The filters of GET /api/residents, as the request gives them (untrimmed).
struct ListFilters {
  std::string q, gender, building, special, relation, life_status, group_id, age_min, age_max, death_from, death_to;
};

// {total, items, online}: the live residents matching `f`, `limit` rows in
// list order after skipping `offset`, each decorated (tags, age, masking unless
// `plain`). Also serves the Excel export.
Json list_residents(Cursor& cur, const ListFilters& f, std::int64_t offset, std::int64_t limit, bool plain);

// The villager groups' list order (index_keys::group_order_keys), shared by
// the resident and household lists: sort order (none: 999999), the name
// read as a number, the name. A walk of the groups in the order of their
// index (upkeep::village_groups_order_index on SQLite; ties broken by group
// id) gives that order only while no two groups share all three keys: true
// when none do.
bool group_keys_distinct(Cursor& cur);

// The ids of the villager groups in list order (ties by id), for a page
// found by walking each group's households in the order of the index on
// (group_id, household_no). That index order is the lists'
// COALESCE(household_no, '') order only while no household number is NULL:
// otherwise nullopt, and the caller sorts.
std::optional<std::vector<Json>> groups_for_household_walk(Cursor& cur);

// The resident tags ("退役军人"/"现役军人", "党员", "残疾人" joined with "、") of
// each id, in three queries whatever the number of ids.
std::map<std::int64_t, std::string> resident_tags(Cursor& cur, const std::vector<std::int64_t>& ids);
std::string resident_tags(Cursor& cur, std::int64_t rid);

// The list's decoration of one joined resident row: special_tags, age (from
// the plain row), id_card and phone masked unless `plain` (and the numbers
// in its free text, mask_free_text), life_status "在世" when empty,
// group_name/group_code "" when null.
void decorate(Json& row, const std::string& tags, bool plain);

// Roster-row serialiser: a copy with id_card and phone (and the numbers in
// its free text) masked when `do_mask` and not `online`, and every value
// under a key ending in "amount" that reads as a number made a number.
Json serialize_row(Json row, bool online, bool do_mask);

// id, name, id_card, phone, household_id of every live resident whose stored
// number equals the trimmed `id_card` (none for an empty number), leaving out
// `exclude_id`.
std::vector<Json> find_id_card_dupes(Cursor& cur, const std::string& id_card, std::optional<std::int64_t> exclude_id);

// 400 "身份证号已存在：#<id> <name>" (HttpError) when find_id_card_dupes finds
// a resident. The create and update routes, the recycle bin's restore and
// the Excel import's callers refuse with it, under the register lock.
void refuse_id_card_dupe(Cursor& cur, const std::string& id_card, std::optional<std::int64_t> exclude_id);

}  // namespace helin::resident_rows
