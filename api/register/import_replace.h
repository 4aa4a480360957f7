// The compare-and-replace import's rules over the register: the preview's
// comparison of a file with the stored rows of its kind, and the replace
// that makes the kind's rows the file's.
//
// A replace rewrites in place every stored row a file row pairs with
// (import_pairing.h), and leaves a row whose stored values already are the
// file's untouched, so the row keeps its id and everything that points at
// it: a resident his roster rows, benefit records, one-card, family links
// and attachments; a house its households and map mark. A file row whose
// cell could not be read keeps the stored row its 编号 names as it is. Only
// the stored rows no file row keeps are deleted, and nothing is left
// pointing at them (register_links.h). The preview pairs the rows the same
// way and counts what goes with the deleted rows.
//
// Both run on the caller's cursor inside the caller's block and never
// commit; the replace expects the register's write lock held around its
// block (with_write_lock, kRegisterLock), so that what it read stays so
// until it commits. Refusals are HttpError 400 in the system's words,
// thrown before the replace wrote anything or rolling back what it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/register/import_sheet.h"
#include "api/store/store.h"

namespace helin::import_replace {

using replace_import::ImportKind;
using replace_import::TextRow;

// The file's years, ascending: the distinct non-zero years of its rows for
// the year-scoped kind (400 "种田补贴导入必须填写年度" when there are none);
// empty for the other kinds.
std::vector<std::int64_t> file_years(const ImportKind& kind, const std::vector<TextRow>& rows);

// Refuses (400) a file whose every row that can be taken leaves one of the
// kind's key columns blank (ID number, account, household number, a house's
// building, unit or room) while stored rows fill it: the replace would
// blank the column for the whole list, or make every row a new one.
void refuse_emptied_key_columns(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& rows,
                                const std::vector<std::int64_t>& years);

// What the preview finds; the counts and samples of its reply.
struct Comparison {
  std::int64_t file_rows = 0, db_rows = 0;
  std::int64_t added = 0, removed = 0, changed = 0, unchanged = 0, errors = 0;
  std::int64_t duplicate_keys = 0;  // keys of several file rows
  std::int64_t shared_keys = 0;     // keys of several stored rows
  // samples: the first 20 of each; `errors` the refusals' messages.
  Json added_samples = Json::array(), removed_samples = Json::array(), changed_samples = Json::array(),
       error_samples = Json::array();
  // What goes with the deleted rows, by kind: the households a houses
  // replace leaves without a house (houses), the residents a households
  // replace leaves without a household (households), and the roster rows
  // deleted and one-cards unlinked with the residents a residents replace
  // deletes (residents). -1 where the kind has none of it.
  std::int64_t households_losing_house = -1, residents_losing_household = -1, roster_rows_removed = -1,
               cards_losing_resident = -1;
  // The reply's warning, with what goes with the deleted rows where any does.
  std::string warning;
};

// Compares `file` (import rows of `kind`, in sheet order, as read_rows
// gives them) with the stored rows (of `years` for the year-scoped kind).
// Writes nothing. Throws what refuse_emptied_key_columns throws, and
// refuses (400) the filtered list export that
// replace_import::refuse_filtered_list_export refuses, by the file's
// `list_export` info (read_upload_rows).
Comparison compare_rows(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& file,
                        const std::vector<std::int64_t>& years,
                        const std::optional<replace_import::ListExportInfo>& list_export);

struct ReplaceOutcome {
  // Rows deleted from the kind's table; rows taken from the file (inserted
  // or kept in place); of those, the kept ones, and of those, the ones whose
  // stored values already were the file's and that were not written.
  std::int64_t deleted = 0, created = 0, kept = 0, unchanged = 0;
  std::vector<std::string> errors;  // every row error, in row order
};

// Makes the kind's rows (of `years` for the year-scoped kind) the file's:
// ends the open benefit records of the people who leave the list (on
// `today`), deletes the stored rows no file row keeps, rewrites the kept
// ones where they differ, inserts the others and opens their benefit
// records; a row that fails adds "第{sheet row}行：" and its message to the
// errors and the next row follows. Refuses (400) what
// refuse_emptied_key_columns refuses and what compare_rows refuses of a
// filtered list export (`list_export`), before it writes anything, and a
// file of which no row could be written while the kind held rows
// ("文件中没有一行能写入…" with the first row errors), the block then to be
// rolled back by the caller's with_db.
ReplaceOutcome replace_rows(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& rows,
                            const std::vector<std::int64_t>& years, const std::string& today,
                            const std::optional<replace_import::ListExportInfo>& list_export);

}  // namespace helin::import_replace
