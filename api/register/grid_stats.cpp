#include "api/register/grid_stats.h"

#include <functional>
#include <set>
#include <unordered_map>

#include "api/http/query_params.h"
#include "api/register/grid_buildings.h"
#include "api/store/schema_upkeep.h"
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

// The three statements, one pass each, grouped by the house's building
// (every building: the names no grid lists are dropped here rather than
// looked up by the store). CROSS JOIN fixes SQLite's join order (MySQL reads
// it as an inner join and plans it itself): households from the houses in
// the order of the building index, each house's households counted in the
// house index (two narrow index reads, and the groups come out in order, so
// SQLite needs no sorter for them); visits from this month's records by the
// date index; disputes from the (few) disputes.
//
// Visits and disputes reach their household's building through two narrow
// indexes on SQLite, (households.id, house_id) and (houses.id, building): a
// request's fresh connection then reads a few dozen index pages instead of a
// table page per record. SQLite would pick the row-id lookup itself, so they
// are named (INDEXED BY); on a register where the schema step could not add
// them, that form fails to prepare and the plain one counts the same rows.
void count_by_building(Cursor& cur, const std::unordered_map<std::string, size_t>& index,
                       const std::string& month_start, std::vector<NameFigures>& out) {
  const bool sqlite = cur.kind() == StoreKind::sqlite;
  const std::string key = exact_building(cur.kind());
  auto each = [&](const std::function<std::string(bool narrow)>& sql, const Args& args, auto&& take) {
    std::vector<Json> rows;
    if (sqlite) {
      try {
        rows = cur.execute(sql(true), args).fetchall();
      } catch (const StoreError&) {
        rows = cur.execute(sql(false), args).fetchall();
      }
    } else {
      rows = cur.execute(sql(false), args).fetchall();
    }
    for (const Json& row : rows) {
      if (!row["k"].is_string()) continue;
      auto it = index.find(row["k"].get<std::string>());
      if (it != index.end()) take(out[it->second], row);
    }
  };
  auto through_household = [](bool narrow, const char* alias) {
    return std::string(" CROSS JOIN households h") + (narrow ? " INDEXED BY households_id_house" : "") + " ON h.id = " +
           alias + ".household_id CROSS JOIN houses ho" + (narrow ? " INDEXED BY houses_id_building" : "") +
           " ON ho.id = h.house_id";
  };
  each([&](bool) {
         return "SELECT " + key + " AS k, COUNT(*) AS n FROM houses ho CROSS JOIN households h ON h.house_id = ho.id"
                " GROUP BY " + key;
       },
       {}, [](NameFigures& f, const Json& row) { f.households = as_int(row["n"]); });
  each([&](bool narrow) {
         return "SELECT " + key + " AS k, COUNT(*) AS n, COUNT(DISTINCT v.household_id) AS visited FROM visit_records v" +
                through_household(narrow, "v") + " WHERE v.visit_date >= %s GROUP BY " + key;
       },
       {month_start}, [](NameFigures& f, const Json& row) {
         f.visits = as_int(row["n"]);
         f.visited = as_int(row["visited"]);
       });
  each([&](bool narrow) {
         return "SELECT " + key + " AS k, COUNT(*) AS n, SUM(CASE WHEN x.status IN " +
                placeholders(kOpenDisputeStatuses.size()) + " THEN 1 ELSE 0 END) AS open_n FROM disputes x" +
                through_household(narrow, "x") + " GROUP BY " + key;
       },
       Args(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end()), [](NameFigures& f, const Json& row) {
         f.disputes = as_int(row["n"]);
         f.open = as_int(row["open_n"]);
       });
}

// The indexes the figures read by: this month's visits by date on both
// stores; on SQLite also the two narrow lookups above. A failure leaves the
// figures slower, never wrong.
void create_grid_stats_indexes(Cursor& cur) {
  if (cur.kind() == StoreKind::sqlite) {
    for (const char* sql : {"CREATE INDEX IF NOT EXISTS visit_records_date ON visit_records (visit_date, household_id)",
                            "CREATE INDEX IF NOT EXISTS households_id_house ON households (id, house_id)",
                            "CREATE INDEX IF NOT EXISTS houses_id_building ON houses (id, building)"}) {
      try {
        cur.execute(sql);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  try {
    if (!cur.execute("SELECT 1 AS x FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                     "table_name = 'visit_records' AND index_name = 'idx_visit_date'")
             .fetchone())
      cur.execute("CREATE INDEX idx_visit_date ON visit_records (visit_date, household_id)");
  } catch (const std::exception&) {
  }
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

std::map<std::int64_t, GridStats> grid_statistics(Cursor& cur, const GridBuildingLists& lists,
                                                  const std::string& month_start) {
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
  if (!names.empty()) count_by_building(cur, index, month_start, figures);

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

void ensure_grid_stats_schema(const Services& services) { grid_stats_schema.ensure(services); }

std::string month_start_of(const std::string& today) { return today.substr(0, 8) + "01"; }

}  // namespace helin
