// The steps of the benefit history that a roster replace takes: the value
// readers of roster rows, the person and household lookups, ending the open
// records of a benefit type and opening records from a roster row. Every
// function works on the caller's cursor, inside the caller's transaction,
// and never commits.
//
// A "row" is a record from field name to value: an import row (cell texts)
// or a roster row as normalised for insertion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/store/store.h"

namespace helin::benefit_steps {

// --- value readers ---

// Cell text: null gives ""; a number its shortest decimal text ("12",
// "2.5"); text trimmed at both ends; other values their JSON text.
std::string cell(const Json& v);
// The field of `row` as cell text ("" when absent).
std::string cell_of(const Json& row, const char* field);
// "YYYY-MM-DD" of a date written "2024-03-05", "2024/3/5" or
// "2024/03/05 08:00" (the first ten characters after "/" became "-");
// nullopt when it does not read as a real date.
std::optional<std::string> parse_date(const Json& v);
// A decimal number, "," ignored; `fallback` for blank, unreadable and
// non-finite text.
double parse_float(const Json& v, double fallback = 0);
// A number cut toward zero ("2024.0" 2024, "-1.5" -1); `fallback` for
// blank, unreadable, non-finite and out-of-range text.
std::int64_t parse_int(const Json& v, std::int64_t fallback = 0);

// --- lookups ---

struct Person {
  std::optional<std::int64_t> resident_id;
  std::string name, id_card;
};

// The row's person: the live resident of its resident_id, else the first
// live resident of its ID number; the name falls back to the row's name,
// head_name, household_name or planter_name, the ID number to the row's.
Person resolve_resident(Cursor& cur, const Json& row);

// The row's household: its household_id (unchecked), else the first live
// household of its household_no, else the household of the first live
// resident of its ID number who has one.
std::optional<std::int64_t> resolve_household(Cursor& cur, const Json& row);

// The living members of a household (an empty life status counts as
// living); without any, the live resident of `id_card`, else one person of
// the fallbacks without resident id, else nobody.
std::vector<Person> household_members(Cursor& cur, std::optional<std::int64_t> household_id,
                                      const std::string& id_card, const std::string& name);

// The key by which the ending step knows a person: the ID number, else
// "r:" and the resident id; "" for neither.
std::string person_key(const Person& person);

// --- ending and opening ---

// Ends today every open record of `type` (and of `year` when given) whose
// key (ID number, else "r:" + resident id; "|" + year appended with a year)
// is not in `kept`; with no kept set, every one.
void close_open_benefits(Cursor& cur, const std::string& type, std::optional<std::int64_t> year,
                         const std::unordered_set<std::string>* kept, const std::string& today);

// Opens the records that a roster row implies for `type` (dibao, tekun,
// farm_subsidy, veteran, disabled, party, head_card; any other type opens
// nothing): one per person who has none open yet, and for a grade-1/2
// disability the nursing and living allowances too. `source_ref` is the
// roster table, ":" and the row's id.
void open_benefit_from_row(Cursor& cur, const std::string& type, const Json& row, const std::string& source_ref,
                           const std::string& today);

}  // namespace helin::benefit_steps
