// The register's storage: one connection and cursor interface over both stores.
//
// SQL is written once in the MySQL dialect with %s placeholders; the SQLite
// store rewrites it (see sqlite_dialect.h), the MySQL store binds the values as
// statement parameters. Values always travel as arguments, never spliced into
// the text. Rows come back as JSON objects keyed by column name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace helin {

using Json = nlohmann::json;
// Statement arguments: null, integer, real or text (booleans bind as 1/0).
using Args = std::vector<Json>;

// A violated unique, not-null or other constraint, on either store.
struct IntegrityError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A value that a column refuses by type, cast or range, on either store.
struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Any other failure of the store (unparsable SQL, lost server, a missing table).
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The store refused a new connection for want of room, not for anything
// wrong with it: a MySQL server at its max_connections (1040), or the account
// at its limit of sessions (1203 the server's max_user_connections, 1226 the
// account's own MAX_USER_CONNECTIONS). Another session's end makes room; the
// connection pool waits for one of its own instead (connection_pool.h).
struct ConnectionRefused : StoreError {
  using StoreError::StoreError;
};
// The store gave up the whole transaction, not one statement: InnoDB rolls a
// deadlock's victim back whole, and SQLite may roll back on a full disk. A
// block that meets one must end (and roll back) rather than go on with its
// next step, which would run in a new transaction and commit half the work:
// a step that catches store errors to go on lets these through. They are no
// StoreError, so a guard that reads a StoreError as a missing table never
// takes one for that either.
struct TransactionAborted : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Another writer held what the transaction needed: a deadlock (MySQL 1213,
// 3058), a row lock or the write lock not had within the store's wait
// (MySQL 1205, GET_LOCK's time-out, SQLite's busy time-out). Running the
// transaction again may succeed; the block helpers below do, a few times.
struct BusyError : TransactionAborted {
  using TransactionAborted::TransactionAborted;
};
// The store could not write for want of space (SQLite "database or disk is
// full", MySQL's full table, disk or temporary file).
struct DiskFullError : TransactionAborted {
  using TransactionAborted::TransactionAborted;
};

// How long a statement or lock_for_write() waits for another writer before
// it fails with BusyError, unless the connection was opened with another.
inline constexpr int kDefaultLockWaitSeconds = 30;
// The store cannot take the request now and nothing of it was written (no
// connection came free within the pool's wait, or a restore has the
// register); what() is the caller's text. Not a StoreError: code that
// catches a failed statement to try another form never swallows it.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class StoreKind { sqlite, mysql };

// Receives the rows of Cursor::each_row(): the result's column names and
// one row's cells in the same order. Both are valid during the call only
// (the store may reuse the cells' storage for the next row).
using RowVisitor = std::function<void(const std::vector<std::string>& names, std::vector<Json>& cells)>;

// One statement runner of a connection. Not shared between threads at once.
class Cursor {
 public:
  virtual ~Cursor() = default;

  // Runs one statement with its arguments bound in order to the %s marks.
  // Throws IntegrityError, DataError or StoreError. Returns *this.
  virtual Cursor& execute(std::string_view sql, const Args& args = {}) = 0;

  // Runs one statement once per argument row. rowcount is the total.
  virtual void executemany(std::string_view sql, const std::vector<Args>& rows) = 0;

  // The next row of the last statement, or nullopt when there is none.
  virtual std::optional<Json> fetchone() = 0;

  // The remaining rows of the last statement (possibly none).
  virtual std::vector<Json> fetchall() = 0;

  // Runs one statement and hands its rows to `visit` one at a time, keeping
  // none: for reading a whole table without a record per row. The default
  // runs execute() and hands over the fetched rows (names in the records'
  // key order); a store may step the statement itself (SQLite does, with
  // the statement's column order). fetchone() and fetchall() find nothing
  // afterwards.
  virtual void each_row(std::string_view sql, const Args& args, const RowVisitor& visit);

  // Row id of the last inserted row; 0 until an insert ran.
  virtual std::int64_t lastrowid() const = 0;

  // Rows changed by the last statement; -1 until one ran and for a select.
  // After an UPDATE, SQLite counts every matched row, MySQL only the rows
  // whose values changed.
  virtual std::int64_t rowcount() const = 0;

  virtual StoreKind kind() const = 0;
};

// One open connection. Closing without commit() rolls back.
class Connection {
 public:
  virtual ~Connection() = default;
  // The connection's one cursor; valid while the connection lives.
  virtual Cursor& cursor() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual StoreKind kind() const = 0;
  // Takes the store's write lock `name` until the transaction ends; call it
  // before the block's first statement (with_write_lock does). SQLite:
  // BEGIN IMMEDIATE, the one writer of the file; MySQL: a named lock of this
  // database, so blocks taking the same name run one after the other and
  // each reads what the one before committed. Throws BusyError when the
  // lock is not had within the store's wait (kDefaultLockWaitSeconds unless
  // the connection was opened with another).
  virtual void lock_for_write(std::string_view name) = 0;

  // `check` runs on the writing thread before the connection starts to
  // write (the first INSERT, UPDATE, DELETE, REPLACE or schema change of a
  // transaction, or lock_for_write); what it throws refuses the write
  // before the statement runs. One check a connection; a later call
  // replaces it.
  virtual void set_write_check(std::function<void()> check) = 0;

  // `notice(true)` runs when the connection starts to wait for another
  // writer of the store to finish before it may write, `notice(false)` when
  // that wait ends, whether the turn came or not (SQLite, whose writers take
  // turns in the process; MySQL never calls it). One notice a connection.
  virtual void set_wait_notice(std::function<void(bool waiting)> notice) = 0;

  // Whether the connection can serve another request: false once its
  // server or its file went away (the server closed the session, the file
  // was replaced or removed). Costs no round trip.
  virtual bool usable() const = 0;

  // Puts the connection back as it was opened, for another request: no
  // open transaction, no lock, no session setting of the last one left.
  // Throws when it cannot; the connection is then closed, never lent again.
  virtual void reset() = 0;
};

using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

namespace store_detail {

// Runs `body` with the connection's cursor, commits when it returns and
// rolls back when it throws (and rethrows).
template <typename Body>
auto run_block(Connection& conn, Body&& body) -> decltype(body(std::declval<Cursor&>())) {
  Cursor& cur = conn.cursor();
  using R = decltype(body(cur));
  try {
    if constexpr (std::is_void_v<R>) {
      body(cur);
      conn.commit();
    } else {
      R result = body(cur);
      conn.commit();
      return result;
    }
  } catch (...) {
    try {
      conn.rollback();
    } catch (...) {
      // The original failure is the one worth reporting.
    }
    throw;
  }
}

// How often a block is run when the store ends it with BusyError, and how
// far into the block a new attempt may still begin. The client waits 30 s
// for a reply: an attempt begun later could save after the clerk was told
// the save failed, so a lock wait that ran out at the store's full 30 s is
// answered at once, while a deadlock (found in milliseconds) or a short
// configured wait is tried again.
inline constexpr int kBlockAttempts = 3;
inline constexpr std::chrono::seconds kBlockRetryWindow{10};

// Counts the blocks the calling thread is inside, so that only the outermost
// one runs again: an inner block's BusyError reaches the outer block, whose
// attempt runs the inner one anew (running only the inner one again would
// leave the outer one's transaction as the deadlock left it).
class BlockDepth {
 public:
  BlockDepth();
  ~BlockDepth();
  BlockDepth(const BlockDepth&) = delete;
  BlockDepth& operator=(const BlockDepth&) = delete;
  bool outermost() const { return outermost_; }

 private:
  bool outermost_;
};

// Waits a little before the next attempt: a random pause that grows with
// `attempt`, so that two victims of one deadlock do not meet again.
void pause_before_attempt(int attempt);

// Runs `attempt` (one whole block: open, run, commit or roll back, close)
// and again, up to kBlockAttempts in all, while it throws BusyError within
// kBlockRetryWindow of the first start; then rethrows the last BusyError.
template <typename Attempt>
decltype(auto) run_attempts(Attempt&& attempt) {
  BlockDepth depth;
  if (!depth.outermost()) return attempt();
  const auto started = std::chrono::steady_clock::now();
  for (int n = 1;; ++n) {
    try {
      return attempt();
    } catch (const BusyError&) {
      if (n >= kBlockAttempts || std::chrono::steady_clock::now() - started >= kBlockRetryWindow) throw;
    }
    pause_before_attempt(n);
  }
}

}  // namespace store_detail

// The block helper: opens a connection from `db`, runs `body` with its cursor,
// commits when the body returns, rolls back when it throws (and rethrows),
// and always closes. The whole block is one transaction on both stores, so a
// refused request leaves no partial write. Returns what the body returns.
// When the store ends the transaction with BusyError (a deadlock, a lock
// wait), the block is run again from the start on a fresh transaction (see
// run_attempts), so `body` must do nothing outside the store that a second
// run would do twice; the last BusyError is rethrown, with nothing written.
template <typename Body>
auto with_db(const ConnectionFactory& db, Body&& body) -> decltype(body(std::declval<Cursor&>())) {
  return store_detail::run_attempts([&]() -> decltype(auto) {
    std::unique_ptr<Connection> conn = db();
    return store_detail::run_block(*conn, body);
  });
}

// with_db for a block that reads before it writes (a duplicate search, then
// the insert; a household's members, then their new relations): the write
// lock `lock` is taken before the block's first statement, so two such
// blocks never both act on what they read, and the second sees the first
// one's rows. Blocks that must exclude each other name the same lock. Run
// again on BusyError as with_db is, the lock taken anew each time.
template <typename Body>
auto with_write_lock(const ConnectionFactory& db, std::string_view lock, Body&& body)
    -> decltype(body(std::declval<Cursor&>())) {
  return store_detail::run_attempts([&]() -> decltype(auto) {
    std::unique_ptr<Connection> conn = db();
    conn->lock_for_write(lock);
    return store_detail::run_block(*conn, body);
  });
}

// The lock of the register's saves that read before they write: those that
// refuse duplicates (ID numbers, household numbers, roster rows, branch
// names) and those that work out what to write from what they read (a head
// change, a move, a death, a group's households, a roster row's person).
inline constexpr std::string_view kRegisterLock = "register";

// The first key word of a statement, upper-cased, past blanks and comments
// ("INSERT", "SELECT"; empty when there is none).
std::string statement_verb(std::string_view sql);

// Helpers for reading record fields that may come back as integer, real or text.
std::int64_t as_int(const Json& v, std::int64_t fallback = 0);
double as_double(const Json& v, double fallback = 0.0);
// Text of a value: strings as they are, numbers formatted, null as "".
std::string as_text(const Json& v);

}  // namespace helin
