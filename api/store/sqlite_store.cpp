// The SQLite store: a connection and cursor that behave like the MySQL ones.
#include "api/store/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "api/store/int_rows.h"
#include "api/store/sqlite_dialect.h"

namespace helin {
namespace {

struct DistinctConcat {
  std::vector<std::string> values;
  std::unordered_set<std::string> seen;
  std::string sep;
};

void distinct_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto** slot = static_cast<DistinctConcat**>(sqlite3_aggregate_context(ctx, sizeof(DistinctConcat*)));
  if (!slot) return;
  if (!*slot) *slot = new DistinctConcat();
  DistinctConcat& acc = **slot;
  if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL)
    acc.sep = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  std::string v(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  if (acc.seen.insert(v).second) acc.values.push_back(std::move(v));
}

void distinct_final(sqlite3_context* ctx) {
  auto** slot = static_cast<DistinctConcat**>(sqlite3_aggregate_context(ctx, 0));
  if (!slot || !*slot) {
    sqlite3_result_null(ctx);
    return;
  }
  DistinctConcat* acc = *slot;
  if (acc->values.empty()) {
    sqlite3_result_null(ctx);
  } else {
    std::string out;
    for (size_t i = 0; i < acc->values.size(); ++i) out += (i ? acc->sep : "") + acc->values[i];
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  }
  delete acc;
}

// helin_pack_ints(a, b, ...): the group's rows packed into one blob, each
// argument as eight bytes in the machine's order, a null or non-integer one
// as kNoInt (see int_rows.h, which reads it back in this process).
void pack_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto** slot = static_cast<std::string**>(sqlite3_aggregate_context(ctx, sizeof(std::string*)));
  if (!slot) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  try {
    if (!*slot) *slot = new std::string();
    for (int i = 0; i < argc; ++i) {
      std::int64_t v = sqlite3_value_type(argv[i]) == SQLITE_INTEGER ? sqlite3_value_int64(argv[i]) : kNoInt;
      (*slot)->append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

void pack_final(sqlite3_context* ctx) {
  auto** slot = static_cast<std::string**>(sqlite3_aggregate_context(ctx, 0));
  if (!slot || !*slot) {
    sqlite3_result_zeroblob(ctx, 0);
    return;
  }
  std::string* packed = *slot;
  sqlite3_result_blob64(ctx, packed->data(), packed->size(), SQLITE_TRANSIENT);
  delete packed;
}

[[noreturn]] void raise(sqlite3* db, int rc) {
  std::string msg = sqlite3_errmsg(db);
  int primary = rc & 0xff;
  if (primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH) throw IntegrityError(msg);
  // Another connection held the file past the busy time-out (or a reader's
  // snapshot could not become a writer's): nothing of the block is kept.
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(msg);
  // A write the file system refused for want of space: SQLite says "database
  // or disk is full", or, from some of its files, an I/O error whose cause
  // is the same.
  if (primary == SQLITE_FULL) throw DiskFullError(msg);
  if (primary == SQLITE_IOERR && (sqlite3_system_errno(db) == ENOSPC || sqlite3_system_errno(db) == EDQUOT))
    throw DiskFullError(msg + " (no space left on device)");
  std::string lower = msg;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("datatype") != std::string::npos || lower.find("cast") != std::string::npos ||
      lower.find("overflow") != std::string::npos)
    throw DataError(msg);
  throw StoreError(msg);
}

// The writers of one database file in this process, one at a time. SQLite's
// own lock lets a second writer sleep in the busy handler and try again
// (after 1, 2, 5 ... up to 100 ms): under many writers the lock stood free
// for much of each sleep, later writers overtook the sleeping ones again and
// again, and a save waited up to seconds. Here a writer that finds the turn
// taken waits on it and is woken the moment it is given back; SQLite's lock
// (and its busy time-out) still orders writers of other processes. Readers
// never come here. As with any lock, a writer that comes while the turn is
// free takes it at once: handing it to the longest waiter instead left it
// idle until that thread was running again, and on a busy machine that
// cost more than the saves themselves.
class WriterTurn {
 public:
  // Takes the turn, waiting up to `wait_ms` (the connection's lock wait,
  // also its busy time-out); `waiting` is told true before a wait and false
  // after it, and `still_wanted` is called every 100 ms of the wait (what it
  // throws ends the wait). Throws BusyError "database is locked" past the
  // wait, and StoreError at once when this thread holds the turn already
  // through another connection (a write inside another's write block would
  // wait for itself: a fault of the code, which no second attempt mends).
  void take(int wait_ms, const std::function<void()>& still_wanted, const std::function<void(bool)>& waiting) {
    const auto me = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (held_ && holder_ == me) throw StoreError("database is locked");
      if (!held_) {
        held_ = true;
        holder_ = me;
        return;
      }
    }
    if (waiting) waiting(true);
    struct WaitEnds {  // told after the lock below is let go
      const std::function<void(bool)>& waiting;
      ~WaitEnds() {
        if (waiting) waiting(false);
      }
    } wait_ends{waiting};
    std::unique_lock<std::mutex> lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    ++waiters_;
    try {
      while (held_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw BusyError("database is locked");
        if (cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100))) ==
                std::cv_status::timeout &&
            held_ && still_wanted) {
          lock.unlock();
          still_wanted();
          lock.lock();
        }
      }
    } catch (...) {
      --waiters_;
      throw;
    }
    --waiters_;
    held_ = true;
    holder_ = me;
  }

  // Gives the turn back and wakes one waiting writer.
  void give() {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
      holder_ = std::thread::id();
      wake = waiters_ > 0;
    }
    if (wake) cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::thread::id holder_;
  int waiters_ = 0;
};

