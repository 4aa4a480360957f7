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
};

// Opens a connection (character set utf8mb4) with autocommit off: the block
// of with_db() is one transaction, as on SQLite. Values are bound as
// statement parameters. Throws StoreError when the server cannot be reached.
std::unique_ptr<Connection> mysql_connect(const MysqlSettings& settings);

}  // namespace helin
