/*
 * Runs the SQL behind each change in a resident's record, on the cursor the caller passes. A row's
 * state sits in a few columns: deleted_at separates live from binned, life_status separates living
 * from dead, and household_id ties a resident to a household until register_death replaces that
 * tie with last_household_id. The conditions built at the top are spliced into the queries below
 * them, so the member lists agree on who counts. Since register_death and revive overwrite the
 * household columns, a caller needing the old household reads it first; purge acts only on a
 * resident already binned.
 */
#include "api/register/residents_table.h"

#include "api/register/resident_rows.h"
#include "api/store/upkeep/index_keys.h"

namespace helin {

// The outer parentheses keep the ORs together when callers put this after an AND. `column` goes
// into the SQL text unescaped, so it must be a column name fixed in code.
std::string living_status_test(const std::string& column) {
  return "(" + column + " IS NULL OR " + column + " = '' OR " + column + " = '在世')";
}

const char* living_resident_condition() {
  // Static, so the pointer returned by c_str() stays valid after the call; a local string would
  // leave it dangling.
  static const std::string condition = live_condition("r") + " AND " + living_status_test("r.life_status");
  return condition.c_str();
}

}  // namespace helin

namespace helin::residents_table {

namespace {

std::vector<std::int64_t> resident_ids_of(const std::vector<Json>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const Json& r : rows) out.push_back(as_int(r["id"]));
  return out;
}

// The head ("户主") first, then by id, over the bare columns or alias `r`:
// the order of the index residents_live_household_order (index_keys.h).
const std::string kResidentsHeadFirst = " ORDER BY " + index_keys::resident_head_last("") + ", id";
// The leading space lets both constants follow a condition directly.
const std::string kResidentsHeadFirstR = " ORDER BY " + index_keys::resident_head_last("r") + ", r.id";

}  // namespace

std::optional<Json> find(Cursor& cur, std::int64_t rid) {
  return cur.execute("SELECT * FROM residents WHERE id = %s", {rid}).fetchone();
}

std::optional<Json> find_person(Cursor& cur, std::int64_t rid) {
  return cur.execute("SELECT id, name, id_card, phone, gender FROM residents WHERE id = %s", {rid}).fetchone();
}

std::optional<Json> household_of(Cursor& cur, std::int64_t rid) {
  auto row = cur.execute("SELECT household_id FROM residents WHERE id = %s", {rid}).fetchone();
  if (!row) return std::nullopt;
  return (*row)["household_id"];
}

std::optional<Json> find_placement(Cursor& cur, std::int64_t rid) {
  return cur
      .execute("SELECT id, name, household_id, relation, life_status, last_household_id FROM residents WHERE id = %s",
               {rid})
      .fetchone();
}

// LEFT JOINs keep the resident when he has no household: h is then all null, so the house and
// group joins find nothing either, and the row still comes back.
std::optional<Json> find_with_household(Cursor& cur, std::int64_t rid) {
  return cur
      .execute(
          "SELECT r.*, h.head_name, h.household_no, h.group_id, hs.address AS house_address, "
          "hs.room_no, hs.building, g.name AS group_name, g.code AS group_code "
          "FROM residents r LEFT JOIN households h ON h.id = r.household_id "
          "LEFT JOIN houses hs ON hs.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id "
          "WHERE r.id = %s",
          {rid})
      .fetchone();
}

// Values bind by position: a list in another order would put cells in the wrong columns.
// life_status is not among them and takes the table's default.
std::int64_t insert_form(Cursor& cur, const Args& values) {
  return cur
      .execute(
          "INSERT INTO residents (household_id, name, id_card, phone, gender, birth_date, "
          "relation, ethnicity, education, identity_info, work_info, remark) "
          "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
          values)
      .lastrowid();
}

