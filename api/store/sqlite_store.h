// The SQLite store: MySQL-dialect statements, rewritten for SQLite (see
// sqlite_dialect.h), run on a connection that behaves like the MySQL one
// (records keyed by column name, lastrowid, rowcount, IntegrityError and
// DataError).
#pragma once

#include <memory>
#include <string>

#include "api/store/store.h"

namespace helin {

// Whether opening a file that is not there makes it (an empty database) or
// fails.
enum class SqliteOpen { create, existing };

// Opens a connection on the file (created empty when missing unless `open`
// is existing; no folder is made). Busy time-out `lock_wait_seconds` (the
// wait for another writer, after which a statement or lock_for_write()
// throws BusyError); foreign keys off, WAL journal, synchronous NORMAL. A
// write the disk has no room for throws DiskFullError. Throws StoreError
// when the file cannot be opened, or is missing and `open` is existing.
std::unique_ptr<Connection> sqlite_connect(const std::string& path, int lock_wait_seconds = kDefaultLockWaitSeconds,
                                           SqliteOpen open = SqliteOpen::create);

// What a file holds, as far as a register goes.
enum class SqliteFile {
  missing,       // nothing under the name
  empty,         // a file of no byte
  unreadable,    // no SQLite database, or one whose pages are damaged
  no_tables,     // a database without a table: a set-up that never ran
  not_register,  // a database of tables but no `users`
  register_db,   // a database with `users`
};

// Looks at the file at `path` without making it or writing into it (a
// read-only connection; a database in WAL mode gets its -wal and -shm
// companions, as any reader's would). With `check_pages`, a database is read
// whole (PRAGMA quick_check) and any fault it finds makes it unreadable;
// without, only its header and schema are read. Never throws.
SqliteFile inspect_sqlite_file(const std::string& path, bool check_pages);

// Folds the write-ahead log into the database file and empties it, so that
// helin.db alone holds every committed row.
void sqlite_checkpoint(const std::string& path);

}  // namespace helin
