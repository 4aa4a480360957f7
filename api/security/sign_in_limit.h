// The guessing limit of the sign-in: failed sign-ins counted in server
// memory per account and address pair and per address.
//
// After kPairFailures failures of one account from one address, or
// kAddressFailures failures from one address, within the window that the
// first of them opened (kFailureWindow), every further try from there is
// refused until that window has passed, before any password is checked. A
// success clears its own pair only. The account is never locked as such: a
// guesser at one address leaves the account's owner at another free to
// sign in.
//
// The counts are memory that requests without an account make, so they are
// bounded: a refused try makes no entry, an entry whose window has passed is
// dropped within kSweepEvery, and each table holds at most its cap
// (kMaxCountedPairs, kMaxCountedAddresses); a try that would pass a full
// table's cap first drops the entry whose window ends soonest. The caller
// bounds the account key (the sign-in's user name has at most 64
// characters).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "api/http/clock.h"

namespace helin {

inline constexpr int kPairFailures = 10;
inline constexpr int kAddressFailures = 50;
inline constexpr auto kFailureWindow = std::chrono::minutes(15);
inline constexpr std::size_t kMaxCountedPairs = 16384;
inline constexpr std::size_t kMaxCountedAddresses = 4096;
inline constexpr auto kSweepEvery = std::chrono::minutes(1);

class SignInLimit {
 public:
  // Reads "now" from `clock`, which must outlive the limit. The caps are
  // the tables' sizes (tests give small ones).
  explicit SignInLimit(const Clock& clock, std::size_t max_pairs = kMaxCountedPairs,
                       std::size_t max_addresses = kMaxCountedAddresses);

  // Takes one try at `account` (a key that names the account however its
  // name was written) from `address`. nullopt: the try may go on, and
  // finish() must follow it. Otherwise the try is refused and the answer is
  // the wait until the window that refuses it has passed (at least one
  // second). Tries still running count as failures here, so parallel
  // requests never get more checks in than the limits allow.
  std::optional<std::chrono::seconds> begin(const std::string& account, const std::string& address);

  // Ends a try that begin() let through: a failure counts against the pair
  // and the address; a success clears the pair.
  void finish(const std::string& account, const std::string& address, bool success);

  // Entries held now, pairs and addresses together (tests).
  std::size_t entries() const;

 private:
  struct Count {
    int failures = 0;
    int running = 0;
    Clock::time_point window_end{};  // meaningful while failures > 0
  };
  // The wait `c` imposes at `now` with `limit` failures allowed; resets a
  // window that has passed.
  std::optional<std::chrono::seconds> refusal(Count& c, int limit, Clock::time_point now) const;
  void end_try(std::unordered_map<std::string, Count>& counts, const std::string& key, bool failed,
               Clock::time_point now);
  // The entry of `key`, made when missing; a table at `cap` first loses its
  // idle entries, then the one whose window ends soonest.
  Count& entry(std::unordered_map<std::string, Count>& counts, const std::string& key, std::size_t cap,
               Clock::time_point now);
  // Drops the counts that hold nothing any more.
  void sweep(Clock::time_point now);

  const Clock& clock_;
  const std::size_t max_pairs_;
  const std::size_t max_addresses_;
  mutable std::mutex mu_;
  Clock::time_point last_sweep_{};
  std::unordered_map<std::string, Count> pairs_;
  std::unordered_map<std::string, Count> addresses_;
};

}  // namespace helin
