#include "api/register/grid_stats.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "api/register/grid_buildings.h"
#include "api/register/live_rows.h"
#include "api/security/services.h"
#include "api/store/int_rows.h"
#include "api/store/schema_upkeep.h"
#include "api/store/sql_text.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/percent.h"

namespace helin {

namespace {

// One building name's share of the figures. A household lies in exactly
// one house, hence in one building: the figures of a grid are the sums of
// its distinct names' figures.
struct NameFigures {
  std::int64_t households = 0, visits = 0, visited = 0, disputes = 0, open = 0;
};

// The house's building as text compared byte for byte (see building_in).
std::string exact_building(StoreKind kind) {
  return kind == StoreKind::sqlite ? "ho.building" : "CAST(ho.building AS BINARY)";
}

// Byte-exact names in the order first met, and their indexes.
int intern_name(std::vector<std::string>& names, std::unordered_map<std::string, int>& index, const Json& cell) {
  if (!cell.is_string()) return -1;
  const std::string& text = cell.get_ref<const std::string&>();
  auto it = index.find(text);
  if (it != index.end()) return it->second;
  int id = static_cast<int>(names.size());
  names.push_back(text);
  index.emplace(text, id);
  return id;
}

// Each visit of the month and each dispute placed by its household's
// building (read with the households): two narrow reads, no lookup in the
// store per record.
void count_by_building(Cursor& cur, const HouseholdBuildings& places, const std::vector<int>& slot_of_name,
                       const std::string& month_start, std::vector<NameFigures>& out) {
  auto slot_of = [&](std::int64_t household) -> int {
    int name = household == kNoInt ? -1 : places.building_of(household);
    return name < 0 ? -1 : slot_of_name[static_cast<size_t>(name)];
  };
  for (size_t name = 0; name < places.names.size(); ++name)
    if (int slot = slot_of_name[name]; slot >= 0) out[static_cast<size_t>(slot)].households += places.households_of[name];
  std::unordered_set<std::int64_t> visited;
  each_int_rows(cur, "", {"household_id"}, "FROM visit_records WHERE visit_date >= %s", {month_start},
                [&](const Json&, std::span<const std::int64_t> households) {
                  for (std::int64_t household : households) {
                    int slot = slot_of(household);
                    if (slot < 0) continue;
                    NameFigures& f = out[static_cast<size_t>(slot)];
                    ++f.visits;
                    if (visited.insert(household).second) ++f.visited;
                  }
                });
  const std::set<std::string> open(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end());
  cur.each_row("SELECT household_id, status FROM disputes", {},
               [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                 const Json& household = row_cell(names, cells, "household_id");
                 int slot = slot_of(household.is_number_integer() ? household.get<std::int64_t>() : kNoInt);
                 if (slot < 0) return;
                 NameFigures& f = out[static_cast<size_t>(slot)];
                 ++f.disputes;
                 const Json& status = row_cell(names, cells, "status");
                 if (status.is_string() && open.count(status.get_ref<const std::string&>())) ++f.open;
               });
}

// The indexes the figures read by, on both stores: this month's visits by
// date, and the households with their house and bin mark (the households
// table's upkeep), which a read of every household then takes from the
// index's few pages rather than from the table's wide rows. A failure
// leaves the figures slower, never wrong.
void create_grid_stats_indexes(Cursor& cur) {
  upkeep::households_indexes(cur);
  upkeep::visit_records_date_index(cur);
}

// At namespace scope, so the registry of schema steps can find it.
SchemaOnce grid_stats_schema(create_grid_stats_indexes);

}  // namespace

GridBuildingLists grid_building_lists(Cursor& cur, const std::vector<Json>& grids) {
  GridBuildingLists out;
  for (const Json& g : grids) out[as_int(g["id"])];
  if (out.empty()) return out;
  for (const Json& row :
       cur.execute("SELECT grid_id, building FROM grid_buildings ORDER BY grid_id, building").fetchall()) {
    auto it = out.find(as_int(row["grid_id"]));
    if (it != out.end()) it->second.push_back(as_text(row["building"]));
  }
  for (const Json& g : grids) {
    auto& list = out[as_int(g["id"])];
    if (list.empty()) list = split_building_text(as_text(g["buildings"]));
  }
  return out;
}

std::vector<std::string> grid_building_list(Cursor& cur, std::int64_t grid_id) {
  auto grid = cur.execute("SELECT id, buildings FROM grids WHERE id = %s", {grid_id}).fetchone();
  if (!grid) return {};
  std::vector<std::string> list;
  for (const Json& row :
       cur.execute("SELECT building FROM grid_buildings WHERE grid_id = %s ORDER BY building", {grid_id}).fetchall())
    list.push_back(as_text(row["building"]));
  return list.empty() ? split_building_text(as_text((*grid)["buildings"])) : list;
}

Json GridStats::to_json() const {
  return {{"households", households},         {"visits_month", visits_month},
          {"visited_households", visited_households}, {"visit_rate", visit_rate},
          {"disputes_open", disputes_open},   {"disputes_total", disputes_total}};
}

int column_index(const std::vector<std::string>& names, const char* name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  throw StoreError(std::string("no column ") + name);
}

Json& row_cell(const std::vector<std::string>& names, std::vector<Json>& cells, const char* name) {
  return cells[static_cast<size_t>(column_index(names, name))];
}

HouseholdBuildings HouseholdBuildings::read(Cursor& cur) {
  HouseholdBuildings out;
  std::unordered_map<std::string, int> index;
  // The houses by building (their building index covers the read, in
  // building order): on SQLite one group per building, on MySQL one house
  // at a time, whose building is mostly the one before.
  std::string last_text;
  int last_name = -1;
  RowIdTable<int> house_name;
  each_int_rows(cur, "building", {"id"}, "FROM houses", {},
                [&](const Json& building, std::span<const std::int64_t> ids) {
                  int name = -1;
                  if (building.is_string()) {
                    const std::string& text = building.get_ref<const std::string&>();
                    if (last_name < 0 || text != last_text) {
                      last_name = intern_name(out.names, index, building);
                      last_text = text;
                    }
                    name = last_name;
                  }
                  for (std::int64_t id : ids) house_name.add(id, name);
                  out.houses += static_cast<std::int64_t>(ids.size());
                });
  house_name.seal();
  out.households_of.assign(out.names.size(), 0);
  out.live_households_of.assign(out.names.size(), 0);
  each_int_rows(cur, "", {"id", "house_id", "CASE WHEN " + live_condition("") + " THEN 1 ELSE 0 END"},
                "FROM households", {},
                [&](const Json&, std::span<const std::int64_t> cells) {
                  for (size_t i = 0; i + 2 < cells.size(); i += 3) {
                    const std::int64_t id = cells[i], house = cells[i + 1];
                    const bool live = cells[i + 2] == 1;
                    int name = -1;
                    if (house != kNoInt)
                      if (const int* n = house_name.find(house)) name = *n;
                    out.place_.add(id, Place{name, live});
                    if (live) ++out.live_households;
                    if (name < 0) continue;
                    ++out.households_of[static_cast<size_t>(name)];
                    if (live) ++out.live_households_of[static_cast<size_t>(name)];
                  }
                });
  out.place_.seal();
  return out;
}

int HouseholdBuildings::building_of(std::int64_t household_id) const {
  const Place* p = place_.find(household_id);
  return p ? p->name : -1;
}

int HouseholdBuildings::live_building_of(std::int64_t household_id) const {
  const Place* p = place_.find(household_id);
  return p && p->live ? p->name : -1;
}

std::map<std::int64_t, GridStats> grid_statistics(Cursor& cur, const GridBuildingLists& lists,
                                                  const std::string& month_start) {
  return grid_statistics(cur, HouseholdBuildings::read(cur), lists, month_start);
}

std::map<std::int64_t, GridStats> grid_statistics(Cursor& cur, const HouseholdBuildings& places,
                                                  const GridBuildingLists& lists, const std::string& month_start) {
  // Every distinct name once, and each grid's distinct names: a name listed
  // twice in one grid counts once there.
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> index;
  std::map<std::int64_t, std::vector<size_t>> grid_names;
  for (const auto& [gid, list] : lists) {
    std::vector<size_t>& mine = grid_names[gid];
    std::set<size_t> seen;
    for (const std::string& name : list) {
      auto [it, added] = index.emplace(name, names.size());
      if (added) names.push_back(name);
      if (seen.insert(it->second).second) mine.push_back(it->second);
    }
  }
  std::vector<NameFigures> figures(names.size());
  if (!names.empty()) {
    // The register's buildings that some grid names, by their slot.
    std::vector<int> slot_of_name(places.names.size(), -1);
    for (size_t i = 0; i < places.names.size(); ++i)
      if (auto it = index.find(places.names[i]); it != index.end()) slot_of_name[i] = static_cast<int>(it->second);
    count_by_building(cur, places, slot_of_name, month_start, figures);
  }

  std::map<std::int64_t, GridStats> out;
  for (const auto& [gid, keys] : grid_names) {
    GridStats& s = out[gid];
    for (size_t k : keys) {
      s.households += figures[k].households;
      s.visits_month += figures[k].visits;
      s.visited_households += figures[k].visited;
      s.disputes_total += figures[k].disputes;
      s.disputes_open += figures[k].open;
    }
    s.visit_rate = percent_1dp(s.visited_households, s.households);
  }
  return out;
}

std::string building_in(StoreKind kind, const std::vector<std::string>& names, Args& args) {
  args.insert(args.end(), names.begin(), names.end());
  std::string sql = "ho.building IN " + placeholders(names.size());
  if (kind == StoreKind::sqlite) return sql;
  // The collation's IN narrows by the building index; the binary IN decides.
  args.insert(args.end(), names.begin(), names.end());
  return "(" + sql + " AND " + exact_building(kind) + " IN " + placeholders(names.size()) + ")";
}

std::string month_start_of(const std::string& today) { return today.substr(0, 8) + "01"; }

}  // namespace helin
