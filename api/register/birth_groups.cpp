#include "api/register/birth_groups.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "api/register/live_rows.h"
#include "api/security/services.h"
#include "api/store/upkeep/residents_birth_day.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin {

std::string born_by_text(const id_card_util::Date& today, int years) {
  int y = static_cast<int>(today.year()) - years;
  if (y < 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()));
  return buf;
}

namespace {

namespace idc = id_card_util;

// The life status as the SQLite indexes key it (index_keys::resident_status_key):
// the living are the keys kLivingStatusKeys, the deceased the key 3.
const std::string kLivingStatusKey = index_keys::resident_status_key("");

constexpr const char* kLivingStatusKeys = "(0, 1, 2)";

// SQLite's indexes of these counts: the residents' own upkeep (the live
// residents by the month they were recorded), the households' (the
// households recorded in a month), the figures' indexes and the change
// history's by kind. Nothing on MySQL, where the statistics' step makes
// them (stats_figures).
void create_living_figures_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  upkeep::residents_table(cur);
  upkeep::households_indexes(cur);
  upkeep::residents_figures_indexes(cur);
  upkeep::change_logs_indexes(cur);
}

SchemaOnce living_figures_indexes{create_living_figures_indexes};

// ---- the bands ----

// The bands' cut-offs, newest first, each with the least age of the
// residents born after the next one and not after it.
constexpr std::array<int, 8> kAgeSlotStarts = {0, 18, 36, 60, 70, 80, 90, 100};

struct AgeSlot {
  std::string after, upto;  // born after `after`, not after `upto`
  int age;
};

// The living residents born after `low` and not after today, by slot: no
// source's rule tells them apart. The rest are read one date at a time.
std::vector<AgeSlot> age_slots(const idc::Date& today, const std::string& low) {
  std::vector<AgeSlot> out;
  for (size_t i = 0; i < kAgeSlotStarts.size(); ++i) {
    std::string upto = i == 0 ? idc::format_date(today) : born_by_text(today, kAgeSlotStarts[i]);
    std::string after = i + 1 < kAgeSlotStarts.size() ? born_by_text(today, kAgeSlotStarts[i + 1]) : low;
    after = std::max(after, low);
    if (after < upto) out.push_back({after, upto, kAgeSlotStarts[i]});
  }
  return out;
}

std::optional<int> tally_id_number_age(const std::string& number, IdAgeRule rule, const idc::Date& today) {
  if (rule == IdAgeRule::up_to_120) return idc::row_age_from_id_card(number, today);
  auto birth = idc::birth_date_from_id_card(number, today);
  if (!birth) return std::nullopt;
  return idc::whole_years(*birth, today);
}

// "YYYY-MM-DD" as the number YYYYMMDD; none for another form.
std::optional<std::int64_t> birth_day_number(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::int64_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// The number YYYYMMDD as "YYYY-MM-DD".
std::string birth_day_text(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(n / 10000),
                static_cast<long long>(n / 100 % 100), static_cast<long long>(n % 100));
  return buf;
}

// MySQL: the slots' bounds from the oldest slot's start up to today,
// ascending, as day numbers; a day after bound i and not after bound i + 1
// is in slot in_range[K - 1 - i]. None when a bound has no number form (a
// year before 0) or the slots do not run from `low` to today without a gap,
// as the plain form's rest (none, after today, or on or before `low`) takes
// for granted.
std::optional<std::vector<std::int64_t>> mysql_slot_bounds(const std::vector<AgeSlot>& in_range,
                                                           const std::string& low, const idc::Date& today) {
  if (in_range.empty() || in_range.front().upto != idc::format_date(today) || in_range.back().after != low)
    return std::nullopt;
  for (size_t i = 0; i + 1 < in_range.size(); ++i)
    if (in_range[i].after != in_range[i + 1].upto) return std::nullopt;
  std::vector<std::int64_t> bounds;
  for (size_t i = in_range.size(); i-- > 0;) {
    auto after = birth_day_number(in_range[i].after);
    if (!after) return std::nullopt;
    bounds.push_back(*after);
  }
  auto now = birth_day_number(in_range.front().upto);
  if (!now) return std::nullopt;
  bounds.push_back(*now);
  return bounds;
}

// The slot of day number `day` among `bounds` (slot 1 is the oldest): 0 on
// or before the first bound, bounds.size() after today, -1 for no day.
// INTERVAL(x, c1, ..., cn) is the count of bounds c <= x: "after" is ">",
// so each bound moves up by one.
std::string mysql_slot_of(const std::string& day, const std::vector<std::int64_t>& bounds) {
  std::string interval = "INTERVAL(" + day;
  for (std::int64_t c : bounds) interval += ", " + std::to_string(c + 1);
  return interval + ")";
}

