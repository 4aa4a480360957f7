// The SQLite store: MySQL-dialect statements, rewritten for SQLite (see
// sqlite_dialect.h), run on a connection that behaves like the MySQL one
// (records keyed by column name, lastrowid, rowcount, IntegrityError and
// DataError).
#pragma once

#include <memory>
#include <string>

#include "api/store/store.h"

namespace helin {

// Opens a connection on the file (created empty when missing; no folder is
// made). Busy time-out `lock_wait_seconds` (the wait for another writer, after
// which a statement or lock_for_write() throws BusyError); foreign keys off,
// WAL journal, synchronous NORMAL. A write the disk has no room for throws
// DiskFullError. Throws StoreError when the file cannot be opened.
std::unique_ptr<Connection> sqlite_connect(const std::string& path, int lock_wait_seconds = kDefaultLockWaitSeconds);

// Folds the write-ahead log into the database file and empties it, so that
// helin.db alone holds every committed row.
void sqlite_checkpoint(const std::string& path);

}  // namespace helin
