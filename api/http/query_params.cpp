/*
 * Reads typed values from a request's query string. The number and boolean readers go through
 * given(), which makes a blank parameter count as absent, then convert the text and report bad
 * values through refuse() as a 422. paging() builds on query_int(), so its limits refuse a value
 * and never clamp it.
 */
#include "api/http/query_params.h"

#include "api/http/validate.h"
#include "common/digits.h"
#include "common/text.h"

namespace helin {

namespace {

// Never returns, so callers may dereference their optional right after the check that calls it.
[[noreturn]] void refuse(const std::string& name, const std::string& msg, const std::string& type) {
  throw HttpError(422, Json::array({{{"loc", {"query", name}}, {"msg", msg}, {"type", type}}}));
}

// The parameter trimmed, or nullopt when absent or blank.
std::optional<std::string> given(const Request& req, const std::string& name) {
  auto raw = req.query(name);
  if (!raw) return std::nullopt;
  std::string v = trim_copy(*raw);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::int64_t query_int(const Request& req, const std::string& name, std::int64_t fallback,
                       std::optional<std::int64_t> ge, std::optional<std::int64_t> le) {
  auto raw = given(req, name);
  if (!raw) return fallback;
  auto v = read_integer(*raw);
  if (!v) refuse(name, "value is not a valid integer", "type_error.integer");
  if (ge && *v < *ge)
    refuse(name, "ensure this value is greater than or equal to " + std::to_string(*ge), "value_error.number.not_ge");
  if (le && *v > *le)
    refuse(name, "ensure this value is less than or equal to " + std::to_string(*le), "value_error.number.not_le");
  return *v;
}

std::optional<std::int64_t> query_optional_int(const Request& req, const std::string& name) {
  if (!given(req, name)) return std::nullopt;
  // The fallback 0 is never returned here, since the parameter is known to be present; the call
  // adds the conversion and its 422.
  return query_int(req, name, 0);
}

bool query_flag(const Request& req, const std::string& name, bool fallback) {
  auto raw = given(req, name);
  if (!raw) return fallback;
  auto v = boolean_word(*raw);
  if (!v) refuse(name, "value could not be parsed to a boolean", "type_error.bool");
  return *v;
}

bool online_flag(const Request& req) { return query_flag(req, "online", true); }

std::string query_text(const Request& req, const std::string& name) { return trim_copy(req.query_or(name, "")); }

std::optional<std::int64_t> digits_filter(const std::string& name, const std::string& text) {
  std::string t = trim_copy(text);
  // Text such as "-5" or "12a" means no filter, not an error.
  if (!is_digits(t)) return std::nullopt;
  auto v = read_integer(t);
  // The text is all digits here, so a failed read means it is too large: 9223372036854775808 is
  // one past the limit.
  if (!v) refuse(name, "ensure this value is less than or equal to " + std::to_string(INT64_MAX), "value_error.number.not_le");
  return v;
}

Paging paging(const Request& req, std::int64_t default_size, std::int64_t max_size) {
  // page has no upper bound; page=0 is refused.
  return {query_int(req, "page", 1, 1), query_int(req, "page_size", default_size, 1, max_size)};
}

}  // namespace helin