// Counts `n` residents outside the slots: by their stored date's day number
// `xd` where they have one, else by the ID number `kk` where no stored date
// rules it out (the route's rule for other forms), else as unknown. A day
// of an ID number out of the slots is out of its range: neither is given.
void tally_outside_slots(const Json& xd, const Json& kk, std::int64_t n, IdAgeRule id_rule, const idc::Date& today,
                         AgeBands& out) {
  std::optional<int> age;
  if (!xd.is_null()) {
    if (auto birth = idc::parse_iso_date(birth_day_text(as_int(xd)))) age = idc::whole_years(*birth, today);
  } else if (std::string number = as_text(kk); !number.empty()) {
    age = tally_id_number_age(number, id_rule, today);
  }
  if (age) out.add(*age, n);
  else out.groups[4] += n;
}

void tally_gender(const Json& g, std::int64_t n, LabelCounts& genders) {
  const std::string label = as_text(g);
  genders[label.empty() ? "未知" : label] += n;
}

// MySQL with the residents' birth-day column: the living by slot (and by
// gender, told apart byte for byte as living_gender_counts does) in one
// pass over its index, which holds the day: nothing is worked out per row
// but the slot. The few outside the slots are then read by ranges of the
// same index. False, with nothing counted, where the register has no such
// column: the pass that works the day out then counts.
bool mysql_age_bands_by_column(Cursor& cur, const std::vector<std::int64_t>& bounds,
                               const std::vector<AgeSlot>& in_range, IdAgeRule id_rule, const idc::Date& today,
                               AgeBands& out, LabelCounts* genders) {
  const std::string day = std::string("r.") + residents_birth_day::kColumn;
  const std::string sql = std::string("SELECT ") + (genders ? "MAX(r.gender) AS g, " : "") + mysql_slot_of(day, bounds) +
                          " AS slot, COUNT(*) AS n FROM residents r WHERE " + living_resident_condition() +
                          " GROUP BY " + (genders ? "CAST(r.gender AS BINARY), " : "") + "slot";
  std::vector<Json> groups;
  try {
    groups = cur.execute(sql).fetchall();
  } catch (const StoreError&) {
    return false;  // no column (an older server, or no right to add it)
  }
  const int slots = static_cast<int>(in_range.size());
  std::int64_t outside = 0;
  for (const Json& g : groups) {
    const std::int64_t n = as_int(g["n"]), slot = as_int(g["slot"], -1);
    if (genders) tally_gender(g["g"], n, *genders);
    if (slot >= 1 && slot <= slots) out.add(in_range[static_cast<size_t>(slots - slot)].age, n);
    else outside += n;
  }
  if (!outside) return true;
  // A stored date's day is its own; without a day, the ID number where no
  // stored date rules it out.
  const std::string rest = "SELECT CASE WHEN r.birth_date IS NOT NULL THEN " + day + " END AS xd, CASE WHEN " + day +
                           " IS NULL AND r.birth_date IS NULL THEN r.id_card END AS kk, COUNT(*) AS n FROM residents r"
                           " WHERE " + living_resident_condition() + " AND (" + day + " IS NULL OR " + day + " <= %s OR " +
                           day + " > %s) GROUP BY xd, kk";
  for (const Json& g : cur.execute(rest, {bounds.front(), bounds.back()}).fetchall())
    tally_outside_slots(g["xd"], g["kk"], as_int(g["n"]), id_rule, today, out);
  return true;
}

