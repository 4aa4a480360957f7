#include "api/security/sign_in_limit.h"

#include <algorithm>

namespace helin {

namespace {

// Above this many counted pairs or addresses, each try first drops the
// counts whose window has passed: a guesser who varies the user name keeps
// the tables from growing beyond what one window holds.
constexpr std::size_t kSweepAbove = 4096;

std::string pair_key(const std::string& account, const std::string& address) {
  return account + '\n' + address;
}

}  // namespace

SignInLimit::SignInLimit(const Clock& clock) : clock_(clock) {}

std::optional<std::chrono::seconds> SignInLimit::refusal(Count& c, int limit, Clock::time_point now) const {
  if (c.failures > 0 && now >= c.window_end) c.failures = 0;
  if (c.failures + c.running < limit) return std::nullopt;
  // Refused by tries still running alone: they end within a moment.
  if (c.failures == 0) return std::chrono::seconds(1);
  auto left = std::chrono::ceil<std::chrono::seconds>(c.window_end - now);
  return std::max(left, std::chrono::seconds(1));
}

std::optional<std::chrono::seconds> SignInLimit::begin(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = clock_.now();
  if (pairs_.size() > kSweepAbove || addresses_.size() > kSweepAbove) sweep(now);
  Count& pair = pairs_[pair_key(account, address)];
  Count& from = addresses_[address];
  auto pair_wait = refusal(pair, kPairFailures, now);
  auto address_wait = refusal(from, kAddressFailures, now);
  if (pair_wait || address_wait)
    return std::max(pair_wait.value_or(std::chrono::seconds(0)), address_wait.value_or(std::chrono::seconds(0)));
  ++pair.running;
  ++from.running;
  return std::nullopt;
}

void SignInLimit::end_try(std::unordered_map<std::string, Count>& counts, const std::string& key, bool failed,
                          Clock::time_point now) {
  Count& c = counts[key];
  --c.running;
  if (failed) {
    if (c.failures == 0 || now >= c.window_end) {
      c.failures = 0;
      c.window_end = now + kFailureWindow;
    }
    ++c.failures;
  }
  if (c.failures == 0 && c.running == 0) counts.erase(key);
}

void SignInLimit::finish(const std::string& account, const std::string& address, bool success) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = clock_.now();
  const std::string key = pair_key(account, address);
  if (success) pairs_[key].failures = 0;
  end_try(pairs_, key, !success, now);
  end_try(addresses_, address, !success, now);
}

void SignInLimit::sweep(Clock::time_point now) {
  for (auto* counts : {&pairs_, &addresses_}) {
    for (auto it = counts->begin(); it != counts->end();) {
      const Count& c = it->second;
      bool idle = c.running == 0 && (c.failures == 0 || now >= c.window_end);
      it = idle ? counts->erase(it) : std::next(it);
    }
  }
}

}  // namespace helin