// The file a connection opened, by device and inode: a file put in place of
// it under the same name (a register copied or restored over it) is
// another file.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool operator==(const FileIdentity& o) const { return known == o.known && dev == o.dev && ino == o.ino; }
};

FileIdentity identity_of(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// The writers' queue of each file connections of this process have open.
std::shared_ptr<WriterTurn> writer_turn_of(const FileIdentity& file) {
  if (!file.known) return nullptr;  // an in-memory database has no other writer
  static std::mutex registry_mu;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<WriterTurn>> registry;
  std::lock_guard<std::mutex> lock(registry_mu);
  auto& slot = registry[{file.dev, file.ino}];
  auto turn = slot.lock();
  if (!turn) {
    turn = std::make_shared<WriterTurn>();
    slot = turn;
  }
  for (auto it = registry.begin(); it != registry.end();)  // files no connection has open
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  return turn;
}

class SqliteCursor;

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, int lock_wait_seconds, SqliteOpen open);
  ~SqliteConnection() override;
  Cursor& cursor() override;
  void commit() override {
    if (!sqlite3_get_autocommit(db_)) exec_plain("COMMIT");
    settle();
  }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) exec_plain("ROLLBACK");
    settle();
  }
  StoreKind kind() const override { return StoreKind::sqlite; }
  // The file has one writer; BEGIN IMMEDIATE takes its lock now (waiting up
  // to the busy time-out) rather than at the first write, after the reads.
  void lock_for_write(std::string_view) override {
    if (!sqlite3_get_autocommit(db_)) throw StoreError("the write lock must come before the block's first statement");
    before_write();
    try {
      exec_plain("BEGIN IMMEDIATE");
    } catch (...) {
      settle();
      throw;
    }
  }
  void set_write_check(std::function<void()> check) override { write_check_ = std::move(check); }
  void set_wait_notice(std::function<void(bool)> notice) override { wait_notice_ = std::move(notice); }
  // Broken by a failure of the file itself, or another file (or none) now
  // stands under its name: a register replaced while the server runs is
  // read from the new file, never the old one.
  bool usable() const override { return !broken_ && identity_of(path_) == file_; }
  void reset() override { rollback(); }
  sqlite3* handle() const { return db_; }

  // The C API commits each statement on its own; the block is one
  // transaction only because we open it before the first change.
  void begin_if_needed() {
    if (sqlite3_get_autocommit(db_)) exec_plain("BEGIN");
  }
  void exec_plain(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }
  [[noreturn]] void fail(int rc) {
    switch (rc & 0xff) {
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
      case SQLITE_IOERR:
      case SQLITE_CANTOPEN:
        broken_ = true;
        break;
      default:
        break;
    }
    raise(db_, rc);
  }

  // Before a statement that writes: the write check, then this file's
  // writers' turn (WriterTurn), held until the connection is out of its
  // transaction again (settle).
  void before_write() {
    if (holds_turn_) return;
    if (write_check_) write_check_();
    if (!turn_) return;
    turn_->take(lock_wait_ms_, write_check_, wait_notice_);
    holds_turn_ = true;
  }
  // After each statement, commit and rollback: out of a transaction, the
  // turn goes to the next writer, and then, when the log has grown long
  // enough, this connection folds it into the file (see note_wal).
  void settle() {
    if (!sqlite3_get_autocommit(db_)) return;
    if (holds_turn_) {
      holds_turn_ = false;
      turn_->give();
    }
    if (checkpoint_due_) {
      checkpoint_due_ = false;
      // Passive: never waits for readers or writers; another connection's
      // checkpoint under way makes this one a no-op.
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }
  // SQLite's own hook checkpoints inside the commit, when the log holds
  // 1,000 pages: with the writers' turn still held until the commit
  // returns, every writer waited for each checkpoint, which the file's lock
  // alone never made them do. The checkpoint now follows the turn.
  static int note_wal(void* self, sqlite3*, const char*, int frames) {
    if (frames >= kCheckpointFrames) static_cast<SqliteConnection*>(self)->checkpoint_due_ = true;
    return SQLITE_OK;
  }

  // A statement prepared before on this connection, by the text its caller
  // gave. A block that runs one statement thousands of times (an import, a
  // walk of a list) spent more on translating and preparing it again than
  // on running it. A statement serves one use at a time: a use that finds
  // it busy (the same statement run inside a walk of its own rows) gets
  // one of its own.
  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    bool writes = false, inserts = false, readonly = true, busy = false;
    std::uint64_t last_use = 0;
  };
  Prepared* prepared(std::string_view sql) {
    auto it = prepared_.find(std::string(sql));
    if (it == prepared_.end() || it->second.busy) return nullptr;
    it->second.last_use = ++uses_;
    return &it->second;
  }
  // Keeps `p` for later uses, marked busy, when there is room; else null.
  // A full cache gives up the idle statement used longest ago: the map's
  // own first entry is the one kept last, so two statements a row takes
  // turns with (an import's household and resident inserts), once the
  // start's upkeep had filled the cache, put each other out and were
  // prepared again on every row.
  Prepared* keep(std::string_view sql, const Prepared& p) {
    if (prepared_.size() >= kMaxPrepared) {
      auto oldest = prepared_.end();
      for (auto e = prepared_.begin(); e != prepared_.end(); ++e)
        if (!e->second.busy && (oldest == prepared_.end() || e->second.last_use < oldest->second.last_use)) oldest = e;
      if (oldest == prepared_.end()) return nullptr;
      sqlite3_finalize(oldest->second.stmt);
      prepared_.erase(oldest);
    }
    auto [it, added] = prepared_.try_emplace(std::string(sql), p);
    if (!added) return nullptr;  // a busy twin is kept already
    it->second.busy = true;
    it->second.last_use = ++uses_;
    return &it->second;
  }

 private:
  static constexpr size_t kMaxPrepared = 64;
  static constexpr int kCheckpointFrames = 1000;  // SQLite's own default
  sqlite3* db_ = nullptr;
  std::string path_;
  int lock_wait_ms_;
  FileIdentity file_;
  std::shared_ptr<WriterTurn> turn_;
  bool holds_turn_ = false;
  bool checkpoint_due_ = false;
  bool broken_ = false;
  std::function<void()> write_check_;
  std::function<void(bool)> wait_notice_;
  std::unique_ptr<SqliteCursor> cursor_;
  std::unordered_map<std::string, Prepared> prepared_;  // node-based: pointers stay valid
  std::uint64_t uses_ = 0;                               // stamps Prepared::last_use
};

