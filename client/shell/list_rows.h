// The generic list page's pure rules: the query record of a list, the table
// rows of a reply (with the residents' gap rows) and the paging bounds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"

namespace helin::client {

inline constexpr int LIST_PAGE_SIZE = 200;
inline constexpr const char* GAP_PREFIX = "__gap__";

// What the query record is built from: the search text, the current page,
// the text of each visible filter the kind has (key -> shown choice or entry
// text) and the drill-down values (age_min, age_max, death_from, death_to).
struct ListFilterState {
  std::string q;
  int page = 1;
  std::map<std::string, std::string> filters;
  std::map<std::string, std::string> plain;
};

// The query record for GET /api/{kind}.
Record list_filter_params(const std::string& kind, const ListFilterState& state);

struct ListRow {
  std::string id;  // the record's id as text, or "__gap__<n>" for a gap row
  std::vector<std::string> cells;
  bool gap = false;
};

// One row per item in reply order; for residents a gap row before each item
// whose household differs from the previous item's (two items without a
// household count as the same); houses show their map mark. Empty, null,
// 0 and false values show as empty cells.
std::vector<ListRow> list_rows(const std::string& kind, const Record& items, const std::vector<std::string>& columns);

// A value as a list cell shows it.
std::string cell_text(const Record& value);

// The page after a step of +1 or -1: at least 1 and, with a known total that
// is not 0, at most the last page.
int next_list_page(int current, int step, std::optional<long long> total);
// The last page of `total` records (at least 1).
int last_list_page(long long total);

// The choices of a villager-group filter from the reply of
// GET /api/groups/options (a list, or a record with `items`): "全部小组",
// "未分组", then "{id} · {name}" per group in reply order.
std::vector<std::string> group_filter_choices(const Record& options_reply);

// What a drill-down's named filters do to a list page (pure): the visible
// filters to set (key -> the text to choose) and the hidden values to keep.
// For residents the hidden values are replaced as a whole: `reset_plain`.
// A filter counts when present and not empty (age bounds: when not null; 0
// is a bound); names the kind has no filter for are passed over.
struct DrillDown {
  std::map<std::string, std::string> visible;
  std::map<std::string, std::string> plain;
  bool reset_plain = false;
};
DrillDown drill_down(const std::string& kind, const Record& filters);

// True for the row ids of gap rows; selection actions skip them.
bool is_gap_row(const std::string& row_id);

}  // namespace helin::client
