/*
 * Counts failed and still running sign-in tries in two tables, one keyed by account and address
 * together and one by address alone, and refuses a try when either has reached its limit. begin()
 * checks both tables before it raises the running count in each; finish() looks the same two keys
 * up again, so it needs the very strings begin() was given. The public methods take the one mutex,
 * and the private helpers rely on their caller holding it.
 */
#include "api/security/sign_in_limit.h"

#include <algorithm>

namespace helin {

namespace {

// The line break keeps the parts apart: without it "ab" from "c" and "a" from "bc" would share one
// count.
std::string pair_key(const std::string& account, const std::string& address) {
  return account + '\n' + address;
}

// An entry with a try running must stay, since end_try() has to find it to take the try back.
// window_end counts only once there is a failure, hence the test for zero before it.
bool idle_count(int failures, int running, Clock::time_point window_end, Clock::time_point now) {
  return running == 0 && (failures == 0 || now >= window_end);
}

}  // namespace

SignInLimit::SignInLimit(const Clock& clock, std::size_t max_pairs, std::size_t max_addresses)
    : clock_(clock), max_pairs_(std::max<std::size_t>(max_pairs, 1)), max_addresses_(std::max<std::size_t>(max_addresses, 1)) {}

std::optional<std::chrono::seconds> SignInLimit::refusal(Count& c, int limit, Clock::time_point now) const {
  // Only the failures lapse with the window; running tries keep their places. With a limit of 10,
  // 7 failures and 3 running tries refuse the next one, while 6 and 3 let it through.
  if (c.failures > 0 && now >= c.window_end) c.failures = 0;
  if (c.failures + c.running < limit) return std::nullopt;
  // Refused by tries still running alone: they end within a moment.
  if (c.failures == 0) return std::chrono::seconds(1);
  // Rounded up, so a client that waits as told does not return early: 90.2 seconds left are
  // answered as 91.
  auto left = std::chrono::ceil<std::chrono::seconds>(c.window_end - now);
  return std::max(left, std::chrono::seconds(1));
}

std::optional<std::chrono::seconds> SignInLimit::begin(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = clock_.now();
  // By time, not only as the tables fill: a table of idle entries is held
  // memory all the same. (A clock set back also sweeps.)
  if (now - last_sweep_ >= kSweepEvery || now < last_sweep_) sweep(now);
  const std::string key = pair_key(account, address);
  // Looked up, never made, until the try is let through: a refused try
  // leaves nothing behind.
  std::optional<std::chrono::seconds> pair_wait, address_wait;
  if (auto it = pairs_.find(key); it != pairs_.end()) pair_wait = refusal(it->second, kPairFailures, now);
  if (auto it = addresses_.find(address); it != addresses_.end())
    address_wait = refusal(it->second, kAddressFailures, now);
  // Either table refuses alone; when both do, the longer wait is the answer, as the shorter would
  // only lead to another refusal.
  if (pair_wait || address_wait)
    return std::max(pair_wait.value_or(std::chrono::seconds(0)), address_wait.value_or(std::chrono::seconds(0)));
  ++entry(pairs_, key, max_pairs_, now).running;
  ++entry(addresses_, address, max_addresses_, now).running;
  return std::nullopt;
}

SignInLimit::Count& SignInLimit::entry(std::unordered_map<std::string, Count>& counts, const std::string& key,
                                       std::size_t cap, Clock::time_point now) {
  if (auto it = counts.find(key); it != counts.end()) return it->second;
  // The full scan is paid only for a new key on a full table. Idle entries go first because
  // dropping them forgets no failure that still counts.
  if (counts.size() >= cap) {
    for (auto it = counts.begin(); it != counts.end();)
      it = idle_count(it->second.failures, it->second.running, it->second.window_end, now) ? counts.erase(it)
                                                                                            : std::next(it);
  }
  if (counts.size() >= cap) {
    // Still full of live windows (a guesser at very many addresses): the
    // one that ends soonest goes. Tries still running are never dropped.
    auto soonest = counts.end();
    for (auto it = counts.begin(); it != counts.end(); ++it)
      if (it->second.running == 0 && (soonest == counts.end() || it->second.window_end < soonest->second.window_end))
        soonest = it;
    if (soonest != counts.end()) counts.erase(soonest);
  }
  return counts[key];
}

void SignInLimit::end_try(std::unordered_map<std::string, Count>& counts, const std::string& key, bool failed,
                          Clock::time_point now) {
  auto it = counts.find(key);
  if (it == counts.end()) return;
  Count& c = it->second;
  --c.running;
  if (failed) {
    // The first failure fixes the window's end and later ones do not move it: failures at 12:00
    // and 12:10 both lapse at 12:15. One that arrives at 12:15 opens a new window with a count of
    // 1.
    if (c.failures == 0 || now >= c.window_end) {
      c.failures = 0;
      c.window_end = now + kFailureWindow;
    }
    ++c.failures;
  }
  if (c.failures == 0 && c.running == 0) counts.erase(it);
}

void SignInLimit::finish(const std::string& account, const std::string& address, bool success) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = clock_.now();
  const std::string key = pair_key(account, address);
  // Cleared before end_try(), which can then erase the pair's entry unless another try on it is
  // running. The address keeps its failures, so one good sign-in does not reset the count for
  // guesses at other accounts.
  if (success)
    if (auto it = pairs_.find(key); it != pairs_.end()) it->second.failures = 0;
  end_try(pairs_, key, !success, now);
  end_try(addresses_, address, !success, now);
}

std::size_t SignInLimit::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pairs_.size() + addresses_.size();
}

void SignInLimit::sweep(Clock::time_point now) {
  // Also set when the clock went back, so the next interval is measured from the new time.
  last_sweep_ = now;
  for (auto* counts : {&pairs_, &addresses_}) {
    for (auto it = counts->begin(); it != counts->end();) {
      const Count& c = it->second;
      it = idle_count(c.failures, c.running, c.window_end, now) ? counts->erase(it) : std::next(it);
    }
  }
}

}  // namespace helin
