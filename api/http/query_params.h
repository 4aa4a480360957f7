// Typed query parameters of list routes. A value that is not a whole number
// or lies outside its bounds is refused with 422 in the validation error
// shape (loc ["query", name]), as a request body would be.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "api/http/app.h"
#include "api/store/store.h"

namespace helin {

// The parameter as a whole number; `fallback` when absent or empty.
std::int64_t query_int(const Request& req, const std::string& name, std::int64_t fallback,
                       std::optional<std::int64_t> ge = std::nullopt, std::optional<std::int64_t> le = std::nullopt);

// `page` (>= 1, default 1) and `page_size` (1 to `max_size`, default `default_size`).
struct Paging {
  std::int64_t page = 1;
  std::int64_t page_size = 50;
  // Rows to skip; saturates rather than overflowing for absurd page numbers.
  std::int64_t offset() const {
    return page - 1 > std::numeric_limits<std::int64_t>::max() / page_size ? std::numeric_limits<std::int64_t>::max() : (page - 1) * page_size;
  }
};
Paging paging(const Request& req, std::int64_t default_size, std::int64_t max_size);

// The count of `FROM <from><where>` and one page of `SELECT <columns>` from
// the same rows in `order`; `args` bind the where clause of both.
struct CountedPage {
  std::int64_t total = 0;
  std::vector<Json> rows;
};
CountedPage count_and_page(Cursor& cur, const std::string& columns, const std::string& from, const std::string& where,
                           Args args, const std::string& order, const Paging& pg);

// A yes/no parameter: 1/0, true/false, yes/no, on/off (any case); `fallback`
// when absent or empty; any other word is refused with 422.
bool query_bool(const Request& req, const std::string& name, bool fallback);

// The parameter trimmed; empty when absent.
std::string query_text(const Request& req, const std::string& name);

// "(%s, %s, ...)" with `n` marks (n >= 1), for an IN list whose values travel as arguments.
std::string placeholders(size_t n);

// A LIKE pattern matching `text` anywhere (it travels as an argument).
inline std::string contains_pattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace helin
