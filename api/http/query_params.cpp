#include "api/http/query_params.h"

#include <cctype>

#include "api/app/config.h"

namespace helin {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& msg, const std::string& type) {
  throw HttpError(422, Json::array({{{"loc", {"query", name}}, {"msg", msg}, {"type", type}}}));
}

}  // namespace

std::int64_t query_int(const Request& req, const std::string& name, std::int64_t fallback,
                       std::optional<std::int64_t> ge, std::optional<std::int64_t> le) {
  auto raw = req.query(name);
  if (!raw || trim_copy(*raw).empty()) return fallback;
  std::string s = trim_copy(*raw);
  std::int64_t v = 0;
  try {
    size_t used = 0;
    v = std::stoll(s, &used);
    if (used != s.size()) throw std::invalid_argument("tail");
  } catch (...) {
    refuse(name, "value is not a valid integer", "type_error.integer");
  }
  if (ge && v < *ge) refuse(name, "ensure this value is greater than or equal to " + std::to_string(*ge),
                            "value_error.number.not_ge");
  if (le && v > *le) refuse(name, "ensure this value is less than or equal to " + std::to_string(*le),
                            "value_error.number.not_le");
  return v;
}

CountedPage count_and_page(Cursor& cur, const std::string& columns, const std::string& from, const std::string& where,
                           Args args, const std::string& order, const Paging& pg) {
  CountedPage out;
  out.total = as_int(cur.execute("SELECT COUNT(*) AS n FROM " + from + where, args).fetchone()->at("n"));
  args.push_back(pg.page_size);
  args.push_back(pg.offset());
  out.rows = cur.execute("SELECT " + columns + " FROM " + from + where + " ORDER BY " + order + " LIMIT %s OFFSET %s", args)
                 .fetchall();
  return out;
}

Paging paging(const Request& req, std::int64_t default_size, std::int64_t max_size) {
  return {query_int(req, "page", 1, 1), query_int(req, "page_size", default_size, 1, max_size)};
}

std::string placeholders(size_t n) {
  std::string out = "(";
  for (size_t i = 0; i < n; ++i) out += i ? ", %s" : "%s";
  return out + ")";
}

bool query_bool(const Request& req, const std::string& name, bool fallback) {
  std::string s = query_text(req, name);
  if (s.empty()) return fallback;
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  refuse(name, "value could not be parsed to a boolean", "type_error.bool");
}

std::string query_text(const Request& req, const std::string& name) { return trim_copy(req.query_or(name, "")); }

}  // namespace helin
