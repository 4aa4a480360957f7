// The register's headline numbers (GET /api/stats): one flat record of
// counts, every one counted in the store. The blocks that read tables other
// modules create, or that older registers may lack, answer their fallback
// rather than failing the request.
#include <array>
#include <optional>

#include "api/core/core_routes.h"
#include "api/http/ordered_reply.h"
#include "api/register/birth_groups.h"
#include "api/register/live_rows.h"
#include "api/register/roster_sync.h"
#include "api/register/special_registry.h"
#include "api/register/stats_figures.h"
#include "api/security/request_user.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::core {

namespace {

namespace idc = id_card_util;

// Runs a block whose failure the reply survives: its value, or `fallback`
// when the store fails it. The block answers its value rather than setting
// a variable made beforehand: GCC (12, at -O2) builds a counts
// struct that `counts = block()` assigns in the variable itself and drops
// its zeros as overwritten, so a block that threw left the figures of
// whatever the stack held there (a missing disputes table answered
// disputes_total 140335286709968). A value made in the catch is made whole.
template <typename T, typename Body>
T stats_guarded(T fallback, Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return fallback;
  }
}

OrderedJson register_stats(Cursor& cur, const SpecialRegistry& special, const std::string& today_text) {
  idc::Date today = *idc::parse_iso_date(today_text);
  std::string year_start = today_text.substr(0, 4) + "-01-01";
  std::string month_start = today_text.substr(0, 7) + "-01";

  const stats_figures::RegisterTotals totals = stats_figures::register_totals(cur, year_start, month_start);
  OrderedJson out;
  out["houses"] = totals.houses;
  out["households"] = totals.households;
  // The age bands and genders in one read of the living; where the bands
  // cannot be counted, the genders alone.
  const std::optional<LivingAgesAndGenders> ages = stats_guarded(std::optional<LivingAgesAndGenders>(), [&] {
    return std::optional<LivingAgesAndGenders>(living_ages_and_genders(cur, IdAgeRule::from_1900, today));
  });
  const LabelCounts genders = ages ? ages->genders : living_gender_counts(cur);
  std::int64_t residents = 0, male = 0, female = 0, unknown_gender = 0;
  for (const auto& [label, n] : genders) {
    std::string g = trim_copy(label);
    (g == "男" ? male : g == "女" ? female : unknown_gender) += n;
    residents += n;
  }
  out["residents"] = residents;
  out["male"] = male;
  out["female"] = female;
  out["gender_unknown"] = unknown_gender;

  // A readable stored date at face value (one after today gives a negative
  // age: under 18), else the ID number's date (blanks removed; a day before
  // 1900 or after today gives none).
  AgeBands bands;
  bands.groups[4] = residents;
  if (ages) bands = ages->bands;
  out["age_0_17"] = bands.groups[0];
  out["age_18_35"] = bands.groups[1];
  out["age_36_59"] = bands.groups[2];
  out["age_60_plus"] = bands.groups[3];
  out["age_unknown"] = bands.groups[4];
  for (size_t i = 0; i < bands.elderly.size(); ++i)
    out["elderly_" + std::to_string(60 + 10 * i)] = bands.elderly[i];

  out["deceased"] = totals.deceased;
  out["deceased_year"] = totals.deceased_year;
  out["deceased_month"] = totals.deceased_month;
  out["vacant_households"] = totals.vacant_households;
  out["separated_households"] = totals.separated_households;

  const stats_figures::VisitCounts visits = stats_guarded(
      stats_figures::VisitCounts{}, [&] { return stats_figures::visit_counts(cur, month_start, year_start); });
  out["visits_month"] = visits.month;
  out["visits_year"] = visits.year;
  out["visits_total"] = visits.total;

  const stats_figures::DisputeCounts disputes =
      stats_guarded(stats_figures::DisputeCounts{}, [&] { return stats_figures::dispute_counts(cur); });
  out["disputes_open"] = disputes.open;
  out["disputes_done"] = disputes.done;
  out["disputes_total"] = disputes.total;

  // The roster counts are read first: the veterans' fallback takes its own.
  std::vector<std::string> tables;
  for (const SpecialKind& kind : special.kinds()) tables.push_back(kind.table);
  const std::vector<std::optional<std::int64_t>> sizes = stats_figures::roster_sizes_or_none(cur, tables);
  OrderedJson rosters;
  size_t next = 0;
  for (const SpecialKind& kind : special.kinds()) rosters[kind.kind] = sizes[next++].value_or(0);

  const stats_figures::PartyCounts party =
      stats_guarded(stats_figures::PartyCounts{}, [&] { return stats_figures::party_counts(cur); });
  out["party_full"] = party.full;
  out["party_probation"] = party.probation;
  out["party_activist"] = party.activist;

  OrderedJson branches = stats_guarded(OrderedJson::array(), [&] {
    OrderedJson list = OrderedJson::array();
    for (const Json& row : stats_figures::party_branch_rows(cur))
      list.push_back({{"id", as_int(row["id"])},
                      {"name", as_text(row["name"])},
                      {"member_count", as_int(row["member_count"])},
                      {"full_count", as_int(row["full_count"])},
                      {"probation_count", as_int(row["probation_count"])},
                      {"activist_count", as_int(row["activist_count"])}});
    return list;
  });
  out["party_branches"] = std::move(branches);

  // Without the veterans' figures: all of the roster retired, none active.
  const std::int64_t veterans_listed = rosters.value("veterans", std::int64_t{0});
  const stats_figures::VeteranCounts veterans = stats_guarded(
      stats_figures::VeteranCounts{0, veterans_listed}, [&] { return stats_figures::veteran_counts(cur); });
  out["veterans_retired"] = veterans.total - veterans.active;
  out["veterans_active"] = veterans.active;

  for (auto& [kind, n] : rosters.items()) out[kind] = n;
  return out;
}

Reply get_stats(const Services& s, const SpecialRegistry& special, Request& req) {
  current_user(s, req);
  std::string today = s.clock.today();
  return ordered_reply(with_db(s.db, [&](Cursor& cur) { return register_stats(cur, special, today); }));
}

}  // namespace

void register_stats_routes(App& app, Services& services) {
  app.get("/api/stats", route_to(get_stats, services, special_registry(app)));
}

}  // namespace helin::core
