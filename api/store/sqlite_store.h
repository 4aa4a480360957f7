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
// made). Busy timeout 30 s; foreign keys off, WAL journal, synchronous NORMAL.
// Throws StoreError when the file cannot be opened.
std::unique_ptr<Connection> sqlite_connect(const std::string& path);

// Folds the write-ahead log into the database file and empties it, so that
// helin.db alone holds every committed row.
void sqlite_checkpoint(const std::string& path);

}  // namespace helin
