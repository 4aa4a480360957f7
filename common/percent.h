// Percentages of statistics replies.
#pragma once

#include <cstdint>

namespace helin {

// part × 100 / whole rounded to one decimal, a tie going to the even digit
// (6.25 gives 6.2, 6.35 gives 6.4); 0.0 when `whole` is not positive. Worked
// in integers: rounding a double would see 6.25 as 6.2499.. or 6.2500..1
// depending on how it was computed. Parts are counts, never negative.
double percent_1dp(std::int64_t part, std::int64_t whole);

}  // namespace helin
