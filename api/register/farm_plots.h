// The farm register's storage: every household's farmland (a plot) and
// how it is split among the people who plant it (planting rows, table
// farm_plantings), each row with the areas of four rice crops; the tables'
// schema step, the areas as the statements read them, and the reads and
// writes of plots and rows that the farm-subsidy routes, totals, export and
// import share.
//
// Areas are whole millionths of a 亩 (farm_areas.h): written as six-decimal
// text, read back by every statement as integers (the columns times 10^6),
// summed as integers by the store, so no total drifts.
//
// A read with `lock` in a block that tests a plot and then writes locks what
// it reads on MySQL (FOR UPDATE); on SQLite the block is the file's one
// writer from its first statement (farm_write).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/security/services.h"
#include "api/register/farm_areas.h"
#include "api/store/store.h"

namespace helin::farm {

// ---- the tables ----

// The first statements of every farm block: both tables are looked at, and
// made again when one has gone (a database dropped under a running server).
void probe_tables(Cursor& cur);

// ---- areas in SQL ----

// A column as whole millionths.
std::string micros(StoreKind k, const std::string& col);
// The sum of a column as whole millionths (0 without rows).
std::string micros_sum(StoreKind k, const std::string& col);
// The sum of an integer expression as an integer on both stores.
std::string int_sum(StoreKind k, const std::string& expr);
// The order of groups: the leading whole number of the name, then the name.
std::string group_order(const std::string& col);
// " FOR UPDATE" on MySQL when `lock`, else "".
std::string lock_clause(StoreKind k, bool lock);

// ---- the records ----

struct PlantRow {
  std::int64_t id = 0, plot_id = 0;
  Planting p;
};

struct Plot {
  std::int64_t id = 0;
  std::string village, group_name, household, id_card, created_at, updated_at;
  Micros land = 0;
  std::vector<PlantRow> rows;  // by id
};

struct Summary {
  Micros land = 0, split = 0, early = 0, middle = 0, late = 0, ratoon = 0;
  std::int64_t count = 0;
  std::string names;  // every row's planter in id order, joined with "、"
  Micros left() const { return std::max<Micros>(0, land - split); }
  std::string first_planter() const { return names.substr(0, names.find("、")); }
};

struct ListFilter {
  std::string village, group_name, q;
};

struct FilterLists {
  Json villages = Json::array(), groups = Json::array();
};

// The plot's land, split area, crop areas, row count and planters.
Summary summarize(const Plot& plot);
// The area of the plot's rows other than `except_row`.
Micros used_area(const Plot& plot, std::int64_t except_row = 0);
// A stored date-time as "YYYY-MM-DD HH:MM:SS".
std::string stamp(const Json& v);

// The plot columns (alias p, the land as `land` in millionths) and a row of them.
std::string plot_columns(StoreKind k);
Plot plot_of(const Json& row);
// The planting columns (areas in millionths) and a row of them.
std::string planting_columns(StoreKind k);
PlantRow plant_row_of(const Json& row);

// ---- reading ----

// The plot's rows by id.
std::vector<PlantRow> read_rows(Cursor& cur, std::int64_t plot_id, bool lock);
// The plot with its rows.
std::optional<Plot> find_plot(Cursor& cur, std::int64_t id, bool lock);
// The plot with its rows; 404 "记录不存在".
Plot get_plot(Cursor& cur, std::int64_t id, bool lock);
// The planting row and its plot; 404 "种植记录不存在", then "记录不存在".
std::pair<PlantRow, Plot> get_planting(Cursor& cur, std::int64_t id, bool lock);

// The conditions of the plot filters on `p` (the plots) with their
// arguments: village and group exactly, `q` in the household, the ID number
// (plain callers only) or a planter's name.
std::string filter_where(const ListFilter& f, bool plain, Args& args);

inline constexpr std::int64_t kListLimit = 800;
// The plots of the filters in list order (village, group, household, id),
// at most kListLimit, each with its rows.
std::vector<Plot> list_plots(Cursor& cur, const ListFilter& f, bool plain, bool lock = false);

// The villages, and the groups (of `village` when given), that plots name.
FilterLists filter_lists(Cursor& cur, const std::string& village);

// ---- writing ----

// A block that only reads.
template <typename Body>
auto farm_read(const Services& s, Body&& body) {
  return with_db(s.db, [&](Cursor& cur) {
    probe_tables(cur);
    return body(cur);
  });
}

// The farm register's write lock: its splits, fills and imports.
inline constexpr std::string_view kFarmLock = "farm";

// A block that tests a plot and writes: the farm's write lock is taken
// before its first statement on both stores, so the test and the write see
// no other writer between them (on MySQL the locking reads alone left the
// block's later plain reads on the snapshot of its first statement, from
// before another writer's rows).
template <typename Body>
auto farm_write(const Services& s, Body&& body) {
  return with_write_lock(s.db, kFarmLock, [&](Cursor& cur) {
    probe_tables(cur);
    return body(cur);
  });
}

// Inserts a planting row of `plot_id`; returns its id.
std::int64_t insert_row(Cursor& cur, std::int64_t plot_id, const Planting& p);
// Overwrites the planting row `id`; updated_at becomes now.
void update_row(Cursor& cur, std::int64_t id, const Planting& p);
// Sets the planter of row `id`; updated_at becomes now.
void set_planter(Cursor& cur, std::int64_t id, const std::string& planter_name);
void delete_row(Cursor& cur, std::int64_t id);

// Overwrites the plot's names and land; updated_at becomes now.
void update_plot(Cursor& cur, std::int64_t id, const std::string& village, const std::string& group_name,
                 const std::string& household, Micros land);

}  // namespace helin::farm
