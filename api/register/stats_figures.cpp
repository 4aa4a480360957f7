/*
 * Computes the counts behind the statistics, dashboard and screen figures with read queries on the
 * caller's cursor. Most functions gather scalar subqueries in a ScalarCounts, run them as one
 * statement and pick the results out of the single row by alias, so an alias must match between
 * add and count_cell. Party, veteran and branch figures use conditional sums instead, and
 * living_by_building streams integer rows and adds them up in memory. The period bounds come from
 * the caller as text and are compared by the database.
 */
#include "api/register/stats_figures.h"

#include <algorithm>

#include "api/register/birth_groups.h"
#include "api/register/live_rows.h"
#include "api/store/int_rows.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::stats_figures {

namespace {

// The scalar counts of one statement, by alias.
struct ScalarCounts {
  // The statement so far and its arguments; both grow together, so the %s marks and `args` stay in
  // step.
  std::string sql;
  Args args;
  // Two calls with the aliases a and b build "SELECT (…) AS a, (…) AS b". The alias and the count
  // are spliced in, so they must be SQL text of this code.
  void add(const std::string& alias, const std::string& count_sql, const Args& count_args = {}) {
    sql += (sql.empty() ? "SELECT (" : ", (") + count_sql + ") AS " + alias;
    args.insert(args.end(), count_args.begin(), count_args.end());
  }
  // Needs at least one add before it, as `sql` is empty until then. Without a row the object is
  // empty and count_cell reads zeros from it.
  Json run(Cursor& cur) const {
    auto row = cur.execute(sql, args).fetchone();
    return row ? std::move(*row) : Json::object();
  }
};

std::int64_t count_cell(const Json& row, const char* alias) {
  auto it = row.find(alias);
  return it == row.end() ? 0 : as_int(*it);
}

// Callers append further conditions on r.death_date with AND, so the alias r must stay.
std::string deceased_count(const Cursor& cur) {
  return "SELECT COUNT(*) FROM residents r WHERE " + deceased_resident_condition(cur.kind());
}

// Long and short spellings of a status count as one group. A status in none of the three lists is
// left out of all three sums.
const char* const kPartyFull = "('正式党员', '正式')";
const char* const kPartyProbation = "('预备党员', '预备')";
const char* const kPartyActivist = "('入党积极分子', '积极分子', '极积分子', '发展对象')";

std::string party_group_sum(const char* group, const char* alias) {
  return std::string("SUM(CASE WHEN party_status IN ") + group + " THEN 1 ELSE 0 END) AS " + alias;
}

// MySQL's indexes of the counts (SQLite's are birth_groups' step): the
// residents', households' and change history's figures indexes.
void create_stats_figures_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  upkeep::residents_figures_indexes(cur);
  upkeep::households_indexes(cur);
  upkeep::households_figures_indexes(cur);
  upkeep::change_logs_indexes(cur);
}

SchemaOnce stats_figures_indexes{create_stats_figures_indexes};

}  // namespace

// The periods overlap. With the starts "2024-01-01" and "2024-05-01", a death on 2024-05-10 counts
// in deceased, year and month, one on 2024-02-03 in deceased and year, and one without a date in
// deceased alone, because NULL >= %s is not true.
RegisterTotals register_totals(Cursor& cur, const std::string& year_start, const std::string& month_start) {
  const std::string live_households = "SELECT COUNT(*) FROM households WHERE " + live_condition("");
  const std::string deceased = deceased_count(cur);
  ScalarCounts q;
  q.add("houses", "SELECT COUNT(*) FROM houses");
  q.add("households", live_households);
  q.add("vacant", live_households + " AND is_vacant = 1");
  q.add("separated", live_households + " AND is_separated = 1");
  q.add("deceased", deceased);
  q.add("deceased_year", deceased + " AND r.death_date >= %s", {year_start});
  q.add("deceased_month", deceased + " AND r.death_date >= %s", {month_start});
  Json row = q.run(cur);
  RegisterTotals out;
  out.houses = count_cell(row, "houses");
  out.households = count_cell(row, "households");
  out.vacant_households = count_cell(row, "vacant");
  out.separated_households = count_cell(row, "separated");
  out.deceased = count_cell(row, "deceased");
  out.deceased_year = count_cell(row, "deceased_year");
  out.deceased_month = count_cell(row, "deceased_month");
  return out;
}

