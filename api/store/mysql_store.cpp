// The MySQL store. Statements with arguments run as prepared statements
// (the %s marks become ?), others through the text protocol; both hand their
// cells over as text plus the column type, so both paths convert alike:
// whole numbers, reals (exact decimals too), and dates and times as text, the
// same shapes the SQLite store yields. A statement run once is prepared and
// executed in one round trip where the server is MariaDB (10.2 on): a list
// page runs a dozen such statements, and on a busy machine each round trip
// waits for both processes to be scheduled.
#include "api/store/mysql_store.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace helin {
namespace {

std::once_flag g_library_once;

// A message of the server's file errors (writing a file, a temporary file,
// the storage engine's own) whose operating-system cause is a full disk.
bool says_no_space(const std::string& msg) {
  for (const char* mark : {"No space left on device", "Errcode: 28", "errno: 28", "error 28 "})
    if (msg.find(mark) != std::string::npos) return true;
  return false;
}

[[noreturn]] void raise(unsigned int code, const char* message) {
  std::string msg = std::to_string(code) + ": " + (message ? message : "");
  switch (code) {
    case ER_LOCK_DEADLOCK:       // InnoDB rolled the whole transaction back
    case ER_USER_LOCK_DEADLOCK:  // two named locks taken in opposite orders
    case ER_LOCK_WAIT_TIMEOUT:   // a row lock not had within the wait; the block rolls back
      throw BusyError(msg);
    case ER_RECORD_FILE_FULL:  // "The table '…' is full"
    case ER_DISK_FULL:
      throw DiskFullError(msg);
    case ER_ERROR_ON_WRITE:
    case ER_GET_ERRNO:
    case ER_GET_TEMPORARY_ERRMSG:
    case ER_CANT_CREATE_FILE:
    case ER_ERROR_ON_CLOSE:
      if (says_no_space(msg)) throw DiskFullError(msg);
      throw StoreError(msg);
    case ER_DUP_ENTRY:
    case ER_NO_REFERENCED_ROW:
    case ER_NO_REFERENCED_ROW_2:
    case ER_ROW_IS_REFERENCED:
    case ER_ROW_IS_REFERENCED_2:
    case ER_CANNOT_ADD_FOREIGN:
    case ER_BAD_NULL_ERROR:
    case ER_NO_DEFAULT_FOR_FIELD:
    case 4025:  // CHECK constraint failed (MariaDB)
      throw IntegrityError(msg);
    case ER_WARN_DATA_OUT_OF_RANGE:
    case WARN_DATA_TRUNCATED:
    case ER_WARN_NULL_TO_NOTNULL:
    case ER_DATA_TOO_LONG:
    case ER_TRUNCATED_WRONG_VALUE:
    case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
    case ER_ILLEGAL_VALUE_FOR_TYPE:
    case ER_DATETIME_FUNCTION_OVERFLOW:
    case ER_DIVISION_BY_ZERO:
      throw DataError(msg);
    default:
      throw StoreError(msg);
  }
}

Json convert(const char* data, unsigned long length, const MYSQL_FIELD& field) {
  if (!data) return nullptr;
  std::string text(data, length);
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      try {
        return static_cast<std::int64_t>(std::stoll(text));
      } catch (...) {
        return text;
      }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      try {
        return std::stod(text);
      } catch (...) {
        return text;
      }
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      if (field.charsetnr == 63) return Json::binary(std::vector<std::uint8_t>(data, data + length));
      return text;
    default:
      return text;
  }
}

std::string placeholders(std::string_view sql) {
  std::string out(sql);
  for (size_t p = out.find("%s"); p != std::string::npos; p = out.find("%s", p + 1)) out.replace(p, 2, "?");
  return out;
}

// The statement's %s marks: the parameters the server finds in its text
// (no statement holds a literal percent sign).
unsigned long count_marks(std::string_view sql) {
  unsigned long n = 0;
  for (size_t p = sql.find("%s"); p != std::string_view::npos; p = sql.find("%s", p + 2)) ++n;
  return n;
}

