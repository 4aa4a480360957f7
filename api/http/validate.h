// Request-body validation: each XxxIn is a table of fields, and validate()
// turns a body into a normalised record or refuses it with 422 and the list
// of field errors ({loc, msg, type}).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace helin {

using Json = nlohmann::json;

enum class Kind {
  text,     // a string; numbers are taken as their text
  integer,  // a whole number; numeric text and whole reals are taken
  number,   // a real; numeric text is taken
  boolean,  // true/false, 1/0, "true"/"false", "yes"/"no", "on"/"off"
  list,     // a JSON array, as it is
  object,   // a JSON object, as it is
  date,     // a calendar date written "YYYY-MM-DD", kept as that text
  any,      // anything, as it is
};

struct Field {
  std::string name;
  Kind kind = Kind::text;
  bool required = false;
  Json fallback = nullptr;  // value when absent (a blank value becomes null)
  std::optional<double> ge{}, le{};                  // bounds of numbers
  std::optional<size_t> min_length{}, max_length{};  // bounds of text, in characters
  // Blank text stays text (not null), so a required field of blanks passes
  // the body rule and the handler refuses it in its own words.
  bool keep_blank = false;
};

using Schema = std::vector<Field>;

// Validates `body` against `schema`. Blank text becomes null; a required
// field that is missing or blank is refused. Fields not in the schema are
// dropped. Throws HttpError(422, [{loc, msg, type}, ...]).
Json validate(const Json& body, const Schema& schema);

// Number of characters (code points) of UTF-8 text.
size_t utf8_length(const std::string& s);
// The first `n` characters of UTF-8 text.
std::string utf8_prefix(const std::string& s, size_t n);

}  // namespace helin
