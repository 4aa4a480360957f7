/*
 * Builds the server's configuration in one pass, reading settings by name and normalising some of
 * them on the way. A number that cannot be parsed yields its default instead of an error. The
 * database mode is settled first, because the standalone flag is derived from it and later decides
 * whether the MySQL password check applies.
 */
#include "api/http/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/config_file.h"
#include "common/platform/folders.h"
#include "common/text.h"

namespace helin {

bool is_sqlite_mode(const std::string& raw_mode) {
  std::string m = trim_copy(raw_mode);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // non-ASCII bytes can be.
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  return m == "sqlite" || m == "standalone" || m == "local";
}

namespace {

// The MySQL password of the shipped helin-server.conf.
constexpr const char* kShippedMysqlPassword = "Pb7wQz#Lm4Kty";

// `raw` as a whole number within [lo, hi]; `fallback` when it is not one.
std::size_t whole_number(const std::string& raw, std::size_t fallback, std::size_t lo, std::size_t hi) {
  std::string t = trim_copy(raw);
  // At most nine digits keeps std::stoul from overflowing; a sign, a decimal point or an inner
  // blank also gives the fallback.
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
  std::size_t v = std::stoul(t);
  // Out of range is not clamped: a pool size of 2000 against 1 to 1024 gives the default, not
  // 1024.
  return v < lo || v > hi ? fallback : v;
}

// The items of a list written with commas or blanks between them.
std::vector<std::string> words(const std::string& raw) {
  std::vector<std::string> out;
  std::string cur;
  // The added comma ends the last item, so "a, b" gives "a" and "b" without a flush after the
  // loop.
  for (char ch : raw + ",") {
    if (ch == ',' || std::isspace(static_cast<unsigned char>(ch))) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  return out;
}

}  // namespace

bool uses_shipped_mysql_password(const Config& config) {
  return !config.standalone && config.mysql.password == kShippedMysqlPassword;
}

Config Config::from_env() {
  Config c;
  std::string mode = trim_copy(config_setting("HELIN_DB_MODE", "mysql"));
  std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char ch) { return std::tolower(ch); });
  c.db_mode = mode.empty() ? "mysql" : mode;
  c.standalone = is_sqlite_mode(c.db_mode);
  c.mysql.host = config_setting("HELIN_DB_HOST", "127.0.0.1");
  try {
    c.mysql.port = std::stoi(config_setting("HELIN_DB_PORT", "3306"));
  } catch (...) {
    c.mysql.port = 3306;
  }
  c.mysql.user = config_setting("HELIN_DB_USER", "helin");
  c.mysql.password = config_setting("HELIN_DB_PASSWORD");
  c.mysql.database = config_setting("HELIN_DB_NAME", "helin");
  c.db_pool_size = whole_number(config_setting("HELIN_DB_POOL_SIZE"), kDefaultPoolSize, 1, 1024);
  c.jwt_secret = config_setting("HELIN_JWT_SECRET");
  c.upload_dir = config_setting("HELIN_UPLOAD_DIR", (platform::program_dir() / "uploads").string());
  c.backup_dir = config_setting("HELIN_BACKUP_DIR", (platform::program_dir() / "backups").string());
  c.admin_initial_password = config_setting("HELIN_ADMIN_INITIAL_PASSWORD");
  c.bind_host = trim_copy(config_setting("HELIN_BIND_HOST"));
  if (c.bind_host.empty()) c.bind_host = "0.0.0.0";
  c.lock_wait_seconds =
      static_cast<int>(whole_number(config_setting("HELIN_DB_LOCK_WAIT"), kDefaultLockWaitSeconds, 1, 50));
  c.http.threads = whole_number(config_setting("HELIN_HTTP_THREADS"), 64, 1, 4096);
  c.http.cors_origins = words(config_setting("HELIN_CORS_ORIGINS", "*"));
  // A value of only commas or blanks leaves no items and then counts as "*", the same as unset.
  if (c.http.cors_origins.empty()) c.http.cors_origins = {"*"};
  c.http.allowed_hosts = words(config_setting("HELIN_ALLOWED_HOSTS"));
  return c;
}

}  // namespace helin
