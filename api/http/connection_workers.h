// The threads that serve the HTTP server's connections.
//
// cpp-httplib hands each accepted connection to one task that lives as long
// as the connection, idle keep-alive waits included. With a fixed pool of N
// threads, N idle clients (a browser keeps several connections open) leave
// every later request waiting for a keep-alive time-out. Here `pool` threads
// are kept ready, and a connection that finds every thread busy gets a spare
// thread of its own at once, up to `max_threads` threads in all; a spare
// thread ends after a few idle seconds. Only beyond `max_threads` do
// connections wait in the queue.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace helin {

class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  ConnectionWorkers(std::size_t pool, std::size_t max_threads);
  ~ConnectionWorkers() override;

  // Runs `fn` on a waiting thread, else on a new one while fewer than
  // max_threads exist, else as soon as a thread is free.
  void enqueue(std::function<void()> fn) override;
  // Runs the queued tasks to their end and joins every thread.
  void shutdown() override;

  // Threads alive now (for tests and benchmarks).
  std::size_t thread_count() const;

 private:
  void work(bool spare);
  void start_thread_locked(bool spare);
  void join_finished_locked();

  const std::size_t pool_;
  const std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t alive_ = 0;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace helin
