// Peak memory of a stretch of work, from the kernel's high-water mark of
// this process's resident set (Linux).
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "tests/support/sanitized.h"

namespace helin::test {

// Whether a bound on memory growth says anything about the code under test.
// Under AddressSanitizer or ThreadSanitizer the resident set also holds the
// sanitizer's shadow memory and the freed blocks it keeps back to catch late
// uses, so the sanitizer runs check what a case does but not its memory.
inline constexpr bool kMemoryBoundsHold = !kUnderSanitizer;

// Resident kilobytes of this process: the current figure or the peak.
inline std::size_t resident_kb(const char* field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  return 0;
}

// Bytes the program's allocations hold now (glibc's count over every
// arena): what is in use, without the freed memory each thread's arena
// keeps for later, which the resident set counts too.
inline std::size_t heap_in_use() {
  struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Starts a measurement: the peak is reset to what is resident now.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kb_ = resident_kb();
  }
  // Bytes the peak rose above the start.
  std::size_t growth() const {
    std::size_t peak = resident_kb("VmHWM:");
    return peak > start_kb_ ? (peak - start_kb_) * 1024 : 0;
  }

 private:
  std::size_t start_kb_ = 0;
};

}  // namespace helin::test