// What a connection needs to know of each statement before it runs: the
// write check before a transaction's first write, and whether the session
// was changed (SET, LOCK TABLES, a temporary table) and must be reset before
// another request gets the connection.
struct StatementWatch {
  std::function<void()> before_write;
  bool writing = false;          // the transaction has written, or was checked
  bool session_touched = false;  // reset() clears the session

  void see(std::string_view sql) {
    const std::string verb = statement_verb(sql);
    if (verb == "SET" || verb == "LOCK" || verb == "UNLOCK" || verb == "USE" || verb == "HANDLER") {
      session_touched = true;
    } else if (verb == "CREATE" || verb == "DROP") {
      std::string rest(sql.substr(0, 64));
      for (char& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (rest.find("TEMPORARY") != std::string::npos) session_touched = true;
    }
    if (!writing && (verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "REPLACE" ||
                     verb == "CREATE" || verb == "DROP" || verb == "ALTER" || verb == "TRUNCATE")) {
      if (before_write) before_write();
      writing = true;
    }
  }
};

class MysqlCursor final : public Cursor {
 public:
  MysqlCursor(MYSQL* db, StatementWatch& watch) : db_(db), watch_(watch) {}

  Cursor& execute(std::string_view sql, const Args& args) override {
    rows_.clear();
    next_ = 0;
    watch_.see(sql);
    run(sql, args, keep_rows_);
    return *this;
  }

  // The rows go to `visit` as they are converted, in the statement's column
  // order, so a large result is never held as records.
  void each_row(std::string_view sql, const Args& args, const RowVisitor& visit) override {
    rows_.clear();
    next_ = 0;
    watch_.see(sql);
    run(sql, args, visit);
  }

  // The statement is prepared once, at the first row with arguments, and
  // run for each row: a batch of n rows is n executions, not n prepares, n
  // executions and n closes. Each row reads as execute() would run it (a row
  // without arguments through the text protocol); a failing row throws
  // what execute() would, the rows before it run and rowcount() and
  // lastrowid() as the last row run before it left them.
  void executemany(std::string_view sql, const std::vector<Args>& rows) override {
    if (!rows.empty()) watch_.see(sql);
    std::int64_t total = 0;
    std::optional<Prepared> st;
    for (const Args& a : rows) {
      rows_.clear();
      next_ = 0;
      if (a.empty()) {
        run_text(sql, keep_rows_);
      } else {
        if (!st) st.emplace(db_, placeholders(sql));
        run_once(*st, a, keep_rows_);
      }
      total += std::max<std::int64_t>(rowcount_, 0);
    }
    rowcount_ = total;
  }

  std::optional<Json> fetchone() override {
    if (next_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[next_++]);
  }

  std::vector<Json> fetchall() override {
    std::vector<Json> out;
    for (; next_ < rows_.size(); ++next_) out.push_back(std::move(rows_[next_]));
    return out;
  }

  std::int64_t lastrowid() const override { return lastrowid_; }
  std::int64_t rowcount() const override { return rowcount_; }
  StoreKind kind() const override { return StoreKind::mysql; }

 private:
  void run(std::string_view sql, const Args& args, const RowVisitor& sink) {
    if (args.empty())
      run_text(sql, sink);
    else
      run_prepared(sql, args, sink);
  }

  static std::vector<std::string> column_names(MYSQL_FIELD* fields, unsigned int n) {
    std::vector<std::string> names;
    names.reserve(n);
    for (unsigned int i = 0; i < n; ++i) names.emplace_back(fields[i].name);
    return names;
  }

