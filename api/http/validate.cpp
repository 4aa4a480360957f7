/*
 * Turns a JSON body into a record shaped by a schema, or refuses it with one 422 that lists the
 * errors of the refused fields. The builders produce the fields of a schema; validate() walks them
 * in order and settles absent, null and blank values itself. The other values go to convert(),
 * which coerces by kind and then hands text to check_text() and numbers to check_bounds(). A check
 * reports by returning an error record, and only validate() throws. The text readers at the end
 * serve convert() and outside callers alike, so both read a number or a boolean word the same way.
 */
#include "api/http/validate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "api/http/app.h"
#include "common/digits.h"
#include "common/text.h"

namespace helin {

// Counts the bytes that start a character (continuation bytes look like 10xxxxxx) and cuts just
// before start number n + 1, so no character is split. With "aéb" and n = 2 the starts are bytes
// 0, 1 and 3, and the first three bytes are returned. Text of n characters or fewer comes back
// whole.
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

// A stream drops trailing zeros: 2.5 gives "2.5", where std::to_string would give "2.500000".
std::string number_text(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

Json error(const std::string& field, const std::string& msg, const std::string& type, Json ctx = nullptr) {
  Json e = {{"loc", {"body", field}}, {"msg", msg}, {"type", type}};
  // Without a context the key is left out, not sent as null.
  if (!ctx.is_null()) e["ctx"] = std::move(ctx);
  return e;
}

// Unsigned values need their own branch: 18446744073709551615 read as a signed 64-bit number would
// come out as -1.
std::string as_integer_text(const Json& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

bool is_blank(const std::string& s) {
  // The loop does not run for "", so empty text counts as blank too.
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

// "YYYY-MM-DD" naming a day that exists (leap years included).
bool is_calendar_date(const std::string& s) {
  // The length is settled first, which keeps the indexing and the substr() calls below within the
  // text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!is_digits(std::string_view(s).substr(0, 4)) || !is_digits(std::string_view(s).substr(5, 2)) ||
      !is_digits(std::string_view(s).substr(8, 2)))
    return false;
  // std::stoi throws on letters and takes a sign or leading blanks, so it runs only after the
  // digit checks.
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be known to lie in 1 to 12 before it indexes days.
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 2024-02-29 passes as 29 <= 28 + 1; 1900 divides by 100 but not by 400, so 1900-02-29 is
  // refused.
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

Json not_integer(const Field& f) { return error(f.name, "value is not a valid integer", "type_error.integer"); }
Json not_float(const Field& f) { return error(f.name, "value is not a valid float", "type_error.float"); }

// A whole number held by a double, or nullopt when it has a fraction, is
// not finite or lies outside 64 bits (casting such a double is undefined).
std::optional<std::int64_t> whole(double d) {
  if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
  // 2^63 is exact as a double; every double below it converts.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The first rule broken is the one reported, in the order minimum, maximum, permitted values.
std::optional<Json> check_text(const Field& f, const std::string& s) {
  if (f.min_length && utf8_length(s) < *f.min_length)
    return error(f.name, "ensure this value has at least " + std::to_string(*f.min_length) + " characters",
                 "value_error.any_str.min_length", {{"limit_value", *f.min_length}});
  const size_t most = f.max_length.value_or(kLongestTextChars);
  if (utf8_length(s) > most)
    return error(f.name, "ensure this value has at most " + std::to_string(most) + " characters",
                 "value_error.any_str.max_length", {{"limit_value", most}});
  if (!f.one_of.empty() && std::find(f.one_of.begin(), f.one_of.end(), s) == f.one_of.end()) {
    std::string permitted;
    // For the values a and b this builds 'a', 'b': the separator goes in only once something
    // precedes it.
    for (const auto& v : f.one_of) permitted += (permitted.empty() ? "'" : ", '") + v + "'";
    return error(f.name, "value is not a valid enumeration member; permitted: " + permitted, "type_error.enum",
                 {{"enum_values", f.one_of}});
  }
  return std::nullopt;
}

std::optional<Json> check_bounds(const Field& f, double d) {
  // A whole limit is printed without a fraction or exponent: 2147483647.0 reads "2147483647",
  // where the stream would write 2.14748e+09. The cast needs such a limit to fit in a long long.
  auto fmt = [](double x) { return std::floor(x) == x ? std::to_string(static_cast<long long>(x)) : number_text(x); };
  if (f.ge && d < *f.ge)
    return error(f.name, "ensure this value is greater than or equal to " + fmt(*f.ge), "value_error.number.not_ge",
                 {{"limit_value", *f.ge}});
  if (f.le && d > *f.le)
    return error(f.name, "ensure this value is less than or equal to " + fmt(*f.le), "value_error.number.not_le",
                 {{"limit_value", *f.le}});
  if (f.decimal_digits) {
    auto [precision, scale] = *f.decimal_digits;
    // Rounded as the column rounds it, the value needs at most `precision` digits.
    double scaled = std::round(std::fabs(d) * std::pow(10.0, scale));
    // Comparing after rounding catches a carry. For decimal(14, 6), 99999999.9999996 has 8 whole
    // digits, but scaled by 10^6 it rounds to 10^14 and is refused, as it would need a ninth.
    if (scaled >= std::pow(10.0, precision))
      return error(f.name,
                   "ensure that there are no more than " + std::to_string(precision - scale) +
                       " digits before the decimal point",
                   "value_error.decimal.whole_digits", {{"whole_digits", precision - scale}});
  }
  return std::nullopt;
}

// Converts one present value that is neither null nor blank; returns an
// error record on refusal.
std::optional<Json> convert(const Field& f, const Json& v, Json& out) {
  switch (f.kind) {
    case Kind::text:
      if (v.is_string()) {
        out = v;
      } else if (f.strict_text) {
        // Tested ahead of the numeric branches, so a strict field never reaches the conversion of
        // numbers to text.
        return error(f.name, "str type expected", "type_error.str");
      } else if (v.is_number_integer()) {
        out = as_integer_text(v);
      } else if (v.is_number_float()) {
        out = number_text(v.get<double>());
      } else {
        return error(f.name, "str type expected", "type_error.str");
      }
      // The branches that get here have all left a string in out, so get_ref cannot throw. Limits
      // apply to the converted text: the number 12345 fails max_chars(4).
      return check_text(f, out.get_ref<const std::string&>());
    case Kind::integer: {
      std::optional<std::int64_t> n;
      // is_number_integer() is also true for unsigned values, so this case must come first; above
      // INT64_MAX, n stays empty and the value is refused instead of wrapping to a negative.
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) n = v.get<std::int64_t>();
      } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
      } else if (v.is_number_float()) {
        n = whole(v.get<double>());
      } else if (v.is_string() && (f.text_number || f.unreadable_is_null)) {
        n = read_integer(v.get_ref<const std::string&>());
      }
      if (!n) return not_integer(f);
      out = *n;
      return check_bounds(f, static_cast<double>(*n));
    }
    case Kind::number: {
      std::optional<double> d;
      if (v.is_number()) {
        d = v.get<double>();
      } else if (v.is_boolean()) {
        d = v.get<bool>() ? 1 : 0;
      } else if (v.is_string()) {
        d = read_number(v.get_ref<const std::string&>());
      }
      if (d && !std::isfinite(*d)) d.reset();
      // Words, lists and objects end up here with no number. A lenient field then yields null, not
      // its fallback, and skips the bounds; a number that was read is still held to them.
      if (!d) {
        if (!f.unreadable_is_null) return not_float(f);
        out = nullptr;
        return std::nullopt;
      }
      out = *d;
      return check_bounds(f, *d);
    }
    case Kind::boolean: {
      std::optional<bool> b;
      if (v.is_boolean()) {
        b = v.get<bool>();
      } else if (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1)) {
        b = v.get<std::int64_t>() == 1;
      } else if (v.is_string()) {
        b = boolean_word(v.get<std::string>());
      }
      // A real such as 1.0 fits none of the branches and is refused, although an integer field
      // would take it.
      if (!b) return error(f.name, "value could not be parsed to a boolean", "type_error.bool");
      out = *b;
      return std::nullopt;
    }
    case Kind::list:
      // Only the outer type is checked; the elements pass through uninspected.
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
      // The string test must come first, since get<std::string>() throws on other types.
      if (!v.is_string() || !is_calendar_date(v.get<std::string>()))
        return error(f.name, "invalid date format", "value_error.date");
      out = v;
      return std::nullopt;
  }
  return std::nullopt;
}

Field make(std::string name, Kind kind, Json fallback = nullptr) {
  Field f;
  f.name = std::move(name);
  f.kind = kind;
  f.fallback = std::move(fallback);
  return f;
}

}  // namespace

