// The statements of the visit records (`visit_records`): the list page in
// date order, insert, update and delete, the household a resident's visit
// belongs to, and the reads of the to-dos and the workbench (overdue
// follow-ups, this month's visits). The visit routes
// (routes/visits_attachments.cpp) validate, check and shape the replies.
// The table's indexes are its store upkeep (upkeep::visit_records_*,
// api/store/upkeep/table_upkeep.h).
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::visits_table {

// The list's filters: a household, a resident (0: any) and a search text
// over the reason, the result, the staff, the household's head and the
// resident's name.
struct ListFilter {
  std::int64_t household_id = 0;
  std::int64_t resident_id = 0;
  std::string q;
};
// One page of visits (v.* with head_name, household_no, resident_name and
// operator_name), latest visit first.
CountedPage list_page(Cursor& cur, const ListFilter& f, const Paging& pg);

// The present household of the resident `resident_id` (null without one).
Json household_of_resident(Cursor& cur, std::int64_t resident_id);
// The household's 50 newest visits (v.* with resident_name and
// operator_name), newest first: the dossier's visit panel.
std::vector<Json> newest_of_household(Cursor& cur, std::int64_t hid);

// A visit's values in this order: household_id, resident_id, visit_date,
// visit_type, reason, result, next_follow_date, staff_name, remark.
std::int64_t insert(Cursor& cur, const Args& values, std::int64_t user_id);
bool exists(Cursor& cur, std::int64_t vid);
void update(Cursor& cur, std::int64_t vid, const Args& values);
// Deletes visit `vid`; the rows deleted (0 or 1).
std::int64_t remove(Cursor& cur, std::int64_t vid);

// The first `limit` visits whose follow-up date is before `today`, soonest
// first: id, next_follow_date, visit_type, reason and the household's
// head_name and household_no.
std::vector<Json> overdue_follow_ups(Cursor& cur, const std::string& today, std::int64_t limit);
// The visits on or after `date`.
std::int64_t visits_since(Cursor& cur, const std::string& date);

}  // namespace helin::visits_table
