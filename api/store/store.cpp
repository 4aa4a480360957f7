/*
 * Gives the stores their shared helpers: a per-thread count of nested blocks, a randomised pause
 * between attempts, a row walk built on execute() and fetchall(), and conversions of Json cells.
 * The numeric conversions return the caller's fallback for what they cannot convert.
 */
#include "api/store/store.h"

#include <charconv>
#include <cmath>
#include <random>
#include <sstream>
#include <thread>

namespace helin {

namespace store_detail {

namespace {
thread_local int t_block_depth = 0;
}  // namespace

// The count is compared before it rises: a thread's first block sees 0 and is outermost, one
// nested inside it sees 1.
BlockDepth::BlockDepth() : outermost_(t_block_depth++ == 0) {}
BlockDepth::~BlockDepth() { --t_block_depth; }

// The random factor keeps colliding threads from retrying in step; attempt 3 sleeps 30 to 180 ms.
void pause_before_attempt(int attempt) {
  thread_local std::minstd_rand pause_random(std::random_device{}());
  std::uniform_int_distribution<int> spread(10, 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(spread(pause_random) * attempt));
}

}  // namespace store_detail

// Loads the whole result before the first visit; both vectors are refilled per row, so a visitor
// must copy what it keeps.
void Cursor::each_row(std::string_view sql, const Args& args, const RowVisitor& visit) {
  std::vector<std::string> names;
  std::vector<Json> cells;
  for (Json& row : execute(sql, args).fetchall()) {
    names.clear();
    cells.clear();
    for (auto& [key, value] : row.items()) {
      names.push_back(key);
      cells.push_back(std::move(value));
    }
    visit(names, cells);
  }
}

std::int64_t as_int(const Json& v, std::int64_t fallback) {
  // Must come first: is_number_integer() also accepts unsigned values.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return fallback;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // Casting a double outside 64 bits (or not finite) is undefined.
    double d = v.get<double>();
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    try {
      // Leading digits suffice: "12abc" gives 12, while "abc" throws and ends at the fallback.
      return std::stoll(v.get<std::string>());
    } catch (...) {
    }
  }
  return fallback;
}

double as_double(const Json& v, double fallback) {
  // Booleans get the fallback here, unlike in as_int().
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      return std::stod(v.get<std::string>());
    } catch (...) {
    }
  }
  return fallback;
}

std::string as_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Infinities fail the size bound and NaN the equality, so both go to to_chars.
    if (std::floor(d) == d && std::fabs(d) < 1e15) {
      std::ostringstream os;
      os.precision(1);
      os << std::fixed << d;  // 7.0, as the register's documents write whole reals
      return os.str();
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back the same
    return std::string(buf, res.ptr);
  }
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

}  // namespace helin
