#include "api/security/services.h"

#include "api/security/signing_secret.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/request_connection.h"
#include "api/store/sqlite_store.h"

namespace helin {

Services::Services(Config cfg)
    : config(std::move(cfg)),
      secret(std::make_shared<SecretHolder>()),
      opened_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  // Until the assembly settles the secret on the register, an empty or
  // placeholder configuration signs with a random secret, never a public one.
  secret->set(is_usable_secret(config.jwt_secret) ? config.jwt_secret : random_signing_secret());
  auto opened = opened_;
  if (config.standalone) {
    db = shared_in_request(
        [this, opened] {
          std::string path = sqlite_path();
          keep_register_open(path);
          auto conn = sqlite_connect(path, config.lock_wait_seconds);
          ++*opened;
          return conn;
        },
        // The serving thread keeps its connection, idle, for its next request
        // on the same file (request_connection.h); MySQL opens one per request.
        [this] { return sqlite_path(); }, /*keep=*/true);
  } else {
    MysqlSettings settings = config.mysql;
    settings.lock_wait_seconds = config.lock_wait_seconds;
    db = shared_in_request(
        [settings, opened] {
          auto conn = mysql_connect(settings);
          ++*opened;
          return conn;
        },
        [] { return std::string(); });
  }
}

// Every request opens and closes its own connection. When the last
// connection on a file in WAL mode closes, SQLite folds the log into the
// file and deletes it, and the next open rebuilds it (or, with a log left
// behind, scans all of it to rebuild its index): milliseconds on every small
// request. One idle connection held for the server's life keeps the log and
// its index alive between requests; it holds no transaction, so it blocks
// nobody. When the server goes, it closes last and leaves a self-contained
// helin.db behind.
void Services::keep_register_open(const std::string& path) const {
  std::lock_guard<std::mutex> lock(keeper_mu_);
  if (keeper_ && keeper_path_ == path) return;
  keeper_.reset();
  keeper_path_.clear();
  try {
    keeper_ = sqlite_connect(path);
    keeper_path_ = path;
  } catch (...) {
    // The request's own connection reports the failure.
  }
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