// The month comes before the year here, the reverse of register_totals; both are strings, so a
// swapped call would still compile.
VisitCounts visit_counts(Cursor& cur, const std::string& month_start, const std::string& year_start) {
  ScalarCounts q;
  q.add("month", "SELECT COUNT(*) FROM visit_records WHERE visit_date >= %s", {month_start});
  q.add("year", "SELECT COUNT(*) FROM visit_records WHERE visit_date >= %s", {year_start});
  q.add("total", "SELECT COUNT(*) FROM visit_records");
  Json row = q.run(cur);
  return {count_cell(row, "month"), count_cell(row, "year"), count_cell(row, "total")};
}

// A status outside both lists counts in the total alone, so open and done need not add up to it.
DisputeCounts dispute_counts(Cursor& cur) {
  ScalarCounts q;
  q.add("open", "SELECT COUNT(*) FROM disputes WHERE status IN ('待处理', '处理中')");
  q.add("done", "SELECT COUNT(*) FROM disputes WHERE status IN ('已办结', '已调解', '办结')");
  q.add("total", "SELECT COUNT(*) FROM disputes");
  Json row = q.run(cur);
  return {count_cell(row, "open"), count_cell(row, "done"), count_cell(row, "total")};
}

std::vector<std::int64_t> roster_sizes(Cursor& cur, const std::vector<std::string>& tables) {
  // An empty list must return here, as there would be no statement to run.
  if (tables.empty()) return {};
  ScalarCounts q;
  // Aliases go by position (t0, t1, ...), which keeps them distinct even if a table is named twice
  // and lets the results follow the order of `tables`. One missing table fails the whole
  // statement.
  for (size_t i = 0; i < tables.size(); ++i) q.add("t" + std::to_string(i), "SELECT COUNT(*) FROM " + tables[i]);
  Json row = q.run(cur);
  std::vector<std::int64_t> out;
  for (size_t i = 0; i < tables.size(); ++i) out.push_back(count_cell(row, ("t" + std::to_string(i)).c_str()));
  return out;
}

