#include "api/register/quality_checks.h"

#include "api/register/live_rows.h"
#include "api/register/residents_table.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::quality_checks {

namespace {

const std::string kQualityLivingMember =
    "m.household_id = h.id AND " + live_condition("m") + " AND " + living_status_test("m.life_status");
const std::string kQualityLivingResident = std::string(" FROM residents r WHERE ") + living_resident_condition();

// On SQLite the condition of the checkup's suspects
// (index_keys::resident_checkup_suspects), which lets the checks of a
// resident's own row read the partial index of those rows alone instead of
// the whole register; the checks' own conditions still decide.
std::string suspects_term(const Cursor& cur) {
  return cur.kind() == StoreKind::sqlite ? " AND " + index_keys::resident_checkup_suspects("r") : "";
}

// A live member who is the head of the household, as the store compares
// the relation byte for byte: SQLite's = already does; MySQL's collation
// would also take other spellings, so there the bytes are compared (after
// the collation's =, which the index of the live members can seek).
std::string head_member(StoreKind kind) {
  return kind == StoreKind::sqlite ? "m.relation = '户主'" : "m.relation = '户主' AND HEX(m.relation) = HEX('户主')";
}

// MySQL: the LIMIT that keeps a derived table one table, read once before
// the join: without it MariaDB merges it into the outer query, or reads it
// again for each outer row.
constexpr const char* kQualityKeepDerived = " LIMIT 18446744073709551615";

void create_checkup_index(Cursor& cur) {
  // The live heads of households with all that the head checks read of them
  // (on MySQL the live members by household, a figures index), and the
  // households by their separated and vacant marks (the marked are few):
  // the tables' own upkeep. The suspects (SQLite): so no check reads every
  // resident's or household's row.
  upkeep::residents_table(cur);
  upkeep::residents_figures_indexes(cur);
  upkeep::households_indexes(cur);
  upkeep::households_figures_indexes(cur);
  upkeep::residents_checkup_index(cur);
}

SchemaOnce checkup_index{create_checkup_index};

}  // namespace

std::vector<Json> live_people(Cursor& cur) {
  return cur
      .execute("SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation,"
               " r.household_id, r.life_status, h.household_no, ho.address AS house_address"
               " FROM residents r LEFT JOIN households h ON h.id = r.household_id AND " + live_condition("h") +
               " LEFT JOIN houses ho ON ho.id = h.house_id AND h.id IS NOT NULL"
               " WHERE " + live_condition("r") + " ORDER BY r.id")
      .fetchall();
}

std::vector<Json> households_missing_head(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) {
    // The living by household in one pass over the index of the live
    // members (in household order, so grouping needs no table): the
    // households none of whose living is the head, then those of them live.
    // Two subqueries per household would read the members twice over.
    return cur
        .execute("SELECT h.id, h.household_no, h.head_name FROM households h JOIN (SELECT m.household_id AS hid"
                 " FROM residents m WHERE " + live_condition("m") + " AND " + living_status_test("m.life_status") +
                 " GROUP BY m.household_id HAVING MAX(CASE WHEN " + head_member(cur.kind()) +
                 " THEN 1 ELSE 0 END) = 0" + kQualityKeepDerived + ") x ON h.id = x.hid WHERE " +
                 live_condition("h") + " ORDER BY h.id DESC LIMIT 200")
        .fetchall();
  }
  return cur
      .execute(std::string("SELECT h.id, h.household_no, h.head_name FROM households h"
                           " WHERE " + live_condition("h") + " AND EXISTS (SELECT 1 FROM residents m"
                           " WHERE ") +
               kQualityLivingMember + ") AND NOT EXISTS (SELECT 1 FROM residents m WHERE " + kQualityLivingMember +
               " AND " + head_member(cur.kind()) + ") ORDER BY h.id DESC LIMIT 200")
      .fetchall();
}

