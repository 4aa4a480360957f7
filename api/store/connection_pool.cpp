#include "api/store/connection_pool.h"

#include <algorithm>
#include <utility>

namespace helin {

// A connection as its user sees it; destroying it gives the connection back.
class ConnectionPool::Lent final : public Connection {
 public:
  Lent(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> conn, std::string key, bool beyond)
      : pool_(std::move(pool)), conn_(std::move(conn)), key_(std::move(key)), beyond_(beyond),
        lender_(std::this_thread::get_id()) {}
  ~Lent() override {
    std::unique_ptr<Connection> conn = std::move(conn_);
    if (beyond_) {
      conn.reset();
    } else {
      try {
        conn->reset();
        if (!conn->usable()) conn.reset();
      } catch (...) {
        conn.reset();  // never lent again with something of this user's left on it
      }
    }
    pool_->give_back(std::move(conn), std::move(key_), beyond_, lender_);
  }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;

  Cursor& cursor() override { return conn_->cursor(); }
  void commit() override { conn_->commit(); }
  void rollback() override { conn_->rollback(); }
  StoreKind kind() const override { return conn_->kind(); }
  void lock_for_write(std::string_view name) override { conn_->lock_for_write(name); }
  void set_write_check(std::function<void()> check) override { conn_->set_write_check(std::move(check)); }
  void set_wait_notice(std::function<void(bool)> notice) override { conn_->set_wait_notice(std::move(notice)); }
  bool usable() const override { return conn_->usable(); }
  void reset() override { conn_->reset(); }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> conn_;
  std::string key_;
  bool beyond_;
  std::thread::id lender_;
};

ConnectionPool::ConnectionPool(Opener open, std::function<std::string()> key, std::size_t size,
                               std::chrono::milliseconds wait)
    : opener_(std::move(open)),
      key_(std::move(key)),
      size_(std::max<std::size_t>(size, 1)),
      wait_(wait),
      ceiling_(size_) {}

ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::open_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_ + beyond_;
}

std::size_t ConnectionPool::lent_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lenders_.size();
}

std::size_t ConnectionPool::writers_waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_writers_;
}

std::size_t ConnectionPool::ceiling() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ceiling_;
}

std::size_t ConnectionPool::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_.size();
}

std::unique_ptr<Connection> ConnectionPool::wrap(std::unique_ptr<Connection> conn, std::string key, bool beyond) {
  return std::make_unique<Lent>(shared_from_this(), std::move(conn), std::move(key), beyond);
}

std::unique_ptr<Connection> ConnectionPool::lend() {
  const std::string key = key_ ? key_() : std::string();
  const std::thread::id me = std::this_thread::get_id();
  // One wait for the whole lend, a refusal of the store's included.
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  std::vector<std::unique_ptr<Connection>> stale;  // closed after the lock is let go
  std::unique_lock<std::mutex> lock(mu_);
  while (!idle_.empty()) {
    Idle idle = std::move(idle_.back());
    idle_.pop_back();
    if (idle.key == key && idle.conn->usable()) {
      lenders_.push_back(me);
      lock.unlock();
      return wrap(std::move(idle.conn), key, false);
    }
    --open_;
    stale.push_back(std::move(idle.conn));
  }

  for (;;) {
    Turn turn = take_turn(lock, me, deadline);
    if (turn.handed && turn.handed_key != key) stale.push_back(std::move(turn.handed));
    lenders_.push_back(me);
    lock.unlock();
    stale.clear();

    // A connection handed over in line was reset and checked by its last
    // user; one on another database is closed, its place kept for a new one.
    if (turn.handed && turn.handed->usable()) return wrap(std::move(turn.handed), key, false);
    turn.handed.reset();
    std::unique_ptr<Connection> fresh;
    try {
      fresh = opener_();
    } catch (const ConnectionRefused&) {
      note_refused(turn, me);
      // A block inside a block cannot wait in line: the connections it
      // would wait for may be its own thread's.
      if (turn.beyond || std::chrono::steady_clock::now() >= deadline) throw StoreUnavailable(kPoolBusyText);
      lock.lock();
      continue;
    } catch (...) {
      if (turn.probing) {
        std::lock_guard<std::mutex> guard(mu_);
        retrying_ = false;
      }
      give_back(nullptr, key, turn.beyond, me);
      throw;
    }
    note_opened(turn);
    fresh->set_wait_notice([this](bool waiting) { note_waiting(waiting); });
    return wrap(std::move(fresh), key, turn.beyond);
  }
}

