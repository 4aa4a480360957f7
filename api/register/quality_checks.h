// The reads of the register's clean-up pages: the live residents as the
// duplicate search compares them, and the rows each check of the data
// checkup finds (households without a living head, residents without or
// with a malformed ID number or without a household, separated households
// without an address, vacant ones without a living member, roster rows
// linked to nobody, registered head names that differ from the member who
// is the head). Each check returns at most its own cap of rows, newest
// first; the rows carry the cells as stored, plain (the caller masks).
#pragma once

#include <cstdint>
#include <vector>

#include "api/security/services.h"
#include "api/store/store.h"

namespace helin::quality_checks {

// Every live resident with id, name, id_card, phone, gender, birth_date,
// relation, household_id, life_status and, from a live household,
// household_no and house_address (else null); by id.
std::vector<Json> live_people(Cursor& cur);

// Live households with a living member but none whose relation is exactly
// "户主": id, household_no, head_name (200 at most).
std::vector<Json> households_missing_head(Cursor& cur);

// Living residents without an ID number (none or blank): id, name,
// household_id (200 at most).
std::vector<Json> residents_missing_id_card(Cursor& cur);
// Living residents whose ID number, its ASCII blanks removed, is neither 15
// nor 18 characters long: id, name, id_card (200 at most).
std::vector<Json> residents_invalid_id_card(Cursor& cur);
// Living residents without a household: id, name (200 at most).
std::vector<Json> residents_without_household(Cursor& cur);

// Live households marked separated without an actual address: id,
// household_no (200 at most).
std::vector<Json> separated_without_address(Cursor& cur);
// Live households marked vacant with no living member: id (100 at most).
std::vector<Json> vacant_without_living(Cursor& cur);

// The rows of roster `table` whose `link` column is null or 0: id and the
// `name_column` as name (100 at most). The names are fixed texts of the code.
std::vector<Json> unlinked_roster_rows(Cursor& cur, const char* table, const char* link, const char* name_column);

// Live households with a registered head name whose living head member's
// name differs from it byte for byte: id, head_name and the member's name
// (200 at most, by household newest first, then member).
std::vector<Json> head_name_mismatches(Cursor& cur);

}  // namespace helin::quality_checks
