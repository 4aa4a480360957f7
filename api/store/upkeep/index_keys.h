// The expressions SQLite's expression indexes are keyed by, written once
// here for the index (table_upkeep.h) and for the register's queries that
// read it. SQLite uses an expression index only for a query whose
// expression is the index's own, term for term: a query that spelt one of
// these by hand would silently read the table instead. Indexes name the
// bare columns (alias ""), queries their table's alias ("r" gives
// "r.life_status"); SQLite matches the two.
//
// The register's named conditions (live, binned, living: api/register/
// live_rows.h, residents_table.h) are not here: a partial index's WHERE
// writes "deleted_at IS NULL" itself, which the live condition's text is.
#pragma once

#include <string>

#include "api/store/store.h"

namespace helin::index_keys {

// ---- residents ----

// The resident list's life status: an empty or null one reads as "在世".
// COALESCE(NULLIF(life_status, ''), '在世').
std::string resident_list_status(const std::string& alias);

// The head of a household before its members: 0 for the relation "户主",
// 1 for any other. CASE WHEN relation = '户主' THEN 0 ELSE 1 END.
std::string resident_head_last(const std::string& alias);

// The birth date the resident list counts ages from, in the store's dialect:
// the first 10 characters of `birth_date` when set and a calendar date, else
// the birth date of a valid ID number read as parse_id_card reads it (18
// characters: characters 7-14; 15 digits: "19" and characters 7-12; before
// 1900: none), else NULL. Text "YYYY-MM-DD" on both stores, so it compares
// with date bounds as text.
std::string resident_list_birth_date(StoreKind kind, const std::string& alias);

// The residents the list leaves out by default (binned, or not "在世" by
// resident_list_status), over the bare columns: the condition of the
// partial index residents_unlisted, which a query that reads that index
// (INDEXED BY) must carry word for word.
std::string residents_unlisted_condition();

// The residents whose ID card or phone number holds anything but printable
// ASCII (a byte of 128 or more, a control character, a NUL), over the bare
// columns: the condition of the partial index residents_unusual_numbers
// (SQLite), which a query reading that index (INDEXED BY) must carry word
// for word. Search text holding a byte of 128 or more can only be in the
// numbers of the residents this names: GLOB reads every such byte as a
// character outside ' '..'~', and a NUL, where GLOB stops, makes the text's
// length in characters differ from its length in bytes.
std::string residents_unusual_numbers_condition();

// The life status as the figures' indexes key it: 0 null, 1 empty,
// 2 "在世" (the living: 0, 1 and 2, kept apart as the indexes were first
// made), 3 "去世", 4 any other value. Parenthesised.
std::string resident_status_key(const std::string& alias);

// The birth date the statistics count age bands from: the stored one when
// readable, else the birth part of an ID number of a clean form (18
// characters: 17 digits, then a digit or X, characters 7 to 14; 15 digits:
// "19" and characters 7 to 12) naming a calendar day. Its pieces in the
// store's dialect; on SQLite `date` is the key of residents_live_birth_day.
struct FiguresBirth {
  std::string stored;  // the stored date is readable
  std::string date;    // the birth date text; without one, NULL on MySQL and empty on SQLite
  std::string number;  // the ID number where no stored date rules it out
  // MySQL: the same date as the number YYYYMMDD, which orders as the text
  // does (NULL without one). Empty on SQLite.
  std::string day_number;
};
FiguresBirth resident_figures_birth(StoreKind kind, const std::string& alias);

// The residents a check of the data checkup that reads a resident's own row
// can find: no household, no ID number, one of another length than 15 or
// 18, or one with blanks in it. The condition of the partial index
// residents_checkup_suspects (SQLite), parenthesised; the checks' own
// conditions still decide.
std::string resident_checkup_suspects(const std::string& alias);

// ---- households and villager groups ----

// A household's number with none as the empty text, the lists' order
// within a group: COALESCE(household_no, '').
std::string household_no_key(const std::string& alias);

// The villager groups' list order, in the MySQL dialect the statements are
// written in (SQLite's rewrite reads CAST AS UNSIGNED as CAST AS INTEGER):
// sort order (none: 999999), the name read as a number, the name. Three
// terms, comma-separated.
std::string group_order_keys(const std::string& alias);

}  // namespace helin::index_keys
