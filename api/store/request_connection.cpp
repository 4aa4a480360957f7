#include "api/store/request_connection.h"

#include <atomic>
#include <utility>

namespace helin {
namespace {

// The calling thread's scope: its depth, and the one connection its blocks
// share (with the factory and database it came from), idle or lent.
struct RequestSlot {
  int depth = 0;
  std::unique_ptr<Connection> conn;
  std::string key;
  bool lent = false;
  bool keep = false;  // the factory keeps it for the thread's next scope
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

 private:
  RequestSlot& slot_;
  Connection& inner_;
  bool settled_ = true;
};

// Distinguishes the factories, so that two servers of one process never lend
// each other's connections even on the same database.
std::atomic<std::uint64_t> g_factory_serial{0};

}  // namespace

RequestConnection::RequestConnection() : outermost_(t_request_slot.depth++ == 0) {}

RequestConnection::~RequestConnection() {
  --t_request_slot.depth;
  if (!outermost_) return;
  // A lent connection outlives its scope only in a caller's error; it still
  // points at the slot, so the slot keeps it and the next scope closes it.
  if (t_request_slot.lent) return;
  if (t_request_slot.conn && t_request_slot.keep) {
    try {
      // Idle between requests: no transaction, no lock held.
      t_request_slot.conn->rollback();
      return;
    } catch (...) {
      // Not kept: closed below.
    }
  }
  t_request_slot.conn.reset();
  t_request_slot.key.clear();
}

ConnectionFactory shared_in_request(ConnectionFactory open, std::function<std::string()> key, bool keep) {
  std::string serial = std::to_string(++g_factory_serial) + "|";
  return [open = std::move(open), key = std::move(key), serial, keep]() -> std::unique_ptr<Connection> {
    RequestSlot& slot = t_request_slot;
    if (slot.depth == 0 || slot.lent) return open();
    std::string now = serial + key();
    if (slot.conn && slot.key != now) {
      slot.conn.reset();
      slot.key.clear();
    }
    if (!slot.conn) {
      slot.conn = open();
      slot.key = std::move(now);
      slot.keep = keep;
    }
    return std::make_unique<LentConnection>(slot);
  };
}

}  // namespace helin
