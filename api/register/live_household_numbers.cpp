/*
 * Makes a closure that reads the live household numbers on its first call and answers later calls
 * from a cache.
 */
#include "api/register/live_household_numbers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/register/households_table.h"

namespace helin::replace_import {

StoredHouseholdNumbers live_household_numbers(const ConnectionFactory& db) {
  // Shared, so copies of the closure use one cache and the returned reference outlives the call.
  auto numbers = std::make_shared<std::optional<import_cells::HouseholdNumbers>>();
  return [&db, numbers]() -> const import_cells::HouseholdNumbers& {
    if (!*numbers) {
      import_cells::HouseholdNumbers read = with_db(db, [](Cursor& cur) {
        import_cells::HouseholdNumbers known;
        households_table::each_live(cur, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
          for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == "household_no" && !cells[i].is_null()) known.add(as_text(cells[i]));
        });
        return known;
      });
      // Filled only after the read has succeeded: if it throws, the next call reads again.
      numbers->emplace(std::move(read));
    }
    return **numbers;
  };
}

}  // namespace helin::replace_import