void update_form(Cursor& cur, std::int64_t rid, const Args& values) {
  Args args = values;
  // The id goes last, as the thirteenth value, to meet the placeholder in WHERE.
  args.push_back(rid);
  cur.execute(
      "UPDATE residents SET household_id = %s, name = %s, id_card = %s, phone = %s, gender = %s, "
      "birth_date = %s, relation = %s, ethnicity = %s, education = %s, identity_info = %s, work_info = %s, "
      "remark = %s WHERE id = %s",
      args);
}

// The order here is not the form's: birth_date comes after remark, followed by the life status and
// death columns. The column list and the value list below must change together.
void insert_imported(Cursor& cur, const ImportedResident& r) {
  cur.execute(
      "INSERT INTO residents (household_id, name, id_card, phone, gender, relation, ethnicity, education, "
      "identity_info, work_info, remark, birth_date, life_status, death_date, death_cause) "
      "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      {r.household_id, r.name, r.id_card, r.phone, r.gender, r.relation, r.ethnicity, r.education, r.identity_info,
       r.work_info, r.remark, r.birth_date, r.life_status, r.death_date, r.death_cause});
}

// The test id_card <> '' also drops NULL numbers, since comparing NULL is never true in SQL.
std::vector<std::string> live_id_cards(Cursor& cur) {
  std::vector<std::string> out;
  for (const Json& r :
       cur.execute("SELECT id_card FROM residents WHERE " + live_condition("") + " AND id_card <> ''").fetchall())
    out.push_back(as_text(r["id_card"]));
  return out;
}

// An empty `id_card` gets no special treatment: it matches a live resident whose stored number is
// the empty text.
bool live_id_card_taken(Cursor& cur, const std::string& id_card) {
  return cur.execute("SELECT id FROM residents WHERE id_card = %s AND " + live_condition("") + " LIMIT 1", {id_card})
      .fetchone()
      .has_value();
}

std::vector<Json> living_members(Cursor& cur, std::int64_t hid) {
  // The std::string wrapper is needed because a literal and the const char* condition cannot be
  // joined with +.
  return cur
      .execute(std::string("SELECT r.* FROM residents r WHERE r.household_id = %s AND ") +
                   living_resident_condition() + kResidentsHeadFirstR,
               {hid})
      .fetchall();
}

// Reads bare columns without an alias, so it builds the living test itself instead of using
// living_resident_condition, which names `r`.
std::vector<Json> living_member_summaries(Cursor& cur, std::int64_t hid) {
  return cur
      .execute("SELECT id, name, gender, relation, household_id, life_status, birth_date FROM residents "
               "WHERE household_id = %s AND " +
                   live_condition("") + " AND " + living_status_test("life_status") + kResidentsHeadFirst,
               {hid})
      .fetchall();
}

// Searches last_household_id because register_death has cleared household_id. Only the exact
// status '去世' is listed; deaths on the same date come with the higher id first.
std::vector<Json> deceased_of_household(Cursor& cur, std::int64_t hid) {
  return cur
      .execute("SELECT r.* FROM residents r WHERE r.last_household_id = %s AND " + live_condition("r") +
                   " AND r.life_status = '去世' ORDER BY r.death_date DESC, r.id DESC",
               {hid})
      .fetchall();
}

std::optional<Json> living_member(Cursor& cur, std::int64_t rid, std::int64_t hid) {
  return cur
      .execute("SELECT id, name, relation FROM residents WHERE id = %s AND household_id = %s AND " +
                   living_status_test("life_status"),
               {rid, hid})
      .fetchone();
}

// With heads 3 and 7 in the household and `except` 7, the result is {3}; an empty result means no
// other head stands in the way.
std::vector<std::int64_t> other_living_heads(Cursor& cur, std::int64_t hid, std::int64_t except) {
  return resident_ids_of(
      cur.execute("SELECT id FROM residents WHERE household_id = %s AND relation = '户主' AND id <> %s AND " +
                      living_status_test("life_status") + " ORDER BY id",
                  {hid, except})
          .fetchall());
}

void move(Cursor& cur, std::int64_t rid, const Json& household_id, const std::string& relation) {
  cur.execute("UPDATE residents SET household_id = %s, relation = %s WHERE id = %s", {household_id, relation, rid});
}

