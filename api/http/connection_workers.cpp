#include "api/http/connection_workers.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace helin {

namespace {

// How long a spare thread waits for another request before it ends.
constexpr auto kSpareIdle = std::chrono::seconds(10);

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

ConnectionWorkers::ConnectionWorkers(std::size_t pool, std::size_t max_threads, ThreadStarter starter,
                                     std::function<void(const std::string&)> log)
    : pool_(std::max<std::size_t>(pool, 1)),
      max_threads_(std::max(max_threads, pool_)),
      starter_(starter ? std::move(starter) : ThreadStarter(start_std_thread)),
      log_(std::move(log)) {}

ConnectionWorkers::~ConnectionWorkers() { shutdown(); }

bool ConnectionWorkers::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  join_finished_locked();
  if (stopping_) return false;
  if (!idle_.empty()) {
    Idle* idle = idle_.back();
    idle_.pop_back();
    idle->task = std::move(fn);
    idle->wake.notify_one();
    return true;
  }
  if (alive_ < max_threads_) return start_thread_locked(alive_ >= pool_, std::move(fn));
  tasks_.push_back(std::move(fn));
  return true;
}

void ConnectionWorkers::shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (Idle* idle : idle_) idle->wake.notify_one();
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::size_t ConnectionWorkers::thread_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alive_;
}

bool ConnectionWorkers::start_thread_locked(bool spare, std::function<void()> first) {
  ++alive_;
  try {
    // Moved, not copied, into the thread: a copy kept in the thread's own
    // function would hold what the task holds until the thread ends.
    threads_.push_back(starter_([this, spare, first = std::move(first)]() mutable { work(spare, std::move(first)); }));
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

void ConnectionWorkers::work(bool spare, std::function<void()> first) {
  std::function<void()> task = std::move(first);
  Idle me;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (task) {
      lock.unlock();
      task();
      task = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
      continue;
    }
    if (stopping_) break;
    idle_.push_back(&me);
    auto given = [&] { return me.task != nullptr || stopping_; };
    bool woken = true;
    if (spare) {
      woken = me.wake.wait_for(lock, kSpareIdle, given);
    } else {
      me.wake.wait(lock, given);
    }
    if (me.task) {
      task = std::move(me.task);  // the giver took this thread off idle_
      me.task = nullptr;
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
    if (!woken) break;  // a spare thread idle for long enough
  }
  --alive_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace helin