  void run_text(std::string_view sql, const RowVisitor& sink) {
    if (mysql_real_query(db_, sql.data(), sql.size()) != 0) raise(mysql_errno(db_), mysql_error(db_));
    MYSQL_RES* res = mysql_store_result(db_);
    if (!res) {
      if (mysql_field_count(db_) != 0) raise(mysql_errno(db_), mysql_error(db_));
      finish_write(mysql_affected_rows(db_), mysql_insert_id(db_));
      return;
    }
    struct ResultGuard {
      MYSQL_RES* r;
      ~ResultGuard() { mysql_free_result(r); }
    } result_guard{res};
    unsigned int n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    const std::vector<std::string> names = column_names(fields, n);
    std::vector<Json> cells(n);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      for (unsigned int i = 0; i < n; ++i) cells[i] = convert(row[i], lengths[i], fields[i]);
      sink(names, cells);
    }
    rowcount_ = -1;
  }

  void finish_write(my_ulonglong affected, my_ulonglong insert_id) {
    rowcount_ = affected == static_cast<my_ulonglong>(-1) ? -1 : static_cast<std::int64_t>(affected);
    if (insert_id) lastrowid_ = static_cast<std::int64_t>(insert_id);
  }

  // One prepared statement, run once per argument row: bind, execute, hand
  // over the rows (if any), and free them before the next run. Closed when
  // it goes.
  class Prepared {
   public:
    // Prepared now, to be run once per row of a batch.
    Prepared(MYSQL* db, const std::string& sql) : st_(mysql_stmt_init(db)) {
      if (!st_) raise(mysql_errno(db), mysql_error(db));
      if (mysql_stmt_prepare(st_, sql.data(), sql.size()) != 0) {
        // A throw from here skips the destructor: the statement is closed
        // on the way out, or every refused statement leaks its handle.
        const unsigned int code = mysql_stmt_errno(st_);
        const std::string message = mysql_stmt_error(st_);
        mysql_stmt_close(st_);
        raise(code, message.c_str());
      }
      params_ = mysql_stmt_param_count(st_);
    }
    // To be run once: prepared and executed together at the run, with
    // `params` arguments (MariaDB; the library prepares first on another
    // server).
    struct Once {
      unsigned long params;
    };
    Prepared(MYSQL* db, std::string sql, Once once) : st_(mysql_stmt_init(db)), direct_sql_(std::move(sql)) {
      if (!st_) raise(mysql_errno(db), mysql_error(db));
      params_ = once.params;
      direct_ = true;
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { mysql_stmt_close(st_); }

    // Runs the statement with `args`; the rows of a result go to `sink`, a
    // write's counts to `wrote`. Throws as execute() does.
    template <typename Wrote>
    void run(const Args& args, const RowVisitor& sink, Wrote&& wrote) {
      if (params_ != args.size())
        throw StoreError("Incorrect number of arguments: statement uses " + std::to_string(params_) + ", " +
                         std::to_string(args.size()) + " supplied");
      bind(args);
      if (direct_) {
        direct_ = false;  // one run only
        if (mariadb_stmt_execute_direct(st_, direct_sql_.data(), direct_sql_.size()) != 0) fail();
      } else if (mysql_stmt_execute(st_) != 0) {
        fail();
      }
      MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
      if (!meta) {
        wrote(mysql_stmt_affected_rows(st_), mysql_stmt_insert_id(st_));
        return;
      }
      struct MetaGuard {
        MYSQL_RES* m;
        MYSQL_STMT* s;
        // The stored rows are freed on the client: no round trip, and the
        // statement is ready for its next run.
        ~MetaGuard() {
          mysql_free_result(m);
          mysql_stmt_free_result(s);
        }
      } meta_guard{meta, st_};
      fetch_rows(meta, sink);
    }

   private:
    [[noreturn]] void fail() { raise(mysql_stmt_errno(st_), mysql_stmt_error(st_)); }

    void bind(const Args& args) {
      binds_.assign(args.size(), MYSQL_BIND{});
      ints_.assign(args.size(), 0);
      reals_.assign(args.size(), 0.0);
      texts_.assign(args.size(), std::string());
      lengths_.assign(args.size(), 0);
      for (size_t i = 0; i < args.size(); ++i) {
        MYSQL_BIND& b = binds_[i];
        const Json& v = args[i];
        switch (v.type()) {
          case Json::value_t::null:
            b.buffer_type = MYSQL_TYPE_NULL;
            break;
          case Json::value_t::boolean:
          case Json::value_t::number_integer:
          case Json::value_t::number_unsigned:
            // As on SQLite: a value beyond 64 signed bits is refused, not wrapped.
            if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
              throw DataError("integer overflow: value too large");
            ints_[i] = v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<long long>();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints_[i];
            break;
          case Json::value_t::number_float:
            reals_[i] = v.get<double>();
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &reals_[i];
            break;
          case Json::value_t::string:
            texts_[i] = v.get<std::string>();
            b.buffer_type = MYSQL_TYPE_STRING;
            break;
          case Json::value_t::binary:
            texts_[i].assign(v.get_binary().begin(), v.get_binary().end());
            b.buffer_type = MYSQL_TYPE_BLOB;
            break;
          default:
            throw DataError("unsupported parameter type");
        }
        if (b.buffer_type == MYSQL_TYPE_STRING || b.buffer_type == MYSQL_TYPE_BLOB) {
          lengths_[i] = texts_[i].size();
          b.buffer = texts_[i].data();
          b.buffer_length = lengths_[i];
          b.length = &lengths_[i];
        }
      }
      // The count of a statement not prepared yet comes first.
      if (direct_) {
        unsigned int count = static_cast<unsigned int>(params_);
        if (mysql_stmt_attr_set(st_, STMT_ATTR_PREBIND_PARAMS, &count) != 0) fail();
      }
      // Bound again for every run: a row's types may differ from the last's.
      if (!binds_.empty() && mysql_stmt_bind_param(st_, binds_.data()) != 0) fail();
    }

    void fetch_rows(MYSQL_RES* meta, const RowVisitor& sink) {
      bool update_max = true;
      mysql_stmt_attr_set(st_, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
      if (mysql_stmt_store_result(st_) != 0) fail();
      unsigned int n = mysql_num_fields(meta);
      MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      // Every cell is fetched as text and converted by its column type.
      std::vector<MYSQL_BIND> out(n);
      std::vector<std::vector<char>> bufs(n);
      std::vector<unsigned long> lens(n);
      std::vector<my_bool> nulls(n);
      for (unsigned int i = 0; i < n; ++i) {
        std::memset(&out[i], 0, sizeof(MYSQL_BIND));
        bufs[i].resize(std::max<unsigned long>(fields[i].max_length, 64) + 1);
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = bufs[i].data();
        out[i].buffer_length = bufs[i].size();
        out[i].length = &lens[i];
        out[i].is_null = &nulls[i];
      }
      if (n && mysql_stmt_bind_result(st_, out.data()) != 0) fail();
      const std::vector<std::string> names = column_names(fields, n);
      std::vector<Json> cells(n);
      for (;;) {
        int rc = mysql_stmt_fetch(st_);
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) fail();
        for (unsigned int i = 0; i < n; ++i) {
          if (nulls[i]) {
            cells[i] = nullptr;
            continue;
          }
          if (lens[i] > bufs[i].size()) {  // MYSQL_DATA_TRUNCATED: fetch the whole cell
            std::vector<char> big(lens[i]);
            MYSQL_BIND one;
            std::memset(&one, 0, sizeof one);
            one.buffer_type = MYSQL_TYPE_STRING;
            one.buffer = big.data();
            one.buffer_length = big.size();
            mysql_stmt_fetch_column(st_, &one, i, 0);
            cells[i] = convert(big.data(), lens[i], fields[i]);
          } else {
            cells[i] = convert(bufs[i].data(), lens[i], fields[i]);
          }
        }
        sink(names, cells);
      }
    }

    MYSQL_STMT* st_;
    std::string direct_sql_;
    bool direct_ = false;
    unsigned long params_ = 0;
    std::vector<MYSQL_BIND> binds_;
    std::vector<long long> ints_;
    std::vector<double> reals_;
    std::vector<std::string> texts_;
    std::vector<unsigned long> lengths_;
  };

