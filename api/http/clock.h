// The server's clock: the system's own, shifted by an offset that tests set
// to move "now" without waiting. Every rule of the server that depends on
// the time of day or on a time window reads it here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace helin {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;

  // The current time; safe to call from any thread.
  time_point now() const {
    return std::chrono::system_clock::now() + std::chrono::system_clock::duration(offset_.load());
  }
  // Today's local date, "YYYY-MM-DD".
  std::string today() const;
  // The current local date and time, "YYYY-MM-DD HH:MM:SS".
  std::string local_now_text() const;

  // Tests: "now" becomes `t` and runs on from there.
  void set(time_point t) { offset_.store((t - std::chrono::system_clock::now()).count()); }
  // Tests: moves "now" by `d` (forward when positive).
  void advance(std::chrono::system_clock::duration d) { offset_.fetch_add(d.count()); }
  // Back to the system's time.
  void reset() { offset_.store(0); }

 private:
  std::atomic<std::chrono::system_clock::rep> offset_{0};
};

}  // namespace helin
