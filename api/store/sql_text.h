// The pieces of SQL text that many of the register's statements share: IN
// lists of marks, one counted page of a list, and the literal text search.
// Values always travel as arguments; the texts built here hold only marks
// and the fixed column names and conditions of the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin {

// One page of a list: `page` counts from 1, `page_size` rows a page.
struct Paging {
  std::int64_t page = 1;
  std::int64_t page_size = 50;
  // Rows to skip; saturates rather than overflowing for absurd page numbers.
  std::int64_t offset() const {
    return page - 1 > std::numeric_limits<std::int64_t>::max() / page_size ? std::numeric_limits<std::int64_t>::max()
                                                                            : (page - 1) * page_size;
  }
};

// The count of `FROM <from><where>` and one page of `SELECT <columns>` from
// the same rows in `order`; `args` bind the where clause of both.
struct CountedPage {
  std::int64_t total = 0;
  std::vector<Json> rows;
};
CountedPage count_and_page(Cursor& cur, const std::string& columns, const std::string& from, const std::string& where,
                           Args args, const std::string& order, const Paging& pg);

// "(%s, %s, ...)" with `n` marks (n >= 1), for an IN list whose values travel as arguments.
std::string placeholders(size_t n);

// --- text search ---
//
// Searches match the text literally on both stores: a pattern from
// contains_pattern() escapes % and _ (and the escape mark itself), and
// every LIKE that takes one says so with kLikeEscape.

// The escape clause written after "LIKE %s". Not a backslash: MySQL reads
// one inside quoted SQL text as an escape of its own, SQLite does not.
inline constexpr const char* kLikeEscape = " ESCAPE '!'";
// A LIKE pattern matching `text` anywhere, literally (it travels as an argument).
std::string contains_pattern(const std::string& text);
// "<column> LIKE %s ESCAPE '!'", for a pattern from contains_pattern().
std::string like(const std::string& column);

// One place that a list's `q` is looked for.
class SearchColumn {
 public:
  // "<column> LIKE <pattern>".
  SearchColumn(std::string column);  // NOLINT: lists of columns read as lists of names
  SearchColumn(const char* column) : SearchColumn(std::string(column)) {}  // NOLINT
  // A condition of its own holding one "%s" for the pattern (a subquery).
  static SearchColumn condition(std::string sql);
  // The column holds values masked for some callers (ID and phone numbers).
  SearchColumn&& masked() &&;
  // Values masked only on rows where `guard` (SQL) is false.
  SearchColumn&& masked_unless(std::string guard) &&;

 private:
  friend std::string text_search(const std::string&, const std::vector<SearchColumn>&, bool, Args&);
  std::string test_;   // holds one %s
  bool masked_ = false;
  std::string guard_;  // with masked_: the rows whose values are plain
};

// The condition "(… OR …)" that the trimmed `q` is found in one of
// `columns`, with one pattern argument per column appended to `args`; empty
// when `q` is blank. For a caller who gets masked values (`plain` false)
// masked columns are not searched: which rows a search keeps would reveal a
// masked number digit by digit. With no column left it matches no row.
std::string text_search(const std::string& q, const std::vector<SearchColumn>& columns, bool plain, Args& args);

}  // namespace helin
