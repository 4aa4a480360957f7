// Query parameters of list routes: typed parameters and paging. (The SQL
// text they feed, the page's count and the text search, is the store's:
// api/store/sql_text.h.)
//
// A query number that cannot be read or lies outside its bounds, and a
// boolean that is not one of boolean_word()'s words, is refused with 422 in
// the validation error shape (loc ["query", name]), as a body field would be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/http/app.h"
#include "api/store/sql_text.h"

namespace helin {

// The parameter as a whole number; `fallback` when absent or empty.
std::int64_t query_int(const Request& req, const std::string& name, std::int64_t fallback,
                       std::optional<std::int64_t> ge = std::nullopt, std::optional<std::int64_t> le = std::nullopt);
// The parameter as a whole number; nullopt when absent or empty.
std::optional<std::int64_t> query_optional_int(const Request& req, const std::string& name);
// The parameter as a boolean (true/false, 1/0); `fallback` when absent or empty.
bool query_flag(const Request& req, const std::string& name, bool fallback);
// The `online` parameter (default true): whether the caller asks for plain
// ID and phone numbers (can_see_plain decides whether it gets them).
bool online_flag(const Request& req);
// The parameter trimmed; empty when absent.
std::string query_text(const Request& req, const std::string& name);
// A text filter that applies only when it is all digits (the lists' id and
// year filters): the number, or nullopt for any other text. Digits beyond
// 64 bits are refused with 422 as parameter `name`, never read wrapped.
std::optional<std::int64_t> digits_filter(const std::string& name, const std::string& text);

// `page` (>= 1, default 1) and `page_size` (1 to `max_size`, default `default_size`).
Paging paging(const Request& req, std::int64_t default_size, std::int64_t max_size);

}  // namespace helin
