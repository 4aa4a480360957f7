// The living residents grouped by what their age is read from, so the
// statistics can bucket ages from one aggregate query instead of one row per
// resident: residents with a readable birth date fall into one group per
// date, those without one into a group per birth part of their ID number
// (or per number, when it is not of a clean form). Each
// route then applies its own age rule to the groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin {

struct BirthGroup {
  std::string birth_date;  // the first ten characters of a readable birth date, else empty
  // Without a readable birth date: the ID number, or for one of the clean
  // 18- or 15-digit forms a number of that form with the same birth part
  // (what every age rule reads of it); else empty.
  std::string id_card;
  std::int64_t count = 0;
};

// Who counts as living: the register's statistics take a null status as
// "在世"; the dashboard and the screen also an empty one.
enum class LivingRule { null_or_living, blank_or_living };

// The live (not soft-deleted) living residents in groups; one statement.
std::vector<BirthGroup> living_birth_groups(Cursor& cur, LivingRule rule);

// The SQL condition of a live, living resident (alias `r`), a fixed text.
const char* living_resident_condition(LivingRule rule);

}  // namespace helin
