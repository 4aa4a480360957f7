#include "api/security/services.h"

#include "api/security/signing_secret.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/request_connection.h"
#include "api/store/sqlite_store.h"

namespace helin {

Services::Services(Config cfg)
    : config(std::move(cfg)),
      writes(std::make_shared<WriteGate>()),
      secret(std::make_shared<SecretHolder>()),
      opened_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  // Until the assembly settles the secret on the register, an empty or
  // placeholder configuration signs with a random secret, never a public one.
  secret->set(is_usable_secret(config.jwt_secret) ? config.jwt_secret : random_signing_secret());
  auto opened = opened_;
  auto gate = writes;
  ConnectionPool::Opener open;
  std::function<std::string()> key;
  if (config.standalone) {
    // The pool's idle connections also keep the register's write-ahead log
    // and its index alive between requests: when the last connection on a
    // file in WAL mode closes, SQLite folds the log into the file and
    // deletes it, and the next open rebuilds it. When the server goes, they
    // close and leave a self-contained helin.db behind. The server never
    // makes its register: a missing file is refused, not replaced by an
    // empty one that a desktop start could take for the newer working copy
    // and seal over the register's encrypted copy.
    open = [this, opened, gate] {
      auto conn = sqlite_connect(sqlite_path(), config.lock_wait_seconds, SqliteOpen::existing);
      conn->set_write_check([gate] { gate->check(); });
      ++*opened;
      return conn;
    };
    key = [this] { return sqlite_path(); };
  } else {
    MysqlSettings settings = config.mysql;
    settings.lock_wait_seconds = config.lock_wait_seconds;
    open = [settings, opened, gate] {
      auto conn = mysql_connect(settings);
      conn->set_write_check([gate] { gate->check(); });
      ++*opened;
      return conn;
    };
  }
  pool = std::make_shared<ConnectionPool>(std::move(open), std::move(key), config.db_pool_size);
  db = shared_in_request(pool);
}

std::string Services::sqlite_path() const {
  if (config.sqlite_path) return *config.sqlite_path;
  return default_db_path();
}

std::string database_key(const Services& services) {
  if (services.standalone()) return "sqlite:" + services.sqlite_path();
  const auto& m = services.config.mysql;
  return "mysql:" + m.host + ":" + std::to_string(m.port) + "/" + m.database;
}

}  // namespace helin
