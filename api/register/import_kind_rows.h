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
// the kind's insert columns the row has, and its name columns always (null
// when absent); returns the new row's id.
std::int64_t insert_row(Cursor& cur, const ImportKind& kind, const Json& row);

}  // namespace helin::import_kind_rows
