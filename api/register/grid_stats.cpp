#include "api/register/grid_stats.h"

#include <ctime>
#include <set>
#include <unordered_map>

#include "api/http/query_params.h"
#include "api/register/grid_buildings.h"
#include "api/store/schema_upkeep.h"
#include "common/percent.h"

namespace helin {

namespace {

// Building names per statement. The names travel as a derived table of
// "SELECT k, b UNION ALL ..." terms; SQLite allows at most 500 terms in one
// compound select, so longer lists are counted in parts (the parts are
// disjoint sets of names, so their counts add up).
constexpr size_t kNamesPerStatement = 400;

// One building name's share of the figures. A household lies in exactly
// one house, hence in one building: the figures of a grid are the sums of
// its distinct names' figures.
struct NameFigures {
  std::int64_t households = 0, visits = 0, visited = 0, disputes = 0, open = 0;
};

// "(SELECT %s AS k, %s AS b UNION ALL SELECT %s, %s ...) d" for names
// [from, to); appends the arguments.
std::string names_table(const std::vector<std::string>& names, size_t from, size_t to, Args& args) {
  std::string sql = "(";
  for (size_t k = from; k < to; ++k) {
    sql += k == from ? "SELECT %s AS k, %s AS b" : " UNION ALL SELECT %s, %s";
    args.push_back(static_cast<std::int64_t>(k));
    args.push_back(names[k]);
  }
  return sql + ") d";
}

// The three statements over names [from, to). Each is written so that
// SQLite walks the rows it counts once (CROSS JOIN fixes its join order;
// MySQL reads CROSS JOIN ... ON as an inner join and plans it itself):
// households from the names through the building index of houses and the
// house index of households; visits from this month's visit records by the
// date index; disputes from the (few) disputes.
void count_names(Cursor& cur, const std::vector<std::string>& names, size_t from, size_t to,
                 const std::string& month_start, std::vector<NameFigures>& out) {
  {
    Args args;
    std::string d = names_table(names, from, to, args);
    for (const Json& row : cur.execute("SELECT d.k AS k, COUNT(*) AS n FROM " + d +
                                           " CROSS JOIN houses ho ON ho.building = d.b"
                                           " CROSS JOIN households h ON h.house_id = ho.id GROUP BY d.k",
                                       args)
                               .fetchall())
      out[as_int(row["k"])].households = as_int(row["n"]);
  }
  {
    Args args;
    std::string d = names_table(names, from, to, args);
    args.push_back(month_start);
    for (const Json& row : cur.execute("SELECT d.k AS k, COUNT(*) AS n, COUNT(DISTINCT v.household_id) AS visited"
                                       " FROM visit_records v CROSS JOIN households h ON h.id = v.household_id"
                                       " CROSS JOIN houses ho ON ho.id = h.house_id CROSS JOIN " + d +
                                           " ON d.b = ho.building WHERE v.visit_date >= %s GROUP BY d.k",
                                       args)
                               .fetchall()) {
      NameFigures& f = out[as_int(row["k"])];
      f.visits = as_int(row["n"]);
      f.visited = as_int(row["visited"]);
    }
  }
  {
    Args args(kOpenDisputeStatuses.begin(), kOpenDisputeStatuses.end());
    std::string d = names_table(names, from, to, args);
    for (const Json& row : cur.execute("SELECT d.k AS k, COUNT(*) AS n, SUM(CASE WHEN x.status IN " +
                                           placeholders(kOpenDisputeStatuses.size()) +
                                           " THEN 1 ELSE 0 END) AS open_n"
                                           " FROM disputes x CROSS JOIN households h ON h.id = x.household_id"
                                           " CROSS JOIN houses ho ON ho.id = h.house_id"
                                           " CROSS JOIN " + d + " ON d.b = ho.building GROUP BY d.k",
                                       args)
                               .fetchall()) {
      NameFigures& f = out[as_int(row["k"])];
      f.disputes = as_int(row["n"]);
      f.open = as_int(row["open_n"]);
    }
  }
}

SchemaOnce grid_stats_schema([](Cursor& cur) {
  try {
    if (cur.kind() == StoreKind::sqlite) {
      cur.execute("CREATE INDEX IF NOT EXISTS visit_records_date ON visit_records (visit_date, household_id)");
    } else if (!cur.execute("SELECT 1 AS x FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                            "table_name = 'visit_records' AND index_name = 'idx_visit_date'")
                    .fetchone()) {
      cur.execute("CREATE INDEX idx_visit_date ON visit_records (visit_date, household_id)");
    }
  } catch (const std::exception&) {
    // Without it the visit figures read every visit record: slower, never wrong.
  }
});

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
  for (size_t from = 0; from < names.size(); from += kNamesPerStatement)
    count_names(cur, names, from, std::min(names.size(), from + kNamesPerStatement), month_start, figures);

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

void ensure_grid_stats_schema(const Services& services) { grid_stats_schema.ensure(services); }

std::string local_month_start() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-01", &local);
  return buf;
}

}  // namespace helin
