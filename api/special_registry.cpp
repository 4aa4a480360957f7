/*
 * Turns a JSON request body into a completed, checked record, and keeps the roster kinds by name.
 * BodyModel::parse() runs the schema validation, fills null fields, then checks dates and genders,
 * gathering the errors of those two checks into a single 422. SpecialRegistry refuses a second
 * kind of the same name, and find() answers a null pointer for an unknown one.
 */
#include "api/special_registry.h"

#include <algorithm>
#include <stdexcept>

#include "api/config.h"
#include "api/http_app.h"

namespace helin {

bool is_iso_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // Digits are checked before std::stoi, which would otherwise accept a sign or leading blanks and
  // throw on letters.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 2024-02-29 passes with 28 + 1 days; 1900-02-29 fails, as 1900 divides by 100 but not by 400.
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

namespace {

Json field_error(const std::string& field, const std::string& msg, const std::string& type) {
  return {{"loc", {"body", field}}, {"msg", msg}, {"type", type}};
}

}  // namespace

Json BodyModel::parse(const Json& body) const {
  Json out = validate(body, schema);
  for (const Field& f : schema) {
    Json& v = out[f.name];
    if (!v.is_null()) continue;
    if (!f.fallback.is_null()) {
      v = f.fallback;
    } else if (f.kind == Kind::text && std::find(date_fields.begin(), date_fields.end(), f.name) == date_fields.end()) {
      // Dates stay null here: the date check skips null but would report an empty text.
      v = "";
    }
  }
  Json errors = Json::array();
  for (const auto& name : date_fields) {
    const Json& v = out[name];
    if (v.is_null()) continue;
    // A value that is no string is dumped to text, so the number 20240131 fails the format check
    // instead of throwing in get().
    std::string s = v.is_string() ? trim_copy(v.get<std::string>()) : v.dump();
    if (!is_iso_date(s)) {
      errors.push_back(field_error(name, "invalid date format", "value_error.date"));
    } else {
      out[name] = s;
    }
  }
  // Unlike a date, a gender may not stay null: one left out passes only when its fallback is a
  // permitted value.
  for (const auto& name : gender_fields) {
    const Json& v = out[name];
    if (v.is_string() && (v == "男" || v == "女" || v == "未知")) continue;
    errors.push_back(field_error(name, "unexpected value; permitted: '男', '女', '未知'", "value_error.const"));
  }
  if (!errors.empty()) throw HttpError(422, errors);
  return out;
}

const SpecialKind& SpecialRegistry::add(SpecialKind kind) {
  if (find(kind.kind)) throw std::logic_error("roster kind entered twice: " + kind.kind);
  kinds_.push_back(std::move(kind));
  return kinds_.back();
}

const SpecialKind* SpecialRegistry::find(std::string_view kind) const {
  for (const auto& k : kinds_)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace helin
