// The statements of the `residents` table: finding a resident, the form's
// insert and update, the import's insert, moves, deaths and revivals, the
// soft delete, the recycle bin's restore and purge, and the conditions of a
// living resident. Every writer of the table (the resident and household
// routes, the Excel import, moves, household operations, the recycle bin,
// the replacing import) goes through here; the resident list and its search
// are in resident_rows.h, and so are the ID-number duplicate checks.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits, takes a lock or writes change rows. Callers that must keep a
// check and a write together (a duplicate check and an insert) hold the
// register's write lock around both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/register/live_rows.h"
#include "api/store/store.h"

namespace helin {

// Who counts as living, everywhere in the server: a life status that is
// null, empty or "在世". A resident typed in keeps the table's default, the
// empty text, and is as living as one imported as "在世".

// The SQL test of a living status on `column` ("r.life_status"), for a read
// of another alias than `r`.
std::string living_status_test(const std::string& column);

// The SQL condition of a live, living resident (alias `r`), a fixed text.
const char* living_resident_condition();

}  // namespace helin

namespace helin::residents_table {

// The resident `rid` with every column, soft-deleted or not.
std::optional<Json> find(Cursor& cur, std::int64_t rid);

// id, name, id_card, phone and gender of the resident `rid`, soft-deleted or
// not.
std::optional<Json> find_person(Cursor& cur, std::int64_t rid);
// The household_id cell of the resident `rid` (null: none), none when there
// is no such resident; soft-deleted ones too.
std::optional<Json> household_of(Cursor& cur, std::int64_t rid);

// id, name, household_id, relation, life_status and last_household_id of
// the resident `rid`, soft-deleted or not.
std::optional<Json> find_placement(Cursor& cur, std::int64_t rid);

// The resident `rid` (soft-deleted ones too) with every column, and the
// household's head_name, household_no and group_id, the house's address
// (house_address), room_no and building, and the group's name and code
// (group_name, group_code); each of those null when missing.
std::optional<Json> find_with_household(Cursor& cur, std::int64_t rid);

// The twelve columns the resident form saves, in the order insert_form and
// update_form take their values.
inline constexpr const char* kFormColumns[] = {"household_id",  "name",      "id_card",   "phone",
                                                "gender",        "birth_date", "relation", "ethnicity",
                                                "education",     "identity_info", "work_info", "remark"};
inline constexpr size_t kFormColumnCount = sizeof kFormColumns / sizeof kFormColumns[0];

// Inserts a resident of the form's values (kFormColumns' order); returns the id.
std::int64_t insert_form(Cursor& cur, const Args& values);
// Writes the form's values (kFormColumns' order) over the resident `rid`.
void update_form(Cursor& cur, std::int64_t rid, const Args& values);

// One resident row of a workbook import, its cells as the import read them.
struct ImportedResident {
  Json household_id;  // null: none
  std::string name, id_card, phone, gender, relation, ethnicity, education, identity_info, work_info, remark;
  Json birth_date;  // null: none
  std::string life_status;
  Json death_date;  // null: none
  std::string death_cause;
};
void insert_imported(Cursor& cur, const ImportedResident& r);

// The ID numbers of every live resident that has one, as stored.
std::vector<std::string> live_id_cards(Cursor& cur);
// True when a live resident's stored number is exactly `id_card`.
bool live_id_card_taken(Cursor& cur, const std::string& id_card);

// The live, living members of household `hid` with every column (alias r),
// the head first ("户主"), then by id.
std::vector<Json> living_members(Cursor& cur, std::int64_t hid);
// id, name, gender, relation, household_id, life_status and birth_date of
// the same members in the same order.
std::vector<Json> living_member_summaries(Cursor& cur, std::int64_t hid);
// The live residents who died while in household `hid` (their
// last_household_id), with every column, latest death first.
std::vector<Json> deceased_of_household(Cursor& cur, std::int64_t hid);

// id, name and relation of the resident `rid` when he is a living member of
// household `hid`, soft-deleted or not.
std::optional<Json> living_member(Cursor& cur, std::int64_t rid, std::int64_t hid);
// The ids of the living members of `hid` other than `except` whose stored
// relation is exactly "户主", soft-deleted ones too, by id.
std::vector<std::int64_t> other_living_heads(Cursor& cur, std::int64_t hid, std::int64_t except);

// Puts the resident into household `household_id` (null: none) with
// `relation`.
void move(Cursor& cur, std::int64_t rid, const Json& household_id, const std::string& relation);
// Puts the resident into household `hid`, his relation kept.
void set_household(Cursor& cur, std::int64_t rid, std::int64_t hid);
void set_relation(Cursor& cur, std::int64_t rid, const std::string& relation);

// The death of the resident: `status` with its date, cause and remark, out
// of his household, which is kept as his last_household_id
// (`last_household_id`, null: none).
void register_death(Cursor& cur, std::int64_t rid, const std::string& status, const std::string& date,
                    const std::string& cause, const std::string& remark, const Json& last_household_id);
// A death undone: `status`, no death date, cause or remark, back in
// `household_id` (null: none), no last household.
void revive(Cursor& cur, std::int64_t rid, const std::string& status, const Json& household_id);

// Stamps the live resident `rid` deleted at `stamp`; false (nothing
// written) when there is no such live resident.
bool soft_delete(Cursor& cur, std::int64_t rid, const std::string& stamp);
// Stamps every live member of household `hid` deleted at `stamp`.
void soft_delete_members(Cursor& cur, std::int64_t hid, const std::string& stamp);

// Brings the resident `rid` back from the recycle bin; false when he is not
// in it. Refuses (resident_rows::refuse_id_card_dupe) when a live resident
// carries his ID number now.
bool restore(Cursor& cur, std::int64_t rid);
// The ids of the binned residents of household `hid`, by id.
std::vector<std::int64_t> binned_of_household(Cursor& cur, std::int64_t hid);

// The per-resident rosters purge() empties with the resident.
inline constexpr const char* kResidentRosters[] = {"veterans", "party_members", "disabled_persons"};

// Deletes the binned resident `rid` for good, with his rows on
// kResidentRosters; false when he is not in the bin. The delete is the
// check: on MySQL it also locks the row against a restore at that moment.
bool purge(Cursor& cur, std::int64_t rid);

// Every resident of household `hid` (binned or not) left without one.
void detach_from_household(Cursor& cur, std::int64_t hid);

}  // namespace helin::residents_table
