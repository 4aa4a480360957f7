#include "common/money.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace helin::money {

namespace {

// Below this many yuan every amount in cents is a whole number a double
// holds exactly (under 2^53), so cents and their doubles convert both ways
// without loss; far beyond any village's book.
constexpr double kMaxYuan = 9.0e13;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<Cents> from_double(double yuan) {
  if (!std::isfinite(yuan) || std::fabs(yuan) >= kMaxYuan) return std::nullopt;
  // glibc prints the exact binary value rounded to two places, ties to even,
  // which is the rounding the finance area has always used. The decimal
  // point follows the locale (a Qt client sets the user's), so the digits
  // are read around it rather than by a locale-bound parser.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", yuan);
  if (n < 4 || n >= static_cast<int>(sizeof buf)) return std::nullopt;
  bool negative = buf[0] == '-';
  Cents cents = 0;
  for (int i = negative ? 1 : 0; i < n; ++i) {
    if (i == n - 3) continue;  // the decimal point
    if (buf[i] < '0' || buf[i] > '9') return std::nullopt;
    cents = cents * 10 + (buf[i] - '0');
  }
  return negative ? -cents : cents;
}

std::optional<Cents> from_stored(double yuan) {
  if (!std::isfinite(yuan) || std::fabs(yuan) >= kMaxYuan) return std::nullopt;
  return static_cast<Cents>(std::llround(yuan * 100.0));
}

double to_double(Cents cents) { return static_cast<double>(cents) / 100.0; }

namespace {

std::string format_with(Cents cents, bool grouped) {
  // The magnitude as unsigned, so the most negative value has one too.
  std::uint64_t mag = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string whole = std::to_string(mag / 100);
  if (grouped) {
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<size_t>(i), ",");
  }
  unsigned frac = static_cast<unsigned>(mag % 100);
  std::string out = cents < 0 ? "-" : "";
  out += whole;
  out += '.';
  out += static_cast<char>('0' + frac / 10);
  out += static_cast<char>('0' + frac % 10);
  return out;
}

}  // namespace

std::string format(Cents cents) { return format_with(cents, false); }

std::string format_grouped(Cents cents) { return format_with(cents, true); }

std::optional<Cents> parse(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // from_chars takes a minus sign but no plus.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return from_double(value);
}

Cents add(Cents a, Cents b) {
  Cents sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("money sum out of range");
  return sum;
}

}  // namespace helin::money
