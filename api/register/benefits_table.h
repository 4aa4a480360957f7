// The benefit routes' statements of the benefit history
// (`resident_benefits`; benefit_records.h holds the rules that open and end
// periods): a record's existence, name and label, its rewrite and delete,
// one resident's records, the list page, and the reads of the residents
// and rosters the records come from. The benefit routes (routes/benefits.cpp)
// check and shape the replies; the table's index is its store upkeep
// (upkeep::resident_benefits_household_index, api/store/upkeep/table_upkeep.h).
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/register/benefit_records.h"
#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::benefits_table {

bool exists(Cursor& cur, std::int64_t bid);
// name and benefit_label of record `bid`.
std::optional<Json> name_and_label(Cursor& cur, std::int64_t bid);
// The name of record `bid`.
std::optional<std::string> name_of(Cursor& cur, std::int64_t bid);
// Overwrites every field of record `bid` from `r` (its amount rounded to
// cents; source and source_ref stay).
void rewrite(Cursor& cur, std::int64_t bid, const benefit_records::NewRecord& r);
void remove(Cursor& cur, std::int64_t bid);

// The resident `rid` (soft-deleted ones too): id, name, id_card, household_id.
std::optional<Json> resident(Cursor& cur, std::int64_t rid);
// The records of a person: theirs by resident id, by ID number (when not
// empty) and their household's dibao and tekun (household_id not 0);
// current ones first, then the latest start.
std::vector<Json> of_person(Cursor& cur, std::int64_t rid, const std::string& id_card, std::int64_t household_id);

// The list's filters: a search clause (made by the caller with `args`, ""
// for none), a type ("" or "全部": any) and a status ("享受中", "已结束" or any).
struct ListFilter {
  std::string search;
  Args args;
  std::string benefit_type, status;
};
// One page of records (every column), newest first.
CountedPage list_page(Cursor& cur, const ListFilter& f, const Paging& pg);

// Visits every row of roster table `table` (a fixed name of the caller) by id.
void each_roster_row(Cursor& cur, const std::string& table, const RowVisitor& visit);

}  // namespace helin::benefits_table
