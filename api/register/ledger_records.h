// The statements of the `ledger_records` table (the village ledger): the
// insert, change and delete of an entry, and the two reads of the whole
// book that the list, the export and the summary make, each row carrying
// the filters' verdict as a 0/1 column, so that the rows a filter leaves
// out still count towards the running balance and the totals.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock. The ledger routes (routes/finance.cpp) make the
// table (upkeep::finance_tables, api/store/upkeep/table_upkeep.h) before
// their block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/store/store.h"
#include "common/money.h"

namespace helin::ledger_records {

// An entry as stored: type "income" or "expense", a positive amount, the
// date "YYYY-MM-DD" and the note.
struct Entry {
  std::string type;
  money::Cents amount = 0;
  std::string record_date;
  std::string note;
};

// Inserts the entry (category ""), made by `user_id`; returns its id.
std::int64_t insert(Cursor& cur, const Entry& e, std::int64_t user_id);
// Overwrites entry `rid` (category "", updated_at now); false when there is
// no such entry. The write comes first, so the block holds the write lock
// before it looks.
bool update(Cursor& cur, std::int64_t rid, const Entry& e);
// False when there is no such entry.
bool remove(Cursor& cur, std::int64_t rid);

// The filters shared by the summary, the list and the export.
struct Filter {
  std::string month;  // as given, trimmed
  std::optional<std::pair<std::string, std::string>> range;  // [first day, first day after), of a real month
  std::string type;  // "income", "expense" or '' (no filter)
  std::string q;     // over the note and the category
};

// Every entry by id (id, type, category, amount, record_date, note,
// created_by, created_at, updated_at) with `hit`: 1 when it passes all the
// filters.
std::vector<Json> book_rows(Cursor& cur, const Filter& f);
// type and amount of every entry with `in_month` (1: in the month filter's
// range) and `in_filter` (1: passes all the filters).
std::vector<Json> tally_rows(Cursor& cur, const Filter& f);

}  // namespace helin::ledger_records
