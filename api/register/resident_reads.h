// Reads of `residents` made outside the resident list and card: the family
// view's and link writers' (a live resident, the live residents of a set of
// ids, the live members of a household), the offline snapshot's newest
// living residents, and the population report's living residents with
// their building. Soft-deleted residents are never read.
//
// Each function runs on the caller's cursor inside the caller's block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "api/store/store.h"

namespace helin::resident_reads {

// The family reads hand the columns a family view shows: id, name, gender,
// relation, household_id, life_status, birth_date, id_card, phone,
// ethnicity, education, identity_info, work_info.

// The resident `rid` unless missing or soft-deleted.
std::optional<Json> find_live(Cursor& cur, std::int64_t rid);
// The live residents of `ids`, by id.
std::map<std::int64_t, Json> live_by_id(Cursor& cur, const std::set<std::int64_t>& ids);
// Every live member of household `household_id` (none for null), living or
// deceased: the head (relation "户主") first, then by id.
std::vector<Json> household_members(Cursor& cur, const Json& household_id);

// The newest `limit` living residents (highest id first): id, name,
// id_card, phone, gender, relation, household_id, and their household's
// household_no and head_name and its house's building, unit, room_no and
// house_address (the household soft-deleted or not).
std::vector<Json> newest_living_with_place(Cursor& cur, std::int64_t limit);

// gender, birth_date and id_card of every living resident, with the
// building of its live household's house (null without one).
std::vector<Json> living_with_building(Cursor& cur);

}  // namespace helin::resident_reads
