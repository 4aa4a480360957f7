// What the client page benchmarks time with: the event loop run from a
// start until a page's signal, and percentiles of the runs.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace helin::bench {

// Runs the event loop until `page` emits `signal`; the time from `start`
// to the signal in milliseconds, or nullopt after 30 s.
template <class Page, class Signal>
std::optional<double> time_until_signal(Page& page, Signal signal, const std::function<void()>& start) {
  using Clock = std::chrono::steady_clock;
  QEventLoop loop;
  Clock::time_point done{};
  auto c = QObject::connect(&page, signal, &loop, [&] {
    done = Clock::now();
    loop.quit();
  });
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  const auto t0 = Clock::now();
  start();
  loop.exec();
  QObject::disconnect(c);
  if (done == Clock::time_point{}) return std::nullopt;
  return std::chrono::duration<double, std::milli>(done - t0).count();
}

// The `p` percentile (0 to 1) of `v`, nearest rank; `v` is not empty.
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace helin::bench
