/*
 * Builds and runs the SQL that reads and changes household rows, and carries a household's
 * deletion, restoring and purging over to its residents through residents_table. A household moves
 * between live and binned by its deleted_at stamp: soft_delete sets it, restore clears it, and
 * purge removes only rows that are still binned. The plain reads and setters go by id alone, so a
 * caller that cares about the difference uses one of the live reads first. Number clashes are
 * found by one query and turned into a refusal by refuse_number_dupe, which restore also runs
 * before it writes.
 */
#include "api/register/households_table.h"

#include "api/http/app.h"
#include "api/register/residents_table.h"
#include "common/text.h"

namespace helin::households_table {

std::optional<Json> find(Cursor& cur, std::int64_t hid) {
  return cur.execute("SELECT * FROM households WHERE id = %s", {hid}).fetchone();
}

std::optional<Json> find_heading(Cursor& cur, std::int64_t hid, bool live_only) {
  return cur
      .execute(std::string("SELECT id, household_no, head_name, group_id FROM households WHERE id = %s") +
                   (live_only ? " AND " + live_condition("") : std::string()),
               {hid})
      .fetchone();
}

// Two kinds of nothing come back: no value when the row is missing, and a held null cell when the
// household exists without a head name.
std::optional<Json> head_name_of(Cursor& cur, std::int64_t hid) {
  auto row = cur.execute("SELECT head_name FROM households WHERE id = %s", {hid}).fetchone();
  if (!row) return std::nullopt;
  return (*row)["head_name"];
}

bool exists(Cursor& cur, std::int64_t hid) {
  return cur.execute("SELECT id FROM households WHERE id = %s", {hid}).fetchone().has_value();
}

// Compares the number as given, untrimmed on both sides, so a stored " 12" is no match for "12"
// here though find_number_dupes does match it.
bool live_number_taken(Cursor& cur, const std::string& household_no) {
  return cur
      .execute("SELECT id FROM households WHERE household_no = %s AND " + live_condition("") + " LIMIT 1",
               {household_no})
      .fetchone()
      .has_value();
}

std::vector<Json> find_number_dupes(Cursor& cur, const std::string& household_no,
                                    std::optional<std::int64_t> exclude_id) {
  std::string no = trim_copy(household_no);
  // Without this return a blank number would match every live household whose own number is blank,
  // and unnumbered households would refuse one another.
  if (no.empty()) return {};
  std::string sql = "SELECT id, household_no, head_name, house_id FROM households WHERE " + live_condition("") +
                    " AND TRIM(household_no) = %s";
  Args args{no};
  // A household being edited or restored must not count as its own duplicate.
  if (exclude_id) {
    sql += " AND id <> %s";
    args.push_back(*exclude_id);
  }
  return cur.execute(sql + " ORDER BY id", args).fetchall();
}

void refuse_number_dupe(Cursor& cur, const std::string& household_no, std::optional<std::int64_t> exclude_id) {
  auto dupes = find_number_dupes(cur, household_no, exclude_id);
  // The matches come ordered by id, so the message names the lowest one.
  if (!dupes.empty())
    throw HttpError(400, "户号已存在：#" + std::to_string(as_int(dupes[0]["id"])) + " " +
                             as_text(dupes[0]["head_name"]));
}

std::int64_t insert_form(Cursor& cur, const FormValues& v) {
  cur.execute(
      "INSERT INTO households (house_id, household_no, head_name, remark, group_id, land_area) "
      "VALUES (%s, %s, %s, %s, %s, %s)",
      {v.house_id, v.household_no, v.head_name, v.remark, v.group_id, v.land_area});
  return cur.lastrowid();
}

// Replaces all six form columns at once, so a caller must fill in the values it means to keep; the
// flags, actual_address and deleted_at stay as stored.
void update_form(Cursor& cur, std::int64_t hid, const FormValues& v) {
  cur.execute(
      "UPDATE households SET house_id = %s, household_no = %s, head_name = %s, remark = %s, group_id = %s, "
      "land_area = %s WHERE id = %s",
      {v.house_id, v.household_no, v.head_name, v.remark, v.group_id, v.land_area, hid});
}

std::optional<Json> live_land_area(Cursor& cur, std::int64_t hid) {
  auto row =
      cur.execute("SELECT land_area FROM households WHERE id = %s AND " + live_condition(""), {hid}).fetchone();
  if (!row) return std::nullopt;
  return (*row)["land_area"];
}

void set_land_area(Cursor& cur, std::int64_t hid, double area) {
  cur.execute("UPDATE households SET land_area = %s WHERE id = %s", {area, hid});
}

std::optional<Json> find_flags(Cursor& cur, std::int64_t hid) {
  return cur.execute("SELECT id, is_vacant, is_separated FROM households WHERE id = %s", {hid}).fetchone();
}

// The three columns are written together: an empty actual_address overwrites the stored one. The
// flags go in as 1 or 0, the form the household list's filters compare with.
void set_flags(Cursor& cur, std::int64_t hid, bool vacant, bool separated, const std::string& actual_address) {
  cur.execute("UPDATE households SET is_vacant = %s, is_separated = %s, actual_address = %s WHERE id = %s",
              {vacant ? 1 : 0, separated ? 1 : 0, actual_address, hid});
}

void set_head_name(Cursor& cur, std::int64_t hid, const std::string& head_name) {
  cur.execute("UPDATE households SET head_name = %s WHERE id = %s", {head_name, hid});
}

std::int64_t insert_imported(Cursor& cur, const Json& house_id, const std::string& household_no,
                             const std::string& head_name, const std::string& remark, const Json& group_id,
                             const std::string& actual_address) {
  return cur
      .execute(
          "INSERT INTO households (house_id, household_no, head_name, remark, group_id, "
          "actual_address) VALUES (%s, %s, %s, %s, %s, %s)",
          {house_id, household_no, head_name, remark, group_id, actual_address})
      .lastrowid();
}

std::int64_t insert_named(Cursor& cur, const std::string& household_no, const std::string& head_name,
                          const Json& group_id) {
  return cur
      .execute("INSERT INTO households (household_no, head_name, group_id, remark) VALUES (%s, %s, %s, '')",
               {household_no, head_name, group_id})
      .lastrowid();
}

std::int64_t insert_split(Cursor& cur, const std::string& household_no, const std::string& head_name,
                          const std::string& remark, const Json& group_id) {
  cur.execute(
      "INSERT INTO households (house_id, household_no, head_name, remark, group_id) VALUES (NULL, %s, %s, %s, %s)",
      {household_no, head_name, remark, group_id});
  return cur.lastrowid();
}

void move_to_group(Cursor& cur, std::int64_t hid, const Json& group_id) {
  // The IS NULL branch is needed because NULL <> 5 is not true in SQL, so an ungrouped household
  // would be passed over. Moving to group 5 changes a household in group 3 or in none and leaves
  // one already in 5 unwritten. A null group_id takes no household out of its group, since 3 <>
  // NULL is not true either.
  cur.execute("UPDATE households SET group_id = %s WHERE id = %s AND (group_id IS NULL OR group_id <> %s)",
              {group_id, hid, group_id});
}

void each_live(Cursor& cur, const RowVisitor& visit) {
  cur.each_row("SELECT id, household_no, group_id FROM households WHERE " + live_condition("") + " ORDER BY id", {},
               visit);
}

bool soft_delete(Cursor& cur, std::int64_t hid, const std::string& stamp) {
  // A household already in the bin stops here, which keeps its first stamp from being overwritten
  // by a later one.
  if (!cur.execute("SELECT id FROM households WHERE id = %s AND " + live_condition(""), {hid}).fetchone()) return false;
  cur.execute("UPDATE households SET deleted_at = %s WHERE id = %s", {stamp, hid});
  residents_table::soft_delete_members(cur, hid, stamp);
  return true;
}

bool restore(Cursor& cur, std::int64_t hid) {
  auto row =
      cur.execute("SELECT household_no FROM households WHERE id = %s AND " + binned_condition(""), {hid}).fetchone();
  if (!row) return false;
  // Runs before the first write, so a refusal leaves the household and its residents in the bin.
  refuse_number_dupe(cur, as_text((*row)["household_no"]), hid);
  // The bin condition is repeated in the update, so the row count shows whether this call brought
  // the household back; if not, its residents are left alone.
  cur.execute("UPDATE households SET deleted_at = NULL WHERE id = %s AND " + binned_condition(""), {hid});
  if (cur.rowcount() <= 0) return false;
  for (std::int64_t rid : residents_table::binned_of_household(cur, hid)) residents_table::restore(cur, rid);
  return true;
}

bool purge(Cursor& cur, std::int64_t hid) {
  // Deleting first lets the row count decide: for a live or missing household nothing matches, and
  // the rosters and residents below are not touched.
  cur.execute("DELETE FROM households WHERE id = %s AND " + binned_condition(""), {hid});
  if (cur.rowcount() <= 0) return false;
  for (const char* roster : kHouseholdRosters)
    cur.execute("DELETE FROM " + std::string(roster) + " WHERE household_id = %s", {hid});
  // Binned residents are looked up by this household's id, so they are purged before the step that
  // detaches the remaining ones from it.
  for (std::int64_t rid : residents_table::binned_of_household(cur, hid)) residents_table::purge(cur, rid);
  residents_table::detach_from_household(cur, hid);
  return true;
}

}  // namespace helin::households_table
