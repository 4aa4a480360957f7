// How the rows of a compare-and-replace file meet the stored rows of their
// kind: which stored row each file row rewrites in place, which file rows
// give way to a later row of the same key, and which stored rows no file
// row keeps. The preview counts from it and the replace writes by it, so
// what the preview says is what the replace does.
//
// Nothing here touches the store.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "api/register/import_sheet.h"

namespace helin::replace_import {

struct RowPairing {
  // Per file row: the stored row (an index into the stored rows) it
  // rewrites in place; nullopt for a row that is inserted or not written.
  std::vector<std::optional<std::size_t>> stored_of;
  // Per file row: the later file row of the same key taken in its place,
  // for the keys that name one row of the register (see one_row_a_key);
  // nullopt for every other row.
  std::vector<std::optional<std::size_t>> given_way_to;
  // Per file row: it has a key (row_key) and the reading took it.
  std::vector<bool> file_keyed;
  // Per stored row: a file row rewrites it, or it is held; it has a key.
  std::vector<bool> kept, stored_keyed;
  // Per stored row: held as it is stored for a file row the reading refused
  // (see rows_kept_in_place); such a row is kept, and no file row rewrites it.
  std::vector<bool> held;
  // Distinct keys of more than one file row (of the rows that can be
  // taken), and of more than one stored row.
  std::size_t duplicate_keys = 0;
  std::size_t shared_keys = 0;
};

// True for a key that names one row of the register, so that a file row
// repeating it stands for the same row: a household number, and the ID
// number of a resident, a veteran, a party member, a disabled person or a
// one-card. Other keys may be shared by several rows (houses of one
// building, unit and room; people of one name in one household).
bool one_row_a_key(const ImportKind& kind, std::string_view key);

// Pairs the file's rows with the stored rows of the kind, one to one, key
// by key (row_key):
//   - a file row the reading refused (TextRow::refusal) takes no part,
//     but a stored row its 编号 names that no other file row keeps is held:
//     neither deleted nor rewritten. The row is in the file, only a cell of
//     it could not be read (an ID number a spreadsheet rounded, a TRUE in a
//     phone column), and the person or house it stands for stays;
//   - of file rows repeating a one_row_a_key key, the last one is taken and
//     each earlier one gives way to it;
//   - within a key, a file row whose 编号 (its "id" field, as a list export
//     writes it) names a stored row of that key rewrites that row; of the
//     other file rows, whose 编号 is blank or names no stored row at all,
//     one whose compared fields (and the kind's optional columns the file
//     writes: a house's map mark) equal a remaining stored row's takes it,
//     and the rest take the key's remaining stored rows in order (stored
//     rows by id), so that an unchanged row is never paired with another;
//   - a row without a key pairs only by 编号, with a stored row that has no
//     key either.
RowPairing rows_kept_in_place(const ImportKind& kind, const std::vector<TextRow>& stored,
                              const std::vector<TextRow>& file);

// Refuses (ImportRefused) a list export made with a filter that left out
// rows the register holds of the kind, which a replace would delete though
// the file never meant to drop them: the residents export of the living
// only, a households export of one building. Such a file is told by its
// info sheet (`info`: a filter recorded, 筛选条件 not "无") and by its
// list's count (记录数, taken as short when it is no whole number) falling
// short of the `stored` rows the kind holds now. A filter that left nothing out (the living of a register without a
// deceased resident) is the whole list: what the clerk then dropped from or
// added to the file is replaced as in any other file. A file whose rows
// keep every stored row (`pairing`, as rows_kept_in_place gives it for
// `stored`) is taken too: it deletes nothing. An export made before the
// filter was recorded, and a file that is no list export (`info` nullopt),
// are never refused here.
void refuse_filtered_list_export(const std::optional<ListExportInfo>& info, const std::vector<TextRow>& stored,
                                 const RowPairing& pairing);

}  // namespace helin::replace_import