class SqliteCursor final : public Cursor {
 public:
  explicit SqliteCursor(SqliteConnection& conn) : conn_(conn) {}

  Cursor& execute(std::string_view sql, const Args& args) override {
    rows_.clear();
    next_ = 0;
    Statement st(conn_, sql);
    bind(st.stmt, args);
    bool writes = st.writes;
    std::vector<std::string> names;
    int ncol = sqlite3_column_count(st.stmt);
    names.reserve(static_cast<size_t>(ncol));
    for (int i = 0; i < ncol; ++i) names.emplace_back(sqlite3_column_name(st.stmt, i));
    for (;;) {
      int rc = sqlite3_step(st.stmt);
      if (rc == SQLITE_ROW) {
        rows_.push_back(read_row(st.stmt, names));
      } else if (rc == SQLITE_DONE) {
        break;
      } else {
        conn_.fail(rc);
      }
    }
    if (writes) {
      rowcount_ = sqlite3_changes(conn_.handle());
      if (st.inserts) lastrowid_ = sqlite3_last_insert_rowid(conn_.handle());
    } else {
      rowcount_ = -1;
    }
    return *this;
  }

  void each_row(std::string_view sql, const Args& args, const RowVisitor& visit) override {
    rows_.clear();
    next_ = 0;
    Statement st(conn_, sql);
    bind(st.stmt, args);
    int ncol = sqlite3_column_count(st.stmt);
    std::vector<std::string> names;
    for (int i = 0; i < ncol; ++i) names.emplace_back(sqlite3_column_name(st.stmt, i));
    std::vector<Json> cells(static_cast<size_t>(ncol));
    for (;;) {
      int rc = sqlite3_step(st.stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) conn_.fail(rc);
      for (int i = 0; i < ncol; ++i) fill_cell(st.stmt, i, cells[static_cast<size_t>(i)]);
      visit(names, cells);
    }
    if (st.writes) {
      rowcount_ = sqlite3_changes(conn_.handle());
      if (st.inserts) lastrowid_ = sqlite3_last_insert_rowid(conn_.handle());
    } else {
      rowcount_ = -1;
    }
  }