ConnectionPool::Turn ConnectionPool::take_turn(std::unique_lock<std::mutex>& lock, std::thread::id me,
                                               std::chrono::steady_clock::time_point deadline) {
  Turn turn;
  turn.refusals = refusals_;
  if (open_ < bound_locked()) {
    ++open_;
    return turn;
  }
  if (retry_due_locked(std::chrono::steady_clock::now())) {
    ++open_;
    retrying_ = true;
    turn.probing = true;
    return turn;
  }
  if (std::find(lenders_.begin(), lenders_.end(), me) != lenders_.end()) {
    ++beyond_;
    turn.beyond = true;
    return turn;
  }
  Waiter w;
  waiting_.push_back(&w);
  while (!w.granted) {
    const auto now = std::chrono::steady_clock::now();
    const bool first = waiting_.front() == &w;
    if (now >= deadline) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &w));
      if (first) wake_first_locked();
      throw StoreUnavailable(kPoolBusyText);
    }
    if (first && retry_due_locked(now)) {
      // The first in line tries the store again rather than wait out the
      // whole wait for a connection that may never come back (the pool may
      // hold none).
      waiting_.pop_front();
      ++open_;
      retrying_ = true;
      turn.probing = true;
      turn.refusals = refusals_;
      return turn;
    }
    auto until = deadline;
    if (first && retry_possible_locked()) until = std::min(deadline, refused_at_ + kRefusedRetry);
    w.cv.wait_until(lock, until);
  }
  turn.handed = std::move(w.handed);
  turn.handed_key = std::move(w.handed_key);
  turn.refusals = refusals_;
  return turn;
}

void ConnectionPool::note_refused(const Turn& turn, std::thread::id me) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(lenders_.begin(), lenders_.end(), me);
  if (it != lenders_.end()) lenders_.erase(it);
  if (turn.beyond) {
    --beyond_;
  } else {
    --open_;
  }
  if (turn.probing) retrying_ = false;
  // The connections held now (those being opened included) are what the
  // store has room for; more would only be refused again.
  ceiling_ = std::min(ceiling_, open_);
  refused_at_ = std::chrono::steady_clock::now();
  ++refusals_;
  wake_first_locked();
}

void ConnectionPool::note_opened(const Turn& turn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (turn.probing) retrying_ = false;
  // A connection asked for before the last refusal says nothing of the
  // room the store has now.
  if (ceiling_ < size_ && turn.refusals == refusals_) {
    ceiling_ = size_;
    grant_room_locked();
  }
  wake_first_locked();
}

bool ConnectionPool::retry_possible_locked() const { return ceiling_ < size_ && !retrying_ && open_ < size_; }

bool ConnectionPool::retry_due_locked(std::chrono::steady_clock::time_point now) const {
  return retry_possible_locked() && now >= refused_at_ + kRefusedRetry;
}

void ConnectionPool::grant_room_locked() {
  while (!waiting_.empty() && open_ < bound_locked()) {
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    ++open_;
    next->granted = true;
    next->cv.notify_one();
  }
}

void ConnectionPool::wake_first_locked() {
  if (!waiting_.empty()) waiting_.front()->cv.notify_one();
}

std::size_t ConnectionPool::bound_locked() const { return ceiling_ + std::min(waiting_writers_, size_); }

void ConnectionPool::note_waiting(bool waiting) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!waiting) {
    --waiting_writers_;
    return;
  }
  ++waiting_writers_;
  // Room for the requests in line while this one waits to write.
  grant_room_locked();
}

void ConnectionPool::give_back(std::unique_ptr<Connection> conn, std::string key, bool beyond,
                               std::thread::id lender) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = std::find(lenders_.begin(), lenders_.end(), lender);
  if (it != lenders_.end()) lenders_.erase(it);
  if (beyond) {
    --beyond_;
    return;
  }
  if (open_ > bound_locked()) {
    // Opened while writers waited, who have written since: over the bound.
    --open_;
    lock.unlock();
    conn.reset();
    return;
  }
  if (!waiting_.empty()) {
    // The first in line gets the connection, or its place to open one.
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->handed = std::move(conn);
    next->handed_key = std::move(key);
    next->granted = true;
    next->cv.notify_one();
    return;
  }
  if (conn) {
    idle_.push_back({std::move(conn), std::move(key)});
  } else {
    --open_;
  }
}

}  // namespace helin
