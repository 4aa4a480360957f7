/*
 * Keeps one closing thread and its nesting depth under a mutex, with an atomic flag that lets
 * writers pass an open gate without locking.
 */
#include "api/store/write_gate.h"

#include "api/store/store.h"

namespace helin {

WriteGate::Closed WriteGate::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_.load() && closer_ != std::this_thread::get_id()) throw StoreUnavailable(kRestoringText);
  closer_ = std::this_thread::get_id();
  ++depth_;
  closed_.store(true);
  return Closed(*this);
}

void WriteGate::open() {
  std::lock_guard<std::mutex> lock(mu_);
  // After two nested closes the first release leaves depth 1 and the gate stays closed.
  if (--depth_ > 0) return;
  closer_ = std::thread::id();
  closed_.store(false);
}

void WriteGate::check() const {
  if (!closed_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_.load() && closer_ != std::this_thread::get_id()) throw StoreUnavailable(kRestoringText);
}

}  // namespace helin