  void executemany(std::string_view sql, const std::vector<Args>& rows) override {
    Statement st(conn_, sql);
    std::int64_t total = 0;
    for (const Args& args : rows) {
      sqlite3_reset(st.stmt);
      sqlite3_clear_bindings(st.stmt);
      bind(st.stmt, args);
      int rc;
      while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) conn_.fail(rc);
      total += sqlite3_changes(conn_.handle());
    }
    rowcount_ = total;
    if (st.inserts) lastrowid_ = sqlite3_last_insert_rowid(conn_.handle());
  }

  std::optional<Json> fetchone() override {
    if (next_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[next_++]);
  }

  std::vector<Json> fetchall() override {
    std::vector<Json> out;
    out.reserve(rows_.size() - std::min(next_, rows_.size()));
    for (; next_ < rows_.size(); ++next_) out.push_back(std::move(rows_[next_]));
    return out;
  }

  std::int64_t lastrowid() const override { return lastrowid_; }
  std::int64_t rowcount() const override { return rowcount_; }
  StoreKind kind() const override { return StoreKind::sqlite; }

 private:
  // One use of a statement: the connection's prepared one when it is idle,
  // else one translated and prepared now (and kept when there is room). A
  // statement that writes first passes the connection's write check and
  // waits for the file's writers' turn (before_write).
  struct Statement {
    SqliteConnection& conn;
    sqlite3_stmt* stmt = nullptr;
    bool writes = false;
    bool inserts = false;
    SqliteConnection::Prepared* kept = nullptr;
    Statement(SqliteConnection& c, std::string_view sql) : conn(c) {
      bool readonly = true;
      if (SqliteConnection::Prepared* p = conn.prepared(sql)) {
        p->busy = true;
        kept = p;
        stmt = p->stmt;
        writes = p->writes;
        inserts = p->inserts;
        readonly = p->readonly;
      } else {
        const std::string text = adapt_sql(sql);
        std::string word = statement_verb(text);
        inserts = word == "INSERT" || word == "REPLACE";
        writes = inserts || word == "UPDATE" || word == "DELETE";
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(conn.handle(), text.c_str(), static_cast<int>(text.size()), &stmt, &tail);
        if (rc != SQLITE_OK) conn.fail(rc);
        if (!stmt) throw StoreError("empty statement");
        for (; tail && *tail; ++tail) {
          if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') {
            sqlite3_finalize(stmt);
            throw StoreError("You can only execute one statement at a time.");
          }
        }
        // False for changes of rows or schema and for BEGIN IMMEDIATE.
        readonly = sqlite3_stmt_readonly(stmt) != 0;
        kept = conn.keep(sql, {stmt, writes, inserts, readonly, false});
      }
      try {
        if (!readonly || writes) conn.before_write();
        if (writes) conn.begin_if_needed();
      } catch (...) {
        release();
        throw;
      }
    }
    ~Statement() { release(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

   private:
    void release() {
      if (!kept) {
        sqlite3_finalize(stmt);
      } else {
        // Ready for the next use, holding no row, lock or bound text.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        kept->busy = false;
      }
      conn.settle();
    }
  };

  static void bind(sqlite3_stmt* stmt, const Args& args) {
    int want = sqlite3_bind_parameter_count(stmt);
    if (want != static_cast<int>(args.size()))
      throw StoreError("Incorrect number of bindings supplied. The current statement uses " + std::to_string(want) +
                       ", and there are " + std::to_string(args.size()) + " supplied.");
    for (int i = 0; i < want; ++i) {
      const Json& v = args[static_cast<size_t>(i)];
      int idx = i + 1;
      switch (v.type()) {
        case Json::value_t::null:
          sqlite3_bind_null(stmt, idx);
          break;
        case Json::value_t::boolean:
          sqlite3_bind_int64(stmt, idx, v.get<bool>() ? 1 : 0);
          break;
        case Json::value_t::number_integer:
          sqlite3_bind_int64(stmt, idx, v.get<std::int64_t>());
          break;
        case Json::value_t::number_unsigned: {
          auto u = v.get<std::uint64_t>();
          if (u > static_cast<std::uint64_t>(INT64_MAX)) throw DataError("integer overflow: value too large");
          sqlite3_bind_int64(stmt, idx, static_cast<std::int64_t>(u));
          break;
        }
        case Json::value_t::number_float:
          sqlite3_bind_double(stmt, idx, v.get<double>());
          break;
        case Json::value_t::string: {
          const auto& s = v.get_ref<const std::string&>();
          sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
          break;
        }
        case Json::value_t::binary: {
          const auto& b = v.get_binary();
          sqlite3_bind_blob(stmt, idx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
          break;
        }
        default:
          throw DataError("unsupported parameter type");
      }
    }
  }

  static Json read_cell(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
      case SQLITE_TEXT:
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      case SQLITE_BLOB: {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
        return Json::binary(std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt, i)));
      }
      default:
        return nullptr;
    }
  }

  // read_cell() into `cell`, reusing what it held: a table read row by row
  // then allocates nothing per cell once its first rows are in, and asks
  // SQLite for each cell's type once.
  static void fill_cell(sqlite3_stmt* stmt, int i, Json& cell) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: {
        auto v = static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
        if (cell.is_number_integer())
          cell.get_ref<Json::number_integer_t&>() = v;
        else
          cell = v;
        return;
      }
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
        if (cell.is_string())
          cell.get_ref<std::string&>().assign(text, size);
        else
          cell = std::string(text, size);
        return;
      }
      case SQLITE_NULL:
        cell = nullptr;
        return;
      default:
        cell = read_cell(stmt, i);
    }
  }

  static Json read_row(sqlite3_stmt* stmt, const std::vector<std::string>& names) {
    Json row = Json::object();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) row[names[static_cast<size_t>(i)]] = read_cell(stmt, i);
    return row;
  }

  SqliteConnection& conn_;
  std::vector<Json> rows_;
  size_t next_ = 0;
  std::int64_t lastrowid_ = 0;
  std::int64_t rowcount_ = -1;
};

