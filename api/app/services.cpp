#include "api/app/services.h"

#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/request_connection.h"
#include "api/store/sqlite_store.h"
#include "api/http/validate.h"
#include "api/security/signing_secret.h"

namespace helin {


Services::Services(Config cfg)
    : config(std::move(cfg)),
      opened_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      secret_(std::make_shared<SecretHolder>()) {
  // Until the assembly settles the secret on the register, an empty or
  // placeholder configuration signs with a random secret, never a public one.
  secret_->set(is_usable_secret(config.jwt_secret) ? config.jwt_secret : random_signing_secret());
  auto opened = opened_;
  if (config.standalone) {
    db = shared_in_request(
        [this, opened] {
          std::string path = sqlite_path();
          keep_register_open(path);
          auto conn = sqlite_connect(path);
          ++*opened;
          return conn;
        },
        [this] { return sqlite_path(); });
  } else {
    MysqlSettings settings = config.mysql;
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

void Services::write_log(const LogEntry& e) const {
  try {
    with_db(db, [&](Cursor& cur) {
      cur.execute(
          "INSERT INTO op_logs (user_id, action, target_type, target_id, detail) VALUES (%s, %s, %s, %s, %s)",
          {e.user_id ? Json(*e.user_id) : Json(), e.action, e.target_type, e.target_id, utf8_prefix(e.detail, 500)});
    });
  } catch (...) {
    // The log row is lost; the request it belongs to has succeeded.
  }
}

bool Services::can_see_plain(const RequestUser& user, bool online) { return user.role != "viewer" && online; }

namespace {

// Splits UTF-8 text into its characters.
std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string join_range(const std::vector<std::string>& cs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += cs[i];
  return out;
}

}  // namespace

std::string Services::mask_id_card(const std::string& value, bool plain) {
  if (plain || value.empty()) return value;
  auto cs = chars_of(value);
  if (cs.size() < 8) return value;
  return join_range(cs, 0, 4) + std::string(cs.size() - 8, '*') + join_range(cs, cs.size() - 4, cs.size());
}

std::string Services::mask_phone(const std::string& value, bool plain) {
  if (plain || value.empty()) return value;
  auto cs = chars_of(value);
  if (cs.size() < 7) return value;
  return join_range(cs, 0, 3) + "****" + join_range(cs, cs.size() - 4, cs.size());
}

}  // namespace helin
