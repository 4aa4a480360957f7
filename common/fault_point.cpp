/*
 * Keeps one process-wide hook in an atomic pointer; point() loads it once, so removal cannot null
 * it between test and call.
 */
#include "common/fault_point.h"

#include <atomic>

namespace helin::fault {

namespace {
std::atomic<Hook> g_hook{nullptr};
}  // namespace

void set_hook(Hook hook) { g_hook.store(hook); }

void point(std::string_view name, std::int64_t count) {
  if (Hook h = g_hook.load(std::memory_order_relaxed)) h(name, count);
}

}  // namespace helin::fault
