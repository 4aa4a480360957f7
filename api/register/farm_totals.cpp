/*
 * Computes the farm register's totals as JSON, with the store doing the summing and this code
 * shaping the rows it returns. Areas stay whole millionths in Micros through the additions and
 * subtractions, and become doubles only as they are put into the result. The dashboard runs
 * separate statements for the register-wide figures and its three lists. The group summary runs
 * one statement for the groups and adds village and register totals up from those rows. The
 * planter summary first collects each planter's group names, then reads the sums and joins the two
 * by planter name.
 */
#include "api/register/farm_totals.h"

#include <map>
#include <set>

#include "api/register/farm_plots.h"

namespace helin::farm {

namespace {

// One accumulator serves a single group, a village and the whole register. Its areas are
// millionths, so adding many groups stays exact.
struct GroupSums {
  std::int64_t households = 0;
  Micros land = 0, split = 0, left = 0, early = 0, middle = 0, late = 0, ratoon = 0;

  // `left` is added up and not worked out again from the sums, so a group split beyond its land
  // does not eat into another's remainder. With land 10 and split 12 in one group, and land 10 and
  // split 4 in the next, the village's left is 0 + 6 = 6, though 20 - 16 is 4.
  void add(const GroupSums& g) {
    households += g.households;
    land += g.land;
    split += g.split;
    left += g.left;
    early += g.early;
    middle += g.middle;
    late += g.late;
    ratoon += g.ratoon;
  }
  // Writes into an object that already holds its identifying keys (village, group name or group
  // count), and leaves those in place. Call it after the last add(), since the doubles written
  // here are not updated later.
  void put(Json& j) const {
    j["households"] = households;
    j["land_area"] = farm::to_double(land);
    j["split_area"] = farm::to_double(split);
    j["left_area"] = farm::to_double(left);
    j["early_rice"] = farm::to_double(early);
    j["middle_rice"] = farm::to_double(middle);
    j["late_rice"] = farm::to_double(late);
    j["ratoon_rice"] = farm::to_double(ratoon);
  }
};

}  // namespace

Json dashboard(Cursor& cur) {
  StoreKind k = cur.kind();
  // An aggregate without GROUP BY gives exactly one row even on an empty table, so the result of
  // fetchone() can be dereferenced here and in the next statement.
  Json plots = *cur.execute("SELECT COUNT(*) AS n, " + micros_sum(k, "land_area") + " AS land FROM farm_plots").fetchone();
  // The CASE has no ELSE, so a blank planter name becomes NULL, which COUNT(DISTINCT) skips. The
  // areas of such rows still enter the sums beside it.
  Json rows = *cur.execute("SELECT COUNT(DISTINCT CASE WHEN TRIM(planter_name) <> '' THEN planter_name END) AS planters, " +
                           micros_sum(k, "area") + " AS split, " + micros_sum(k, "early_rice") + " AS early, " +
                           micros_sum(k, "middle_rice") + " AS middle, " + micros_sum(k, "late_rice") + " AS late, " +
                           micros_sum(k, "ratoon_rice") + " AS ratoon FROM farm_plantings")
                   .fetchone();
  // Kept as integers so that the unsplit area below is subtracted exactly before it is converted.
  Micros land = as_int(plots["land"]), split = as_int(rows["split"]);
  Json by_village = Json::array(), by_group = Json::array(), crop_by_village = Json::array();
  for (const Json& r : cur.execute("SELECT village, COUNT(*) AS n, " + micros_sum(k, "land_area") +
                                   " AS land FROM farm_plots GROUP BY village ORDER BY village")
                           .fetchall())
    by_village.push_back({{"village", as_text(r["village"])},
                          {"households", as_int(r["n"])},
                          {"land_area", farm::to_double(as_int(r["land"]))}});
  for (const Json& r : cur.execute("SELECT village, group_name, COUNT(*) AS n, " + micros_sum(k, "land_area") +
                                   " AS land FROM farm_plots GROUP BY village, group_name ORDER BY village, " +
                                   group_order("group_name"))
                           .fetchall())
    by_group.push_back({{"village", as_text(r["village"])},
                        {"group_name", as_text(r["group_name"])},
                        {"households", as_int(r["n"])},
                        {"land_area", farm::to_double(as_int(r["land"]))}});
  // The LEFT JOIN keeps a village whose plots have no planting rows. The join repeats a plot once
  // for each of its rows, so only planting columns may be summed here; the land would be counted
  // several times.
  for (const Json& r : cur.execute("SELECT p.village, " + micros_sum(k, "x.early_rice") + " AS early, " +
                                   micros_sum(k, "x.middle_rice") + " AS middle, " + micros_sum(k, "x.late_rice") +
                                   " AS late, " + micros_sum(k, "x.ratoon_rice") +
                                   " AS ratoon FROM farm_plots p LEFT JOIN farm_plantings x ON x.plot_id = p.id"
                                   " GROUP BY p.village ORDER BY p.village")
                           .fetchall())
    crop_by_village.push_back({{"village", as_text(r["village"])},
                               {"early_rice", farm::to_double(as_int(r["early"]))},
                               {"middle_rice", farm::to_double(as_int(r["middle"]))},
                               {"late_rice", farm::to_double(as_int(r["late"]))},
                               {"ratoon_rice", farm::to_double(as_int(r["ratoon"]))}});
  // The unsplit area is the whole register's land less its whole split area, held at 0 when more
  // is split than there is land: 10 against 12 gives 0, not -2.
  return {{"plots", as_int(plots["n"])},
          {"land", farm::to_double(land)},
          {"planters", as_int(rows["planters"])},
          {"split", farm::to_double(split)},
          {"unsplit", farm::to_double(std::max<Micros>(0, land - split))},
          {"early", farm::to_double(as_int(rows["early"]))},
          {"middle", farm::to_double(as_int(rows["middle"]))},
          {"late", farm::to_double(as_int(rows["late"]))},
          {"ratoon", farm::to_double(as_int(rows["ratoon"]))},
          {"by_village", std::move(by_village)},
          {"by_group", std::move(by_group)},
          {"crop_by_village", std::move(crop_by_village)}};
}


Json group_summary(Cursor& cur) {
  StoreKind k = cur.kind();
  // The inner query reduces the plantings to one row per plot before the join. Joined directly, a
  // plot of 10 亩 with three planting rows would add 30 to its group's land. The outer sums use
  // int_sum because the inner ones are already in millionths, and micros_sum would scale them
  // again.
  std::string sql =
      "SELECT p.village, p.group_name, COUNT(*) AS n, " + micros_sum(k, "p.land_area") + " AS land, " +
      int_sum(k, "a.area") + " AS split, " + int_sum(k, "a.early") + " AS early, " + int_sum(k, "a.middle") +
      " AS middle, " + int_sum(k, "a.late") + " AS late, " + int_sum(k, "a.ratoon") +
      " AS ratoon FROM farm_plots p LEFT JOIN (SELECT plot_id, " + micros_sum(k, "area") + " AS area, " +
      micros_sum(k, "early_rice") + " AS early, " + micros_sum(k, "middle_rice") + " AS middle, " +
      micros_sum(k, "late_rice") + " AS late, " + micros_sum(k, "ratoon_rice") +
      " AS ratoon FROM farm_plantings GROUP BY plot_id) a ON a.plot_id = p.id"
      " GROUP BY p.village, p.group_name ORDER BY p.village, " +
      group_order("p.group_name");
  Json groups = Json::array(), villages = Json::array();
  // The vector keeps the villages in the order of the query, and `village_at` gives each one's
  // index in it. The pair holds the village's number of groups and its sums.
  std::vector<std::pair<std::string, std::pair<std::int64_t, GroupSums>>> by_village;  // in first appearance
  std::map<std::string, size_t> village_at;
  GroupSums total;
  for (const Json& r : cur.execute(sql).fetchall()) {
    GroupSums g;
    g.households = as_int(r["n"]);
    g.land = as_int(r["land"]);
    g.split = as_int(r["split"]);
    // Held at 0 for each group here, before the village and register totals add it.
    g.left = std::max<Micros>(0, g.land - g.split);
    g.early = as_int(r["early"]);
    g.middle = as_int(r["middle"]);
    g.late = as_int(r["late"]);
    g.ratoon = as_int(r["ratoon"]);
    std::string village = as_text(r["village"]);
    Json j = {{"village", village}, {"group_name", as_text(r["group_name"])}};
    g.put(j);
    groups.push_back(std::move(j));
    // The index offered is the vector's size before the push, so a new village must be pushed at
    // once for its index to be valid. For a known village emplace() changes nothing and returns
    // the index stored earlier.
    auto [it, fresh] = village_at.emplace(village, by_village.size());
    if (fresh) by_village.push_back({village, {0, GroupSums{}}});
    by_village[it->second].second.first += 1;
    by_village[it->second].second.second.add(g);
    total.add(g);
  }
  for (const auto& [village, sums] : by_village) {
    Json j = {{"village", village}, {"groups", sums.first}};
    sums.second.put(j);
    villages.push_back(std::move(j));
  }
  // The count is taken before `groups` is moved into the result below.
  Json t = {{"groups", groups.size()}};
  total.put(t);
  return {{"groups", std::move(groups)}, {"villages", std::move(villages)}, {"total", std::move(t)}};
}

Json planter_summary(Cursor& cur) {
  StoreKind k = cur.kind();
  // The distinct groups of each planter's plots, in group order.
  std::map<std::string, std::vector<std::string>> groups_of;
  // GROUP BY leaves one row for each planter and group name, so groups of the same name in two
  // villages are listed once, just as COUNT(DISTINCT p.group_name) counts them below. The order
  // comes from the later sort.
  for (const Json& r : cur.execute("SELECT x.planter_name, p.group_name FROM farm_plantings x"
                                   " JOIN farm_plots p ON p.id = x.plot_id WHERE TRIM(x.planter_name) <> ''"
                                   " GROUP BY x.planter_name, p.group_name")
                           .fetchall())
    groups_of[as_text(r["planter_name"])].push_back(as_text(r["group_name"]));
  Json rows = Json::array();
  std::int64_t plots = 0;
  Micros area = 0, early = 0, middle = 0, late = 0, ratoon = 0;
  // The join and the blank-name condition match those of the query above, so both cover the same
  // planters. The largest area comes first, and equal areas go by name.
  for (const Json& r : cur.execute("SELECT x.planter_name, COUNT(DISTINCT x.plot_id) AS plots,"
                                   " COUNT(DISTINCT p.group_name) AS groups_cnt, COUNT(DISTINCT p.village) AS villages_cnt, " +
                                   micros_sum(k, "x.area") + " AS area, " + micros_sum(k, "x.early_rice") + " AS early, " +
                                   micros_sum(k, "x.middle_rice") + " AS middle, " + micros_sum(k, "x.late_rice") +
                                   " AS late, " + micros_sum(k, "x.ratoon_rice") +
                                   " AS ratoon FROM farm_plantings x JOIN farm_plots p ON p.id = x.plot_id"
                                   " WHERE TRIM(x.planter_name) <> '' GROUP BY x.planter_name"
                                   " ORDER BY area DESC, x.planter_name")
                           .fetchall()) {
    std::string name = as_text(r["planter_name"]);
    std::vector<std::string>& names = groups_of[name];
    // The group number decides and the text only breaks ties, since plain text order would put
    // "10组" before "2组".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      auto na = farm::group_number(a), nb = farm::group_number(b);
      return na != nb ? na < nb : a < b;
    });
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "、" : "") + names[i];
    Json j = {{"planter_name", name},
              {"plots", as_int(r["plots"])},
              {"groups_cnt", as_int(r["groups_cnt"])},
              {"villages_cnt", as_int(r["villages_cnt"])},
              {"group_names", joined},
              {"area", farm::to_double(as_int(r["area"]))},
              {"early_rice", farm::to_double(as_int(r["early"]))},
              {"middle_rice", farm::to_double(as_int(r["middle"]))},
              {"late_rice", farm::to_double(as_int(r["late"]))},
              {"ratoon_rice", farm::to_double(as_int(r["ratoon"]))}};
    // A plot shared by two planters counts once for each of them, so this total can exceed the
    // number of plots.
    plots += as_int(r["plots"]);
    area += as_int(r["area"]);
    early += as_int(r["early"]);
    middle += as_int(r["middle"]);
    late += as_int(r["late"]);
    ratoon += as_int(r["ratoon"]);
    rows.push_back(std::move(j));
  }
  Json total = {{"planters", rows.size()},
                {"plots", plots},
                {"area", farm::to_double(area)},
                {"early_rice", farm::to_double(early)},
                {"middle_rice", farm::to_double(middle)},
                {"late_rice", farm::to_double(late)},
                {"ratoon_rice", farm::to_double(ratoon)}};
  return {{"rows", std::move(rows)}, {"total", std::move(total)}};
}

}  // namespace helin::farm
