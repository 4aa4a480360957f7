/*
 * Reads residents by id, by household or as a whole, with one statement per call at most. The
 * family reads filter with live_condition and share one column list, so their rows have the same
 * shape. The last two join households and houses and filter with living_resident_condition
 * instead.
 */
#include "api/register/resident_reads.h"

#include "api/register/live_rows.h"
#include "api/register/residents_table.h"
#include "api/store/sql_text.h"
#include "api/store/upkeep/index_keys.h"

namespace helin::resident_reads {

namespace {

// The names carry no table alias, so the list fits only statements that read residents alone; in a
// join with households, id would be ambiguous.
constexpr const char* kFamilyPersonColumns =
    "id, name, gender, relation, household_id, life_status, birth_date, id_card, phone, ethnicity, education, "
    "identity_info, work_info";

}  // namespace

std::optional<Json> find_live(Cursor& cur, std::int64_t rid) {
  return cur
      .execute(std::string("SELECT ") + kFamilyPersonColumns + " FROM residents WHERE id = %s AND " +
                   live_condition(""),
               {rid})
      .fetchone();
}

std::map<std::int64_t, Json> live_by_id(Cursor& cur, const std::set<std::int64_t>& ids) {
  std::map<std::int64_t, Json> out;
  // Returns early so that no IN list is built from zero ids.
  if (ids.empty()) return out;
  Args args(ids.begin(), ids.end());
  // Ids that are missing or soft-deleted get no entry, so callers must look up rather than assume
  // one per id.
  for (Json& r : cur.execute(std::string("SELECT ") + kFamilyPersonColumns + " FROM residents WHERE id IN " +
                                 placeholders(args.size()) + " AND " + live_condition(""),
                             args)
                     .fetchall())
    out.emplace(as_int(r["id"]), std::move(r));
  return out;
}

std::vector<Json> household_members(Cursor& cur, const Json& household_id) {
  // Residents without a household do not form one together.
  if (household_id.is_null()) return {};
  return cur
      .execute(std::string("SELECT ") + kFamilyPersonColumns +
                   " FROM residents WHERE household_id = %s AND " + live_condition("") + " ORDER BY " +
                   index_keys::resident_head_last("") + ", id",
               {household_id})
      .fetchall();
}

std::vector<Json> newest_living_with_place(Cursor& cur, std::int64_t limit) {
  return cur
      .execute("SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.relation, r.household_id, "
               "h.household_no, h.head_name, ho.building, ho.unit, ho.room_no, ho.address AS house_address "
               "FROM residents r LEFT JOIN households h ON h.id = r.household_id "
               "LEFT JOIN houses ho ON ho.id = h.house_id "
               "WHERE " + std::string(living_resident_condition()) + " ORDER BY r.id DESC LIMIT " +
                   std::to_string(limit))
      .fetchall();
}

std::vector<Json> living_with_building(Cursor& cur) {
  // The household's live test sits in the join, not in WHERE: a resident of a soft-deleted
  // household stays in the result with a null building instead of dropping out.
  return cur
      .execute("SELECT r.gender, r.birth_date, r.id_card, ho.building FROM residents r"
               " LEFT JOIN households h ON h.id = r.household_id AND " + live_condition("h") +
               " LEFT JOIN houses ho ON ho.id = h.house_id AND h.id IS NOT NULL"
               " WHERE " + std::string(living_resident_condition()))
      .fetchall();
}

}  // namespace helin::resident_reads
