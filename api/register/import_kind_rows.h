// The statements of the compare-and-replace import over the tables of its
// kinds (import_sheet.h): the stored rows of a kind as the comparison reads
// them, the delete a replace starts with, and the insert of one file row.
// Tables and columns come only from the kind tables; values always travel
// as arguments.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock. The replace route (routes/replace_import.cpp)
// holds the register's write lock around the whole replace.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/register/import_sheet.h"
#include "api/store/store.h"

namespace helin::import_kind_rows {

using replace_import::ImportKind;
using replace_import::TextRow;

// The kind's stored rows, by id, each field the table has as a workbook
// cell of it reads in the import: text trimmed, numbers as a number cell's
// text ("12", "2.5"), dates "YYYY-MM-DD", decimals by their shortest text,
// null as "". Residents are the live ones, with their live household's
// number and group name; households the live ones with their group name;
// a year-scoped kind only the rows of `years`.
std::vector<TextRow> stored_rows(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& years);

// Deletes what a replace of the kind rebuilds; returns the number of the
// kind's rows deleted. A year-scoped kind loses only the rows of `years`;
// residents take the veterans, party members and disabled persons rosters
// with them; households take the subsistence, extreme-poverty and one-card
// lists, and leave every resident without a household.
std::int64_t delete_for_replace(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& years);

// Inserts `row` (an import record: field -> value) into the kind's table:
// the kind's insert columns the row has, its optional columns the row has,
// and its name columns always (null when absent); returns the new row's id.
std::int64_t insert_row(Cursor& cur, const ImportKind& kind, const Json& row);

// True for the kinds a replace rewrites in place, row by row, keeping the
// id of every stored row whose key the file still has: houses (their
// households point at them, their map mark is not in the file) and
// households (their residents, lists and records point at them).
bool keeps_ids(const ImportKind& kind);

// Rewrites the stored row `id` of the kind's table with the columns
// insert_row() would write; the columns the row lacks keep their values.
void update_row(Cursor& cur, const ImportKind& kind, std::int64_t id, const Json& row);

// Deletes every row of the kind's table (soft-deleted ones included) but
// those of `kept`; returns the number deleted. For the kinds that keep ids.
std::int64_t delete_except(Cursor& cur, const ImportKind& kind, const std::unordered_set<std::int64_t>& kept);

// The live households whose house is one of `house_ids`.
std::int64_t households_of_houses(Cursor& cur, const std::unordered_set<std::int64_t>& house_ids);

// True when some stored row of the kind (of `years` for a year-scoped
// kind) has a non-blank `column`; false too for a column the table lacks.
bool column_filled(Cursor& cur, const ImportKind& kind, const std::string& column,
                   const std::vector<std::int64_t>& years);

}  // namespace helin::import_kind_rows
