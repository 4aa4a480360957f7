#include "api/http/connection_workers.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace helin {

namespace {

// How long a spare thread waits for another connection before it ends.
constexpr auto kSpareIdle = std::chrono::seconds(10);

thread_local bool refusing_connection = false;

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

ConnectionWorkers::ConnectionWorkers(std::size_t pool, std::size_t max_threads, ThreadStarter starter,
                                     std::function<void(const std::string&)> log)
    : pool_(std::max<std::size_t>(pool, 1)),
      max_threads_(std::max(max_threads, pool_)),
      starter_(starter ? std::move(starter) : ThreadStarter(start_std_thread)),
      log_(std::move(log)) {}

ConnectionWorkers::~ConnectionWorkers() { shutdown(); }

bool ConnectionWorkers::refusing_here() { return refusing_connection; }

void ConnectionWorkers::enqueue(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    join_finished_locked();
    tasks_.push_back(std::move(fn));
    // Each waiting thread takes one task: a task beyond them gets a thread.
    bool served = tasks_.size() <= waiting_ || alive_ >= max_threads_ || start_thread_locked(alive_ >= pool_);
    if (served) {
      wake_.notify_one();
      return;
    }
    fn = std::move(tasks_.back());
    tasks_.pop_back();
  }
  // No thread for it: the connection is answered and closed here, on the
  // accepting thread, which then goes back to accepting.
  refusing_connection = true;
  try {
    fn();
  } catch (...) {
    // The library's own task does not throw; nothing may end the accept loop.
  }
  refusing_connection = false;
}

void ConnectionWorkers::shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    finished_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::size_t ConnectionWorkers::thread_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alive_;
}

bool ConnectionWorkers::start_thread_locked(bool spare) {
  ++alive_;
  try {
    threads_.push_back(starter_([this, spare] { work(spare); }));
  } catch (const std::system_error& e) {
    --alive_;
    if (!failing_ && log_) log_(std::string("cannot start a connection thread, refusing connections: ") + e.what());
    failing_ = true;
    return false;
  }
  failing_ = false;
  return true;
}

void ConnectionWorkers::join_finished_locked() {
  // A finished thread has left the lock for good once its id is listed, so
  // joining it here cannot wait on this lock.
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void ConnectionWorkers::work(bool spare) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++waiting_;
      auto ready = [this] { return stopping_ || !tasks_.empty(); };
      bool woken = true;
      if (spare) {
        woken = wake_.wait_for(lock, kSpareIdle, ready);
      } else {
        wake_.wait(lock, ready);
      }
      --waiting_;
      if (!woken) break;  // a spare thread idle for long enough
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --alive_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace helin
