// The store's connections, kept open between requests and bounded in number.
//
// Each request used to open a connection of its own. On MySQL every HTTP
// thread (up to 512) then held a session, while the server allows 151 by
// default: under 256 clients most replies were "Too many connections". On
// SQLite each new connection read the whole schema and warmed its page
// cache again. A pool holds at most `size` connections, lends each to one
// user at a time and takes it back clean; a request that finds every one
// lent waits in line, and past the wait it is told to try again later
// rather than pile more work on a store that is already full.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/store/store.h"

namespace helin {

// The pool's size when the configuration names none (HELIN_DB_POOL_SIZE):
// well below MySQL's default of 151 sessions, so that a second server or an
// administrator's client still gets in, and more than the cores that could
// run the connections' work at once.
inline constexpr std::size_t kDefaultPoolSize = 32;

// How long a request waits for a connection before it is refused.
inline constexpr std::chrono::milliseconds kPoolWait{5000};

// What a request refused past the wait is told (503).
inline constexpr const char* kPoolBusyText = "服务器繁忙，请稍后再试";

// While the store refuses new connections (ConnectionRefused), how long the
// pool waits after a refusal before it asks the store once more.
inline constexpr std::chrono::milliseconds kRefusedRetry{1000};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  using Opener = std::function<std::unique_ptr<Connection>()>;

  // `open` opens a connection on the database `key` names now (both are
  // called on the lending thread, outside the pool's lock). `size` is at
  // least 1. Make one with std::make_shared: lent connections keep it alive.
  ConnectionPool(Opener open, std::function<std::string()> key, std::size_t size,
                 std::chrono::milliseconds wait = kPoolWait);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection for the calling user alone until the returned object is
  // destroyed, which gives it back: reset() (no transaction, lock or session
  // setting left), then kept for the next user, or closed when it is no
  // longer usable() or could not be reset. Lent is the idle connection
  // given back last that is still usable and on the database `key` names
  // (others are closed); else a new one while fewer than size() are open;
  // else the first given back to the requests waiting in line, in the order
  // they came, up to the wait: past it StoreUnavailable(kPoolBusyText). A
  // thread that holds a connection of this pool already (a block inside a
  // block) never waits: with none idle it gets one beyond the bound, closed
  // when given back, since waiting would wait for itself. While lent
  // connections wait for another writer of the store to finish (SQLite's
  // writers take turns), the pool may open as many more, up to size() more
  // in all, so that a read is never kept waiting behind queued writes.
  //
  // A store that refuses a new connection for want of room (ConnectionRefused:
  // a MySQL server or account at its limit of sessions, which other programs
  // share) is a full pool, not a failure: the ceiling comes down to the
  // connections the pool holds, and the request waits in line for one of
  // them within the same wait, then StoreUnavailable(kPoolBusyText). While
  // the ceiling is down, a request that finds every connection lent tries
  // the store again once kRefusedRetry has passed since the last refusal
  // (one at a time); a connection had so puts the ceiling back to size().
  // A block inside a block that is refused is answered StoreUnavailable at
  // once. Throws what `open` throws otherwise.
  std::unique_ptr<Connection> lend();

  std::size_t size() const { return size_; }
  // How many connections the pool may open within its bound now: size(),
  // or fewer since the store refused one.
  std::size_t ceiling() const;
  // Requests waiting in line now.
  std::size_t waiting() const;
  // Connections open now, lent or idle, beyond the bound included.
  std::size_t open_count() const;
  // Connections lent now.
  std::size_t lent_count() const;
  // Lent connections waiting now for another writer of the store.
  std::size_t writers_waiting() const;

 private:
  class Lent;
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;                // a connection, or room to open one
    std::unique_ptr<Connection> handed;  // the connection given, or null
    std::string handed_key;
  };
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::string key;
  };

  // What lend() was given under the lock: a connection handed over in line,
  // or a place to open one (within the bound, beyond it, or as the one try
  // of a store that refused), and the count of refusals when it was given.
  struct Turn {
    std::unique_ptr<Connection> handed;
    std::string handed_key;
    bool beyond = false;
    bool probing = false;
    std::uint64_t refusals = 0;
  };
  // Room within the bound, the store's one try, room beyond the bound for a
  // thread that holds a connection already, or a place in line until
  // `deadline` (then StoreUnavailable). Called and returns with `lock` held.
  Turn take_turn(std::unique_lock<std::mutex>& lock, std::thread::id me,
                 std::chrono::steady_clock::time_point deadline);
  // The store refused the connection `turn` was to open: the place is given
  // up and the ceiling lowered to what the pool holds.
  void note_refused(const Turn& turn, std::thread::id me);
  // A connection `turn` opened: the ceiling goes back to size() when no
  // refusal came since the turn was given.
  void note_opened(const Turn& turn);
  // Whether a request may try the store again now / at all (the ceiling is
  // down, no other try is under way, and the pool is under its size).
  bool retry_possible_locked() const;
  bool retry_due_locked(std::chrono::steady_clock::time_point now) const;
  // Gives the requests in line room to open while the bound allows.
  void grant_room_locked();
  // Wakes the first in line to look at the pool again (it may try the store).
  void wake_first_locked();

  // Takes a connection back (null: it was closed); called by Lent.
  void give_back(std::unique_ptr<Connection> conn, std::string key, bool beyond, std::thread::id lender);
  // A lent connection starts or ends waiting for another writer of the
  // store (Connection::set_wait_notice).
  void note_waiting(bool waiting);
  // How many connections may be open within the bound now: the ceiling, and
  // one more for each lent connection that waits for another writer (up to
  // size_ more), so that readers never wait for writers queued on the
  // store's write lock (SQLite's writers take turns in the process).
  std::size_t bound_locked() const;
  std::unique_ptr<Connection> wrap(std::unique_ptr<Connection> conn, std::string key, bool beyond);

  const Opener opener_;
  const std::function<std::string()> key_;
  const std::size_t size_;
  const std::chrono::milliseconds wait_;

  mutable std::mutex mu_;
  std::vector<Idle> idle_;        // the last given back at the end
  std::size_t open_ = 0;  // within the bound: lent or idle
  std::size_t beyond_ = 0;        // beyond the bound, all lent
  std::size_t waiting_writers_ = 0;  // lent, waiting for another writer
  std::vector<std::thread::id> lenders_;  // one entry per lent connection
  std::deque<Waiter*> waiting_;
  // size_ unless the store refused a connection: what the pool held then.
  std::size_t ceiling_;
  std::chrono::steady_clock::time_point refused_at_;  // the last refusal
  std::uint64_t refusals_ = 0;                        // refusals so far
  bool retrying_ = false;                             // a try of the store under way
};

}  // namespace helin
