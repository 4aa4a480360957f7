/*
 * Derives the tests' time limits from one 60-second base and a slowdown factor, and polls
 * conditions against them. The factor and the deadline are each computed once, so changing
 * HELIN_TEST_TIME_SCALE after first use has no effect.
 */
#include "tests/support/deadline.h"

#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "tests/support/sanitized.h"

namespace helin::test {

double time_scale() {
  static const double scale = [] {
    double factor = 1;
    if (const char* text = std::getenv("HELIN_TEST_TIME_SCALE")) {
      char* end = nullptr;
      double named = std::strtod(text, &end);
      // Needs a leading number above 0: "2" doubles the sanitizer factor, while "abc", "0" and
      // "-1" leave it as it is.
      if (end != text && named > 0) factor = named;
    }
    return factor * kSanitizerSlowdown;
  }();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(d.count() * time_scale()));
}

std::chrono::milliseconds deadline() {
  static const std::chrono::milliseconds d = scaled(std::chrono::seconds(60));
  return d;
}

int deadline_ms() { return static_cast<int>(deadline().count()); }

bool poll_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point give_up,
                std::chrono::milliseconds step) {
  // The condition is asked before the clock, so it is checked at least once even if give_up has
  // passed, and once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    if (step.count() > 0) std::this_thread::sleep_for(step);
    else std::this_thread::yield();
  }
  return true;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds step) {
  return poll_until(done, std::chrono::steady_clock::now() + deadline(), step);
}

void give_deadline(httplib::Client& client) {
  const auto d = deadline();
  client.set_connection_timeout(d);
  client.set_read_timeout(d);
  client.set_write_timeout(d);
}

}  // namespace helin::test
