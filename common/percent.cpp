#include "common/percent.h"

namespace helin {

double percent_1dp(std::int64_t part, std::int64_t whole) {
  if (whole <= 0 || part <= 0) return 0.0;
  // Tenths of a percent: part * 1000 / whole, with the remainder deciding.
  __int128 scaled = static_cast<__int128>(part) * 1000;
  __int128 tenths = scaled / whole;
  __int128 twice_rest = (scaled % whole) * 2;
  if (twice_rest > whole || (twice_rest == whole && tenths % 2 == 1)) ++tenths;
  return static_cast<double>(tenths) / 10.0;
}

}  // namespace helin
