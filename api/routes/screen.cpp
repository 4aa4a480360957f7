// The full-screen statistics display (GET /api/screen), refreshed by the
// client once a minute: totals, age structure, gender, the special rosters,
// six months of trends, the most populous buildings, the grids' heat and the
// dispute statuses. Counts only; writes and logs nothing; no cache.
#include "api/register/live_rows.h"
#include "api/routes/screen.h"

#include <algorithm>
#include <array>
#include <set>

#include "api/http/ordered_reply.h"
#include "api/register/birth_groups.h"
#include "api/register/grid_stats.h"
#include "api/register/label_counts.h"
#include "api/register/stats_figures.h"
#include "api/security/request_user.h"
#include "common/id_card_util.h"
#include "common/percent.h"
#include "common/text.h"

namespace helin::screen {

namespace {

namespace idc = id_card_util;

constexpr size_t kBuildingTop = 12;

// The screen's age rule: a readable birth date (one after today gives 0),
// else the birth date of the ID number.
OrderedJson age_groups(const AgeBands& bands) {
  const auto& groups = bands.groups;
  static const char* const labels[] = {"0-17", "18-35", "36-59", "60+", "未知"};
  OrderedJson out = OrderedJson::array();
  for (size_t i = 0; i < groups.size(); ++i) out.push_back({{"label", labels[i]}, {"count", groups[i]}});
  return out;
}

OrderedJson label_list(const LabelCounts& counts) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [label, n] : counts) out.push_back({{"label", label}, {"count", n}});
  return out;
}

// "YYYY-MM" of the month `back` months before the month of `today`.
std::pair<int, int> month_before(const idc::Date& today, int back) {
  int index = static_cast<int>(today.year()) * 12 + static_cast<int>(static_cast<unsigned>(today.month())) - 1 - back;
  return {index / 12, index % 12 + 1};
}

std::string month_text(std::pair<int, int> ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", ym.first, ym.second);
  return buf;
}

OrderedJson trends(Cursor& cur, const idc::Date& today) {
  std::vector<stats_figures::MonthRange> months;
  for (int back = 5; back >= 0; --back) {
    std::string month = month_text(month_before(today, back));
    months.push_back({month + "-01", month_text(month_before(today, back - 1)) + "-01"});
  }
  const std::vector<stats_figures::MonthTrend> figures = stats_figures::month_trends(cur, months);
  OrderedJson out = OrderedJson::array();
  for (size_t i = 0; i < months.size(); ++i)
    out.push_back({{"month", months[i].start.substr(0, 7)},
                   {"new_residents", figures[i].new_residents},
                   {"visits", figures[i].visits},
                   {"decease", figures[i].decease}});
  return out;
}

// The living by the building of their live household ("未填" without
// one), the largest first.
OrderedJson building_top(Cursor& cur, const HouseholdBuildings& places) {
  const stats_figures::LivingByBuilding living = stats_figures::living_by_building(cur, places);
  const std::vector<std::int64_t>& by_name = living.by_name;
  LabelCounts by_building;
  if (living.unplaced) by_building["未填"] += living.unplaced;
  for (size_t i = 0; i < by_name.size(); ++i) {
    if (!by_name[i]) continue;
    std::string label = trim_copy(places.names[i]);
    by_building[label.empty() ? "未填" : label] += by_name[i];
  }
  std::vector<std::pair<std::string, std::int64_t>> ranked(by_building.begin(), by_building.end());
  // Largest first; the map's label order breaks ties.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > kBuildingTop) ranked.resize(kBuildingTop);
  OrderedJson out = OrderedJson::array();
  for (const auto& [label, n] : ranked) out.push_back({{"label", label}, {"count", n}});
  return out;
}

// Each grid by the buildings of its building rows alone: its live
// households, the share of them visited this month (by the visits of any of
// the buildings' households, soft-deleted or not) and its open disputes. A
// household is in one building, so the grid's figures are sums over its
// distinct buildings, counted once for all grids.
OrderedJson grid_heat(Cursor& cur, const HouseholdBuildings& places, const std::string& month_start) {
  std::vector<Json> grids = stats_figures::grid_rows(cur);
  GridBuildingLists lists = stats_figures::grid_building_rows(cur, grids);
  std::map<std::int64_t, GridStats> figures = grid_statistics(cur, places, lists, month_start);
  std::map<std::string, std::int64_t> live;
  for (size_t i = 0; i < places.names.size(); ++i) live[places.names[i]] += places.live_households_of[i];
  OrderedJson out = OrderedJson::array();
  for (const Json& g : grids) {
    std::int64_t gid = as_int(g["id"]);
    std::set<std::string> names(lists[gid].begin(), lists[gid].end());
    std::int64_t households = 0;
    for (const std::string& name : names)
      if (auto it = live.find(name); it != live.end()) households += it->second;
    const GridStats& st = figures[gid];
    out.push_back({{"id", gid},
                   {"name", as_text(g["name"])},
                   {"households", households},
                   {"visit_rate", percent_1dp(st.visited_households, households)},
                   {"disputes_open", st.disputes_open}});
  }
  return out;
}

OrderedJson screen_figures(Cursor& cur, const std::string& today_text, const std::string& now_text) {
  idc::Date today = *idc::parse_iso_date(today_text);
  std::string month_start = month_start_of(today_text);
  // The age bands and genders in one read of the living.
  const LivingAgesAndGenders ages = living_ages_and_genders(cur, IdAgeRule::from_1900, today);
  const LabelCounts& genders = ages.genders;
  std::int64_t living = 0;
  for (const auto& [label, n] : genders) living += n;
  // Houses and households are read whole once, for the totals, the
  // buildings and the grids.
  const HouseholdBuildings places = HouseholdBuildings::read(cur);
  OrderedJson out;
  out["as_of"] = today_text;
  out["refreshed_at"] = now_text;
  const stats_figures::ScreenTotals totals = stats_figures::screen_totals(cur, month_start);
  out["totals"] = {{"houses", places.houses},
                   {"households", places.live_households},
                   {"living", living},
                   {"deceased", totals.deceased},
                   {"grids", totals.grids},
                   {"visits_month", totals.visits_month},
                   {"disputes_open", totals.disputes_open}};
  out["age_groups"] = age_groups(ages.bands);
  out["gender"] = label_list(genders);
  const auto sizes = stats_figures::core_roster_sizes(cur);
  OrderedJson specials = OrderedJson::array();
  for (size_t i = 0; i < sizes.size(); ++i)
    specials.push_back({{"label", stats_figures::kCoreRosterLabels[i]}, {"count", sizes[i]}});
  out["specials"] = std::move(specials);
  out["trends"] = trends(cur, today);
  out["building_top"] = building_top(cur, places);
  out["grid_heat"] = grid_heat(cur, places, month_start);
  out["disputes"] = label_list(stats_figures::dispute_statuses(cur));
  return out;
}

Reply get_screen(const Services& s, Request& req) {
  current_user(s, req);
  std::string today = s.clock.today(), now = s.clock.local_now_text();
  return ordered_reply(with_db(s.db, [&](Cursor& cur) { return screen_figures(cur, today, now); }));
}

}  // namespace

void register_routes(App& app, Services& services) { app.get("/api/screen", route_to(get_screen, services)); }

}  // namespace helin::screen
