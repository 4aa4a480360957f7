// The threads that run the requests' handlers.
//
// The transport (http_server.h) reads every connection on one I/O thread and
// hands each request, once its headers are in, to these threads: a handler
// blocks (on the store, on bcrypt), so it never runs on the I/O thread, and a
// connection holds no thread while it idles or sends its headers. `pool`
// threads are kept once started, and a request that finds every thread busy
// gets a spare thread of its own at once, up to `max_threads` threads in all;
// a spare thread ends after a few idle seconds. Only beyond `max_threads` do
// requests wait in the queue. A request goes to the thread idle for the
// shortest time, so one client's requests in turn keep meeting the same
// thread (and the store connection it keeps).
//
// When no thread can be started (std::thread throws std::system_error: the
// process is out of threads or address space), enqueue() refuses the
// request, so the transport answers it 503 and closes its connection, and
// the server goes on. The failure is logged once until a thread starts again.
#pragma once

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

class ConnectionWorkers final {
 public:
  // `log` receives the one line of a failure to start a thread.
  ConnectionWorkers(std::size_t pool, std::size_t max_threads, ThreadStarter starter = {},
                    std::function<void(const std::string&)> log = {});
  ~ConnectionWorkers();
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Runs `fn` on an idle thread, else on a new one while fewer than
  // max_threads exist, else as soon as a thread is free: true. False, with
  // `fn` dropped unrun, when no thread was idle and none could be started,
  // or after shutdown().
  bool enqueue(std::function<void()> fn);
  // Runs the queued tasks to their end and joins every thread.
  void shutdown();

  // Threads alive now (for tests and benchmarks).
  std::size_t thread_count() const;

 private:
  // A thread waiting for work; enqueue() hands it a task directly.
  struct Idle {
    std::condition_variable wake;
    std::function<void()> task;
  };
  void work(bool spare, std::function<void()> first);
  // False when the thread could not be started.
  bool start_thread_locked(bool spare, std::function<void()> first);
  void join_finished_locked();

  const std::size_t pool_;
  const std::size_t max_threads_;
  const ThreadStarter starter_;
  const std::function<void(const std::string&)> log_;
  bool failing_ = false;  // the last start failed (and was logged)
  mutable std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Idle*> idle_;  // the most recently idle last
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace helin