// A connection serves one thread at a time (Cursor's contract: each block
// opens its own), so SQLite's own lock around every call on it would only
// cost: reading a column takes it and gives it back, three times a cell.
// The connections still share nothing unguarded: NOMUTEX leaves the
// process-wide structures locked.
SqliteConnection::SqliteConnection(const std::string& path, int lock_wait_seconds, SqliteOpen open)
    : path_(path), lock_wait_ms_(std::max(lock_wait_seconds, 1) * 1000) {
  const int create = open == SqliteOpen::create ? SQLITE_OPEN_CREATE : 0;
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | create | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "unable to open database file";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw StoreError(msg);
  }
  sqlite3_busy_timeout(db_, lock_wait_ms_);
  sqlite3_create_function_v2(db_, "helin_group_concat_distinct", 2, SQLITE_UTF8, nullptr, nullptr, distinct_step,
                             distinct_final, nullptr);
  sqlite3_create_function_v2(db_, "helin_pack_ints", -1, SQLITE_UTF8, nullptr, nullptr, pack_step, pack_final, nullptr);
  try {
    exec_plain("PRAGMA foreign_keys=OFF");
    exec_plain("PRAGMA journal_mode=WAL");
    exec_plain("PRAGMA synchronous=NORMAL");
    exec_plain("PRAGMA mmap_size=268435456");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
  file_ = identity_of(path_);
  turn_ = writer_turn_of(file_);
  if (turn_) sqlite3_wal_hook(db_, &SqliteConnection::note_wal, this);
}

