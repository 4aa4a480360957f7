// The register's headline numbers (GET /api/stats): one flat record of
// counts, every one counted in the store. The blocks that read tables other
// modules create, or that older registers may lack, answer their fallback
// rather than failing the request.
#include <array>

#include "api/core/core_routes.h"
#include "api/http/ordered_reply.h"
#include "api/register/birth_groups.h"
#include "api/register/roster_sync.h"
#include "api/register/special_registry.h"
#include "api/security/request_user.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::core {

namespace {

namespace idc = id_card_util;

std::int64_t stats_count(Cursor& cur, const std::string& sql, const Args& args = {}) {
  auto row = cur.execute(sql, args).fetchone();
  return row ? as_int((*row)["n"]) : 0;
}

// Runs a block whose failure the reply survives: on a store error it leaves
// what it has not yet set at its fallback.
template <typename Body>
void stats_guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception&) {
    // The block's fallback stands.
  }
}

const char* const kPartyFull = "('正式党员', '正式')";
const char* const kPartyProbation = "('预备党员', '预备')";
const char* const kPartyActivist = "('入党积极分子', '积极分子', '极积分子', '发展对象')";

std::string party_group_sum(const char* group, const char* alias) {
  return std::string("SUM(CASE WHEN party_status IN ") + group + " THEN 1 ELSE 0 END) AS " + alias;
}

