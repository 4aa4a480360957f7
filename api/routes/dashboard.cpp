// The office dashboard (GET /api/dashboard): register totals, deaths of the
// month and the year, this month's movements, the age structure, the five
// special rosters with their share of the living, gender, dispute statuses
// and the grids' figures, read on one connection. Writes and logs nothing.
#include "api/routes/dashboard.h"

#include <array>

#include "api/http/ordered_reply.h"
#include "api/register/birth_groups.h"
#include "api/register/grid_stats.h"
#include "api/register/label_counts.h"
#include "api/register/stats_figures.h"
#include "api/security/request_user.h"
#include "common/id_card_util.h"
#include "common/percent.h"

namespace helin::dashboard {

namespace {

namespace idc = id_card_util;

constexpr std::array<int, 5> kElderlyThresholds = {60, 70, 80, 90, 100};

// The dashboard's age rule: a readable birth date without bound (one after
// today gives a negative age), else the ID number's between 0 and 120 years.
void add_ages(const AgeBands& bands, OrderedJson& out) {
  const auto& groups = bands.groups;
  const auto& elderly = bands.elderly;
  static const char* const labels[] = {"0-17", "18-35", "36-59", "60+", "未知"};
  OrderedJson age_groups = OrderedJson::array();
  for (size_t i = 0; i < groups.size(); ++i) age_groups.push_back({{"label", labels[i]}, {"count", groups[i]}});
  OrderedJson elderly_stats = OrderedJson::array();
  for (size_t i = 0; i < elderly.size(); ++i)
    elderly_stats.push_back({{"label", std::to_string(kElderlyThresholds[i]) + "岁及以上"},
                             {"threshold", kElderlyThresholds[i]},
                             {"count", elderly[i]}});
  out["age_groups"] = std::move(age_groups);
  out["elderly_stats"] = std::move(elderly_stats);
}

OrderedJson grid_heat(Cursor& cur, const HouseholdBuildings& places, const std::string& month_start) {
  std::vector<Json> grids = stats_figures::grid_rows(cur);
  GridBuildingLists lists = grid_building_lists(cur, grids);
  auto stats = grid_statistics(cur, places, lists, month_start);
  OrderedJson out = OrderedJson::array();
  for (const Json& g : grids) {
    const GridStats& st = stats[as_int(g["id"])];
    out.push_back({{"id", as_int(g["id"])},
                   {"name", as_text(g["name"])},
                   {"households", st.households},
                   {"visited_households", st.visited_households},
                   {"visit_rate", st.visit_rate},
                   {"visits_month", st.visits_month},
                   {"disputes_open", st.disputes_open},
                   {"disputes_total", st.disputes_total}});
  }
  return out;
}

OrderedJson dashboard_figures(Cursor& cur, const std::string& today_text) {
  idc::Date today = *idc::parse_iso_date(today_text);
  std::string month_start = month_start_of(today_text);
  std::string year_start = today_text.substr(0, 4) + "-01-01";

  OrderedJson out;
  out["as_of"] = today_text;
  out["month_start"] = month_start;
  out["year_start"] = year_start;

  // The age bands and genders in one read of the living.
  const LivingAgesAndGenders ages = living_ages_and_genders(cur, IdAgeRule::up_to_120, today);
  const LabelCounts& genders = ages.genders;
  std::int64_t residents = 0;
  for (const auto& [label, n] : genders) residents += n;
  const stats_figures::DashboardCounts counts = stats_figures::dashboard_counts(cur, month_start, year_start, today_text);
  // Houses and households are read whole once, for the totals and the grids.
  const HouseholdBuildings places = HouseholdBuildings::read(cur);
  out["totals"] = {{"houses", places.houses},
                   {"households", places.live_households},
                   {"residents", residents},
                   {"deceased", counts.deceased},
                   {"grids", counts.grids}};
  out["death"] = {{"month", counts.deaths_month}, {"year", counts.deaths_year}, {"total", counts.deceased}};
  out["month"] = {{"new_residents", living_recorded_since(cur, month_start)},
                  {"new_households", counts.new_households},
                  {"move_in", counts.move_in},
                  {"move_out", counts.move_out},
                  {"decease", counts.deaths_month},
                  {"visits", counts.visits_month}};

  add_ages(ages.bands, out);

  OrderedJson specials = OrderedJson::array();
  const auto sizes = stats_figures::core_roster_sizes(cur);
  for (size_t i = 0; i < sizes.size(); ++i)
    specials.push_back({{"label", stats_figures::kCoreRosterLabels[i]},
                        {"count", sizes[i]},
                        {"ratio", percent_1dp(sizes[i], residents)}});
  out["specials"] = std::move(specials);

  OrderedJson gender = OrderedJson::array();
  for (const auto& [label, n] : genders) gender.push_back({{"label", label}, {"count", n}});
  out["gender"] = std::move(gender);

  OrderedJson disputes = OrderedJson::object();
  for (const auto& [label, n] : stats_figures::dispute_statuses(cur)) disputes[label] = n;
  out["disputes"] = std::move(disputes);

  out["grid_heat"] = grid_heat(cur, places, month_start);
  return out;
}

Reply get_dashboard(const Services& s, Request& req) {
  current_user(s, req);
  std::string today = s.clock.today();
  return ordered_reply(with_db(s.db, [&](Cursor& cur) { return dashboard_figures(cur, today); }));
}

}  // namespace

void register_routes(App& app, Services& services) { app.get("/api/dashboard", route_to(get_dashboard, services)); }

}  // namespace helin::dashboard
