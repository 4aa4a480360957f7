// The server's configuration: HELIN_ variables over the defaults of the
// configuration file helin-server.conf, which lies beside the program
// (both read by common/config_file.h).
#pragma once

#include <optional>
#include <string>

#include "api/http/app.h"
#include "api/store/connection_pool.h"
#include "api/store/mysql_store.h"
#include "common/text.h"

namespace helin {

inline constexpr const char* APP_NAME = "禾邻系统";
inline constexpr const char* APP_VERSION = "0.1.0";

struct Config {
  // HELIN_DB_MODE trimmed and lower-cased; "sqlite", "standalone" and
  // "local" select SQLite, anything else MySQL (unset or empty: "mysql").
  std::string db_mode = "mysql";
  bool standalone = false;
  // Fixed SQLite path; when unset the factory reads HELIN_SQLITE_PATH anew
  // on every call and falls back to helin.db in the data folder.
  std::optional<std::string> sqlite_path;
  MysqlSettings mysql;
  // Store connections kept open and lent to requests, at most
  // (HELIN_DB_POOL_SIZE): on MySQL below the server's max_connections.
  std::size_t db_pool_size = kDefaultPoolSize;
  // The configured signing secret (HELIN_JWT_SECRET). A placeholder or an
  // empty one never signs (see signing_secret.h).
  std::string jwt_secret;
  std::string upload_dir;
  std::string backup_dir;
  // First administrator's password, set when the schema is created.
  std::string admin_initial_password;
  // The address helin-server listens on (HELIN_BIND_HOST, trimmed; blank
  // or unset: "0.0.0.0", every interface).
  std::string bind_host = "0.0.0.0";
  // Seconds a save waits for another's write lock or row lock before the
  // store gives up on it (HELIN_DB_LOCK_WAIT, 1 to 50; on both stores).
  int lock_wait_seconds = kDefaultLockWaitSeconds;
  // Worker threads, CORS origins and allowed host names (HELIN_HTTP_THREADS,
  // HELIN_CORS_ORIGINS, HELIN_ALLOWED_HOSTS; the lists written with commas).
  HttpSettings http;

  // Reads the configuration file and the environment.
  static Config from_env();
};

// True when the server would sign in to MySQL with the password that ships
// in helin-server.conf: a value every copy of the program carries, so the
// office database is open to anyone who has one.
bool uses_shipped_mysql_password(const Config& config);

// True for the values of HELIN_DB_MODE that select SQLite.
bool is_sqlite_mode(const std::string& raw_mode);

}  // namespace helin
