// The grids' building lists and figures, read from the register: which
// buildings make up each grid, and for a month the six figures of every grid
// (households, visits, visited households, visit rate, open and all
// disputes). The grid list, the dashboard's grid heat, the statistics screen
// and the workbench all take their grid figures from here.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/security/services.h"
#include "api/store/store.h"

namespace helin {

// The statuses of a dispute that is still open.
inline const std::vector<std::string> kOpenDisputeStatuses = {"待处理", "处理中"};

// Grid id -> the grid's building list.
using GridBuildingLists = std::map<std::int64_t, std::vector<std::string>>;

// The building list of each of `grids` (rows of `grids` with at least `id`
// and `buildings`): the grid's `grid_buildings` rows ordered by building;
// when it has none, its stored `buildings` text split at "," and "，"
// (split_building_text); else the empty list. One statement for all grids.
GridBuildingLists grid_building_lists(Cursor& cur, const std::vector<Json>& grids);

// The building list of one grid; empty for an id that names no grid.
std::vector<std::string> grid_building_list(Cursor& cur, std::int64_t grid_id);

struct GridStats {
  std::int64_t households = 0;          // households (soft-deleted too) whose house is in the grid
  std::int64_t visits_month = 0;        // their visit records dated on or after the month start
  std::int64_t visited_households = 0;  // households among those records
  double visit_rate = 0.0;              // visited × 100 / households, one decimal, ties to even
  std::int64_t disputes_open = 0;       // their disputes with an open status
  std::int64_t disputes_total = 0;      // all their disputes
  // The figures under their reply names (households, visits_month, ...).
  Json to_json() const;
};

// A condition keeping the houses (alias `ho`) whose building is one of
// `names` (at least one), compared byte for byte on both stores: MySQL's
// collation alone would also take "1栋 " for "1栋" or "A栋" for "a栋", which
// SQLite does not, and a grid's figures and households would then differ by
// store. Appends its arguments to `args`.
std::string building_in(StoreKind kind, const std::vector<std::string>& names, Args& args);

// The place of column `name` among the names Cursor::each_row hands over
// (the statement's order on SQLite, name order on MySQL): the same for
// every row of one statement. Throws StoreError for a name not there.
int column_index(const std::vector<std::string>& names, const char* name);

// The cell of column `name` in a row handed over by Cursor::each_row.
Json& row_cell(const std::vector<std::string>& names, std::vector<Json>& cells, const char* name);

// Values by row id, filled once and then looked up: a flat array over the
// ids when they are dense (a register's row ids mostly are: AUTOINCREMENT
// with few gaps), else pairs sorted by id. Lookups never touch the store.
template <typename T>
class RowIdTable {
 public:
  void add(std::int64_t id, const T& value) { pairs_.emplace_back(id, value); }
  // Ends the filling; call before the first find().
  void seal() {
    std::int64_t top = 0;
    bool dense = true;
    for (const auto& [id, v] : pairs_) {
      if (id < 0) dense = false;
      top = std::max(top, id);
    }
    // Flat when it costs at most a few slots per row.
    if (dense && top <= 4 * static_cast<std::int64_t>(pairs_.size()) + 1024) {
      flat_.assign(static_cast<size_t>(top) + 1, std::nullopt);
      for (const auto& [id, v] : pairs_) flat_[static_cast<size_t>(id)] = v;
      pairs_.clear();
      pairs_.shrink_to_fit();
      return;
    }
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The value of `id` (the first one added for an id added twice); null when
  // there is none.
  const T* find(std::int64_t id) const {
    if (!flat_.empty() || pairs_.empty()) {
      if (id < 0 || id >= static_cast<std::int64_t>(flat_.size())) return nullptr;
      const auto& slot = flat_[static_cast<size_t>(id)];
      return slot ? &*slot : nullptr;
    }
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), id, [](const auto& p, std::int64_t x) { return p.first < x; });
    return it != pairs_.end() && it->first == id ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<std::int64_t, T>> pairs_;
  std::vector<std::optional<T>> flat_;
};

// Where each household of the register lies: the building of its house,
// told apart byte for byte as building_in compares (names[i]), and whether
// it is live (not in the recycle bin). Read in two narrow passes, over the
// houses and over the households (each_int_rows), so that figures by
// building need no lookup in the store per household or per record.
class HouseholdBuildings {
 public:
  static HouseholdBuildings read(Cursor& cur);
  // The index in `names` of the household's building; -1 for an unknown
  // household or one whose house has no building.
  int building_of(std::int64_t household_id) const;
  // As building_of, and -1 for a soft-deleted household.
  int live_building_of(std::int64_t household_id) const;

  std::vector<std::string> names;                // the distinct building texts of the houses
  std::vector<std::int64_t> households_of;       // per name: its households, soft-deleted too
  std::vector<std::int64_t> live_households_of;  // per name: its live households
  // The rows read: every house, and the live households with a building or
  // without one (COUNT(*) of houses and of live households, in the same
  // reads, so the totals and the figures by building agree).
  std::int64_t houses = 0;
  std::int64_t live_households = 0;

 private:
  struct Place {
    int name;
    bool live;
  };
  RowIdTable<Place> place_;  // by household id
};

// The figures of every grid in `lists` for the month that starts on
// `month_start` ("YYYY-MM-DD"); every grid of `lists` has an entry, all
// zero for an empty list. A household counts in every grid that names its
// house's building (compared as building_in compares); a visit or dispute
// is placed by its household only (a dispute's own grid_id plays no part).
// Four statements for all grids together, each one pass over the rows it
// reads (houses, households, this month's visits, disputes), never a
// statement per grid or a lookup per record.
// Reads by the indexes of its schema step (this month's visits by date,
// households by house with their bin mark) for its speed, not its result.
std::map<std::int64_t, GridStats> grid_statistics(Cursor& cur, const GridBuildingLists& lists,
                                                  const std::string& month_start);
// The same over households already read (the screen reads them once for
// several figures).
std::map<std::int64_t, GridStats> grid_statistics(Cursor& cur, const HouseholdBuildings& places,
                                                  const GridBuildingLists& lists, const std::string& month_start);

// The first day of the month of `today` ("YYYY-MM-DD"), "YYYY-MM-01". The
// routes take today from the server's clock (Services::clock).
std::string month_start_of(const std::string& today);

}  // namespace helin
