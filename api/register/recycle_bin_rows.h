// The recycle bin's reads of the two tables with a soft delete (`residents`
// and `households`, live_rows.h): the keys of the latest binned rows, read
// from the deleted_at index alone, and the rows of one page by id. The bin
// routes (routes/recycle_bin.cpp) merge the kinds and shape the page;
// restore and purge go through the tables' own modules.
//
// `table` and `columns` are fixed names of the caller, safe to splice into
// SQL. Each function runs on the caller's cursor inside the caller's block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::recycle_bin_rows {

// id and deleted_at of the latest `limit` binned rows of `table`, newest
// first (deleted_at, id descending: the index's order read backwards, so no
// sort is needed).
std::vector<Json> latest_binned(Cursor& cur, const std::string& table, std::int64_t limit);
// `columns` of the rows of `table` whose id is in `ids` (not empty).
std::vector<Json> rows_of(Cursor& cur, const std::string& table, const std::string& columns, const Args& ids);

}  // namespace helin::recycle_bin_rows
