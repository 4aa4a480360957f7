// The schema upkeep of a server's start: every module's SchemaOnce step
// (api/store/schema_upkeep.h: the indexes the reads need, the columns older
// registers lack, the tables made at run time) run on the register once,
// when the server starts and before it serves. Handlers never run a step, so
// a new route need not know which tables it reads, and no request after
// opening an older register pays for building its indexes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/security/services.h"

namespace helin {

// Where a start writes its lines (the upkeep's start and end, a failure).
using StartLog = std::function<void(const std::string& line)>;

// What one run of the upkeep did.
struct UpkeepRun {
  // False when the register holds no base tables (no SQLite file, or a
  // MySQL database whose tables the operator has not loaded yet): nothing
  // ran, since a step run on an empty database would count as done and
  // never run again once the tables come. The next start runs it.
  bool register_found = false;
  int failed = 0;     // steps that failed and are left undone
  std::string error;  // the first failure's text
  double seconds = 0;
  bool done() const { return register_found && failed == 0; }
};

// Runs every step not yet done for the services' database
// (SchemaOnce::ensure_all), unless the register holds no base tables yet.
// Makes no table of the base schema. Never throws.
UpkeepRun run_start_upkeep(const Services& services);

class UpkeepRetry;

// The upkeep of a server's start, with its lines: "schema upkeep started"
// and "schema upkeep done in 1.23 s", or in place of the second why it
// did not (a register without its tables: at the next start; failed steps:
// tried again in the background). Without a `log`, only the line of failed
// steps is written, to stderr. Returns the retry of the failed steps (see
// UpkeepRetry), or null when there are none. Never throws.
std::unique_ptr<UpkeepRetry> upkeep_at_start(const Services& services, const StartLog& log);

// Runs the steps that failed at the start again, on a thread of its own,
// until they are done: after 1 s, then after pauses that double up to a
// minute (the store may come up after the server, or refuse for a while). Meanwhile the server serves the register as it is (a request that
// needs a missing table fails as it would have without the step; one that
// needs a missing index is slower). Writes one line to `log` once done
// (nothing without one).
// Stops, and waits for a run in progress, when destroyed; `services` must
// outlive it.
class UpkeepRetry {
 public:
  UpkeepRetry(const Services& services, StartLog log);
  ~UpkeepRetry();
  UpkeepRetry(const UpkeepRetry&) = delete;
  UpkeepRetry& operator=(const UpkeepRetry&) = delete;

  // True once a run has left nothing undone.
  bool done() const;
  // Waits until done() or `timeout` has passed; returns done().
  bool wait_done(std::chrono::milliseconds timeout) const;

 private:
  void retry_until_done();

  const Services& services_;
  StartLog log_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  mutable std::condition_variable finished_;
  bool stopping_ = false;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace helin
