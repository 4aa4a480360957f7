// The MySQL store, over MariaDB Connector/C.
#pragma once

#include <memory>
#include <string>

#include "api/store/store.h"

namespace helin {

struct MysqlSettings {
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string user;
  std::string password;
  std::string database;
  // Seconds a connection waits for the server before giving up: to connect,
  // and for each read and write. A lost server or network then fails the
  // request rather than holding its HTTP worker for ever. The read time-out
  // lies above InnoDB's 50-second lock wait, so a statement that waits for a
  // lock still gets the lock's own error.
  unsigned connect_timeout = 10;
  unsigned read_timeout = 60;
  unsigned write_timeout = 60;
  // Seconds a statement waits for another session's row lock, and
  // lock_for_write() for the write lock, before BusyError; below the read
  // time-out, so a wait ends with the lock's own error.
  int lock_wait_seconds = kDefaultLockWaitSeconds;
};

// Opens a connection (character set utf8mb4) with autocommit off: the block
// of with_db() is one transaction, as on SQLite. Values are bound as
// statement parameters. A deadlock or a lock wait that ran out throws
// BusyError, a full table or disk DiskFullError. Throws ConnectionRefused
// when the server or the account has no room for another session, StoreError
// when the server cannot be reached or refuses for any other reason.
std::unique_ptr<Connection> mysql_connect(const MysqlSettings& settings);

}  // namespace helin
