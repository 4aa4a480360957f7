/*
 * Turns the shifted clock's time into local text through one shared formatting helper.
 */
#include "api/http/clock.h"

#include <ctime>

namespace helin {

namespace {

std::string local_text(Clock::time_point t, const char* format) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  // strftime returns 0 when the text does not fit, which yields an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

std::string Clock::today() const { return local_text(now(), "%Y-%m-%d"); }

std::string Clock::local_now_text() const { return local_text(now(), "%Y-%m-%d %H:%M:%S"); }

}  // namespace helin
