// Resident ID numbers: normalising them and reading birth date, gender and
// age out of them, plus the age that every resident row carries. Shared by
// the server and the desktop client; plain functions, no state.
//
// Accepted forms (after normalize_id_card): 18 characters, 17 digits then a
// digit or "X", birth date in characters 7-14 and gender digit 17; or 15
// digits, birth date "19" + characters 7-12 and gender digit 15. The check
// character and the region code are not verified. An odd gender digit is
// "男", an even one "女".
//
// Every function that depends on the current date takes `today` last, with
// the local date as its default, so tests can fix the day.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace helin::id_card_util {

using Date = std::chrono::year_month_day;

// The current local calendar date.
Date local_today();

// "YYYY-MM-DD".
std::string format_date(const Date& d);
// A date from text whose first 10 characters are "YYYY-MM-DD" and name a real
// calendar day; nullopt otherwise.
std::optional<Date> parse_iso_date(std::string_view text);

// Whole years from `birth` to `day`: the difference of the years, one less
// while `day` comes before the birthday in its year (a 29 February birthday
// comes on 1 March in common years). Negative when `birth` is after `day`.
int whole_years(const Date& birth, const Date& day);

// The number trimmed, upper-cased, with every ASCII blank and every
// ideographic blank (U+3000) removed.
std::string normalize_id_card(std::string_view id_card);

struct IdCardInfo {
  Date birth_date;
  std::string gender;  // "男" or "女"
  int age = 0;         // whole years up to today, never below 0
};

// The facts of a valid number, or nullopt when the number has neither form,
// its birth date is no calendar day, lies before 1900 or after `today`.
std::optional<IdCardInfo> parse_id_card(std::string_view id_card, const Date& today = local_today());
// "男" or "女"; empty text when the number is not valid.
std::string gender_from_id_card(std::string_view id_card, const Date& today = local_today());
std::optional<Date> birth_date_from_id_card(std::string_view id_card, const Date& today = local_today());
std::optional<int> age_from_id_card(std::string_view id_card, const Date& today = local_today());

// The ID step of the resident create and update routes, on a validated
// resident body: `id_card` is stored normalised (null when nothing is left);
// when the number is valid, it fills a missing or "未知" `gender` and a
// missing `birth_date`, never replacing values the body carries. A number
// that does not parse is kept as written (normalised): the register also
// holds numbers it cannot read.
nlohmann::json apply_id_card_to_resident_body(nlohmann::json body, const Date& today = local_today());

// --- the age of a resident row ---

// Whole years from a `birth_date` value (text whose first 10 characters are
// an ISO date); nullopt for null, empty or unreadable values and for a birth
// date after `today`.
std::optional<int> age_from_birth_date(const nlohmann::json& birth_date, const Date& today = local_today());
// Whole years from an ID number for a row without a birth date: the birth
// date of a 15-digit number, else characters 7-14 of a number of at least 14
// characters, counted only between 0 and 120 years.
std::optional<int> row_age_from_id_card(std::string_view id_card, const Date& today = local_today());
// Sets `age` on a resident record: from `birth_date`, else from `id_card`,
// else empty text. Anything but an object is left alone. Run it on the plain
// row, before the ID number is masked.
void attach_resident_age(nlohmann::json& row, const Date& today = local_today());

}  // namespace helin::id_card_util
