// Money of the finance area as whole cents in 64 bits.
//
// Amounts arrive as JSON numbers (binary doubles) and are stored as
// DECIMAL(12,2) on MySQL and REAL on SQLite; every figure the system works
// out from them (sums, differences, running balances) is a sum of cents, so
// no total ever drifts by the binary error of adding doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace helin::money {

using Cents = std::int64_t;

// The largest amount a DECIMAL(12,2) column holds: 9,999,999,999.99.
inline constexpr Cents kColumnMax = 999'999'999'999;

// A received amount rounded to cents the way "%.2f" prints it: to the
// nearest cent of the double's exact binary value, an exact tie to the even
// cent. So 0.125 gives 12, 2.675 (just below the tie) 267 and 12.345 (just
// above) 1235. nullopt for NaN, infinities and magnitudes of 9e13 yuan or
// more (cents a double no longer holds exactly).
std::optional<Cents> from_double(double yuan);

// A stored amount (a two-decimal value read back as a double) as cents:
// yuan × 100 rounded to the nearest whole number. nullopt as from_double.
std::optional<Cents> from_stored(double yuan);

// Cents as the double nearest to the decimal amount (for JSON replies):
// printed with the shortest round-trip form it reads as the two-decimal
// text, and from_double() gives the cents back, for |cents| up to 2^53.
double to_double(Cents cents);

// "-1234.50": sign when negative, two decimals, no grouping.
std::string format(Cents cents);

// "-1,234.50": as format() with a comma between groups of three digits.
std::string format_grouped(Cents cents);

// A typed amount: optional surrounding white space, an optional sign and a
// decimal number in the C locale ("12", "12.5", ".5", "1e3"), rounded as
// from_double rounds the double it names. nullopt for anything else, for
// text over 64 bytes and for numbers out of range.
std::optional<Cents> parse(std::string_view text);

// a + b; throws std::overflow_error rather than wrapping.
Cents add(Cents a, Cents b);

}  // namespace helin::money