Field text(std::string name) { return make(std::move(name), Kind::text, ""); }
// range() returns a reference to the temporary from make(); returning Field by value moves it out
// before the temporary dies. A schema's later range() replaces both limits, while at_most() keeps
// the lower one.
Field integer(std::string name) { return make(std::move(name), Kind::integer).range(-2147483648.0, 2147483647.0); }
Field number(std::string name) { return make(std::move(name), Kind::number); }
Field boolean(std::string name) { return make(std::move(name), Kind::boolean); }
Field date(std::string name) { return make(std::move(name), Kind::date); }
Field list(std::string name) { return make(std::move(name), Kind::list); }
Field object(std::string name) { return make(std::move(name), Kind::object); }
Field any(std::string name) { return make(std::move(name), Kind::any); }

namespace {

// The whole of `s` read by from_chars, a leading "+" allowed: no hex, no
// trailing text, nothing outside the type's range.
template <typename T>
std::optional<T> read_whole(std::string_view s) {
  s = trim_ascii_view(s);
  // from_chars takes no leading plus, so one is removed. In "+-5" it is left in place, which makes
  // the parse fail rather than read -5.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end test refuses a partial read: "12abc" stops after 12, and so does "12.5" read as an
  // integer.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> read_integer(std::string_view text) { return read_whole<std::int64_t>(text); }

std::optional<double> read_number(std::string_view text) {
  auto d = read_whole<double>(text);
  // from_chars accepts "inf" and "nan" for a double, so they are turned away here.
  if (d && !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<bool> boolean_word(std::string_view text) {
  static const std::pair<const char*, bool> kWords[] = {{"true", true}, {"1", true}, {"false", false}, {"0", false}};
  std::string word(trim_ascii_view(text));
  for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [w, value] : kWords)
    if (word == w) return value;
  return std::nullopt;
}

Json validate(const Json& body, const Schema& schema) {
  if (!body.is_object())
    throw HttpError(422, Json::array({{{"loc", {"body"}}, {"msg", "value is not a valid dict"}, {"type", "type_error.dict"}}}));
  Json out = Json::object();
  Json errors = Json::array();
  for (const Field& f : schema) {
    auto it = body.find(f.name);
    bool absent = it == body.end();
    // Static, so that v can refer to a null that outlives the expression, and a present value is
    // bound without a copy.
    static const Json kNone;
    const Json& v = absent ? kNone : *it;
    bool blank = v.is_string() && !f.blank_kept && is_blank(v.get_ref<const std::string&>());
    if (v.is_null() || blank) {
      if (f.is_required) {
        errors.push_back(absent ? error(f.name, "field required", "value_error.missing")
                                : error(f.name, "none is not an allowed value", "type_error.none.not_allowed"));
      } else {
        // The fallback goes in unchecked, as convert() is not run on it: a default outside the
        // field's own bounds would be stored as it is.
        out[f.name] = f.fallback;
      }
      continue;
    }
    Json converted;
    if (auto e = convert(f, v, converted)) {
      // The loop goes on after a refusal, so the caller learns of the other bad fields in the same
      // answer.
      errors.push_back(*e);
    } else {
      out[f.name] = std::move(converted);
    }
  }
  // One error is enough to discard the whole record; a returned one has a key for each field of
  // the schema.
  if (!errors.empty()) throw HttpError(422, errors);
  return out;
}

}  // namespace helin