SqliteConnection::~SqliteConnection() {
  cursor_.reset();
  for (auto& [sql, p] : prepared_) sqlite3_finalize(p.stmt);
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  if (holds_turn_) turn_->give();
}

Cursor& SqliteConnection::cursor() {
  if (!cursor_) cursor_ = std::make_unique<SqliteCursor>(*this);
  return *cursor_;
}

}  // namespace

// SQLite counts its memory in totals behind one process-wide mutex, taken
// on every allocation; each request's connection parses the schema anew
// (thousands of allocations), so under concurrent requests the threads
// queue on that mutex and eight connections served fewer requests than one.
// Nothing here reads the totals. The setting must precede SQLite's first use
// anywhere in the process (a later call is refused), so it is made while the
// program loads, before any code can open a database.
const bool g_sqlite_unmetered = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

std::unique_ptr<Connection> sqlite_connect(const std::string& path, int lock_wait_seconds, SqliteOpen open) {
  return std::make_unique<SqliteConnection>(path, lock_wait_seconds, open);
}

namespace {

// The first row's first column of `sql` as text; nullopt when the
// statement fails, "" when it yields no row.
std::optional<std::string> inspected_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::string> out;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out = text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  } else if (rc == SQLITE_DONE) {
    out = std::string();
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace

SqliteFile inspect_sqlite_file(const std::string& path, bool check_pages) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? SqliteFile::missing : SqliteFile::unreadable;
  if (!S_ISREG(st.st_mode)) return SqliteFile::unreadable;
  if (st.st_size == 0) return SqliteFile::empty;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
  if (rc != SQLITE_OK) return SqliteFile::unreadable;
  sqlite3_busy_timeout(db, kDefaultLockWaitSeconds * 1000);
  // "ok" is quick_check's one row for a sound file; anything else names a fault.
  if (check_pages && inspected_text(db, "PRAGMA quick_check") != std::optional<std::string>("ok"))
    return SqliteFile::unreadable;
  const auto tables = inspected_text(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  if (!tables) return SqliteFile::unreadable;  // not a database at all
  if (*tables == "0") return SqliteFile::no_tables;
  const auto users = inspected_text(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'users'");
  if (!users) return SqliteFile::unreadable;
  return users->empty() ? SqliteFile::not_register : SqliteFile::register_db;
}

void sqlite_checkpoint(const std::string& path) {
  auto conn = sqlite_connect(path);
  conn->cursor().execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace helin