std::vector<Json> residents_missing_id_card(Cursor& cur) {
  // MySQL: an ID number of blanks alone equals '' under the collation, which
  // the index on ID numbers finds; the TRIM decides.
  const std::string narrow = cur.kind() == StoreKind::mysql ? " AND (r.id_card IS NULL OR r.id_card = '')" : "";
  return cur
      .execute(std::string("SELECT r.id, r.name, r.household_id") + kQualityLivingResident + suspects_term(cur) +
               narrow + " AND (r.id_card IS NULL OR TRIM(r.id_card) = '') ORDER BY r.id DESC LIMIT 200")
      .fetchall();
}

std::vector<Json> residents_invalid_id_card(Cursor& cur) {
  // Length in characters once the ASCII blanks are gone.
  std::string stripped = "r.id_card";
  Args args;
  for (const char* blank : {" ", "\t", "\n", "\r", "\v", "\f"}) {
    stripped = "REPLACE(" + stripped + ", %s, '')";
    args.push_back(blank);
  }
  return cur
      .execute(std::string("SELECT r.id, r.name, r.id_card") + kQualityLivingResident + suspects_term(cur) +
                   " AND r.id_card IS NOT NULL AND TRIM(r.id_card) <> '' AND CHAR_LENGTH(" + stripped +
                   ") NOT IN (15, 18) ORDER BY r.id DESC LIMIT 200",
               args)
      .fetchall();
}

std::vector<Json> residents_without_household(Cursor& cur) {
  return cur
      .execute(std::string("SELECT r.id, r.name") + kQualityLivingResident + suspects_term(cur) +
               " AND r.household_id IS NULL ORDER BY r.id DESC LIMIT 200")
      .fetchall();
}

std::vector<Json> separated_without_address(Cursor& cur) {
  return cur
      .execute("SELECT h.id, h.household_no FROM households h WHERE " + live_condition("h") +
               " AND h.is_separated = 1 AND (h.actual_address IS NULL OR TRIM(h.actual_address) = '')"
               " ORDER BY h.id DESC LIMIT 200")
      .fetchall();
}

std::vector<Json> vacant_without_living(Cursor& cur) {
  return cur
      .execute("SELECT h.id FROM households h WHERE " + live_condition("h") +
               " AND h.is_vacant = 1 AND NOT EXISTS (SELECT 1 FROM residents m WHERE " + kQualityLivingMember +
               ") ORDER BY h.id DESC LIMIT 100")
      .fetchall();
}

std::vector<Json> unlinked_roster_rows(Cursor& cur, const char* table, const char* link, const char* name_column) {
  const std::string l = link;
  return cur
      .execute(std::string("SELECT id, ") + name_column + " AS name FROM " + table + " WHERE " + l + " IS NULL OR " +
               l + " = 0 ORDER BY id DESC LIMIT 100")
      .fetchall();
}

std::vector<Json> head_name_mismatches(Cursor& cur) {
  // On SQLite the heads are read from their own index (the planner would
  // walk every live resident's row instead); where the schema step could not
  // add it, that form fails to prepare and the plain one finds the same.
  auto sql = [&](bool named_index) {
    return std::string("SELECT h.id, h.head_name, m.name FROM households h CROSS JOIN residents m") +
           (named_index ? " INDEXED BY residents_live_heads" : "") + " ON " + kQualityLivingMember + " WHERE " +
           live_condition("h") +
           " AND h.head_name IS NOT NULL AND TRIM(h.head_name) <> ''"
           " AND " + head_member(cur.kind()) + " AND HEX(COALESCE(m.name, '')) <> HEX(h.head_name)"
           " ORDER BY h.id DESC, m.id LIMIT 200";
  };
  if (cur.kind() == StoreKind::sqlite) {
    try {
      return cur.execute(sql(true)).fetchall();
    } catch (const StoreError&) {
      return cur.execute(sql(false)).fetchall();
    }
  }
  return cur.execute(sql(false)).fetchall();
}

}  // namespace helin::quality_checks