OrderedJson register_stats(Cursor& cur, const Services& s, const SpecialRegistry& special,
                           const std::string& today_text) {
  idc::Date today = *idc::parse_iso_date(today_text);
  std::string year_start = today_text.substr(0, 4) + "-01-01";
  std::string month_start = today_text.substr(0, 7) + "-01";
  const std::string deceased = " FROM residents r WHERE " + deceased_resident_condition(cur.kind());

  OrderedJson out;
  out["houses"] = stats_count(cur, "SELECT COUNT(*) AS n FROM houses");
  out["households"] = stats_count(cur, "SELECT COUNT(*) AS n FROM households WHERE deleted_at IS NULL");
  std::int64_t residents = 0, male = 0, female = 0, unknown_gender = 0;
  for (const auto& [label, n] : living_gender_counts(cur)) {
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
  stats_guarded([&] { bands = living_age_bands(cur, IdAgeRule::from_1900, today); });
  out["age_0_17"] = bands.groups[0];
  out["age_18_35"] = bands.groups[1];
  out["age_36_59"] = bands.groups[2];
  out["age_60_plus"] = bands.groups[3];
  out["age_unknown"] = bands.groups[4];
  for (size_t i = 0; i < bands.elderly.size(); ++i)
    out["elderly_" + std::to_string(60 + 10 * i)] = bands.elderly[i];

  out["deceased"] = stats_count(cur, "SELECT COUNT(*) AS n" + deceased);
  out["deceased_year"] = stats_count(cur, "SELECT COUNT(*) AS n" + deceased + " AND r.death_date >= %s", {year_start});
  out["deceased_month"] =
      stats_count(cur, "SELECT COUNT(*) AS n" + deceased + " AND r.death_date >= %s", {month_start});

  auto flags = cur.execute(
                      "SELECT SUM(CASE WHEN is_vacant = 1 THEN 1 ELSE 0 END) AS vacant,"
                      " SUM(CASE WHEN is_separated = 1 THEN 1 ELSE 0 END) AS separated"
                      " FROM households WHERE deleted_at IS NULL")
                   .fetchone();
  out["vacant_households"] = flags ? as_int((*flags)["vacant"]) : 0;
  out["separated_households"] = flags ? as_int((*flags)["separated"]) : 0;

  std::int64_t visits_month = 0, visits_year = 0, visits_total = 0;
  stats_guarded([&] {
    visits_month = stats_count(cur, "SELECT COUNT(*) AS n FROM visit_records WHERE visit_date >= %s", {month_start});
    visits_year = stats_count(cur, "SELECT COUNT(*) AS n FROM visit_records WHERE visit_date >= %s", {year_start});
    visits_total = stats_count(cur, "SELECT COUNT(*) AS n FROM visit_records");
  });
  out["visits_month"] = visits_month;
  out["visits_year"] = visits_year;
  out["visits_total"] = visits_total;

  std::int64_t disputes_open = 0, disputes_done = 0, disputes_total = 0;
  stats_guarded([&] {
    disputes_open = stats_count(cur, "SELECT COUNT(*) AS n FROM disputes WHERE status IN ('待处理', '处理中')");
    disputes_done = stats_count(cur, "SELECT COUNT(*) AS n FROM disputes WHERE status IN ('已办结', '已调解', '办结')");
    disputes_total = stats_count(cur, "SELECT COUNT(*) AS n FROM disputes");
  });
  out["disputes_open"] = disputes_open;
  out["disputes_done"] = disputes_done;
  out["disputes_total"] = disputes_total;

  // The roster counts are read first: the veterans' fallback takes its own.
  OrderedJson rosters;
  for (const SpecialKind& kind : special.kinds()) {
    std::int64_t n = 0;
    stats_guarded([&] { n = stats_count(cur, "SELECT COUNT(*) AS n FROM " + kind.table); });
    rosters[kind.kind] = n;
  }

  std::int64_t party_full = 0, party_probation = 0, party_activist = 0;
  stats_guarded([&] {
    auto row = cur.execute("SELECT " + party_group_sum(kPartyFull, "f") + ", " +
                           party_group_sum(kPartyProbation, "p") + ", " + party_group_sum(kPartyActivist, "a") +
                           " FROM party_members")
                   .fetchone();
    if (!row) return;
    party_full = as_int((*row)["f"]);
    party_probation = as_int((*row)["p"]);
    party_activist = as_int((*row)["a"]);
  });
  out["party_full"] = party_full;
  out["party_probation"] = party_probation;
  out["party_activist"] = party_activist;

  OrderedJson branches = OrderedJson::array();
  stats_guarded([&] {
    OrderedJson list = OrderedJson::array();
    for (const Json& row :
         cur.execute("SELECT b.id, b.name, COUNT(m.id) AS member_count, " +
                     party_group_sum(kPartyFull, "full_count") + ", " +
                     party_group_sum(kPartyProbation, "probation_count") + ", " +
                     party_group_sum(kPartyActivist, "activist_count") +
                     " FROM party_branches b LEFT JOIN party_members m ON m.party_branch_id = b.id"
                     " GROUP BY b.id, b.name, b.sort_order ORDER BY b.sort_order, b.id")
             .fetchall())
      list.push_back({{"id", as_int(row["id"])},
                      {"name", as_text(row["name"])},
                      {"member_count", as_int(row["member_count"])},
                      {"full_count", as_int(row["full_count"])},
                      {"probation_count", as_int(row["probation_count"])},
                      {"activist_count", as_int(row["activist_count"])}});
    branches = std::move(list);
  });
  out["party_branches"] = std::move(branches);

  std::int64_t veterans_retired = rosters.value("veterans", std::int64_t{0}), veterans_active = 0;
  stats_guarded([&] {
    roster_sync::ensure_veteran_columns(cur);
    auto row = cur.execute(
                      "SELECT SUM(CASE WHEN service_status IN ('现役', '现役军人') THEN 1 ELSE 0 END) AS active,"
                      " COUNT(*) AS n FROM veterans")
                   .fetchone();
    if (!row) return;
    std::int64_t active = as_int((*row)["active"]);
    veterans_retired = as_int((*row)["n"]) - active;
    veterans_active = active;
  });
  out["veterans_retired"] = veterans_retired;
  out["veterans_active"] = veterans_active;

  for (auto& [kind, n] : rosters.items()) out[kind] = n;
  return out;
}

Reply get_stats(const Services& s, const SpecialRegistry& special, Request& req) {
  current_user(s, req);
  ensure_living_figures_indexes(s);
  std::string today = s.clock.today();
  return ordered_reply(with_db(s.db, [&](Cursor& cur) { return register_stats(cur, s, special, today); }));
}

}  // namespace

void register_stats_routes(App& app, Services& services) {
  app.get("/api/stats", route_to(get_stats, services, special_registry(app)));
}

}  // namespace helin::core
