// The reads of the office's to-dos and the workbench over the register
// (open disputes, households without a living head, the day's counts of
// residents, households and disputes, the caller's grids and the live
// households of their buildings), and the indexes the to-dos read by. Each
// read is of one page's figures, so they live together rather than with
// each table; the visits', notices', groups' and roster's reads are in
// those tables' modules. The to-do and workbench routes
// (routes/notices_todos.cpp) shape the replies.
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/store/store.h"

namespace helin::workbench_reads {

// The newest `limit` disputes still open (kOpenDisputeStatuses): id, title,
// status, occur_date.
std::vector<Json> open_disputes(Cursor& cur, std::int64_t limit);
// The newest `limit` live households with a living resident and no living
// "户主": id, household_no, head_name. The relation is compared byte for
// byte on both stores (MySQL's collation alone would also take "户主 " for
// "户主", which SQLite does not).
std::vector<Json> headless_households(Cursor& cur, std::int64_t limit);

// The workbench's counts.
std::int64_t living_residents(Cursor& cur);
std::int64_t live_households(Cursor& cur);
std::int64_t open_dispute_count(Cursor& cur);
std::int64_t vacant_households(Cursor& cur);
std::int64_t separated_households(Cursor& cur);

// id, name and buildings of the first `limit` grids: all of them, or with
// `staff_user` those the user is staff of; by id.
std::vector<Json> first_grids(Cursor& cur, std::optional<std::int64_t> staff_user, std::int64_t limit);
// The live households per building of `names` (each name compared byte for
// byte), as building name to count; buildings without one are absent.
std::vector<std::pair<std::string, std::int64_t>> households_per_building(Cursor& cur,
                                                                         const std::vector<std::string>& names);

}  // namespace helin::workbench_reads
