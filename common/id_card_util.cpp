/*
 * Reads birth date, gender and age out of ID numbers and works out ages for resident rows. Two
 * paths exist: parse_id_card() normalises the number and demands a complete valid form, and feeds
 * the gender, birth date and age getters and the body step; row_age_from_id_card() is more lenient
 * and serves rows whose birth date gives no age. Both build dates through make_date(), which lets
 * no impossible day through, and count years with whole_years().
 */
#include "common/id_card_util.h"

#include <cstdio>
#include <ctime>

#include "common/digits.h"
#include "common/text.h"

namespace helin::id_card_util {

using namespace std::chrono;

namespace {

// Value of a run of digits already checked with is_digits().
int digits_value(std::string_view s) {
  // There is no overflow check; the callers here pass at most four digits.
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

std::optional<Date> make_date(int y, int m, int d) {
  Date date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Rejects days the calendar lacks, such as 30 February or month 13, so callers can do date
  // arithmetic on what comes back.
  if (!date.ok()) return std::nullopt;
  return date;
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Byte offset of the character at `index` (0-based) of UTF-8 text, or npos.
size_t char_offset(std::string_view s, size_t index) {
  // Counts bytes that are not UTF-8 continuation bytes, that is, the starts of characters. An
  // index equal to the number of characters gives the end of the text, so it can serve as the end
  // of a range.
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == index) return i;
      ++count;
    }
  }
  return count == index ? s.size() : std::string_view::npos;
}

// The birth date and gender digit of a normalised number in one of the two
// forms, before the range checks.
struct Fields {
  std::optional<Date> birth;
  int gender_digit = 0;
};

// An empty result means neither form matched; a result with an empty birth means the form matched
// but its date is impossible. Callers must test both.
std::optional<Fields> read_fields(std::string_view n) {
  if (n.size() == 18 && is_digits(n.substr(0, 17)) && (is_digit(n[17]) || n[17] == 'X'))
    return Fields{make_date(digits_value(n.substr(6, 4)), digits_value(n.substr(10, 2)), digits_value(n.substr(12, 2))),
                  n[16] - '0'};
  if (n.size() == 15 && is_digits(n))
    return Fields{
        // Two-digit years are read as 19xx: "900307" becomes 1990-03-07.
        make_date(1900 + digits_value(n.substr(6, 2)), digits_value(n.substr(8, 2)), digits_value(n.substr(10, 2))),
        n[14] - '0'};
  return std::nullopt;
}

}  // namespace

Date local_today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
              day{static_cast<unsigned>(tm.tm_mday)}};
}

std::string format_date(const Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  // Whatever follows the tenth character is ignored, so "2024-05-01 08:30" reads as 2024-05-01.
  std::string_view s = text.substr(0, 10);
  if (s[4] != '-' || s[7] != '-' || !is_digits(s.substr(0, 4)) || !is_digits(s.substr(5, 2)) ||
      !is_digits(s.substr(8, 2)))
    return std::nullopt;
  return make_date(digits_value(s.substr(0, 4)), digits_value(s.substr(5, 2)), digits_value(s.substr(8, 2)));
}

int whole_years(const Date& birth, const Date& on) {
  int years = static_cast<int>(on.year()) - static_cast<int>(birth.year());
  // For a birth on 1990-06-15, the day 2024-06-14 gives 34 - 1 = 33, and 2024-06-15 gives 34.
  if (month_day{on.month(), on.day()} < month_day{birth.month(), birth.day()}) --years;
  return years;
}