// Tries the single statement first and falls back to one query per table. The result has one entry
// per table in the same order: with the second of two tables missing, it is {count, nullopt}.
std::vector<std::optional<std::int64_t>> roster_sizes_or_none(Cursor& cur, const std::vector<std::string>& tables) {
  std::vector<std::optional<std::int64_t>> out;
  try {
    for (std::int64_t n : roster_sizes(cur, tables)) out.emplace_back(n);
    return out;
  } catch (const StoreError&) {
    // A roster table the register lacks: the others are counted one by one.
  }
  out.clear();
  for (const std::string& table : tables) {
    try {
      out.emplace_back(roster_sizes(cur, {table}).front());
    } catch (const StoreError&) {
      // nullopt keeps a table that could not be read apart from an empty one, which gives 0.
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::array<std::int64_t, kCoreRosters> core_roster_sizes(Cursor& cur) {
  // The order of these names fixes the meaning of the array's positions. kCoreRosters must not be
  // smaller than this list, or the copy below would write past the array.
  const std::vector<std::int64_t> sizes =
      roster_sizes(cur, {"veterans", "party_members", "dibao_households", "tekun_households", "disabled_persons"});
  std::array<std::int64_t, kCoreRosters> out{};
  std::copy(sizes.begin(), sizes.end(), out.begin());
  return out;
}

LabelCounts dispute_statuses(Cursor& cur) { return label_counts(cur, "d.status", " FROM disputes d"); }

PartyCounts party_counts(Cursor& cur) {
  auto row = cur.execute("SELECT " + party_group_sum(kPartyFull, "f") + ", " + party_group_sum(kPartyProbation, "p") +
                         ", " + party_group_sum(kPartyActivist, "a") + " FROM party_members")
                 .fetchone();
  if (!row) return {};
  return {as_int((*row)["f"]), as_int((*row)["p"]), as_int((*row)["a"])};
}

// The LEFT JOIN keeps branches without members: their joined row has a NULL m.id, which COUNT
// skips, and a NULL status, which falls to ELSE 0. Members linked to no branch appear in no row.
std::vector<Json> party_branch_rows(Cursor& cur) {
  return cur
      .execute("SELECT b.id, b.name, COUNT(m.id) AS member_count, " + party_group_sum(kPartyFull, "full_count") + ", " +
               party_group_sum(kPartyProbation, "probation_count") + ", " +
               party_group_sum(kPartyActivist, "activist_count") +
               " FROM party_branches b LEFT JOIN party_members m ON m.party_branch_id = b.id"
               " GROUP BY b.id, b.name, b.sort_order ORDER BY b.sort_order, b.id")
      .fetchall();
}

VeteranCounts veteran_counts(Cursor& cur) {
  auto row = cur.execute(
                    "SELECT SUM(CASE WHEN service_status IN ('现役', '现役军人') THEN 1 ELSE 0 END) AS active,"
                    " COUNT(*) AS n FROM veterans")
                 .fetchone();
  if (!row) return {};
  return {as_int((*row)["active"]), as_int((*row)["n"])};
}

// Deaths of a period are the sum of two disjoint counts: those with a death_date inside it, and
// those without one whose "decease" log entry falls in it. From 2024-05-01 with today 2024-05-20,
// a death dated 2024-05-03 counts as dated and an undated one logged on 2024-05-04 as undated. One
// logged on that day but dated 2024-04-28 is left out of the month and counts in the year.
DashboardCounts dashboard_counts(Cursor& cur, const std::string& month_start, const std::string& year_start,
                                 const std::string& today) {
  const std::string deceased = deceased_count(cur);
  // Takes two arguments, start and today; the upper bound leaves out dates in the future.
  const std::string dated = deceased + " AND r.death_date IS NOT NULL AND r.death_date >= %s AND r.death_date <= %s";
  // Takes one argument. EXISTS counts a resident once however many "decease" entries the log
  // holds.
  const std::string undated = deceased +
                              " AND r.death_date IS NULL AND EXISTS (SELECT 1 FROM change_logs c"
                              " WHERE c.entity_type = 'resident' AND c.entity_id = r.id"
                              " AND c.action = 'decease' AND c.created_at >= %s)";
  // Counts log entries, not persons: a resident who moved in twice in the month adds two. The
  // action is bound first, then the start.
  const std::string moves =
      "SELECT COUNT(*) FROM change_logs WHERE entity_type = 'resident' AND action = %s AND created_at >= %s";
  ScalarCounts q;
  q.add("deceased", deceased);
  q.add("grids", "SELECT COUNT(*) FROM grids");
  q.add("dated_month", dated, {month_start, today});
  q.add("undated_month", undated, {month_start});
  q.add("dated_year", dated, {year_start, today});
  q.add("undated_year", undated, {year_start});
  q.add("move_in", moves, {"move_in", month_start});
  q.add("move_out", moves, {"move_out", month_start});
  // Goes by created_at alone, without the live condition that register_totals puts on households.
  q.add("new_households", "SELECT COUNT(*) FROM households WHERE created_at >= %s", {month_start});
  q.add("visits", "SELECT COUNT(*) FROM visit_records WHERE visit_date >= %s", {month_start});
  Json row = q.run(cur);
  DashboardCounts out;
  out.deceased = count_cell(row, "deceased");
  out.grids = count_cell(row, "grids");
  out.deaths_month = count_cell(row, "dated_month") + count_cell(row, "undated_month");
  out.deaths_year = count_cell(row, "dated_year") + count_cell(row, "undated_year");
  out.move_in = count_cell(row, "move_in");
  out.move_out = count_cell(row, "move_out");
  out.new_households = count_cell(row, "new_households");
  out.visits_month = count_cell(row, "visits");
  return out;
}

std::vector<Json> grid_rows(Cursor& cur) { return cur.execute("SELECT id, name, buildings FROM grids ORDER BY id").fetchall(); }

ScreenTotals screen_totals(Cursor& cur, const std::string& month_start) {
  ScalarCounts q;
  q.add("deceased", deceased_count(cur));
  q.add("grids", "SELECT COUNT(*) FROM grids");
  q.add("visits", "SELECT COUNT(*) FROM visit_records WHERE visit_date >= %s", {month_start});
  // The same two statuses as `open` in dispute_counts; change both together or the two figures
  // part.
  q.add("open", "SELECT COUNT(*) FROM disputes WHERE status IN ('待处理', '处理中')");
  Json row = q.run(cur);
  return {count_cell(row, "deceased"), count_cell(row, "grids"), count_cell(row, "visits"), count_cell(row, "open")};
}

// by_name runs parallel to places.names. With two buildings, household 7 in building 1 and
// household 9 in none, residents of 7, 7, 9 and of no household give {0, 2} and 2 unplaced.
LivingByBuilding living_by_building(Cursor& cur, const HouseholdBuildings& places) {
  std::vector<std::int64_t> by_name(places.names.size(), 0);
  std::int64_t unplaced = 0;
  auto add = [&](std::int64_t household, std::int64_t n) {
    // kNoInt stands for no household and skips the lookup; a negative building index also counts
    // as unplaced.
    int name = household == kNoInt ? -1 : places.live_building_of(household);
    (name < 0 ? unplaced : by_name[static_cast<size_t>(name)]) += n;
  };
  // Each read goes through the named index first; where the register lacks
  // it, the counts start again from the table.
  auto read_counts = [&](const auto& read) {
    try {
      read(true);
    } catch (const StoreError&) {
      // The failed read may already have passed some rows to `add`, and the second read delivers
      // them again, so both counters must be cleared. An error of the second read goes on to the
      // caller.
      std::fill(by_name.begin(), by_name.end(), 0);
      unplaced = 0;
      read(false);
    }
  };
  if (cur.kind() == StoreKind::sqlite) {
    // Each living resident's household, read whole in household order.
    read_counts([&](bool named_index) {
      each_int_rows(cur, "", {"household_id"}, living_residents_from(cur.kind(), named_index),
                    {}, [&](const Json&, std::span<const std::int64_t> households) {
                      for (std::int64_t h : households) add(h, 1);
                    });
    });
  } else {
    // MySQL counts them per household, over the index in household order
    // (so the grouping needs no table of its own) where it is there.
    read_counts([&](bool named_index) {
      each_int_rows(cur, "", {"r.household_id", "COUNT(*)"},
                    living_residents_from(cur.kind(), named_index) + " GROUP BY r.household_id", {},
                    [&](const Json&, std::span<const std::int64_t> cells) {
                      // The cells come flattened as pairs of household and count: {7, 3, 9, 1}
                      // adds 3 for household 7 and 1 for household 9.
                      for (size_t i = 0; i + 1 < cells.size(); i += 2) add(cells[i], cells[i + 1]);
                    });
    });
  }
  return {std::move(by_name), unplaced};
}

// Puts three subqueries per month into one statement, so 12 months make 36 counts with 72
// arguments. The aliases carry the month's index, and the result keeps the order of `months`.
std::vector<MonthTrend> month_trends(Cursor& cur, const std::vector<MonthRange>& months) {
  if (months.empty()) return {};
  ScalarCounts q;
  for (size_t i = 0; i < months.size(); ++i) {
    const std::string n = std::to_string(i);
    // The end is exclusive: with 2024-05-01 to 2024-06-01, a row stamped at midnight on 2024-06-01
    // falls outside, so adjoining months share no row.
    const Args range = {months[i].start, months[i].end};
    q.add("r" + n,
          "SELECT COUNT(*) FROM residents WHERE " + live_condition("") + " AND created_at >= %s AND created_at < %s",
          range);
    q.add("v" + n, "SELECT COUNT(*) FROM visit_records WHERE visit_date >= %s AND visit_date < %s", range);
    // DISTINCT counts a resident logged twice in one month once; entries in two different months
    // count in both.
    q.add("d" + n,
          "SELECT COUNT(DISTINCT entity_id) FROM change_logs WHERE entity_type = 'resident'"
          " AND action = 'decease' AND created_at >= %s AND created_at < %s",
          range);
  }
  Json row = q.run(cur);
  std::vector<MonthTrend> out;
  for (size_t i = 0; i < months.size(); ++i) {
    const std::string n = std::to_string(i);
    out.push_back({count_cell(row, ("r" + n).c_str()), count_cell(row, ("v" + n).c_str()),
                   count_cell(row, ("d" + n).c_str())});
  }
  return out;
}

GridBuildingLists grid_building_rows(Cursor& cur, const std::vector<Json>& grids) {
  GridBuildingLists lists;
  // Indexing creates an empty list for the grid, so grids without buildings still appear in the
  // result.
  for (const Json& g : grids) lists[as_int(g["id"])];
  for (const Json& row : cur.execute("SELECT grid_id, building FROM grid_buildings ORDER BY grid_id, building").fetchall()) {
    auto it = lists.find(as_int(row["grid_id"]));
    // Rows of grids that were not passed in are skipped, as are blank building names. The query's
    // order leaves each list sorted by building.
    if (it != lists.end() && !as_text(row["building"]).empty()) it->second.push_back(as_text(row["building"]));
  }
  return lists;
}

}  // namespace helin::stats_figures
