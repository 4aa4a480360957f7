// The living residents' age bands and genders for the statistics, counted
// in the store without a row per resident or a group per birth day.
//
// A resident's birth date is the stored one when readable, else the birth
// part of an ID number of a clean form (18 characters: 17 digits, then a
// digit or X, characters 7 to 14; 15 digits: "19" and characters 7 to 12)
// naming a calendar day. The store counts the residents between the bands'
// cut-off dates; the few born after today or very long ago come back by
// date, for the source's own rule, and those without such a date by their
// ID number, for the route's rule of reading other forms. On SQLite an index
// holds the birth date, so the counts are ranges of that index; on MySQL the
// residents' generated column of it (upkeep/residents_birth_day.h) and its index,
// read in one pass, where the register has them, else a pass that works
// each resident's date out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "api/register/label_counts.h"
#include "api/register/residents_table.h"
#include "api/security/services.h"
#include "api/store/store.h"
#include "common/id_card_util.h"

namespace helin {

// living_status_test and living_resident_condition, who counts as living,
// are the residents table's (residents_table.h).

// The SQL condition of a live deceased resident (alias `r`, life status
// "去世"), written on SQLite as the index on the deceased's death dates
// names it.
std::string deceased_resident_condition(StoreKind kind);

// How a route reads an ID number's birth date.
enum class IdAgeRule {
  // parse_id_card: blanks removed, a day in 1900 or later and not after
  // today (the register's statistics, the screen).
  from_1900,
  // row_age_from_id_card: the number trimmed, an age of 0 to 120 (the
  // dashboard).
  up_to_120,
};

// Ages 0-17, 18-35, 36-59, 60+ and unknown; and the living at 60, 70, 80,
// 90 and 100 or more. A readable stored date counts at face value (one
// after today gives a negative age: under 18, and no threshold).
struct AgeBands {
  std::array<std::int64_t, 5> groups{};
  std::array<std::int64_t, 5> elderly{};
  void add(int age, std::int64_t n);
};

AgeBands living_age_bands(Cursor& cur, IdAgeRule id_rule, const id_card_util::Date& today);

// The living residents' age bands and their genders (as
// living_gender_counts counts them) at once: on MySQL one pass over the
// living where the two calls would make two.
struct LivingAgesAndGenders {
  AgeBands bands;
  LabelCounts genders;
};
LivingAgesAndGenders living_ages_and_genders(Cursor& cur, IdAgeRule id_rule, const id_card_util::Date& today);

// The living residents recorded (created_at) on or after `since`, those in
// the recycle bin too. On SQLite a range of the index
// on (status key, created_at) for each living key.
std::int64_t living_recorded_since(Cursor& cur, const std::string& since);

// The living residents by their stored gender text, told apart byte for byte
// (null and empty as "未知", as label_counts reads them).
LabelCounts living_gender_counts(Cursor& cur);

// The FROM clause on of the live living residents (the table as `r` on
// MySQL), for a read of their own columns. `named_index` names the index
// that hands them over in household order with their household (on MySQL
// the figures' index of the live members by household, which MariaDB would
// pass over for a wider one); where the index could not be made, that form
// fails and the plain one reads the same.
std::string living_residents_from(StoreKind kind, bool named_index);

// The latest birth date of someone at least `years` old on `today` by
// whole_years, as text that compares with birth dates: "YYYY-MM-DD" of the
// same month and day `years` earlier (29 February kept as text). Before year
// 0 it is the empty text, before every date.
std::string born_by_text(const id_card_util::Date& today, int years);

}  // namespace helin
