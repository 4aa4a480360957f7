#include "api/http/validate.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "api/http/app.h"

namespace helin {

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string utf8_prefix(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

namespace {

std::string number_text(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

Json error(const std::string& field, const std::string& msg, const std::string& type, Json ctx = nullptr) {
  Json e = {{"loc", {"body", field}}, {"msg", msg}, {"type", type}};
  if (!ctx.is_null()) e["ctx"] = std::move(ctx);
  return e;
}

bool is_blank(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

// "YYYY-MM-DD" naming a day that exists (leap years included).
bool is_calendar_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Converts one present, non-null value; returns an error record on refusal.
std::optional<Json> convert(const Field& f, const Json& v, Json& out) {
  switch (f.kind) {
    case Kind::text:
      if (v.is_string()) {
        out = v;
      } else if (v.is_number_unsigned()) {
        out = std::to_string(v.get<std::uint64_t>());
      } else if (v.is_number_integer()) {
        out = std::to_string(v.get<std::int64_t>());
      } else if (v.is_number_float()) {
        out = number_text(v.get<double>());
      } else {
        return error(f.name, "str type expected", "type_error.str");
      }
      if (f.min_length && utf8_length(out.get<std::string>()) < *f.min_length)
        return error(f.name, "ensure this value has at least " + std::to_string(*f.min_length) + " characters",
                     "value_error.any_str.min_length", {{"limit_value", *f.min_length}});
      if (f.max_length && utf8_length(out.get<std::string>()) > *f.max_length)
        return error(f.name, "ensure this value has at most " + std::to_string(*f.max_length) + " characters",
                     "value_error.any_str.max_length", {{"limit_value", *f.max_length}});
      return std::nullopt;
    case Kind::integer: {
      // A whole number the register cannot hold (beyond 64 bits) is refused,
      // never wrapped round to another number.
      constexpr double kBeyond = 9223372036854775808.0;  // 2^63
      std::int64_t n = 0;
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return error(f.name, "value is not a valid integer", "type_error.integer");
      } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
      } else if (v.is_boolean()) {
        n = v.get<bool>() ? 1 : 0;
      } else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::floor(v.get<double>()) == v.get<double>() &&
                 v.get<double>() >= -kBeyond && v.get<double>() < kBeyond) {
        n = static_cast<std::int64_t>(v.get<double>());
      } else if (v.is_string()) {
        try {
          size_t used = 0;
          std::string s = v.get<std::string>();
          n = std::stoll(s, &used);
          while (used < s.size() && std::isspace(static_cast<unsigned char>(s[used]))) ++used;
          if (used != s.size()) throw std::invalid_argument("tail");
        } catch (...) {
          return error(f.name, "value is not a valid integer", "type_error.integer");
        }
      } else {
        return error(f.name, "value is not a valid integer", "type_error.integer");
      }
      out = n;
      break;
    }
    case Kind::number: {
      double d = 0;
      if (v.is_number()) {
        d = v.get<double>();
      } else if (v.is_boolean()) {
        d = v.get<bool>() ? 1 : 0;
      } else if (v.is_string()) {
        try {
          size_t used = 0;
          std::string s = v.get<std::string>();
          d = std::stod(s, &used);
          while (used < s.size() && std::isspace(static_cast<unsigned char>(s[used]))) ++used;
          if (used != s.size()) throw std::invalid_argument("tail");
        } catch (...) {
          return error(f.name, "value is not a valid float", "type_error.float");
        }
      } else {
        return error(f.name, "value is not a valid float", "type_error.float");
      }
      if (!std::isfinite(d)) return error(f.name, "value is not a valid float", "type_error.float");
      out = d;
      break;
    }
    case Kind::boolean:
      if (v.is_boolean()) {
        out = v;
      } else if (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1)) {
        out = v.get<std::int64_t>() == 1;
      } else if (v.is_string()) {
        std::string s = v.get<std::string>();
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "1" || s == "true" || s == "yes" || s == "on" || s == "y" || s == "t") {
          out = true;
        } else if (s == "0" || s == "false" || s == "no" || s == "off" || s == "n" || s == "f") {
          out = false;
        } else {
          return error(f.name, "value could not be parsed to a boolean", "type_error.bool");
        }
      } else {
        return error(f.name, "value could not be parsed to a boolean", "type_error.bool");
      }
      return std::nullopt;
    case Kind::list:
      if (!v.is_array()) return error(f.name, "value is not a valid list", "type_error.list");
      out = v;
      return std::nullopt;
    case Kind::object:
      if (!v.is_object()) return error(f.name, "value is not a valid dict", "type_error.dict");
      out = v;
      return std::nullopt;
    case Kind::any:
      out = v;
      return std::nullopt;
    case Kind::date:
      if (!v.is_string() || !is_calendar_date(v.get<std::string>()))
        return error(f.name, "invalid date format", "value_error.date");
      out = v;
      return std::nullopt;
  }
  // Bounds of numbers.
  double d = out.get<double>();
  auto fmt = [](double x) { return std::floor(x) == x ? std::to_string(static_cast<long long>(x)) : number_text(x); };
  if (f.ge && d < *f.ge)
    return error(f.name, "ensure this value is greater than or equal to " + fmt(*f.ge), "value_error.number.not_ge",
                 {{"limit_value", *f.ge}});
  if (f.le && d > *f.le)
    return error(f.name, "ensure this value is less than or equal to " + fmt(*f.le), "value_error.number.not_le",
                 {{"limit_value", *f.le}});
  return std::nullopt;
}

}  // namespace

Json validate(const Json& body, const Schema& schema) {
  if (!body.is_object())
    throw HttpError(422, Json::array({{{"loc", {"body"}}, {"msg", "value is not a valid dict"}, {"type", "type_error.dict"}}}));
  Json out = Json::object();
  Json errors = Json::array();
  for (const Field& f : schema) {
    auto it = body.find(f.name);
    bool absent = it == body.end();
    Json v = absent ? Json() : *it;
    if (v.is_string() && !f.keep_blank && is_blank(v.get<std::string>()))
      v = nullptr;  // blank text is no value
    if (v.is_null()) {
      if (f.required) {
        errors.push_back(absent ? error(f.name, "field required", "value_error.missing")
                                : error(f.name, "none is not an allowed value", "type_error.none.not_allowed"));
      } else {
        out[f.name] = absent ? f.fallback : Json(nullptr);
      }
      continue;
    }
    Json converted;
    if (auto e = convert(f, v, converted)) {
      errors.push_back(*e);
    } else {
      out[f.name] = std::move(converted);
    }
  }
  if (!errors.empty()) throw HttpError(422, errors);
  return out;
}

}  // namespace helin
