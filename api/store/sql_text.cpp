/*
 * Builds the SQL fragments that list queries share and runs the paired count and page reads.
 * Names, conditions and order are concatenated as given, while search patterns and paging numbers
 * are bound. Arguments are positional, so values must be appended in the order their marks appear
 * in the final statement.
 */
#include "api/store/sql_text.h"

#include "common/text.h"

namespace helin {

namespace {

constexpr char kEscapeMark = '!';

}  // namespace

CountedPage count_and_page(Cursor& cur, const std::string& columns, const std::string& from, const std::string& where,
                           Args args, const std::string& order, const Paging& pg) {
  CountedPage out;
  // `where` is joined without a space, so unless empty it must bring its own. The paging values
  // are appended after this count, which has no marks for them.
  out.total = as_int(cur.execute("SELECT COUNT(*) AS n FROM " + from + where, args).fetchone()->at("n"));
  args.push_back(pg.page_size);
  args.push_back(pg.offset());
  out.rows = cur.execute("SELECT " + columns + " FROM " + from + where + " ORDER BY " + order + " LIMIT %s OFFSET %s",
                         args)
                 .fetchall();
  return out;
}

std::string placeholders(size_t n) {
  std::string out = "(";
  for (size_t i = 0; i < n; ++i) out += i ? ", %s" : "%s";
  return out + ")";
}

std::string contains_pattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    // The text 5%! becomes %5!%!!%.
    if (c == '%' || c == '_' || c == kEscapeMark) out += kEscapeMark;
    out += c;
  }
  return out + "%";
}

std::string like(const std::string& column) { return column + " LIKE %s" + kLikeEscape; }

SearchColumn::SearchColumn(std::string column) : test_(like(column)) {}

SearchColumn SearchColumn::condition(std::string sql) {
  SearchColumn c("");
  c.test_ = std::move(sql);
  return c;
}

SearchColumn&& SearchColumn::masked() && {
  masked_ = true;
  return std::move(*this);
}

SearchColumn&& SearchColumn::masked_unless(std::string guard) && {
  masked_ = true;
  guard_ = std::move(guard);
  return std::move(*this);
}

std::string text_search(const std::string& q, const std::vector<SearchColumn>& columns, bool plain, Args& args) {
  std::string text = trim_copy(q);
  if (text.empty()) return "";
  std::string pattern = contains_pattern(text), any;
  for (const SearchColumn& c : columns) {
    std::string test = c.test_;
    if (c.masked_ && !plain) {
      // Skipping before the push keeps marks and arguments paired.
      if (c.guard_.empty()) continue;
      test = "(" + c.guard_ + " AND " + test + ")";
    }
    any += (any.empty() ? "" : " OR ") + test;
    args.push_back(pattern);
  }
  // The outer parentheses hold the ORs together when a caller joins this with AND.
  return any.empty() ? "(1 = 0)" : "(" + any + ")";
}

}  // namespace helin
