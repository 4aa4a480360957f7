// The statements of the compare-and-replace import over the tables of its
// kinds (import_sheet.h): the stored rows of a kind as the comparison reads
// them, the insert and the in-place update of one file row, the delete of
// the rows a replace does not keep, and the counts of what goes with them.
// Tables and columns come only from the kind tables; values always travel
// as arguments.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock. The replace (import_replace.h) runs under the
// register's write lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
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
// a year-scoped kind only the rows of `years`. Values are read as the
// register reads them where a list shows them so: a resident's empty life
// status as "在世", a one-card's account as its card number else its bank
// account, its empty status as "正常" and the older "未发卡" as "未登记".
std::vector<TextRow> stored_rows(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& years);

// A value of `field` as stored_rows() reads a stored one: a value written
// to the column and read back gives the same text.
std::string stored_text(const std::string& field, const Json& value);

// The columns a written row gives, with their values: the kind's insert
// columns and optional columns the row has; on an insert also the kind's
// name columns (name, head_name, household_name) the row lacks, as null.
std::vector<std::pair<std::string, Json>> written_columns(const ImportKind& kind, const Json& row, bool inserting);

// Inserts `row` (an import record: field -> value) into the kind's table:
// written_columns(inserting); returns the new row's id.
std::int64_t insert_row(Cursor& cur, const ImportKind& kind, const Json& row);

// Rewrites the stored row `id` of the kind's table with the columns the
// row has (written_columns, not inserting); the others keep their values.
// One UPDATE of the row, so the table's triggers keep its indexes.
void update_row(Cursor& cur, const ImportKind& kind, std::int64_t id, const Json& row);

// The ids of the kind's soft-deleted rows, which stored_rows() leaves out
// (residents and households; none for the other kinds), ascending.
std::vector<std::int64_t> binned_ids(Cursor& cur, const ImportKind& kind);

// Deletes the rows `ids` of the kind's table; residents take the veteran,
// party-member and disabled-person roster rows of the deleted people with
// them. Returns the number of the kind's rows deleted.
std::int64_t delete_ids(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& ids);

// The live households whose house is one of `house_ids`.
std::int64_t households_of_houses(Cursor& cur, const std::unordered_set<std::int64_t>& house_ids);
// The live residents whose household is one of `household_ids`.
std::int64_t residents_of_households(Cursor& cur, const std::unordered_set<std::int64_t>& household_ids);
// The veteran, party-member and disabled-person rows of the residents `resident_ids`.
std::int64_t roster_rows_of(Cursor& cur, const std::unordered_set<std::int64_t>& resident_ids);
// The one-cards that name one of the residents `resident_ids`.
std::int64_t cards_of(Cursor& cur, const std::unordered_set<std::int64_t>& resident_ids);

// True when some stored row of the kind (of `years` for a year-scoped
// kind, the live ones of residents) has a non-blank `column`; false too for
// a column the table lacks.
bool column_filled(Cursor& cur, const ImportKind& kind, const std::string& column,
                   const std::vector<std::int64_t>& years);

}  // namespace helin::import_kind_rows
