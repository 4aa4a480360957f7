// What the resident list reads on MySQL, which has no expression indexes,
// in place of the expressions SQLite indexes (index_keys.h): two generated
// columns of `residents` with the list's indexes over them, and the count
// of the live, living residents that triggers keep. Made by the residents
// table's upkeep (table_upkeep.h: residents_list_columns,
// residents_living_count).
//
// Both columns are INVISIBLE and VIRTUAL, as the figures' birth day is
// (residents_birth_day.h): rows read whole look as before, the catalogue
// leaves them out of every backup and restore, and only their indexes hold
// their values. Their expressions read the row's own columns alone, never
// today's date, and warn on no value (a strict server would refuse a write
// whose generated column warned).
#pragma once

#include <string>

namespace helin::residents_list_columns {

// The list's life status, index_keys::resident_list_status's value:
// COALESCE(NULLIF(life_status, ''), '在世'). `a` prefixes the columns ("" or
// "r.").
std::string mysql_status(const std::string& a);

// The list's birth day, index_keys::resident_list_birth_date's day as the
// number YYYYMMDD (NULL without one): the stored date when it names a
// calendar day; without a stored date the birth part of an ID number of 18
// characters (17 digits, then a digit or X) from 1900 on, or of 15 digits
// ("19" and characters 7 to 12), naming a calendar day.
std::string mysql_birth_day(const std::string& a);

// The columns (a change of an expression needs a column of a new name: a
// register keeps the ones it has) and the indexes over them: the live by
// status and birth day (the list's counts), and each household's live
// residents by status with what the page's walk and the members read of
// a walked page test and return (their relation to the head; the id comes
// with every index).
inline constexpr const char* kStatus = "list_status";
inline constexpr const char* kBirthDay = "list_birth_day";
inline constexpr const char* kStatusIndex = "idx_list_status_birth";
inline constexpr const char* kStatusIndexColumns = "deleted_at, list_status, list_birth_day";
inline constexpr const char* kHouseholdIndex = "idx_list_household";
inline constexpr const char* kHouseholdIndexColumns = "household_id, deleted_at, list_status, relation, list_birth_day";
// The hint that names kHouseholdIndex after a table: " FORCE INDEX (...)".
inline std::string force_household_index() { return std::string(" FORCE INDEX (") + kHouseholdIndex + ")"; }

// The table of the live, living residents' count (one row, k = 1) and the
// triggers that keep it. Its comment marks it as derived: the catalogue
// leaves such tables out of the whole-register operations, and the upkeep
// counts it anew.
inline constexpr const char* kLivingCountTable = "residents_living_count";
// Beside it, the same triggers keep each household's count of its live,
// living members (a row per household that has had one; n may be 0), which
// the page's walk over the default list reads in place of counting every
// household's members in the residents' index.
inline constexpr const char* kHouseholdLivingTable = "residents_household_living";
// And the count of the live, living residents born on each day (the list's
// birth day, mysql_birth_day's number; a row per day that has had one, n
// may be 0), which an age band of the default list sums over its range of
// days instead of counting the residents' index entry by entry.
inline constexpr const char* kLivingBirthDaysTable = "residents_living_birth_days";
inline constexpr const char* kLivingTriggers[] = {"residents_living_after_insert", "residents_living_after_update",
                                                  "residents_living_after_delete"};

}  // namespace helin::residents_list_columns