// MySQL without that column: every living resident read once, its birth
// day worked out once and placed among the slots' bounds by INTERVAL (a
// form that reads the date once per row: the slots' own comparisons would
// each work it out again). The residents outside the slots come back by
// stored date, or by ID number where there is no date, as the plain form
// reads them.
void mysql_age_bands_in_one_pass(Cursor& cur, const index_keys::FiguresBirth& b, const std::vector<std::int64_t>& bounds,
                                 const std::vector<AgeSlot>& in_range, IdAgeRule id_rule, const idc::Date& today,
                                 AgeBands& out, LabelCounts* genders) {
  // Outside the slots (0 and slots + 1) a day is a readable stored date's
  // own, as its number.
  const int slots = static_cast<int>(in_range.size());
  const std::string outside = "slot IN (0, " + std::to_string(slots + 1) + ")";
  // The LIMIT keeps MariaDB from merging the rows into the grouping query,
  // which would work the birth day out again for each of its uses there.
  const std::string rows = "SELECT " + mysql_slot_of(b.day_number, bounds) + " AS slot, " + b.stored + " AS s, " +
                           b.number + " AS k, r.birth_date AS bd, r.gender AS gd FROM residents r WHERE " +
                           living_resident_condition() + " LIMIT 18446744073709551615";
  const std::string sql = std::string("SELECT ") + (genders ? "MAX(t.gd) AS g, " : "") + "slot, s, CASE WHEN s = 1 AND " +
                          outside + " THEN bd + 0 END AS xd, CASE WHEN slot = -1 THEN k END AS kk, COUNT(*) AS n FROM (" +
                          rows + ") t GROUP BY " + (genders ? "CAST(t.gd AS BINARY), " : "") + "slot, s, xd, kk";
  for (const Json& g : cur.execute(sql).fetchall()) {
    const std::int64_t n = as_int(g["n"]), slot = as_int(g["slot"], -1);
    if (genders) tally_gender(g["g"], n, *genders);
    if (slot >= 1 && slot <= slots) out.add(in_range[static_cast<size_t>(slots - slot)].age, n);
    else tally_outside_slots(g["xd"], g["kk"], n, id_rule, today, out);
  }
}

// MySQL: the bands (and genders) in one pass over the living, by the
// birth-day column where the register has it. False when the slots have no
// day-number bounds: the plain form then counts.
bool mysql_age_bands_in_passes(Cursor& cur, const index_keys::FiguresBirth& b, const std::vector<AgeSlot>& in_range,
                               const std::string& low, IdAgeRule id_rule, const idc::Date& today, AgeBands& out,
                               LabelCounts* genders) {
  const auto bounds = mysql_slot_bounds(in_range, low, today);
  if (!bounds) return false;
  if (!mysql_age_bands_by_column(cur, *bounds, in_range, id_rule, today, out, genders))
    mysql_age_bands_in_one_pass(cur, b, *bounds, in_range, id_rule, today, out, genders);
  return true;
}

}  // namespace

void AgeBands::add(int age, std::int64_t n) {
  groups[age < 18 ? 0 : age <= 35 ? 1 : age <= 59 ? 2 : 3] += n;
  for (size_t i = 0; i < elderly.size(); ++i)
    if (age >= 60 + 10 * static_cast<int>(i)) elderly[i] += n;
}

namespace {

AgeBands count_age_bands(Cursor& cur, IdAgeRule id_rule, const idc::Date& today, LabelCounts* genders) {
  const bool my = cur.kind() == StoreKind::mysql;
  const std::string now = idc::format_date(today);
  // Below `low` an ID number's date gives no age; a stored one still does.
  const std::string low = id_rule == IdAgeRule::from_1900 ? "1899-12-31" : born_by_text(today, 121);
  const std::vector<AgeSlot> in_range = age_slots(today, low);
  AgeBands out;

  // The birth date as the figures read it, whose SQLite form the index
  // residents_live_birth_day is keyed by.
  const index_keys::FiguresBirth b = index_keys::resident_figures_birth(cur.kind(), my ? "r" : "");
  if (my && mysql_age_bands_in_passes(cur, b, in_range, low, id_rule, today, out, genders)) return out;
  if (genders) *genders = living_gender_counts(cur);
  // SQLite: every count a range of the index on (status key, birth date),
  // written as the index names them. MySQL: one pass over the residents.
  const std::string live_sqlite =
      "FROM residents WHERE " + live_condition("") + " AND " + kLivingStatusKey + " IN " + kLivingStatusKeys;
  const std::string rows_mysql = "(SELECT " + b.stored + " AS s, " + b.date + " AS b, " + b.number +
                                 " AS k FROM residents r WHERE " + living_resident_condition() + ") t";

  if (!in_range.empty()) {
    std::string sql;
    Args args;
    for (size_t i = 0; i < in_range.size(); ++i) {
      const std::string alias = "s" + std::to_string(i);
      if (my) {
        sql += (i ? ", " : "") + std::string("SUM(CASE WHEN b > %s AND b <= %s THEN 1 ELSE 0 END) AS ") + alias;
        args.push_back(in_range[i].after);
      } else {
        // BETWEEN names the index column once: after "x" is from "x " on,
        // the dates being ten characters long.
        sql += (i ? ", " : "") + std::string("(SELECT COUNT(*) ") + live_sqlite + " AND " + b.date +
               " BETWEEN %s AND %s) AS " + alias;
        args.push_back(in_range[i].after + " ");
      }
      args.push_back(in_range[i].upto);
    }
    sql = "SELECT " + sql + (my ? " FROM " + rows_mysql : "");
    auto row = cur.execute(sql, args).fetchone();
    for (size_t i = 0; row && i < in_range.size(); ++i) out.add(in_range[i].age, as_int((*row)["s" + std::to_string(i)]));
  }

  // Born after today or on or before `low`, and without a date.
  std::string rest;
  if (my) {
    rest = "SELECT s, b, k, COUNT(*) AS n FROM " + rows_mysql + " WHERE b IS NULL OR b > %s OR b <= %s GROUP BY s, b, k";
  } else {
    const std::string pick = "SELECT CASE WHEN " + b.stored + " THEN 1 ELSE 0 END AS s, " + b.date + " AS b, CASE WHEN " +
                             b.date + " = '' THEN " + b.number + " END AS k " + live_sqlite + " AND " + b.date;
    // "< ' '" finds the empty text as a range, which the planner takes to
    // the index where it would not for an equality.
    rest = "SELECT s, b, k, COUNT(*) AS n FROM (" + pick + " < ' ' UNION ALL " + pick + " > %s UNION ALL " + pick +
           " BETWEEN ' ' AND %s) t GROUP BY s, b, k";
  }
  for (const Json& g : cur.execute(rest, {now, low}).fetchall()) {
    std::int64_t n = as_int(g["n"]);
    std::string date = as_text(g["b"]), number = as_text(g["k"]);
    std::optional<int> age;
    if (!date.empty()) {
      // An ID number's date out here is out of its range.
      if (as_int(g["s"]) == 1)
        if (auto birth = idc::parse_iso_date(date)) age = idc::whole_years(*birth, today);
    } else if (!number.empty()) {
      age = tally_id_number_age(number, id_rule, today);
    }
    if (age) out.add(*age, n);
    else out.groups[4] += n;
  }
  return out;
}

}  // namespace

