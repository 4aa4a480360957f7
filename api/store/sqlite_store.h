// The SQLite store: MySQL-dialect statements rewritten for SQLite, run on a
// connection that behaves like the MySQL one (records keyed by column name,
// lastrowid, rowcount, IntegrityError and DataError).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/store/store.h"

namespace helin {

// Rewrites one MySQL-dialect statement into SQLite's dialect, in eight steps
// applied in order: column listing (final when it applies), upsert, FIELD(),
// INSERT IGNORE, CHAR_LENGTH, CAST AS UNSIGNED, GROUP_CONCAT and the %s marks.
// Anything it does not know passes through unchanged.
std::string adapt_sql(std::string_view sql);

// Opens a connection on the file (created empty when missing; no folder is
// made). Busy timeout 30 s; foreign keys off, WAL journal, synchronous NORMAL.
// Throws StoreError when the file cannot be opened.
std::unique_ptr<Connection> sqlite_connect(const std::string& path);

// Folds the write-ahead log into the database file and empties it, so that
// helin.db alone holds every committed row.
void sqlite_checkpoint(const std::string& path);

}  // namespace helin
