// Request-body validation: each XxxIn is a table of fields, and validate()
// turns a body into a normalised record or refuses it with 422 and the list
// of field errors ({loc, msg, type}).
//
// Fields are declared with the small builders below, one line each:
//
//   const Schema GroupIn = {
//       text("name").required().keep_blank().max_chars(64),
//       text("code").max_chars(32),
//       integer("sort_order").defaults_to(0),
//       number("land_area").defaults_to(0.0).decimal(14, 6),
//   };
//
// Every field carries the bound of the column it is stored in (VARCHAR
// length, INT range, DECIMAL digits), so a value the MySQL column would
// refuse is refused here, with the same answer on both stores.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utf8_text.h"

namespace helin {

using Json = nlohmann::json;

// The longest text a body field takes, in characters, where its schema sets
// no bound of its own: the longest column (a document's body, MEDIUMTEXT)
// holds more, but no text of this register comes near it, and a backup's
// reader refuses longer values (backup_archive.h), so every value stored
// through a request is one a backup carries back.
inline constexpr std::size_t kLongestTextChars = 1u << 20;

enum class Kind {
  text,     // a string; numbers are taken as their text (unless as_sent)
  integer,  // a whole number (a whole real too); no boolean, no text unless form_part or lenient
  number,   // a finite real; numeric text is taken
  boolean,  // true/false, 1/0 and the words of boolean_word()
  list,     // a JSON array, as it is
  object,   // a JSON object, as it is
  date,     // a calendar date written "YYYY-MM-DD", kept as that text
  any,      // anything, as it is
};

struct Field {
  std::string name;
  Kind kind = Kind::text;
  bool is_required = false;
  // The value of an absent, null or blank field.
  Json fallback = nullptr;
  // Bounds of numbers, both included. integer() starts with the register's
  // INT column (32 bits, signed).
  std::optional<double> ge{}, le{};
  // A DECIMAL(precision, scale) column: at most precision - scale digits
  // before the point once rounded to `scale` decimals.
  std::optional<std::pair<int, int>> decimal_digits{};
  // Bounds of text, in characters; without a max_length, kLongestTextChars.
  std::optional<size_t> min_length{}, max_length{};
  // Blank text stays text (not the fallback).
  bool blank_kept = false;
  // Text only as a JSON string (a number is refused).
  bool strict_text = false;
  // A number that cannot be read becomes null instead of a refusal.
  bool unreadable_is_null = false;
  // An integer from a multipart form's text part: numeric text is taken.
  bool text_number = false;
  // The permitted values of a text field (empty: any).
  std::vector<std::string> one_of{};

  Field&& required() && { return set(is_required, true); }
  Field&& defaults_to(Json v) && { return set(fallback, std::move(v)); }
  Field&& max_chars(size_t n) && { return set(max_length, n); }
  Field&& min_chars(size_t n) && { return set(min_length, n); }
  Field&& range(double lo, double hi) && {
    ge = lo;
    return set(le, hi);
  }
  Field&& at_most(double hi) && { return set(le, hi); }
  // An INT UNSIGNED column.
  Field&& unsigned_int() && { return std::move(*this).range(0, 4294967295.0); }
  // A DECIMAL(precision, scale) column.
  Field&& decimal(int precision, int scale) && { return set(decimal_digits, std::make_pair(precision, scale)); }
  // A required field of blanks passes the body rule, so that the handler
  // refuses it in its own words.
  Field&& keep_blank() && { return set(blank_kept, true); }
  // Text stored exactly as sent: only a JSON string, blanks kept.
  Field&& as_sent() && {
    strict_text = true;
    return set(blank_kept, true);
  }
  // A word, blank text or a list where a number belongs reads as null.
  Field&& lenient() && { return set(unreadable_is_null, true); }
  // A part of a multipart form, whose every value is text: an integer field
  // takes numeric text ("12", blanks around it allowed). A JSON body's
  // integer is a JSON number: true, "1" or "abc" where an id or a count
  // belongs are refused, where they had been taken as record 1.
  Field&& form_part() && { return set(text_number, true); }
  Field&& among(std::initializer_list<const char*> values) && {
    one_of.assign(values.begin(), values.end());
    return std::move(*this);
  }

 private:
  template <typename M, typename V>
  Field&& set(M& member, V&& value) {
    member = std::forward<V>(value);
    return std::move(*this);
  }
};

// A text field; absent, null or blank gives "" unless defaults_to() says
// otherwise.
Field text(std::string name);
// A whole number within the register's INT column, sent as a JSON number
// (7 or 7.0, never true or "7"); absent gives null.
Field integer(std::string name);
// A finite real; absent gives null.
Field number(std::string name);
Field boolean(std::string name);
// "YYYY-MM-DD" naming a real day; absent or blank gives null.
Field date(std::string name);
Field list(std::string name);
Field object(std::string name);
Field any(std::string name);

using Schema = std::vector<Field>;

// Validates `body` against `schema`. An absent, null or blank value takes
// the field's fallback (blank text is no value unless keep_blank); a
// required field without a value is refused. Fields not in the schema are
// dropped. Throws HttpError(422, [{loc, msg, type}, ...]).
Json validate(const Json& body, const Schema& schema);

// The one table of boolean words, for bodies and query parameters alike:
// "true" and "1" are true, "false" and "0" false, in any letter case and
// with surrounding blanks; anything else is no boolean.
std::optional<bool> boolean_word(std::string_view text);

// The whole text as a number, blanks around it and a leading "+" allowed;
// nullopt for anything else (hex, trailing text, "inf", "nan") and for a
// value outside 64 bits (read_integer) or outside double (read_number).
std::optional<std::int64_t> read_integer(std::string_view text);
std::optional<double> read_number(std::string_view text);

// The first `n` characters of UTF-8 text.
std::string utf8_prefix(const std::string& s, size_t n);

}  // namespace helin
