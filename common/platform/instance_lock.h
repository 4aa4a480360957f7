// The single-instance lock: one lock file in the data folder, held for the
// life of the process that starts the server. Only its holder starts the
// in-process server or seals the database, so two copies of the program
// never decrypt, serve or seal the same register at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace helin::platform {

class InstanceLock {
 public:
  // Takes the lock on `lock_file` (made when missing); nullptr when another
  // process, or another holder in this one, has it. The lock goes with the
  // holder's death, so a killed process never leaves a stale lock behind.
  static std::unique_ptr<InstanceLock> try_acquire(const std::filesystem::path& lock_file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Whether process `pid` still runs (a process this user may not signal
// counts as running). For a program that waits on another instance to end.
bool process_running(std::int64_t pid);

}  // namespace helin::platform
