// The links between the register's tables: every column that holds the id
// of a row of another table (a household's house, a resident's household, a
// roster row's resident, ...), and the mend that keeps them whole after the
// compare-and-replace import deleted rows. A link left pointing at a
// deleted row is worse than none: the row's page shows a house or person
// that is not there, and on SQLite a later row may take the same id.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "api/store/store.h"

namespace helin::register_links {

struct Link {
  const char* table;   // the table holding the link
  const char* column;  // the column holding the other row's id
  const char* target;  // the table whose `id` it names
  // An extra condition on the linking rows ("" for none), for a column
  // whose target depends on another column (attachments by entity type).
  const char* condition;
  // The linking row is nothing without its target (a family link without
  // one of its two people): it is deleted rather than unlinked.
  bool drop_row;
};

// Every link of the register, the tables made at run time included.
const std::vector<Link>& links();

// Unlinks (sets to null) every link that names a row its target no longer
// holds, or deletes the linking row where the link is its point; tables
// the register lacks are passed over. Returns the rows changed.
std::int64_t settle(Cursor& cur);

}  // namespace helin::register_links
