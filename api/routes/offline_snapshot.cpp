// The offline snapshot: one slim, read-only copy of the register for a
// field device, in one reply bounded by its caps: living residents with
// their household and house, households, houses, the five main rosters, the
// village record, and the fixed policy the device is to respect.
#include "api/routes/offline_snapshot.h"

#include "api/register/app_settings.h"
#include "api/register/households_list.h"
#include "api/register/houses_table.h"
#include "api/register/record_text.h"
#include "api/register/resident_reads.h"
#include "api/register/roster_table.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"

namespace helin::offline_snapshot {

namespace {

constexpr int kResidents = 3000;
constexpr int kHouseholds = 2000;
constexpr int kHouses = 5000;
constexpr int kRosterRows = 800;

struct Roster {
  const char* kind;  // also its table
  const char* columns;
};

// In the reply's order; each table's columns as the snapshot sends them.
const Roster kRosters[] = {
    {"veterans", "id, resident_id, name, id_card, phone, gender, military_type, rank_title, address"},
    {"party_members", "id, resident_id, name, id_card, phone, gender, party_branch, party_status, duty, address"},
    {"dibao_households", "id, household_id, head_name, id_card, phone, member_count, category, monthly_amount, address"},
    {"tekun_households", "id, household_id, head_name, id_card, phone, support_type, monthly_amount, address"},
    {"disabled_persons", "id, resident_id, name, id_card, phone, gender, disability_type, disability_level, address"},
};

// The value formatter of whole-register documents: every number as a
// floating-point number (an id 7 as 7.0); text, dates and null as they are.
Json formatted(Json row) {
  for (auto& [key, value] : row.items())
    if (value.is_number_integer() || value.is_number_unsigned()) value = value.get<double>();
  return row;
}

// ID and phone numbers plain or masked by the caller's role; a missing
// number is empty text either way.
Json with_numbers(Json row, bool plain) {
  for (const char* key : {"id_card", "phone"}) {
    Json& v = row[key];
    std::string text = v.is_null() ? std::string() : as_text(v);
    v = std::string(key) == "id_card" ? mask_id_card(text, plain) : mask_phone(text, plain);
  }
  mask_free_text(row, plain);
  return formatted(std::move(row));
}

Json snapshot(Cursor& cur, bool plain) {
  Json residents = Json::array();
  for (Json& r : resident_reads::newest_living_with_place(cur, kResidents))
    residents.push_back(with_numbers(std::move(r), plain));

  Json households = Json::array();
  for (Json& h : households_list::newest_with_house(cur, kHouseholds))
    households.push_back(formatted(std::move(h)));

  // Houses and rosters degrade to empty lists: the device still gets the
  // people and households.
  Json houses = Json::array();
  try {
    for (Json& h : houses_table::by_place(cur, kHouses, false))
      houses.push_back(formatted(std::move(h)));
  } catch (const std::exception&) {
    houses = Json::array();
  }

  Json specials = Json::object();
  for (const Roster& roster : kRosters) {
    Json rows = Json::array();
    try {
      for (Json& row : roster_table::newest_rows(cur, roster.kind, roster.columns, kRosterRows))
        rows.push_back(with_numbers(std::move(row), plain));
    } catch (const std::exception&) {
      rows = Json::array();
    }
    specials[roster.kind] = std::move(rows);
  }

  return {{"synced_at", now_local_text()},
          {"org", org_record(cur)},
          {"residents", std::move(residents)},
          {"households", std::move(households)},
          {"houses", std::move(houses)},
          {"specials", std::move(specials)},
          {"policy",
           {{"sensitive", "single_query_only"},
            {"export", false},
            {"browse_all", false},
            {"special_lists", true},
            {"house_map", true}}}};
}

Reply offline_route(const Services& s, const Request& req) {
  bool plain = can_see_plain(current_user(s, req), true);
  return with_db(s.db, [&](Cursor& cur) { return snapshot(cur, plain); });
}

}  // namespace

void register_routes(App& app, Services& services) { app.get("/api/sync/offline", route_to(offline_route, services)); }

}  // namespace helin::offline_snapshot