  // One run of `st`: rows to `sink`, or the write's counts kept.
  void run_once(Prepared& st, const Args& args, const RowVisitor& sink) {
    bool wrote = false;
    st.run(args, sink, [&](my_ulonglong affected, my_ulonglong insert_id) {
      finish_write(affected, insert_id);
      wrote = true;
    });
    if (!wrote) rowcount_ = -1;
  }

  void run_prepared(std::string_view sql, const Args& args, const RowVisitor& sink) {
    Prepared st(db_, placeholders(sql), Prepared::Once{count_marks(sql)});
    run_once(st, args, sink);
  }

  MYSQL* db_;
  StatementWatch& watch_;
  // Keeps each row as a record for fetchone() and fetchall().
  const RowVisitor keep_rows_ = [this](const std::vector<std::string>& names, std::vector<Json>& cells) {
    Json rec = Json::object();
    for (size_t i = 0; i < names.size(); ++i) rec[names[i]] = std::move(cells[i]);
    rows_.push_back(std::move(rec));
  };
  std::vector<Json> rows_;
  size_t next_ = 0;
  std::int64_t lastrowid_ = 0;
  std::int64_t rowcount_ = -1;
};

// The statement that makes a session's row locks wait `seconds`.
std::string row_lock_wait_statement(int seconds) {
  return "SET SESSION innodb_lock_wait_timeout = " + std::to_string(seconds);
}

class MysqlConnection final : public Connection {
 public:
  explicit MysqlConnection(const MysqlSettings& s) {
    std::call_once(g_library_once, [] { mysql_library_init(0, nullptr, nullptr); });
    db_ = mysql_init(nullptr);
    if (!db_) throw StoreError("mysql_init failed");
    unsigned int connect_timeout = s.connect_timeout, read_timeout = s.read_timeout, write_timeout = s.write_timeout;
    lock_wait_seconds_ = std::max(s.lock_wait_seconds, 1);
    // A row lock waits as long as the write lock does (InnoDB's own default
    // is 50 s, past the client's patience), in the same round trip as the
    // connection's first exchange.
    const std::string row_lock_wait = row_lock_wait_statement(lock_wait_seconds_);
    mysql_options(db_, MYSQL_INIT_COMMAND, row_lock_wait.c_str());
    mysql_options(db_, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_options(db_, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    mysql_options(db_, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
    mysql_options(db_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(db_, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                            static_cast<unsigned int>(s.port), nullptr, 0)) {
      const unsigned int code = mysql_errno(db_);
      std::string msg = std::to_string(code) + ": " + mysql_error(db_);
      mysql_close(db_);
      db_ = nullptr;
      // A server or account at its limit of sessions: not a fault of this
      // request, and over once another session ends.
      if (code == ER_CON_COUNT_ERROR || code == ER_TOO_MANY_USER_CONNECTIONS || code == ER_USER_LIMIT_REACHED)
        throw ConnectionRefused(msg);
      throw StoreError(msg);
    }
    // One transaction per block, as on SQLite: a refused request leaves no
    // partial write behind.
    mysql_autocommit(db_, 0);
  }
  ~MysqlConnection() override {
    cursor_.reset();
    if (db_) {
      mysql_rollback(db_);
      mysql_close(db_);
    }
  }
  Cursor& cursor() override {
    if (!cursor_) cursor_ = std::make_unique<MysqlCursor>(db_, watch_);
    return *cursor_;
  }
  void commit() override {
    commit_only();
    release_locks();
    watch_.writing = false;
  }
  void rollback() override {
    mysql_rollback(db_);
    release_locks();
    watch_.writing = false;
  }
  StoreKind kind() const override { return StoreKind::mysql; }

  // A named lock (GET_LOCK) of this database: it belongs to the session,
  // not to the transaction, so it is released after the commit or rollback
  // (or when the connection closes). The commit right after it starts the
  // block on a fresh snapshot, taken once the lock is held.
  void lock_for_write(std::string_view name) override {
    if (!watch_.writing && watch_.before_write) watch_.before_write();
    Cursor& cur = cursor();
    auto got = cur.execute("SELECT GET_LOCK(" + std::string(kLockName) + ", %s) AS got", {std::string(name), lock_wait_seconds_})
                   .fetchone();
    // 0: another session held it for the whole wait; null: the wait was cut
    // short (the session killed).
    if (!got || (*got)["got"].is_null()) throw StoreError("write lock not taken: " + std::string(name));
    if (as_int((*got)["got"], 0) != 1) throw BusyError("lock wait timeout: " + std::string(name));
    held_.emplace_back(name);
    commit_only();
    watch_.writing = true;  // checked: the block's writes follow
  }

  void set_write_check(std::function<void()> check) override { watch_.before_write = std::move(check); }
  // MySQL's writers wait inside the server (row locks, GET_LOCK) and never
  // give their session back meanwhile: nothing to tell.
  void set_wait_notice(std::function<void(bool)>) override {}

  // A session the server ended (killed, timed out, shut down) has sent its
  // last word or closed the socket: an idle connection's socket has nothing
  // to read, so anything there, or no socket, means it is gone.
  bool usable() const override {
    if (!db_) return false;
    const my_socket fd = mysql_get_socket(db_);
    if (fd == MARIADB_INVALID_SOCKET) return false;
    pollfd p{static_cast<int>(fd), POLLIN | POLLPRI, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  // The transaction's end as after a block, the named locks given back, and
  // a session a statement changed (SET FOREIGN_KEY_CHECKS, autocommit ...)
  // reset to a fresh one's: the next request must not run with the last
  // one's settings.
  void reset() override {
    unsigned int status = 0;
    if (mariadb_get_infov(db_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0 || (status & SERVER_STATUS_IN_TRANS)) {
      if (mysql_rollback(db_) != 0) raise(mysql_errno(db_), mysql_error(db_));
    }
    release_locks();
    watch_.writing = false;
    if (!watch_.session_touched) return;
    cursor_.reset();
    if (mysql_reset_connection(db_) != 0) raise(mysql_errno(db_), mysql_error(db_));
    // The reset drops the session's row-lock wait too; the connection's
    // first exchange set it, and the next request waits as long as that.
    if (mysql_set_character_set(db_, "utf8mb4") != 0 || mysql_autocommit(db_, 0) != 0 ||
        mysql_query(db_, row_lock_wait_statement(lock_wait_seconds_).c_str()) != 0)
      raise(mysql_errno(db_), mysql_error(db_));
    watch_.session_touched = false;
  }

 private:
  // Lock names are per database and at most 64 characters, as MySQL allows.
  static constexpr const char* kLockName = "LEFT(CONCAT('helin:', DATABASE(), ':', %s), 64)";

  void commit_only() {
    if (mysql_commit(db_) != 0) raise(mysql_errno(db_), mysql_error(db_));
  }
  void release_locks() {
    if (held_.empty()) return;
    for (const std::string& name : held_) {
      try {
        cursor().execute("SELECT RELEASE_LOCK(" + std::string(kLockName) + ") AS released", {name});
      } catch (const std::exception&) {
        // Closing the connection releases it as well.
      }
    }
    held_.clear();
    mysql_commit(db_);  // the release's own transaction holds nothing
  }

  MYSQL* db_ = nullptr;
  StatementWatch watch_;
  std::unique_ptr<MysqlCursor> cursor_;
  std::vector<std::string> held_;
  int lock_wait_seconds_ = kDefaultLockWaitSeconds;
};

}  // namespace

std::unique_ptr<Connection> mysql_connect(const MysqlSettings& settings) {
  return std::make_unique<MysqlConnection>(settings);
}

}  // namespace helin