void set_household(Cursor& cur, std::int64_t rid, std::int64_t hid) {
  cur.execute("UPDATE residents SET household_id = %s WHERE id = %s", {hid, rid});
}

void set_relation(Cursor& cur, std::int64_t rid, const std::string& relation) {
  cur.execute("UPDATE residents SET relation = %s WHERE id = %s", {relation, rid});
}

// Clears household_id in the same statement, so `last_household_id` must be read before the call.
// A resident of household 12 registered as '去世' leaves living_members(12) and appears in
// deceased_of_household(12).
void register_death(Cursor& cur, std::int64_t rid, const std::string& status, const std::string& date,
                    const std::string& cause, const std::string& remark, const Json& last_household_id) {
  cur.execute(
      "UPDATE residents SET life_status = %s, death_date = %s, death_cause = %s, death_remark = %s, "
      "last_household_id = %s, household_id = NULL WHERE id = %s",
      {status, date, cause, remark, last_household_id, rid});
}

// Wipes last_household_id, so a caller that wants to return him to it reads it beforehand, for
// instance with find_placement.
void revive(Cursor& cur, std::int64_t rid, const std::string& status, const Json& household_id) {
  cur.execute(
      "UPDATE residents SET life_status = %s, death_date = NULL, death_cause = '', death_remark = '', "
      "household_id = %s, last_household_id = NULL WHERE id = %s",
      {status, household_id, rid});
}

bool soft_delete(Cursor& cur, std::int64_t rid, const std::string& stamp) {
  // The read decides the result: a second delete finds no live row, returns false and keeps the
  // first stamp.
  if (!cur.execute("SELECT id FROM residents WHERE id = %s AND " + live_condition(""), {rid}).fetchone()) return false;
  cur.execute("UPDATE residents SET deleted_at = %s WHERE id = %s", {stamp, rid});
  return true;
}

// Members already binned keep their earlier stamp. household_id is left in place, which is how
// binned_of_household finds these residents afterwards.
void soft_delete_members(Cursor& cur, std::int64_t hid, const std::string& stamp) {
  cur.execute("UPDATE residents SET deleted_at = %s WHERE household_id = %s AND " + live_condition(""), {stamp, hid});
}

bool restore(Cursor& cur, std::int64_t rid) {
  auto row = cur.execute("SELECT id_card FROM residents WHERE id = %s AND " + binned_condition(""), {rid}).fetchone();
  if (!row) return false;
  // Checked before the write, and it throws on a duplicate, so a refused resident stays in the
  // bin. His own id is left out of the search.
  resident_rows::refuse_id_card_dupe(cur, as_text((*row)["id_card"]), rid);
  // Tests the bin again, so a row that left it since the read is not counted as restored.
  cur.execute("UPDATE residents SET deleted_at = NULL WHERE id = %s AND " + binned_condition(""), {rid});
  return cur.rowcount() > 0;
}

std::vector<std::int64_t> binned_of_household(Cursor& cur, std::int64_t hid) {
  return resident_ids_of(
      cur.execute("SELECT id FROM residents WHERE household_id = %s AND " + binned_condition("") + " ORDER BY id",
                  {hid})
          .fetchall());
}

bool purge(Cursor& cur, std::int64_t rid) {
  cur.execute("DELETE FROM residents WHERE id = %s AND " + binned_condition(""), {rid});
  // Leaves before the roster deletes, so a resident who is not in the bin keeps his roster rows.
  if (cur.rowcount() <= 0) return false;
  for (const char* roster : kResidentRosters)
    cur.execute("DELETE FROM " + std::string(roster) + " WHERE resident_id = %s", {rid});
  return true;
}

// Binned residents are included so that one restored later does not come back pointing at this
// household.
void detach_from_household(Cursor& cur, std::int64_t hid) {
  cur.execute("UPDATE residents SET household_id = NULL WHERE household_id = %s", {hid});
}

}  // namespace helin::residents_table
