// The statements of the `disputes` table: a dispute's insert, update and
// delete, and one page of the dispute list with its household, grid and
// resident names. Disputes are deleted for good.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::disputes_table {

// A dispute's stored columns but user_id, in the order insert and update
// take them.
inline constexpr const char* kColumns[] = {"title",        "category",     "status",        "household_id",
                                           "resident_id",  "grid_id",      "contact_name",  "contact_phone",
                                           "content",      "result",       "handler_name",  "remark",
                                           "occur_date",   "close_date"};

// `values` in kColumns order; returns the new id.
std::int64_t insert(Cursor& cur, const Args& values, std::int64_t user_id);
void update(Cursor& cur, std::int64_t did, const Args& values);
// A dispute row `did` exists.
bool exists(Cursor& cur, std::int64_t did);
void remove(Cursor& cur, std::int64_t did);

// What the dispute list keeps; empty texts and none keep everything.
struct ListFilter {
  std::string q;                 // in the title, content, handler or household head name
  std::string status, category;  // exactly
  // Only the disputes this user recorded or that lie in a grid the user is
  // staff of.
  std::optional<std::int64_t> mine_of;
};

// One page, newest first: d.* with head_name, household_no, grid_name and
// resident_name; the cells as stored.
CountedPage list_page(Cursor& cur, const ListFilter& filter, const Paging& pg);

}  // namespace helin::disputes_table
