// A resident's birth day as the register's age figures read it, written in
// MySQL over the resident's own columns, and the residents' generated
// column that holds it (made by the residents table's upkeep, table_upkeep.h).
//
// The day is the stored birth date when it names a calendar day; without a
// stored date, the birth part of an ID number of a clean form naming one
// (18 characters: 17 digits, then a digit or X, characters 7 to 14; 15
// digits: "19" and characters 7 to 12). A stored date that names no day (a
// zero date) gives none, and rules the number out all the same. Only the
// row's own columns are read, never today's date, so the column may hold it.
#pragma once

#include <string>

namespace helin::residents_birth_day {

// The day as the number YYYYMMDD, which orders as the date does; NULL
// without one. `a` prefixes the columns ("" or "r.").
std::string mysql_number(const std::string& a);

// The day the resident list counts ages from: as mysql_number, except that
// an 18-character ID number naming a day before 1900 gives none (the list's
// rule, index_keys::resident_list_birth_date).
std::string mysql_list_number(const std::string& a);

// The same day as the text "YYYY-MM-DD" (every branch a CAST AS CHAR, so the
// text has one collation); NULL without one.
std::string mysql_text(const std::string& a);

// The residents' invisible virtual column of mysql_number(""), an INT (a
// change of the expression needs a column of a new name: a register keeps
// the one it has), and the index of the living by it: the living filter's
// columns, the day, and the gender the same pass counts by.
inline constexpr const char* kColumn = "figures_birth_day";
inline constexpr const char* kIndex = "idx_figures_birth_day";
inline constexpr const char* kIndexColumns = "deleted_at, life_status, figures_birth_day, gender";

}  // namespace helin::residents_birth_day