std::string normalize_id_card(std::string_view id_card) {
  static constexpr std::string_view ideographic_blank = "\xE3\x80\x80";
  std::string out;
  out.reserve(id_card.size());
  for (size_t i = 0; i < id_card.size(); ++i) {
    char c = id_card[i];
    if (is_ascii_blank(c)) continue;
    if (id_card.substr(i, 3) == ideographic_blank) {
      // The blank takes three bytes; two are skipped here and the third by the loop's own step.
      i += 2;
      continue;
    }
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::optional<IdCardInfo> parse_id_card(std::string_view id_card, const Date& today) {
  auto fields = read_fields(normalize_id_card(id_card));
  if (!fields || !fields->birth) return std::nullopt;
  const Date& birth = *fields->birth;
  // The lower bound matters for the 18-character form, whose four-digit year may hold anything;
  // the 15-digit form cannot fall below 1900.
  if (static_cast<int>(birth.year()) < 1900 || sys_days{birth} > sys_days{today}) return std::nullopt;
  return IdCardInfo{birth, fields->gender_digit % 2 == 1 ? "男" : "女", whole_years(birth, today)};
}

std::string gender_from_id_card(std::string_view id_card, const Date& today) {
  auto info = parse_id_card(id_card, today);
  return info ? info->gender : std::string();
}

std::optional<Date> birth_date_from_id_card(std::string_view id_card, const Date& today) {
  auto info = parse_id_card(id_card, today);
  if (!info) return std::nullopt;
  return info->birth_date;
}

std::optional<int> age_from_id_card(std::string_view id_card, const Date& today) {
  auto info = parse_id_card(id_card, today);
  if (!info) return std::nullopt;
  return info->age;
}

nlohmann::json apply_id_card_to_resident_body(nlohmann::json body, const Date& today) {
  if (!body.is_object()) return body;
  auto it = body.find("id_card");
  if (it == body.end() || !it->is_string()) return body;
  std::string number = normalize_id_card(it->get<std::string>());
  // A number made of blanks alone becomes null, and gender and birth date stay as they came.
  if (number.empty()) {
    *it = nullptr;
    return body;
  }
  *it = number;
  auto info = parse_id_card(number, today);
  if (!info) return body;
  // A gender that is not text, null included, counts as missing and is overwritten when the number
  // is valid.
  const auto gender = body.value("gender", nlohmann::json());
  if (!gender.is_string() || gender.get<std::string>().empty() || gender.get<std::string>() == "未知")
    body["gender"] = info->gender;
  const auto birth = body.value("birth_date", nlohmann::json());
  // Non-empty text is kept even if it is no readable date.
  if (!birth.is_string() || birth.get<std::string>().empty()) body["birth_date"] = format_date(info->birth_date);
  return body;
}

std::optional<int> age_from_birth_date(const nlohmann::json& birth_date, const Date& today) {
  if (!birth_date.is_string()) return std::nullopt;
  auto birth = parse_iso_date(birth_date.get_ref<const std::string&>());
  // A birth date after today is a typing error, not a negative age.
  if (!birth || sys_days{*birth} > sys_days{today}) return std::nullopt;
  return whole_years(*birth, today);
}

// Unlike parse_id_card(), this trims the ends alone and, for numbers not of 15 digits, looks at
// nothing but the eight date characters, so a number with odd characters elsewhere can still give
// an age.
std::optional<int> row_age_from_id_card(std::string_view id_card, const Date& today) {
  std::string_view s = trim_ascii_view(id_card);
  std::optional<Date> birth;
  if (s.size() == 15 && is_digits(s)) {
    // The older form holds a two-digit year in characters 7-8; reading
    // characters 7-14 as a full date would give a wrong or no age.
    birth = make_date(1900 + digits_value(s.substr(6, 2)), digits_value(s.substr(8, 2)), digits_value(s.substr(10, 2)));
  } else {
    // Offsets are found by character because a multi-byte character before the date would shift
    // plain byte positions. For a pure ASCII number they are 6 and 14.
    size_t from = char_offset(s, 6), to = char_offset(s, 14);
    if (from == std::string_view::npos || to == std::string_view::npos) return std::nullopt;
    std::string_view date = s.substr(from, to - from);
    // Eight characters that fill more than eight bytes include a non-ASCII one and cannot be a
    // date.
    if (date.size() != 8 || !is_digits(date)) return std::nullopt;
    birth = make_date(digits_value(date.substr(0, 4)), digits_value(date.substr(4, 2)), digits_value(date.substr(6, 2)));
  }
  if (!birth) return std::nullopt;
  int age = whole_years(*birth, today);
  // An age of 120 passes and 121 does not, which drops implausible years from misread numbers.
  if (age < 0 || age > 120 || sys_days{*birth} > sys_days{today}) return std::nullopt;
  return age;
}

void attach_resident_age(nlohmann::json& row, const Date& today) {
  if (!row.is_object()) return;
  auto age = age_from_birth_date(row.value("birth_date", nlohmann::json()), today);
  // An unreadable or future birth date also leads here, not just a missing one, so the ID number
  // can still supply the age.
  if (!age) {
    const auto id = row.value("id_card", nlohmann::json());
    if (id.is_string()) age = row_age_from_id_card(id.get_ref<const std::string&>(), today);
  }
  row["age"] = age ? nlohmann::json(*age) : nlohmann::json("");
}

}  // namespace helin::id_card_util
