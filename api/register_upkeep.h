// Run-time schema upkeep of the register's own tables: column checks that
// work on both stores, and a flag that runs a step once per database.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/services.h"
#include "api/store.h"

namespace helin::upkeep {

// Column names of `table` (a name from the code); empty when the listing fails.
std::set<std::string> column_names(Cursor& cur, const std::string& table);

// Adds each missing column; `columns` pairs a name with its definition in the
// store's dialect. A failed listing gives up, a failed addition is ignored
// (a concurrent request may have added it). Never throws.
void add_missing_columns(Cursor& cur, const std::string& table,
                         const std::vector<std::pair<std::string, std::string>>& columns);

// Runs `step` on a connection of its own the first time it is asked for a
// database in this process, and marks it done only after that connection
// committed (a failed step runs again next time). Callers ask before they
// open their own block, so MySQL's implicit commit of DDL never splits it.
class Once {
 public:
  using Step = std::function<void(Cursor&)>;
  explicit Once(Step step) : step_(std::move(step)) {}
  void ensure(const Services& services);

 private:
  Step step_;
  std::mutex mu_;
  std::set<std::string> done_;
};

}  // namespace helin::upkeep