AgeBands living_age_bands(Cursor& cur, IdAgeRule id_rule, const idc::Date& today) {
  return count_age_bands(cur, id_rule, today, nullptr);
}

LivingAgesAndGenders living_ages_and_genders(Cursor& cur, IdAgeRule id_rule, const idc::Date& today) {
  LivingAgesAndGenders out;
  out.bands = count_age_bands(cur, id_rule, today, &out.genders);
  return out;
}

std::int64_t living_recorded_since(Cursor& cur, const std::string& since) {
  std::string sql;
  if (cur.kind() == StoreKind::mysql)
    sql = std::string("SELECT COUNT(*) AS n FROM residents r WHERE r.created_at >= %s AND ") +
          living_status_test("r.life_status");
  else
    sql = "SELECT COUNT(*) AS n FROM residents WHERE " + kLivingStatusKey + " IN " + kLivingStatusKeys +
          " AND created_at >= %s";
  auto row = cur.execute(sql, {since}).fetchone();
  return row ? as_int((*row)["n"]) : 0;
}

LabelCounts living_gender_counts(Cursor& cur) {
  std::string sql =
      cur.kind() == StoreKind::mysql
          // The bytes group as their HEX would, without a text made per row.
          ? std::string("SELECT MAX(r.gender) AS g, COUNT(*) AS n FROM residents r WHERE ") +
                living_resident_condition() + " GROUP BY CAST(r.gender AS BINARY)"
          // SQLite tells texts apart byte for byte already; the index on
          // (status key, gender) hands them over in order.
          : "SELECT gender AS g, COUNT(*) AS n FROM residents WHERE " + live_condition("") + " AND " +
                kLivingStatusKey + " IN " + kLivingStatusKeys + " GROUP BY " + kLivingStatusKey + ", gender";
  LabelCounts out;
  for (const Json& row : cur.execute(sql).fetchall()) {
    std::string label = as_text(row["g"]);
    out[label.empty() ? "未知" : label] += as_int(row["n"]);
  }
  return out;
}

std::string living_residents_from(StoreKind kind, bool named_index) {
  if (kind == StoreKind::mysql)
    return std::string("FROM residents r") + (named_index ? " FORCE INDEX (idx_live_household_members)" : "") +
           " WHERE " + living_resident_condition();
  return std::string("FROM residents") + (named_index ? " INDEXED BY residents_live_household_status" : "") +
         " WHERE " + live_condition("") + " AND " + kLivingStatusKey + " IN " + kLivingStatusKeys;
}

std::string deceased_resident_condition(StoreKind kind) {
  if (kind == StoreKind::mysql) return live_condition("r") + " AND r.life_status = '去世'";
  return live_condition("r") + " AND " + index_keys::resident_status_key("r") + " = 3";
}

}  // namespace helin
