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
//
// When no thread can be started (std::thread throws std::system_error: the
// process is out of threads or address space), the connection is refused
// instead of ending the server: its task runs on the accepting thread with
// refusing_here() true, so the dispatcher answers 503 and closes it, and the
// server goes on accepting. The failure is logged once until a thread
// starts again.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace helin {

// Starts a thread running `body`; std::thread by default. Tests give one
// that fails.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  // `log` receives the one line of a failure to start a thread.
  ConnectionWorkers(std::size_t pool, std::size_t max_threads, ThreadStarter starter = {},
                    std::function<void(const std::string&)> log = {});
  ~ConnectionWorkers() override;

  // True while the calling thread runs the task of a refused connection.
  static bool refusing_here();

  // Runs `fn` on a waiting thread, else on a new one while fewer than
  // max_threads exist, else as soon as a thread is free.
  void enqueue(std::function<void()> fn) override;
  // Runs the queued tasks to their end and joins every thread.
  void shutdown() override;

  // Threads alive now (for tests and benchmarks).
  std::size_t thread_count() const;

 private:
  void work(bool spare);
  // False when the thread could not be started.
  bool start_thread_locked(bool spare);
  void join_finished_locked();

  const std::size_t pool_;
  const std::size_t max_threads_;
  const ThreadStarter starter_;
  const std::function<void(const std::string&)> log_;
  bool failing_ = false;  // the last start failed (and was logged)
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
