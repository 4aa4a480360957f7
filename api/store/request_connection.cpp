#include "api/store/request_connection.h"

#include <utility>

namespace helin {
namespace {

// The calling thread's scope: its depth, and the one connection its blocks
// share (with the pool it came from), idle or lent to a block.
struct RequestSlot {
  int depth = 0;
  std::unique_ptr<Connection> conn;
  const ConnectionPool* pool = nullptr;
  bool lent = false;
};

thread_local RequestSlot t_request_slot;

// The shared connection as one block sees it. Giving it back (destruction)
// returns it to the slot for the request's next block; a block that ended
// without commit or rollback (a caller outside with_db) is rolled back first,
// as closing would.
class LentConnection final : public Connection {
 public:
  explicit LentConnection(RequestSlot& slot) : slot_(slot), inner_(*slot.conn) { slot_.lent = true; }
  ~LentConnection() override {
    if (!settled_) {
      try {
        inner_.rollback();
      } catch (...) {
        // A connection that cannot roll back is not lent again.
        slot_.conn.reset();
      }
    }
    slot_.lent = false;
  }
  Cursor& cursor() override {
    settled_ = false;
    return inner_.cursor();
  }
  void commit() override {
    inner_.commit();
    settled_ = true;
  }
  void rollback() override {
    inner_.rollback();
    settled_ = true;
  }
  StoreKind kind() const override { return inner_.kind(); }
  void lock_for_write(std::string_view name) override {
    settled_ = false;
    inner_.lock_for_write(name);
  }
  void set_write_check(std::function<void()> check) override { inner_.set_write_check(std::move(check)); }
  void set_wait_notice(std::function<void(bool)> notice) override { inner_.set_wait_notice(std::move(notice)); }
  bool usable() const override { return inner_.usable(); }
  void reset() override {
    inner_.reset();
    settled_ = true;
  }

 private:
  RequestSlot& slot_;
  Connection& inner_;
  bool settled_ = true;
};

}  // namespace

RequestConnection::RequestConnection() : outermost_(t_request_slot.depth++ == 0) {}

RequestConnection::~RequestConnection() {
  --t_request_slot.depth;
  if (!outermost_) return;
  // A lent connection outlives its scope only in a caller's error; it still
  // points at the slot, so the slot keeps it and the next scope gives it back.
  if (t_request_slot.lent) return;
  t_request_slot.conn.reset();  // back to its pool
  t_request_slot.pool = nullptr;
}

ConnectionFactory shared_in_request(std::shared_ptr<ConnectionPool> pool) {
  return [pool = std::move(pool)]() -> std::unique_ptr<Connection> {
    RequestSlot& slot = t_request_slot;
    if (slot.depth == 0 || slot.lent) return pool->lend();
    if (slot.conn && slot.pool != pool.get()) {
      // Another server's connection (two servers in one process).
      slot.conn.reset();
      slot.pool = nullptr;
    }
    if (!slot.conn) {
      slot.conn = pool->lend();
      slot.pool = pool.get();
    }
    return std::make_unique<LentConnection>(slot);
  };
}

}  // namespace helin
