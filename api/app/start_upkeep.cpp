/*
 * Runs the pending schema steps once at server start and, if some fail, keeps retrying them on a
 * background thread. A run first probes for a base table, then hands the database to SchemaOnce,
 * and its outcome picks the path: done or no tables yet gives a null result, failed steps give an
 * UpkeepRetry. That object's mutex guards the two flags its thread shares with callers, one
 * condition variable cutting the pauses short and the other announcing success.
 */
#include "api/app/start_upkeep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "api/store/schema_upkeep.h"

namespace helin {

namespace {

// The table whose absence says the register has not been made yet.
constexpr const char* kBaseTableProbe = "residents";

// The pauses run 1, 2, 4, 8, 16, 32 and then 60 seconds, since doubling 32 to 64 meets the cap.
constexpr auto kFirstRetryPause = std::chrono::seconds(1);
constexpr auto kLongestRetryPause = std::chrono::seconds(60);

bool register_has_base_tables(const Services& services) {
  if (services.standalone()) {
    // Opening a missing file would make an empty one.
    std::error_code ec;
    // With the error code a failed lookup does not throw; it returns false and so counts as a
    // missing file.
    if (!std::filesystem::exists(services.sqlite_path(), ec)) return false;
  }
  return with_db(services.db, [](Cursor& cur) { return table_exists(cur, kBaseTableProbe); });
}

std::string upkeep_seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  return buf;
}

// The line that says why a run is left undone.
std::string upkeep_undone_line(const UpkeepRun& run) {
  if (!run.register_found) return "schema upkeep waits: the register holds no tables yet; it runs at the next start";
  return "schema upkeep: " + std::to_string(run.failed) + (run.failed == 1 ? " step" : " steps") + " failed in " +
         upkeep_seconds_text(run.seconds) + " (first: " + run.error + ")";
}

}  // namespace

UpkeepRun run_start_upkeep(const Services& services) {
  const auto began = std::chrono::steady_clock::now();
  UpkeepRun run;
  try {
    run.register_found = register_has_base_tables(services);
    if (run.register_found) run.failed = SchemaOnce::ensure_all(services.db, database_key(services), &run.error);
  } catch (const std::exception& e) {
    // The register could not be opened (no server, no file): counted as a
    // failed step, so the run is tried again.
    run.register_found = true;
    run.failed = 1;
    run.error = e.what();
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return run;
}

std::unique_ptr<UpkeepRetry> upkeep_at_start(const Services& services, const StartLog& log) {
  if (log) log("schema upkeep started");
  UpkeepRun run = run_start_upkeep(services);
  if (run.done()) {
    if (log) log("schema upkeep done in " + upkeep_seconds_text(run.seconds));
    return nullptr;
  }
  if (!run.register_found) {
    if (log) log(upkeep_undone_line(run));
    return nullptr;
  }
  const std::string line = upkeep_undone_line(run) + "; tried again in the background";
  if (log)
    log(line);
  else
    std::fprintf(stderr, "helin: %s\n", line.c_str());
  return std::make_unique<UpkeepRetry>(services, log);
}

// The thread starts inside the initialiser list, so thread_ must stay the last member declared:
// the mutex, condition variables and flags it uses are then already built.
UpkeepRetry::UpkeepRetry(const Services& services, StartLog log)
    : services_(services), log_(std::move(log)), thread_([this] { retry_until_done(); }) {}

UpkeepRetry::~UpkeepRetry() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // and its wait.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool UpkeepRetry::done() const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_;
}

bool UpkeepRetry::wait_done(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return finished_.wait_for(lock, timeout, [this] { return done_; });
}

void UpkeepRetry::retry_until_done() {
  std::chrono::seconds pause = kFirstRetryPause;
  for (int attempt = 1;; ++attempt) {
    {
      // The lock ends with this block, so done() and the destructor's flag are not held up by a
      // long run.
      std::unique_lock<std::mutex> lock(mu_);
      if (wake_.wait_for(lock, pause, [this] { return stopping_; })) return;
    }
    UpkeepRun run = run_start_upkeep(services_);
    if (run.done()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
      }
      finished_.notify_all();
      // The start's own run was try 1, so the first retry reports try 2.
      if (log_) log_("schema upkeep done at try " + std::to_string(attempt + 1));
      return;
    }
    pause = std::min(pause * 2, kLongestRetryPause);
  }
}

}  // namespace helin
