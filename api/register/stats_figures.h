// The counts of the register's summary pages (the statistics, the office
// dashboard and the full-screen display): totals of houses, households and
// the deceased, visits and disputes by period and status, the special
// rosters' sizes, the party's and veterans' groups, the month's movements
// and the six months of trends. Each function answers its figures in one
// statement of scalar counts, each count a range of an index where the
// register has one: on MySQL every statement is a round trip. (The
// dispute statuses and the display's living by building read rows: one
// statement each.)
//
// The age bands, genders and living residents recorded since a day are
// birth_groups.h's; the grids' figures grid_stats.h's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/register/grid_stats.h"
#include "api/register/label_counts.h"
#include "api/security/services.h"
#include "api/store/store.h"

namespace helin::stats_figures {

// ---- the statistics ----

struct RegisterTotals {
  std::int64_t houses = 0;
  std::int64_t households = 0;            // live
  std::int64_t vacant_households = 0;     // live, marked vacant
  std::int64_t separated_households = 0;  // live, marked separated
  std::int64_t deceased = 0;              // live residents whose life status is "去世"
  std::int64_t deceased_year = 0;         // of them, a death date on or after year_start
  std::int64_t deceased_month = 0;        // ... on or after month_start
};
RegisterTotals register_totals(Cursor& cur, const std::string& year_start, const std::string& month_start);

// Visit records dated on or after month_start, on or after year_start, and
// all. Throws StoreError where the register has no visits table.
struct VisitCounts {
  std::int64_t month = 0, year = 0, total = 0;
};
VisitCounts visit_counts(Cursor& cur, const std::string& month_start, const std::string& year_start);

// Disputes open ("待处理", "处理中"), done ("已办结", "已调解", "办结") and
// all. Throws StoreError where the register has no disputes table.
struct DisputeCounts {
  std::int64_t open = 0, done = 0, total = 0;
};
DisputeCounts dispute_counts(Cursor& cur);

// The rows of each of `tables` (fixed names of the code), in their order.
// roster_sizes throws StoreError when one of them cannot be counted;
// roster_sizes_or_none answers none for that one and counts the rest.
std::vector<std::int64_t> roster_sizes(Cursor& cur, const std::vector<std::string>& tables);
std::vector<std::optional<std::int64_t>> roster_sizes_or_none(Cursor& cur, const std::vector<std::string>& tables);

// The five special rosters the dashboard and the display show, in this
// order: veterans, party members, subsistence households, extreme-poverty
// households, disabled persons.
inline constexpr std::size_t kCoreRosters = 5;
// The words the summary pages label them with, in that order.
inline constexpr const char* kCoreRosterLabels[kCoreRosters] = {"军人", "党员", "低保户", "特困户", "残疾人"};
// Their sizes in that order; throws StoreError when one cannot be counted.
std::array<std::int64_t, kCoreRosters> core_roster_sizes(Cursor& cur);

// The disputes by their status (label_counts' rule: null and empty as "未知").
LabelCounts dispute_statuses(Cursor& cur);

// The party members by their status group: full ("正式党员", "正式"),
// probation ("预备党员", "预备") and activists ("入党积极分子", "积极分子",
// "极积分子", "发展对象"). Throws StoreError without the party tables.
struct PartyCounts {
  std::int64_t full = 0, probation = 0, activist = 0;
};
PartyCounts party_counts(Cursor& cur);
// Every branch (id, name, member_count, full_count, probation_count,
// activist_count) by its sort order, then id.
std::vector<Json> party_branch_rows(Cursor& cur);

// The veterans in active service ("现役", "现役军人") and all of them; needs
// the service_status column (upkeep::veterans_columns, made at the start).
struct VeteranCounts {
  std::int64_t active = 0, total = 0;
};
VeteranCounts veteran_counts(Cursor& cur);

// ---- the office dashboard ----

struct DashboardCounts {
  std::int64_t deceased = 0;  // as RegisterTotals::deceased
  std::int64_t grids = 0;
  // The deaths from month_start and from year_start up to today: the dated
  // ones by their date, the undated ones by their death record (several
  // rows of one person count once).
  std::int64_t deaths_month = 0, deaths_year = 0;
  // Residents' change records since month_start of the action "move_in"
  // and "move_out"; households recorded since month_start; visit records
  // dated since month_start.
  std::int64_t move_in = 0, move_out = 0, new_households = 0, visits_month = 0;
};
DashboardCounts dashboard_counts(Cursor& cur, const std::string& month_start, const std::string& year_start,
                                 const std::string& today);

// Every grid with id, name and its stored building text, by id.
std::vector<Json> grid_rows(Cursor& cur);

// ---- the full-screen display ----

struct ScreenTotals {
  std::int64_t deceased = 0;       // as RegisterTotals::deceased
  std::int64_t grids = 0;
  std::int64_t visits_month = 0;   // dated on or after month_start
  std::int64_t disputes_open = 0;  // "待处理", "处理中"
};
ScreenTotals screen_totals(Cursor& cur, const std::string& month_start);

// The living residents by the building of their live household: `by_name`
// per name of `places` (in its order), `unplaced` those whose household is
// none, soft-deleted or in no building. One read of the living residents,
// through the index that hands them over by household where the register
// has it, else from the table.
struct LivingByBuilding {
  std::vector<std::int64_t> by_name;
  std::int64_t unplaced = 0;
};
LivingByBuilding living_by_building(Cursor& cur, const HouseholdBuildings& places);

// One month of the trends, from its first day up to the next month's.
struct MonthRange {
  std::string start, end;
};
struct MonthTrend {
  std::int64_t new_residents = 0;  // live residents recorded in the month
  std::int64_t visits = 0;         // visit records dated in the month
  std::int64_t decease = 0;        // residents with a death record made in the month
};
std::vector<MonthTrend> month_trends(Cursor& cur, const std::vector<MonthRange>& months);

// The building list of each of `grids` (rows with at least `id`) from its
// `grid_buildings` rows alone, by building, empty names left out (no
// fallback to the stored text: the display's heat counts building rows).
GridBuildingLists grid_building_rows(Cursor& cur, const std::vector<Json>& grids);

}  // namespace helin::stats_figures
